#include "CH341DLL.h"

#include <atomic>

namespace {
std::atomic<ICH341Library*> g_library{nullptr};
}

void CH341SetLibrary(ICH341Library* library) { g_library.store(library); }
ICH341Library* CH341GetLibrary() { return g_library.load(); }

intptr_t CH341OpenDevice(uint32_t index)
{
    ICH341Library* lib = g_library.load();
    return lib ? lib->OpenDevice(index) : CH341_INVALID_HANDLE;
}

void CH341CloseDevice(uint32_t index)
{
    if (ICH341Library* lib = g_library.load()) lib->CloseDevice(index);
}

bool CH341WriteData(uint32_t index, const void* buffer, uint32_t* ioLength)
{
    ICH341Library* lib = g_library.load();
    if (!lib) {
        if (ioLength) *ioLength = 0;
        return false;
    }
    return lib->WriteData(index, buffer, ioLength);
}

bool CH341WriteRead(uint32_t index, uint32_t writeLength, const void* writeBuffer, uint32_t readStep,
                    uint32_t readTimes, uint32_t* readLength, void* readBuffer)
{
    ICH341Library* lib = g_library.load();
    if (!lib) {
        if (readLength) *readLength = 0;
        return false;
    }
    return lib->WriteRead(index, writeLength, writeBuffer, readStep, readTimes, readLength, readBuffer);
}

bool CH341SetDeviceNotify(uint32_t index, const char* deviceID, CH341NotifyRoutine routine)
{
    ICH341Library* lib = g_library.load();
    return lib ? lib->SetDeviceNotify(index, deviceID, routine) : false;
}

bool CH341WriteReadRun(uint32_t index, ICH341Run& run, size_t count, uint32_t readStep, uint32_t readTimes)
{
    ICH341Library* lib = g_library.load();
    return lib ? lib->WriteReadRun(index, run, count, readStep, readTimes) : false;
}

bool ICH341Library::WriteReadRun(uint32_t index, ICH341Run& run, size_t count, uint32_t readStep,
                                 uint32_t readTimes)
{
    const uint64_t expected = static_cast<uint64_t>(readStep) * readTimes;
    if (expected > 256) return false;
    uint8_t area[256];
    uint8_t samples[256];
    for (size_t i = 0; i < count; ++i) {
        const uint32_t length = run.Stream(i, area);
        uint32_t readLength = 0;
        if (!WriteRead(index, length, area, readStep, readTimes, &readLength, samples)) return false;
        if (readLength != expected) return false;
        run.Answer(i, samples);
    }
    return true;
}
