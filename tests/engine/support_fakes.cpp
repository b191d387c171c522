#include "support_fakes.h"

#include <cstring>

#include "Messages.h"

std::vector<uint8_t> DecodeMosi(const std::vector<uint8_t>& stream)
{
    std::vector<uint8_t> bytes;
    bool sck = false;
    int bits = 0;
    uint8_t cur = 0;
    for (size_t start = 0; start < stream.size(); start += 32) {
        size_t end = std::min(stream.size(), start + 32);
        if (stream[start] != 0xAB) break;
        for (size_t i = start + 1; i < end; ++i) {
            uint8_t c = stream[i];
            if (c == 0x20) break;
            if ((c & 0xC0) == 0x80) {
                bool high = (c & 0x08) != 0;
                if (high && !sck) {
                    cur = static_cast<uint8_t>((cur << 1) | ((c & 0x20) ? 1 : 0));
                    if (++bits == 8) {
                        bytes.push_back(cur);
                        bits = 0;
                        cur = 0;
                    }
                }
                sck = high;
            }
        }
    }
    return bytes;
}

FakeCH341::FakeCH341() { CH341SetLibrary(this); }
FakeCH341::~FakeCH341() { CH341SetLibrary(nullptr); }

bool FakeCH341::WriteData(uint32_t, const void* buffer, uint32_t* ioLength)
{
    const auto* p = static_cast<const uint8_t*>(buffer);
    events.push_back({Event::Packet, std::vector<uint8_t>(p, p + *ioLength), 0});
    return true;
}

bool FakeCH341::WriteRead(uint32_t, uint32_t writeLength, const void* writeBuffer, uint32_t readStep,
                          uint32_t readTimes, uint32_t* readLength, void* readBuffer)
{
    const auto* p = static_cast<const uint8_t*>(writeBuffer);
    std::vector<uint8_t> stream(p, p + writeLength);
    const int n = exchanges++;
    std::vector<uint8_t> mosi = DecodeMosi(stream);
    if (keepCalls) calls.push_back({writeLength, readStep, readTimes, std::move(stream)});
    if (n == failExchange) return false;

    Instr in{};
    for (size_t k = 0; k < 4 && k < mosi.size(); ++k) in[k] = mosi[k];
    const bool enable = in[0] == 0xAC && in[1] == 0x53;
    Instr out = enable && enableHeard ? Instr{0x00, 0xAC, 0x53, 0x69} : responder ? responder(in) : Instr{};
    events.push_back({Event::Exchange, std::vector<uint8_t>(mosi.begin(), mosi.end()), 0});

    // One sample per sample command; MISO (bit 7) carries the reply, most significant bit first.
    size_t samples = 0;
    auto* rb = static_cast<uint8_t*>(readBuffer);
    for (size_t start = 0; start < writeLength; start += 32) {
        for (size_t i = start + 1; i < std::min<size_t>(writeLength, start + 32); ++i) {
            if (p[i] == 0x20) break;
            if (p[i] == 0x00) {
                size_t k = samples / 8, bit = 7 - samples % 8;
                uint8_t miso = (k < 4 && ((out[k] >> bit) & 1)) ? 0x80 : 0x00;
                if (samples < 256) rb[samples] = static_cast<uint8_t>(miso | (sampleNoise & 0x7F));
                ++samples;
            }
        }
    }
    *readLength = static_cast<uint32_t>(static_cast<int>(samples) + sampleSkew);
    return true;
}

std::vector<Instr> FakeCH341::Instructions() const
{
    std::vector<Instr> out;
    for (const Event& e : events)
        if (e.kind == Event::Exchange && e.bytes.size() >= 4) out.push_back({e.bytes[0], e.bytes[1], e.bytes[2], e.bytes[3]});
    return out;
}

std::vector<std::vector<uint8_t>> FakeCH341::Packets() const
{
    std::vector<std::vector<uint8_t>> out;
    for (const Event& e : events)
        if (e.kind == Event::Packet) out.push_back(e.bytes);
    return out;
}

FakeClock::FakeClock(std::vector<Event>& log) : log_(log) { tarn::SetClock(this); }
FakeClock::~FakeClock() { tarn::SetClock(nullptr); }

void FakeClock::Sleep(uint32_t ms)
{
    total += ms;
    log_.push_back({Event::Sleep, {}, ms});
}

MessageRecorder::MessageRecorder()
{
    tarn::SetMessageHandler([this](const std::string& text, const std::string& caption, bool) {
        boxes.push_back({text, caption});
    });
}
MessageRecorder::~MessageRecorder() { tarn::SetMessageHandler({}); }

uint32_t FakeBench::SleepsBetween(size_t fromEvent, size_t toEvent) const
{
    uint32_t ms = 0;
    for (size_t i = fromEvent; i < toEvent && i < lib.events.size(); ++i)
        if (lib.events[i].kind == Event::Sleep) ms += lib.events[i].ms;
    return ms;
}
