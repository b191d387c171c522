#pragma once
// Test doubles of the programmer's seams: a recording adapter library that decodes the
// instructions from the clock edges of each stream and answers from a script, a recording
// window, a recording clock and a message recorder. Each installs itself and uninstalls on
// destruction.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CH341DLL.h"
#include "Clock.h"
#include "ISPOwner.h"

using Instr = std::array<uint8_t, 4>;

// One entry of the shared event log: what reached the adapter or the clock, in order.
struct Event {
    enum Kind { Packet, Exchange, Sleep } kind;
    std::vector<uint8_t> bytes;  // Packet: the three bytes; Exchange: the decoded instruction
    uint32_t ms = 0;             // Sleep
};

class FakeCH341 final : public ICH341Library {
public:
    FakeCH341();
    ~FakeCH341() override;

    intptr_t OpenDevice(uint32_t) override { return 1; }
    void CloseDevice(uint32_t) override {}
    bool WriteData(uint32_t index, const void* buffer, uint32_t* ioLength) override;
    bool WriteRead(uint32_t index, uint32_t writeLength, const void* writeBuffer, uint32_t readStep,
                   uint32_t readTimes, uint32_t* readLength, void* readBuffer) override;
    bool SetDeviceNotify(uint32_t, const char*, CH341NotifyRoutine) override { return true; }

    // The reply bytes for an instruction (default: all zero). The programming enable is answered
    // as a chip in step answers it (0x53 echoed in byte 3, 0x69 in byte 4) unless enableHeard is off.
    std::function<Instr(const Instr&)> responder;
    bool enableHeard = true;
    // Exchange number n (counting from 0) fails; -1: none.
    int failExchange = -1;
    // Added to the number of samples returned (e.g. -1 for one too few), for every exchange.
    int sampleSkew = 0;
    // Noise in bits 0..6 of every sample (must not matter).
    uint8_t sampleNoise = 0x5A;

    struct Call {
        uint32_t writeLength, readStep, readTimes;
        std::vector<uint8_t> stream;  // the writeLength bytes sent
    };
    std::vector<Call> calls;
    bool keepCalls = true;  // off for long runs that only look at the instructions
    std::vector<Event> events;  // shared with FakeClock
    int exchanges = 0;

    // The instructions exchanged, in order (only those of successful exchanges).
    std::vector<Instr> Instructions() const;
    std::vector<std::vector<uint8_t>> Packets() const;
};

class FakeClock final : public tarn::IClock {
public:
    explicit FakeClock(std::vector<Event>& log);
    ~FakeClock() override;
    void Sleep(uint32_t ms) override;
    uint32_t GetTickCount() override { return static_cast<uint32_t>(total); }
    uint64_t total = 0;

private:
    std::vector<Event>& log_;
};

class FakeOwner final : public IISPOwner {
public:
    void SetProgressMax(int m) override { maximum = m; }
    void SetProgressPosition(int p) override
    {
        position = p;
        ++positionSets;
    }
    void StepProgress() override
    {
        ++position;
        ++steps;
    }
    void SetChipIDCaption(const std::string& text) override { caption = text; }
    int maximum = -1, position = -1, steps = 0, positionSets = 0;
    std::string caption = "<unset>";
};

class MessageRecorder {
public:
    MessageRecorder();
    ~MessageRecorder();
    struct Box {
        std::string text, caption;
    };
    std::vector<Box> boxes;
};

// The bench of a test: fake library, clock and message recorder installed together.
struct FakeBench {
    FakeCH341 lib;
    FakeClock clock{lib.events};
    MessageRecorder messages;
    FakeOwner owner;
    // Sleep total between the last exchange and the first packet after it.
    uint32_t SleepsBetween(size_t fromEvent, size_t toEvent) const;
};

// Decodes the MOSI bytes clocked out by a stream (rising SCK edges, most significant bit first).
std::vector<uint8_t> DecodeMosi(const std::vector<uint8_t>& stream);
