// The simulated chips at the bit level: reset rules, programming enable, echo and signature.
#include <gtest/gtest.h>

#include "SimBench.h"

namespace {

using Instr = std::array<uint8_t, 4>;

TEST(SimTarget, UnknownNameGivesNoChipAndNamesMatchIgnoringCase)
{
    EXPECT_EQ(CreateSimChip("ATmega103"), nullptr);
    EXPECT_EQ(CreateSimChip(""), nullptr);
    auto chip = CreateSimChip("atMEGA16");
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->Name(), "ATmega16");
}

TEST(SimTarget, AvrEchoesTheEnableAndAnswersSignatureAtBothSpeeds)
{
    for (int delay : {0, 63}) {
        TSimBench b("ATmega16");
        b.delay = delay;
        ASSERT_TRUE(b.Open());
        b.EnterAvr();
        Instr reply{};
        ASSERT_TRUE(b.Exchange({0xAC, 0x53, 0x00, 0x00}, &reply));
        EXPECT_EQ(reply[1], 0xAC) << "delay " << delay;
        EXPECT_EQ(reply[2], 0x53) << "delay " << delay;
        EXPECT_EQ(b.Result({0x30, 0x00, 0x00, 0x00}), 0x1E);
        EXPECT_EQ(b.Result({0x30, 0x00, 0x01, 0x00}), 0x94);
        EXPECT_EQ(b.Result({0x30, 0x00, 0x02, 0x00}), 0x03);
        EXPECT_EQ(b.chip->InstructionLog().size(), 4u);
        EXPECT_EQ(b.chip->InstructionLog()[0], 0xAC530000u);
    }
}

TEST(SimTarget, At89AnswersEnableWith69AndSignatureAt000_100_200)
{
    for (int delay : {0, 63}) {
        TSimBench b("AT89S52");
        b.delay = delay;
        ASSERT_TRUE(b.Open());
        b.EnterAt89();
        EXPECT_EQ(b.Result({0xAC, 0x53, 0x00, 0x00}), 0x69) << "delay " << delay;
        EXPECT_EQ(b.Result({0x28, 0x00, 0x00, 0x00}), 0x1E);
        EXPECT_EQ(b.Result({0x28, 0x01, 0x00, 0x00}), 0x52);
        EXPECT_EQ(b.Result({0x28, 0x02, 0x00, 0x00}), 0x06);
    }
}

// The ways into programming mode that the data sheets do not allow.
TEST(SimTarget, AvrNeedsResetWithClockLowAndTheWaitAndTheEnable)
{
    {  // no wait after reset goes low: the chip does not listen yet
        TSimBench b("ATmega16");
        ASSERT_TRUE(b.Open());
        b.WriteOutputs(0x02);
        b.Sleep(20);
        b.WriteOutputs(0x00);
        Instr reply{};
        ASSERT_TRUE(b.Exchange({0xAC, 0x53, 0x00, 0x00}, &reply));
        EXPECT_NE(reply[2], 0x53);
        EXPECT_NE(b.Result({0x30, 0x00, 0x00, 0x00}), 0x1E);
    }
    {  // reset taken low while SCK is high: out of step, never enabled
        TSimBench b("ATmega16");
        ASSERT_TRUE(b.Open());
        b.WriteOutputs(0x0A);
        b.WriteOutputs(0x08);
        b.Sleep(20);
        b.WriteOutputs(0x00);
        b.Sleep(20);
        Instr reply{};
        ASSERT_TRUE(b.Exchange({0xAC, 0x53, 0x00, 0x00}, &reply));
        EXPECT_EQ(reply, (Instr{0xFF, 0xFF, 0xFF, 0xFF}));
        EXPECT_TRUE(b.chip->InstructionLog().empty());
    }
    {  // no enable: reads are not executed
        TSimBench b("ATmega16");
        ASSERT_TRUE(b.Open());
        b.EnterAvr();
        EXPECT_NE(b.Result({0x30, 0x00, 0x00, 0x00}), 0x1E);
        EXPECT_EQ(b.chip->InstructionLog().size(), 1u);  // taken, not executed
    }
    {  // no direction set-up: reset floats high and the chip runs
        TSimBench b("ATmega16");
        ASSERT_NE(b.adapter.OpenDevice(0), CH341_INVALID_HANDLE);
        b.EnterAvr();
        EXPECT_EQ(b.Result({0xAC, 0x53, 0x00, 0x00}), 0xFF);
        EXPECT_TRUE(b.chip->InstructionLog().empty());
    }
    {  // releasing reset leaves programming mode
        TSimBench b("ATmega16");
        ASSERT_TRUE(b.Open());
        b.EnterAvr();
        ASSERT_TRUE(b.Exchange({0xAC, 0x53, 0x00, 0x00}));
        b.resetLevel = 0x02;
        EXPECT_EQ(b.Result({0x30, 0x00, 0x00, 0x00}), 0xFF);
    }
}

