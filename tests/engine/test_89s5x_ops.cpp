// AT89S51/52 operations against a recording adapter: byte-wise flash, lock levels, messages.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "support_fakes.h"
#include "AT89S5xProgrammer.h"

namespace {

std::unique_ptr<T89S5XISP> At89(IISPOwner* owner = nullptr, int32_t flash = 8192)
{
    auto isp = std::make_unique<T89S5XISP>(owner, nullptr, "AT89S52");
    isp->chipID = "1E5206";
    isp->signature[0] = 0x1E;
    isp->signature[1] = 0x52;
    isp->signature[2] = 0x06;
    isp->flashSize = flash;
    return isp;
}

std::vector<Instr> Operational(const FakeCH341& lib)
{
    std::vector<Instr> out;
    for (const Instr& in : lib.Instructions())
        if (!(in[0] == 0xAC && in[1] == 0x53)) out.push_back(in);
    return out;
}

bool Released(const FakeCH341& lib)
{
    auto packets = lib.Packets();
    return !packets.empty() && packets.back() == std::vector<uint8_t>{0xAB, 0xA8, 0x20};
}

}  // namespace

TEST(At89Ops, LockLevelsSendTheirStepsAndAlwaysWait30ms)
{
    const std::vector<Instr> steps{{0xAC, 0xE0, 0x00, 0x00}, {0xAC, 0xE1, 0x00, 0x00},
                                   {0xAC, 0xE2, 0x00, 0x00}, {0xAC, 0xE3, 0x00, 0x00}};
    for (uint8_t level = 0; level <= 3; ++level) {
        FakeBench bench;
        auto isp = At89();
        ASSERT_TRUE(isp->WriteLockBit(level));
        EXPECT_EQ(Operational(bench.lib), std::vector<Instr>(steps.begin(), steps.begin() + level + 1));
        // Waits after the programming enable, up to the release.
        size_t enable = 0;
        while (bench.lib.events[enable].kind != Event::Exchange) ++enable;
        EXPECT_EQ(bench.SleepsBetween(enable, bench.lib.events.size()), 30u) << int(level);
        EXPECT_TRUE(Released(bench.lib));
        EXPECT_TRUE(bench.messages.boxes.empty());
    }
}

TEST(At89Ops, LockStepFailureNamesItsStep)
{
    struct Case {
        uint8_t level;
        int failAt;  // exchange index: 0 is the programming enable
        const char* text;
        size_t sent;
    } cases[] = {
        {2, 2, "PrepareISP WriteLockBit() Error 1", 1},
        {0, 1, "PrepareISP WriteLockBit() Error 0", 0},
        {2, 3, "PrepareISP WriteLockBit() Error 0", 2},
        {3, 4, "PrepareISP WriteLockBit() Error 0", 3},
    };
    for (const Case& c : cases) {
        FakeBench bench;
        bench.lib.failExchange = c.failAt;
        auto isp = At89();
        EXPECT_FALSE(isp->WriteLockBit(c.level));
        ASSERT_EQ(bench.messages.boxes.size(), 1u);
        EXPECT_EQ(bench.messages.boxes[0].text, c.text);
        EXPECT_EQ(bench.lib.exchanges, c.failAt + 1);  // nothing after the failed step
        EXPECT_EQ(Operational(bench.lib).size(), c.sent);
        EXPECT_FALSE(Released(bench.lib));
    }
}

TEST(At89Ops, WriteFlashErasesThenWritesOnlyTheGivenBytes)
{
    FakeBench bench;
    auto isp = At89(&bench.owner);
    std::vector<uint8_t> data(0x1235, 0);
    data[0x1234] = 0x5A;
    ASSERT_TRUE(isp->WriteFlash(data.data(), 10));
    auto ops = Operational(bench.lib);
    ASSERT_EQ(ops.size(), 11u);
    EXPECT_EQ(ops[0], (Instr{0xAC, 0x80, 0x00, 0x00}));
    for (uint8_t a = 0; a < 10; ++a) EXPECT_EQ(ops[1 + a], (Instr{0x40, 0x00, a, 0x00}));
    EXPECT_EQ(bench.owner.maximum, 10);
    EXPECT_EQ(bench.owner.steps, 10);
    // Erase 500 ms and two reset sequences of 20; nothing between the bytes.
    EXPECT_EQ(bench.clock.total, 540u);
    EXPECT_TRUE(Released(bench.lib));

    FakeBench big;
    ASSERT_TRUE(isp->WriteFlash(data.data(), 0x1235));
    EXPECT_EQ(Operational(big.lib).back(), (Instr{0x40, 0x12, 0x34, 0x5A}));
}

