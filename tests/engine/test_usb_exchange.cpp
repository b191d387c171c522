// Exchanges of the USB adapter library: how a stream becomes bulk transfers, what an exchange
// returns, and that a failed exchange leaves nothing behind for the next one.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "CH341Usb.h"
#include "usb_fake_transport.h"

using ch341::PlanStream;
using ch341::TCH341Usb;

namespace {

// An adapter whose MISO (D7) is wired to its MOSI (D5): every sample reads back the data bit the
// stream put out, so an exchanged instruction comes back as itself.
class LoopbackAdapter {
public:
    bool Execute(const uint8_t* packet, size_t length, std::vector<uint8_t>& samples)
    {
        if (length == 0 || packet[0] != 0xAB) return false;
        for (size_t i = 1; i < length; ++i) {
            const uint8_t c = packet[i];
            if (c == 0x20) break;
            if (c == 0x00)
                samples.push_back(static_cast<uint8_t>((outputs_ & 0x20 ? 0x80 : 0x00) | outputs_));
            else if ((c & 0xC0) == 0x80)
                outputs_ = c & 0x3F;
            else if (c < 0x40)
                return false;
        }
        return true;
    }

private:
    uint8_t outputs_ = 0;
};

// The stream of one four-byte instruction as the programmer lays it out: per byte a 64-byte
// slot with packet A (bits 7..4) and packet B (bits 3..0); returns the write length.
uint32_t BuildInstructionStream(const uint8_t instr[4], int delay, bool avr, uint8_t stream[256])
{
    const uint8_t reset = avr ? 0x00 : 0x02;
    for (int j = 0; j < 4; ++j) {
        for (int half = 0; half < 2; ++half) {
            uint8_t* p = stream + j * 64 + half * 32;
            size_t n = 0;
            p[n++] = 0xAB;
            uint8_t mosi = 0;
            for (int k = 0; k < 4; ++k) {
                const int bit = (half ? 3 : 7) - k;
                mosi = (instr[j] >> bit) & 1 ? 0x20 : 0x00;
                p[n++] = static_cast<uint8_t>(0x80 | reset | mosi);
                if (delay > 0) p[n++] = static_cast<uint8_t>(0xC0 + delay);
                p[n++] = static_cast<uint8_t>(0x80 | reset | mosi | 0x08);
                if (delay > 0) p[n++] = static_cast<uint8_t>(0xC0 + delay);
                p[n++] = 0x00;
            }
            if (half) {
                p[n++] = static_cast<uint8_t>(0x80 | reset | mosi);
                if (avr || delay > 0) p[n++] = static_cast<uint8_t>(0xC0 + delay);
                if (j == 3) return static_cast<uint32_t>(j * 64 + 32 + n);  // last 0x20 not sent
            }
            p[n++] = 0x20;
        }
    }
    return 0;
}

uint8_t DecodeByte(const uint8_t* samples)
{
    uint8_t value = 0;
    for (int i = 0; i < 8; ++i) value = static_cast<uint8_t>(value << 1 | samples[i] >> 7);
    return value;
}

class UsbExchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto transport = std::make_unique<FakeUsbTransport>(
            [this](const uint8_t* p, size_t n, std::vector<uint8_t>& s) { return adapter_.Execute(p, n, s); });
        fake_ = transport.get();
        TCH341Usb::Options options;
        options.exchangeTimeout = std::chrono::milliseconds(5);
        options.staleReadTimeout = std::chrono::milliseconds(1);
        library_ = std::make_unique<TCH341Usb>(std::move(transport), options);
        ASSERT_NE(library_->OpenDevice(0), CH341_INVALID_HANDLE);
    }

    // Exchanges one instruction; true and the decoded reply on success.
    bool Exchange(std::array<uint8_t, 4> instr, std::array<uint8_t, 4>& reply, int delay = 0,
                  bool avr = true, uint32_t readTimes = 8)
    {
        uint8_t stream[256] = {};
        const uint32_t length = BuildInstructionStream(instr.data(), delay, avr, stream);
        uint8_t samples[256] = {};
        uint32_t readLength = 0xDEAD;
        if (!library_->WriteRead(0, length, stream, 4, readTimes, &readLength, samples)) {
            EXPECT_EQ(readLength, 0u);
            return false;
        }
        EXPECT_EQ(readLength, 32u);
        for (int k = 0; k < 4; ++k) reply[k] = DecodeByte(samples + 8 * k);
        return true;
    }

    LoopbackAdapter adapter_;
    FakeUsbTransport* fake_ = nullptr;
    std::unique_ptr<TCH341Usb> library_;
};

TEST(UsbStreamPlan, CountsTheAnswersTheChipGives)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> stream;
        bool valid;
        std::vector<size_t> answers;
    };
    std::vector<uint8_t> padded(40, 0x00);  // zeros after the end command are not executed
    padded[0] = 0xAB;
    padded[1] = 0x80;
    padded[2] = 0x00;
    padded[3] = 0x20;
    padded[32] = 0xAB;
    padded[33] = 0x00;
    std::vector<uint8_t> noStart(32, 0x00);
    noStart[0] = 0xAA;
    const Case cases[] = {
        {"direction packet", {0xAB, 0x6A, 0x20}, true, {}},
        {"padding after end", padded, true, {1, 7}},
        {"packet without start byte", noStart, false, {}},
        {"unknown command", {0xAB, 0x13, 0x00, 0x20}, false, {}},
        {"empty stream", {}, false, {}},
    };
    for (const Case& c : cases) {
        const auto plan = PlanStream(c.stream.data(), c.stream.size());
        EXPECT_EQ(plan.valid, c.valid) << c.name;
        if (c.valid) {
            EXPECT_EQ(plan.samplesPerAnswer, c.answers) << c.name;
        }
    }

    uint8_t stream[256] = {};
    const uint8_t instr[4] = {0xAC, 0x53, 0x00, 0x00};
    const uint32_t length = BuildInstructionStream(instr, 0, true, stream);
    ASSERT_EQ(length, 239u);
    const auto plan = PlanStream(stream, length);
    EXPECT_TRUE(plan.valid);
    EXPECT_EQ(plan.samplesPerAnswer, std::vector<size_t>(8, 4));
    EXPECT_EQ(plan.totalSamples, 32u);
}

