#pragma once
// The five calls of the CH341 adapter library that the programmer uses, always with device index 0.
// The calls forward to one installed implementation: libusb on Linux, the vendor DLL on Windows,
// or the simulated adapter (tests and --simulate).
#include <cstdint>

// Called with 3 when an adapter arrives and 0 when it is removed, on a thread of the library's own.
using CH341NotifyRoutine = void (*)(uint32_t eventStatus);

// Result of CH341OpenDevice when no adapter could be opened (INVALID_HANDLE_VALUE).
constexpr intptr_t CH341_INVALID_HANDLE = -1;

// The adapter library: the five vendor calls, implemented over libusb, the vendor DLL or the simulator.
class ICH341Library {
public:
    virtual ~ICH341Library() = default;
    virtual intptr_t OpenDevice(uint32_t index) = 0;
    virtual void CloseDevice(uint32_t index) = 0;
    // One UIO stream packet without sample commands; *ioLength in: bytes to send, out: bytes sent.
    virtual bool WriteData(uint32_t index, const void* buffer, uint32_t* ioLength) = 0;
    // Executes writeLength stream bytes and collects readTimes answers of readStep samples each.
    virtual bool WriteRead(uint32_t index, uint32_t writeLength, const void* writeBuffer,
                           uint32_t readStep, uint32_t readTimes, uint32_t* readLength,
                           void* readBuffer) = 0;
    // A null routine ends the notifications.
    virtual bool SetDeviceNotify(uint32_t index, const char* deviceID, CH341NotifyRoutine routine) = 0;
};

// Installs the implementation the calls below go to (not owned); nullptr makes every call fail.
void CH341SetLibrary(ICH341Library* library);
ICH341Library* CH341GetLibrary();

intptr_t CH341OpenDevice(uint32_t index);
void CH341CloseDevice(uint32_t index);
bool CH341WriteData(uint32_t index, const void* buffer, uint32_t* ioLength);
bool CH341WriteRead(uint32_t index, uint32_t writeLength, const void* writeBuffer, uint32_t readStep,
                    uint32_t readTimes, uint32_t* readLength, void* readBuffer);
bool CH341SetDeviceNotify(uint32_t index, const char* deviceID, CH341NotifyRoutine routine);