TEST(At89Ops, ReadFlashReadsEveryByte)
{
    FakeBench bench;
    bench.lib.responder = [](const Instr& in) { return Instr{0, 0, 0, static_cast<uint8_t>(in[1] + in[2])}; };
    auto isp = At89(&bench.owner);
    std::vector<uint8_t> buf(8192);
    ASSERT_TRUE(isp->ReadFlash(buf.data()));
    auto ops = Operational(bench.lib);
    ASSERT_EQ(ops.size(), 8192u);
    EXPECT_EQ(ops[0x1FFF], (Instr{0x20, 0x1F, 0xFF, 0x00}));
    EXPECT_EQ(buf[0x1FFF], static_cast<uint8_t>(0x1F + 0xFF));
    EXPECT_EQ(bench.owner.maximum, 8192);
    EXPECT_EQ(bench.owner.steps, 8192);
    EXPECT_TRUE(Released(bench.lib));
}

TEST(At89Ops, SignatureReadIgnoresFailuresAndReportsNothing)
{
    FakeBench bench;
    bench.lib.responder = [](const Instr& in) {
        const uint8_t sig[3] = {0x1E, 0x52, 0x06};
        return Instr{0, 0, 0, in[0] == 0x28 ? sig[in[1]] : uint8_t{0x69}};
    };
    bench.lib.failExchange = 3;  // signature byte 2
    auto isp = At89();
    uint8_t sig[3] = {};
    EXPECT_FALSE(isp->CheckSignature(sig));
    EXPECT_EQ(sig[2], 0x52);  // the previous reply byte
    EXPECT_TRUE(bench.messages.boxes.empty());
    EXPECT_TRUE(Released(bench.lib));
    EXPECT_EQ(Operational(bench.lib),
              (std::vector<Instr>{{0x28, 0x00, 0x00, 0x00}, {0x28, 0x01, 0x00, 0x00}}));

    FakeBench good;
    good.lib.responder = bench.lib.responder;
    EXPECT_TRUE(isp->CheckSignature(sig));
    // No descriptor row: never a match, even when the bytes agree with the zero descriptor.
    FakeBench zero;
    T89S5XISP bare(nullptr, nullptr, "AT89S52");
    EXPECT_FALSE(bare.CheckSignature(sig));
    EXPECT_EQ(sig[0], 0);
}

TEST(At89Ops, FailuresShowTheirOwnMessage)
{
    static uint8_t buf[8192];
    using Op = std::function<bool(T89S5XISP&)>;
    struct Case {
        const char* text;
        Op op;
        int failAt;
    } cases[] = {
        {"T89S5XISP.Erase() Error", [](T89S5XISP& i) { return i.Erase(); }, 1},
        // The erase that begins a flash write stops it: nothing is programmed over a chip not erased.
        {"T89S5XISP.Erase() Error", [](T89S5XISP& i) { return i.WriteFlash(buf, 5); }, 1},
        {"PrepareISP ReadLockBit() Error", [](T89S5XISP& i) { uint8_t l; return i.ReadLockBit(l); }, 1},
        {"T89S5XISP.ReadFlash() Error", [](T89S5XISP& i) { return i.ReadFlash(buf); }, 1},
        {"T89S5XISP.WriteFlash() Error", [](T89S5XISP& i) { return i.WriteFlash(buf, 5); }, 3},
    };
    for (const Case& c : cases) {
        FakeBench bench;
        bench.lib.failExchange = c.failAt;
        auto isp = At89();
        EXPECT_FALSE(c.op(*isp));
        ASSERT_EQ(bench.messages.boxes.size(), 1u) << c.text;
        EXPECT_EQ(bench.messages.boxes[0].text, c.text);
        EXPECT_EQ(bench.messages.boxes[0].caption, "");
        EXPECT_FALSE(Released(bench.lib)) << c.text;
    }
}

TEST(At89Ops, ReadLockBitAndRefusedOverlongFlash)
{
    FakeBench bench;
    bench.lib.responder = [](const Instr& in) { return Instr{0, 0, 0, in[0] == 0x24 ? uint8_t{0xE3} : uint8_t{0}}; };
    auto isp = At89(nullptr, 4096);
    uint8_t lock = 0;
    ASSERT_TRUE(isp->ReadLockBit(lock));
    EXPECT_EQ(lock, 0xE3);
    EXPECT_EQ(Operational(bench.lib), (std::vector<Instr>{{0x24, 0x00, 0x00, 0x00}}));

    FakeBench refused;
    std::vector<uint8_t> data(4097, 0);
    EXPECT_FALSE(isp->WriteFlash(data.data(), 4097));
    EXPECT_TRUE(refused.lib.events.empty());  // not even erased
    ASSERT_EQ(refused.messages.boxes.size(), 1u);
    EXPECT_NE(refused.messages.boxes[0].text.find("T89S5XISP.WriteFlash() Error"), std::string::npos);
}