TEST_F(UsbExchange, InstructionGoesOutAsOneTransferAndComesBackInOrder)
{
    struct Case {
        int delay;
        bool avr;
        size_t length;
    };
    for (const Case c : {Case{0, true, 239}, Case{0, false, 238}, Case{63, true, 247}, Case{63, false, 247}}) {
        for (const std::array<uint8_t, 4> instr :
             {std::array<uint8_t, 4>{0xAC, 0x53, 0x00, 0x00}, std::array<uint8_t, 4>{0x30, 0x00, 0x01, 0x00},
              std::array<uint8_t, 4>{0x28, 0x01, 0x00, 0x00}}) {
            const auto before = fake_->Recorded();
            std::array<uint8_t, 4> reply{};
            ASSERT_TRUE(Exchange(instr, reply, c.delay, c.avr)) << c.delay << c.avr;
            EXPECT_EQ(reply, instr);
            const auto after = fake_->Recorded();
            EXPECT_EQ(after.exchanges - before.exchanges, 1u);
            EXPECT_EQ(after.inTransfers - before.inTransfers, 8u);
            EXPECT_EQ(after.outs.back().size(), c.length);
            EXPECT_EQ(after.cancels, 0u);
        }
    }
}

TEST_F(UsbExchange, FailedExchangeLeavesNothingForTheNextOne)
{
    struct Case {
        const char* name;
        std::function<void(FakeUsbTransport&)> inject;
        uint32_t readTimes;
        bool reachesBus;
    };
    const Case cases[] = {
        {"read length other than step x times", [](FakeUsbTransport&) {}, 7, false},
        {"OUT transfer error", [](FakeUsbTransport& f) { f.failOut = true; }, 8, true},
        {"OUT transfer short", [](FakeUsbTransport& f) { f.outShortBy = 40; }, 8, true},
        {"IN transfer error", [](FakeUsbTransport& f) { f.failInAt = 3; }, 8, true},
        {"short answer", [](FakeUsbTransport& f) { f.shortAnswer = true; }, 8, true},
        {"time-out, answer comes late", [](FakeUsbTransport& f) { f.lateAnswer = true; }, 8, true},
    };
    for (const Case& c : cases) {
        const auto before = fake_->Recorded();
        c.inject(*fake_);
        std::array<uint8_t, 4> reply{};
        EXPECT_FALSE(Exchange({0xAC, 0x53, 0x00, 0x00}, reply, 0, true, c.readTimes)) << c.name;
        EXPECT_EQ(fake_->Recorded().exchanges - before.exchanges, c.reachesBus ? 1u : 0u) << c.name;
        EXPECT_EQ(fake_->HeldAnswers(), 0u) << c.name;

        // Another instruction, so that a stale sample of the failed one would show.
        ASSERT_TRUE(Exchange({0x30, 0x00, 0x02, 0x00}, reply)) << c.name;
        EXPECT_EQ(reply, (std::array<uint8_t, 4>{0x30, 0x00, 0x02, 0x00})) << c.name;
    }
}

TEST_F(UsbExchange, WriteDataIsOneOutTransferWithoutAnswers)
{
    const uint8_t direction[3] = {0xAB, 0x6A, 0x20};
    uint32_t length = 3;
    EXPECT_TRUE(library_->WriteData(0, direction, &length));
    EXPECT_EQ(length, 3u);
    const auto record = fake_->Recorded();
    ASSERT_EQ(record.exchanges, 1u);
    EXPECT_EQ(record.inTransfers, 0u);
    EXPECT_EQ(record.outs[0], std::vector<uint8_t>(direction, direction + 3));

    // A packet that did not go out whole says so in the length.
    fake_->outShortBy = 1;
    length = 3;
    EXPECT_FALSE(library_->WriteData(0, direction, &length));
    EXPECT_EQ(length, 2u);
}

TEST_F(UsbExchange, NothingReachesTheBusWithoutAnOpenAdapter)
{
    const uint8_t direction[3] = {0xAB, 0x6A, 0x20};
    uint8_t stream[256] = {};
    const uint8_t instr[4] = {0xAC, 0x53, 0x00, 0x00};
    const uint32_t streamLength = BuildInstructionStream(instr, 0, true, stream);
    uint8_t samples[256];
    uint32_t readLength = 99;

    // Another index than the open one.
    uint32_t length = 3;
    EXPECT_FALSE(library_->WriteData(1, direction, &length));
    EXPECT_EQ(length, 0u);

    library_->CloseDevice(0);
    length = 3;
    EXPECT_FALSE(library_->WriteData(0, direction, &length));
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(library_->WriteRead(0, streamLength, stream, 4, 8, &readLength, samples));
    EXPECT_EQ(readLength, 0u);
    EXPECT_EQ(fake_->Recorded().exchanges, 0u);

    // Unplugged while open: the exchange fails, the next open finds no adapter.
    ASSERT_NE(library_->OpenDevice(0), CH341_INVALID_HANDLE);
    fake_->Unplug();
    EXPECT_FALSE(library_->WriteRead(0, streamLength, stream, 4, 8, &readLength, samples));
    EXPECT_EQ(library_->OpenDevice(0), CH341_INVALID_HANDLE);
}

}  // namespace
