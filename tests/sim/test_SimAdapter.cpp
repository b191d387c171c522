// The simulated adapter executes stream packets the way the CH341 does.
#include <gtest/gtest.h>

#include <vector>

#include "SimBench.h"

namespace {

std::vector<uint8_t> Exec(TSimAdapter& a, std::vector<uint8_t> packet, bool* ok = nullptr)
{
    std::vector<uint8_t> samples;
    const bool r = a.ExecutePacket(packet.data(), packet.size(), samples);
    if (ok) *ok = r;
    return samples;
}

struct SimAdapterTest : ::testing::Test {
    TSimClock clock;
    TSimAdapter adapter{clock};
};

TEST_F(SimAdapterTest, OutputsReadBackAndUndrivenLinesFloatHigh)
{
    // D5, D3, D1 outputs; D1 high, others low. D0, D2, D4, D6 undriven read 1; no chip: MISO 1.
    auto s = Exec(adapter, {0xAB, 0x6A, 0x82, 0x00, 0x20});
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0], 0x80 | 0x40 | 0x10 | 0x04 | 0x02 | 0x01);
    EXPECT_EQ(adapter.Outputs(), 0x02);
    EXPECT_EQ(adapter.Directions(), 0x2A);
    s = Exec(adapter, {0xAB, 0xA8, 0x00, 0x80, 0x00});  // no end command: the packet's end ends it
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0] & 0x2A, 0x28);
    EXPECT_EQ(s[1] & 0x2A, 0x00);
}