TEST(SimTarget, At89NeedsResetHighAndStartsWhenTheClockGoesLow)
{
    TSimBench b("AT89S52");
    ASSERT_TRUE(b.Open());
    b.resetLevel = 0;  // instructions sent with RST low
    EXPECT_EQ(b.Result({0xAC, 0x53, 0x00, 0x00}), 0xFF);
    EXPECT_TRUE(b.chip->InstructionLog().empty());

    // RST raised while SCK is high: the frame starts when SCK goes low, no reset pulse needed.
    b.resetLevel = 0x02;
    b.WriteOutputs(0x28);
    b.WriteOutputs(0x2A);
    b.WriteOutputs(0x02);
    b.Sleep(10);
    EXPECT_EQ(b.Result({0xAC, 0x53, 0x00, 0x00}), 0x69);
    EXPECT_EQ(b.Result({0x28, 0x01, 0x00, 0x00}), 0x52);
}

TEST(SimTarget, BitsAreTakenOnTheRisingEdgeAndMisoChangesOnTheFallingEdge)
{
    // Hand-clocked: a byte whose bits are set up while SCK is high would be read wrong if the
    // chip sampled on the falling edge.
    TSimBench b("ATmega16");
    ASSERT_TRUE(b.Open());
    b.EnterAvr();
    ASSERT_TRUE(b.Exchange({0xAC, 0x53, 0x00, 0x00}));
    std::vector<uint8_t> stream;
    auto byte = [&](uint8_t v) {
        for (int bit = 7; bit >= 0; --bit) {
            const uint8_t m = ((v >> bit) & 1) ? 0x20 : 0;
            // clock low with the opposite data, then data, then clock high with the data,
            // then clock high with the opposite data (must not count), sample
            stream.insert(stream.end(), {0xAB, static_cast<uint8_t>(0x80 + (0x20 - m)), static_cast<uint8_t>(0x80 + m),
                                         static_cast<uint8_t>(0x88 + m), 0x00,
                                         static_cast<uint8_t>(0x88 + (0x20 - m)), 0x00, 0x20});
            stream.resize((stream.size() + 31) / 32 * 32, 0);
        }
        stream.insert(stream.end(), {0xAB, 0x80, 0x20});
        stream.resize((stream.size() + 31) / 32 * 32, 0);
    };
    for (uint8_t v : {0x30, 0x00, 0x01, 0x00}) byte(v);
    uint8_t samples[128] = {};
    uint32_t got = 0;
    ASSERT_TRUE(b.adapter.WriteRead(0, static_cast<uint32_t>(stream.size()), stream.data(), 4, 16, &got, samples));
    ASSERT_EQ(got, 64u);
    uint8_t result = 0;
    for (int i = 0; i < 8; ++i) {
        // both samples of a bit (clock high) see the same MISO level
        EXPECT_EQ(samples[48 + 2 * i] & 0x80, samples[48 + 2 * i + 1] & 0x80);
        result = static_cast<uint8_t>((result << 1) | (samples[48 + 2 * i] >> 7));
    }
    EXPECT_EQ(result, 0x94);
}

TEST(SimTarget, EepromPageAccessWritesOnlyTheLoadedBytes)
{
    TSimBench b("ATmega48");
    ASSERT_TRUE(b.Open());
    ASSERT_TRUE(b.Enter());
    ASSERT_TRUE(b.Exchange({0xC0, 0x00, 0x09, 0x77}));  // byte 9 of the page 8..11
    b.Sleep(5);
    ASSERT_TRUE(b.Exchange({0xC1, 0x00, 0x00, 0x11}));
    ASSERT_TRUE(b.Exchange({0xC1, 0x00, 0x02, 0x33}));
    ASSERT_TRUE(b.Exchange({0xC2, 0x00, 0x08, 0x00}));
    EXPECT_EQ(b.Result({0xF0, 0x00, 0x00, 0x00}) & 1, 1) << "busy right after the page write";
    b.Sleep(5);
    EXPECT_EQ(b.Result({0xF0, 0x00, 0x00, 0x00}) & 1, 0);
    std::vector<uint8_t> page;
    for (uint8_t a = 8; a < 12; ++a) page.push_back(b.Result({0xA0, 0x00, a, 0x00}));
    EXPECT_EQ(page, (std::vector<uint8_t>{0x11, 0x77, 0x33, 0xFF}));
}

TEST(SimTarget, NoChipAnswersAllOnes)
{
    TSimBench b("");
    ASSERT_TRUE(b.Open());
    b.EnterAvr();
    Instr reply{};
    ASSERT_TRUE(b.Exchange({0xAC, 0x53, 0x00, 0x00}, &reply));
    EXPECT_EQ(reply, (Instr{0xFF, 0xFF, 0xFF, 0xFF}));
}

}  // namespace
