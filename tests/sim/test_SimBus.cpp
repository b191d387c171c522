// The bus model behind every figure of modelled time: frames of 1 ms and 1200 byte-times, 13
// byte-times per bulk packet, answers only after their packet has been executed, execution at a
// microsecond per command byte plus the waits, and the host learning of a transfer a frame later.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "SimBench.h"
#include "SimBus.h"

namespace {

constexpr uint64_t kMs = 1000000;  // ns

// A bus on an adapter that executes a packet in a fixed time and answers with samples of it.
struct FixedAdapter {
    uint64_t execNs;
    size_t samples;
    std::vector<uint64_t> starts;
    TSimBus Bus()
    {
        return TSimBus(0, 0, [this](const uint8_t*, size_t, uint64_t at, uint64_t& end, uint8_t* got, size_t& count) {
            starts.push_back(at);
            end = at + execNs;
            for (size_t i = 0; i < samples; ++i) got[count++] = 0x80;
            return true;
        });
    }
};

TEST(SimBus, AFrameCarriesAtMost1200ByteTimes)
{
    // Packets of 32 bytes cost 45 byte-times: 26 fit in a frame, the 27th waits for the next.
    FixedAdapter adapter{0, 0, {}};
    TSimBus bus = adapter.Bus();
    std::vector<uint8_t> stream(8 * 32, 0x80);
    for (size_t p = 0; p < stream.size(); p += 32) stream[p] = 0xAB;
    for (int i = 0; i < 13; ++i) bus.Submit(stream.data(), stream.size(), 0);
    std::vector<uint64_t> done;
    TSimBus::Done d;
    while (bus.NextDone(d)) done.push_back(d.doneNs);
    ASSERT_EQ(done.size(), 13u);
    EXPECT_LT(done[2], kMs);   // packets 17..24
    EXPECT_GE(done[3], kMs);   // packet 27 of 25..32 goes in the second frame
    EXPECT_LT(done[12], 4 * kMs);
    EXPECT_GE(done[12], 3 * kMs);  // 104 packets: four frames
    EXPECT_EQ(done[0], 8 * 45 * TSimBus::kByteTimeNs);
}

TEST(SimBus, AnAnswerComesOnlyAfterItsPacketWasExecuted)
{
    FixedAdapter adapter{300000, 4, {}};
    TSimBus bus = adapter.Bus();
    const uint8_t packet[10] = {0xAB, 0x00, 0x00, 0x00, 0x00, 0x20, 0, 0, 0, 0};
    bus.Submit(packet, sizeof packet, 0);
    bus.Submit(packet, sizeof packet, 0);
    TSimBus::Done first, second;
    ASSERT_TRUE(bus.NextDone(first));
    ASSERT_TRUE(bus.NextDone(second));
    const uint64_t arrived = (10 + 13) * TSimBus::kByteTimeNs;
    EXPECT_EQ(adapter.starts[0], arrived);
    EXPECT_EQ(first.doneNs, arrived + 300000 + (4 + 13) * TSimBus::kByteTimeNs);
    EXPECT_EQ(first.samples.size(), 4u);
    // The second packet came while the first was executing; it waits for the adapter.
    EXPECT_EQ(adapter.starts[1], arrived + 300000);
    EXPECT_EQ(second.doneNs, arrived + 600000 + (4 + 13) * TSimBus::kByteTimeNs);
    EXPECT_EQ(TSimBus::HostNotices(second.doneNs), kMs);
    EXPECT_EQ(TSimBus::HostNotices(kMs), 2 * kMs);
}

// Microseconds the adapter spends on a stream: a command byte each, plus the waits.
uint64_t ExecutionUs(const std::vector<uint8_t>& stream)
{
    uint64_t us = 0;
    for (size_t p = 0; p < stream.size(); p += 32) {
        for (size_t i = p; i < std::min(stream.size(), p + 32); ++i) {
            ++us;
            if (stream[i] >= 0xC0) us += stream[i] - 0xC0u;
            if (i > p && stream[i] == 0x20) break;
        }
    }
    return us;
}

// Reads of flash bytes as a run, each answer decoded.
struct Reads final : ICH341Run {
    int delay = 0;
    size_t count = 0;
    std::vector<uint8_t> values;
    uint32_t Stream(size_t i, uint8_t* area) override
    {
        const auto stream = InstructionStream({0x20, 0x00, static_cast<uint8_t>(i), 0x00}, delay, 0x00);
        std::copy(stream.begin(), stream.end(), area);
        return static_cast<uint32_t>(stream.size());
    }
    void Answer(size_t, const uint8_t* samples) override { values.push_back(DecodeReply(samples)[3]); }
};

TEST(SimBus, OneExchangeAtATimeTakesAFrameEachAndARunFillsTheFrames)
{
    constexpr size_t kCount = 100;
    for (int delay : {0, 63}) {
        SCOPED_TRACE("delay " + std::to_string(delay));
        TSimBench bench("ATmega16");
        auto& flash = bench.chip->State().flash;
        for (size_t i = 0; i < 512; ++i) flash[i] = static_cast<uint8_t>(i * 5 + 1);
        bench.delay = delay;
        ASSERT_TRUE(bench.Open());
        ASSERT_TRUE(bench.Enter());

        const uint64_t t0 = bench.clock.NowMicroseconds();
        std::vector<uint8_t> alone;
        for (size_t i = 0; i < kCount; ++i) alone.push_back(bench.Result({0x20, 0x00, static_cast<uint8_t>(i), 0x00}));
        const uint64_t aloneUs = bench.clock.NowMicroseconds() - t0;

        Reads run;
        run.delay = delay;
        const uint64_t t1 = bench.clock.NowMicroseconds();
        ASSERT_TRUE(bench.adapter.WriteReadRun(0, run, kCount, 4, 8));
        const uint64_t runUs = bench.clock.NowMicroseconds() - t1;
        EXPECT_EQ(run.values, alone);
        for (size_t i = 0; i < kCount; ++i) EXPECT_EQ(alone[i], flash[2 * i]);

        const auto stream = InstructionStream({0x20, 0x00, 0x01, 0x00}, delay, 0x00);
        uint64_t busByteTimes = 0;
        for (size_t p = 0; p < stream.size(); p += 32)
            busByteTimes += std::min<size_t>(32, stream.size() - p) + 13 + 4 + 13;  // OUT and its answer
        const uint64_t execUs = ExecutionUs(stream);
        if (delay == 0) {
            // The bus is the limit: a frame per exchange alone, the frames full in a run.
            EXPECT_EQ(aloneUs, kCount * 1000);
            const uint64_t frames = (kCount * busByteTimes + 1199) / 1200;
            EXPECT_GE(runUs, frames * 1000);
            EXPECT_LE(runUs, (frames + 3) * 1000);
        } else {
            // The adapter is the limit: its execution back to back in a run, frames lost alone.
            EXPECT_GE(runUs, kCount * execUs);
            EXPECT_LE(runUs, kCount * execUs + 3000);
            EXPECT_EQ(aloneUs % 1000, 0u);
            EXPECT_GE(aloneUs, kCount * (execUs / 1000 + 1) * 1000);
        }
    }
}

}  // namespace
