#pragma once
// The simulated CH341 adapter: executes UIO stream packets the way the chip does, keeps the line
// levels, samples the inputs, and drives a simulated target chip. It implements the adapter
// library interface, so everything above it runs unchanged against it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "CH341DLL.h"
#include "SimClock.h"
#include "SimTarget.h"

// The simulated CH341: executes UIO stream packets against a simulated target chip on virtual time.
class TSimAdapter final : public ICH341Library {
public:
    explicit TSimAdapter(TSimClock& clock);
    ~TSimAdapter() override;

    // ICH341Library
    intptr_t OpenDevice(uint32_t index) override;
    void CloseDevice(uint32_t index) override;
    bool WriteData(uint32_t index, const void* buffer, uint32_t* ioLength) override;
    bool WriteRead(uint32_t index, uint32_t writeLength, const void* writeBuffer, uint32_t readStep,
                   uint32_t readTimes, uint32_t* readLength, void* readBuffer) override;
    bool SetDeviceNotify(uint32_t index, const char* deviceID, CH341NotifyRoutine routine) override;

    // The USB face: one OUT packet of at most 32 bytes, executed as the chip does. Appends one
    // byte per sample command to samples; false for a malformed packet (nothing is appended) or
    // an unplugged adapter. It adds no bus time (only the packet's wait commands) and ignores the
    // open state and the failure injections, which belong to the library calls.
    // Bus time of the library calls: each WriteRead/WriteData that reaches the bus adds
    // kExchangeMicroseconds (one full-speed USB frame: the OUT packets of an exchange fit in one
    // frame, the samples come back with the next poll) plus its wait commands; a call refused
    // before any traffic (not open, unplugged, injected failure) adds nothing.
    bool ExecutePacket(const uint8_t* packet, size_t length, std::vector<uint8_t>& samples);

    // The bench around the adapter.
    // nullptr: no chip, MISO idle high. Replaces (and destroys) the chip attached before.
    void AttachTarget(std::unique_ptr<TSimTarget> target);
    TSimTarget* Target() const;
    // Both notify synchronously, on the caller's thread and outside the adapter's lock, so a
    // routine may call back into the adapter or post to another thread. Nothing happens when
    // the adapter is already in that state.
    void Unplug();  // closes the device, forgets the line set-up (lines float), notifies status 0
    void Plug();    // notifies status 3
    bool Plugged() const;
    bool IsOpen() const;
    void FailOpen(bool fail);           // the next opens fail (e.g. no permission)
    void FailNextExchanges(int count);  // WriteRead/WriteData return false
    void ShortNextExchanges(int count); // WriteRead returns one sample too few

    // What happened on the bus.
    struct Counters {
        uint64_t writeReads = 0;
        uint64_t writeDatas = 0;
        uint64_t packets = 0;
        uint64_t samples = 0;
    };
    Counters GetCounters() const;
    void ResetCounters();
    uint8_t Outputs() const;     // last value of the output command (D5..D0)
    uint8_t Directions() const;  // last value of the direction command (D5..D0)
    // Modelled bus time of one WriteRead round trip in microseconds (added to the clock).
    static constexpr uint64_t kExchangeMicroseconds = 1000;

    TSimClock& Clock() { return clock_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    TSimClock& clock_;
};