TEST_F(SimAdapterTest, MalformedPacketsFailWithoutEffect)
{
    const std::vector<std::vector<uint8_t>> bad = {
        {},                          // empty
        {0xAA, 0x00, 0x20},          // wrong start
        {0xAB, 0x00, 0x01, 0x20},    // unknown command
        {0xAB, 0x00, 0x3F, 0x20},    // unknown command
        std::vector<uint8_t>(33, 0), // longer than a packet
    };
    for (const auto& p : bad) {
        bool ok = true;
        const auto s = Exec(adapter, p, &ok);
        EXPECT_FALSE(ok) << "packet of " << p.size() << " bytes";
        EXPECT_TRUE(s.empty());
    }
    EXPECT_EQ(adapter.GetCounters().samples, 0u);
    // A bad byte after a good output command: the output is not executed either.
    bool ok = true;
    Exec(adapter, {0xAB, 0x8A, 0x11, 0x20}, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(adapter.Outputs(), 0x00);
}

TEST_F(SimAdapterTest, BytesAfterEndAreIgnored)
{
    bool ok = false;
    const auto s = Exec(adapter, {0xAB, 0x00, 0x20, 0x11, 0x00, 0xFF, 0x8A, 0xAA}, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(s.size(), 1u);
    EXPECT_EQ(adapter.Outputs(), 0x00);
    EXPECT_EQ(clock.NowMicroseconds(), 3u);  // start, sample and end command, nothing after
}

TEST_F(SimAdapterTest, ExecutionTakesAMicrosecondPerCommandPlusTheWaits)
{
    Exec(adapter, {0xAB, 0xC0, 0xC1, 0xFF, 0x20});
    EXPECT_EQ(clock.NowMicroseconds(), 5u + 0 + 1 + 63);
}

TEST_F(SimAdapterTest, WriteReadCutsTheStreamIntoPacketsAndCountsSamples)
{
    ASSERT_NE(adapter.OpenDevice(0), CH341_INVALID_HANDLE);
    // Packet 1: two samples, end, then filler up to 32 bytes; packet 2: a wait and one sample,
    // no end command.
    std::vector<uint8_t> stream(32, 0x11);
    stream[0] = 0xAB, stream[1] = 0x00, stream[2] = 0x00, stream[3] = 0x20;
    stream.insert(stream.end(), {0xAB, 0xC5, 0x00});
    uint8_t buf[8] = {};
    uint32_t got = 99;
    EXPECT_TRUE(adapter.WriteRead(0, static_cast<uint32_t>(stream.size()), stream.data(), 4, 2, &got, buf));
    EXPECT_EQ(got, 3u);  // the caller's own check sees the wrong count
    EXPECT_EQ(clock.NowMicroseconds(), 1000u);  // the host learns of it at the next frame
    const auto c = adapter.GetCounters();
    EXPECT_EQ(c.writeReads, 1u);
    EXPECT_EQ(c.packets, 2u);
    EXPECT_EQ(c.samples, 3u);

    // Filler that is not a command in a packet that has no end command fails the exchange.
    stream.resize(32);
    stream[3] = 0x00;
    EXPECT_FALSE(adapter.WriteRead(0, 32, stream.data(), 4, 2, &got, buf));
}

TEST_F(SimAdapterTest, MoreSamplesThanAskedAreCountedButNotWrittenPastTheBuffer)
{
    ASSERT_NE(adapter.OpenDevice(0), CH341_INVALID_HANDLE);
    const uint8_t stream[] = {0xAB, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20};
    uint8_t buf[4] = {0, 0, 0, 0x5A};
    uint32_t got = 0;
    ASSERT_TRUE(adapter.WriteRead(0, sizeof stream, stream, 3, 1, &got, buf));
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(buf[3], 0x5A);
}

TEST_F(SimAdapterTest, ExchangesFailWhenClosedUnpluggedOrInjected)
{
    const uint8_t stream[] = {0xAB, 0x00, 0x00, 0x20};
    uint8_t buf[8];
    uint32_t got = 0;
    uint32_t len = 4;
    EXPECT_FALSE(adapter.WriteRead(0, 4, stream, 2, 1, &got, buf)) << "not open";
    EXPECT_FALSE(adapter.WriteData(0, stream, &len));
    EXPECT_EQ(len, 0u);

    ASSERT_NE(adapter.OpenDevice(0), CH341_INVALID_HANDLE);
    adapter.FailNextExchanges(2);
    EXPECT_FALSE(adapter.WriteRead(0, 4, stream, 2, 1, &got, buf));
    len = 4;
    EXPECT_FALSE(adapter.WriteData(0, stream, &len));
    EXPECT_TRUE(adapter.WriteRead(0, 4, stream, 2, 1, &got, buf));
    EXPECT_EQ(got, 2u);

    adapter.ShortNextExchanges(1);
    EXPECT_TRUE(adapter.WriteRead(0, 4, stream, 2, 1, &got, buf));
    EXPECT_EQ(got, 1u);
    EXPECT_TRUE(adapter.WriteRead(0, 4, stream, 2, 1, &got, buf));
    EXPECT_EQ(got, 2u);

    adapter.Unplug();
    EXPECT_FALSE(adapter.IsOpen());
    EXPECT_FALSE(adapter.WriteRead(0, 4, stream, 2, 1, &got, buf));
    EXPECT_EQ(adapter.OpenDevice(0), CH341_INVALID_HANDLE);
}

TEST_F(SimAdapterTest, WriteDataReportsTheLengthWritten)
{
    ASSERT_NE(adapter.OpenDevice(0), CH341_INVALID_HANDLE);
    const uint8_t dir[3] = {0xAB, 0x6A, 0x20};
    uint32_t len = 3;
    EXPECT_TRUE(adapter.WriteData(0, dir, &len));
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(adapter.Directions(), 0x2A);
    EXPECT_EQ(clock.NowMicroseconds(), 1000u);
    const uint8_t bad[3] = {0xAB, 0x15, 0x20};
    EXPECT_FALSE(adapter.WriteData(0, bad, &len));
    EXPECT_EQ(len, 0u);
}

std::vector<uint32_t> gStatuses;
TSimAdapter* gAdapter = nullptr;
// Like the window's routine it may touch the adapter (here: ask it) without dead-locking.
void Notify(uint32_t status)
{
    gStatuses.push_back(status);
    if (gAdapter) EXPECT_EQ(gAdapter->Plugged(), status == 3);
}

TEST_F(SimAdapterTest, PlugAndUnplugNotifyAndOpenFollowsPresence)
{
    gStatuses.clear();
    gAdapter = &adapter;
    EXPECT_TRUE(adapter.SetDeviceNotify(0, "", Notify));
    ASSERT_NE(adapter.OpenDevice(0), CH341_INVALID_HANDLE);
    adapter.Unplug();
    adapter.Unplug();  // already out: no second event
    EXPECT_EQ(adapter.OpenDevice(0), CH341_INVALID_HANDLE);
    adapter.Plug();
    EXPECT_NE(adapter.OpenDevice(0), CH341_INVALID_HANDLE);
    EXPECT_EQ(gStatuses, (std::vector<uint32_t>{0, 3}));

    adapter.FailOpen(true);
    EXPECT_EQ(adapter.OpenDevice(0), CH341_INVALID_HANDLE);
    adapter.FailOpen(false);
    EXPECT_NE(adapter.OpenDevice(0), CH341_INVALID_HANDLE);

    EXPECT_TRUE(adapter.SetDeviceNotify(0, "", nullptr));
    adapter.Unplug();
    EXPECT_EQ(gStatuses.size(), 2u);
    gAdapter = nullptr;
}

TEST_F(SimAdapterTest, UnplugForgetsTheLineSetUp)
{
    TSimBench bench("");
    ASSERT_TRUE(bench.Open());
    EXPECT_EQ(bench.adapter.Directions(), 0x2A);
    bench.adapter.Unplug();
    bench.adapter.Plug();
    EXPECT_EQ(bench.adapter.Directions(), 0x00);
}

}  // namespace
