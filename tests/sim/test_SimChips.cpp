// The simulated chips decode their own data sheets' instruction sets: signature, memory sizes,
// page write and read (with the extended address above 64K words), EEPROM, fuses and lock bits,
// and the self-timed operations during which they ignore instructions. Every chip of the list has
// one, built from its row of the chip table.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "SimBench.h"

namespace {

using Instr = std::array<uint8_t, 4>;

struct ChipCase {
    const char* name;
    uint8_t sig[3];
    uint32_t flash, page, eeprom;  // bytes
    uint8_t fuseLow, fuseHigh, fuseExt;
    uint8_t highZero, extZero;  // what the fuse reads after writing 0x00 (unused bits stay 1)
    uint8_t eesave;             // EESAVE bit of the high fuse, 0 = none
    int calibration;
};

// From the data sheets, written out here on their own so that a slip in the simulator's table
// shows up.
const ChipCase kChips[] = {
    {"AT89S51", {0x1E, 0x51, 0x06}, 4096, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"AT89S52", {0x1E, 0x52, 0x06}, 8192, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"ATmega8", {0x1E, 0x93, 0x07}, 8192, 64, 512, 0xE1, 0xD9, 0xFF, 0x00, 0xFF, 0x08, 4},
    {"ATmega16", {0x1E, 0x94, 0x03}, 16384, 128, 512, 0xE1, 0x99, 0xFF, 0x00, 0xFF, 0x08, 4},
    {"ATmega32", {0x1E, 0x95, 0x02}, 32768, 128, 1024, 0xE1, 0x99, 0xFF, 0x00, 0xFF, 0x08, 4},
    {"ATmega64", {0x1E, 0x96, 0x02}, 65536, 256, 2048, 0xE1, 0x99, 0xFD, 0x00, 0xFC, 0x08, 4},
    {"ATmega128", {0x1E, 0x97, 0x02}, 131072, 256, 4096, 0xE1, 0x99, 0xFD, 0x00, 0xFC, 0x08, 4},
    {"ATmega8515", {0x1E, 0x93, 0x06}, 8192, 64, 512, 0xE1, 0xD9, 0xFF, 0x00, 0xFF, 0x08, 4},
    {"ATmega8535", {0x1E, 0x93, 0x08}, 8192, 64, 512, 0xE1, 0xD9, 0xFF, 0x00, 0xFF, 0x08, 4},
    {"ATmega48", {0x1E, 0x92, 0x05}, 4096, 64, 256, 0x62, 0xDF, 0xFF, 0x00, 0xFE, 0x08, 1},
    {"ATmega88", {0x1E, 0x93, 0x0A}, 8192, 64, 512, 0x62, 0xDF, 0xF9, 0x00, 0xF8, 0x08, 1},
    {"ATmega161", {0x1E, 0x94, 0x01}, 16384, 128, 512, 0xDA, 0, 0, 0, 0, 0, 0},
    {"ATmega162", {0x1E, 0x94, 0x04}, 16384, 128, 512, 0x62, 0x99, 0xFF, 0x00, 0xE1, 0x08, 1},
    {"ATmega168", {0x1E, 0x94, 0x06}, 16384, 128, 512, 0x62, 0xDF, 0xF9, 0x00, 0xF8, 0x08, 1},
    {"ATtiny26", {0x1E, 0x91, 0x09}, 2048, 32, 128, 0xE1, 0xF7, 0xFF, 0xE0, 0xFF, 0x04, 4},
    {"ATtiny2313", {0x1E, 0x91, 0x0A}, 2048, 32, 128, 0x64, 0xDF, 0xFF, 0x00, 0xFE, 0x40, 2},
    // Generated rows at the edges: flash beyond 64K words, and pages of eight words.
    {"ATmega2560", {0x1E, 0x98, 0x01}, 262144, 256, 4096, 0x62, 0x99, 0xFF, 0x00, 0xF8, 0x08, 1},
    {"ATtiny441", {0x1E, 0x92, 0x15}, 4096, 16, 256, 0x62, 0xDF, 0xFF, 0x00, 0x00, 0x08, 1},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ChipCase& c, std::ostream* os) { *os << c.name; }

bool IsAt89(const ChipCase& c) { return c.page == 0; }
bool IsMega161(const ChipCase& c) { return std::string(c.name) == "ATmega161"; }
bool HasExt(const ChipCase& c) { return c.extZero != 0xFF && !IsMega161(c); }

class SimChip : public ::testing::TestWithParam<ChipCase> {
protected:
    void SetUp() override
    {
        ASSERT_NE(bench.chip, nullptr);
        ASSERT_TRUE(bench.Open());
        ASSERT_TRUE(bench.Enter());
    }
    uint8_t R(const Instr& i) { return bench.Result(i); }
    void X(const Instr& i) { ASSERT_TRUE(bench.Exchange(i)); }
    // Long enough for a fuse or lock write of this chip.
    void FuseWait() { bench.Sleep(bench.info->tFuseUs / 1000 + 1); }
    // The block of 64K words that the next flash instruction addresses, on chips with more.
    void Block(uint32_t word)
    {
        if (c.flash > 0x20000) X({0x4D, 0x00, static_cast<uint8_t>(word >> 16), 0x00});
    }
    void Erase()
    {
        X({0xAC, 0x80, 0x00, 0x00});
        bench.Sleep(500);
    }
    uint8_t ReadFlashByte(uint32_t a)
    {
        if (IsAt89(c)) return R({0x20, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a), 0x00});
        const uint32_t w = a / 2;
        Block(w);
        return R({static_cast<uint8_t>((a & 1) ? 0x28 : 0x20), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w), 0});
    }
    std::vector<uint8_t> ReadFlash(uint32_t start, uint32_t n)
    {
        std::vector<uint8_t> v;
        for (uint32_t a = start; a < start + n; ++a) v.push_back(ReadFlashByte(a));
        return v;
    }
    // Loads one page from data and writes it, as the programmer does (AVR).
    void WritePage(uint32_t pageStart, const std::vector<uint8_t>& data)
    {
        for (uint32_t j = 0; j < c.page / 2; ++j) {
            X({0x40, 0x00, static_cast<uint8_t>(j), data[2 * j]});
            X({0x48, 0x00, static_cast<uint8_t>(j), data[2 * j + 1]});
        }
        const uint32_t w = pageStart / 2;
        Block(w);
        X({0x4C, static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w), 0x00});
    }
    uint8_t Signature(int i)
    {
        return IsAt89(c) ? R({0x28, static_cast<uint8_t>(i), 0x00, 0x00}) : R({0x30, 0x00, static_cast<uint8_t>(i), 0x00});
    }
    uint8_t ReadLock() { return IsAt89(c) ? R({0x24, 0, 0, 0}) : R({0x58, 0, 0, 0}); }

    const ChipCase c = GetParam();
    TSimBench bench{c.name};
};

TEST_P(SimChip, SignatureSizesDefaultsAndCalibration)
{
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Signature(i), c.sig[i]) << "signature byte " << i;
    EXPECT_EQ(bench.chip->State().flash.size(), c.flash);
    EXPECT_EQ(bench.chip->State().eeprom.size(), c.eeprom);
    if (IsAt89(c)) {
        EXPECT_EQ(ReadLock() & 0x1C, 0x00);
        return;
    }
    EXPECT_EQ(R({0x50, 0x00, 0x00, 0x00}), c.fuseLow);
    if (!IsMega161(c)) EXPECT_EQ(R({0x58, 0x08, 0x00, 0x00}), c.fuseHigh);
    if (HasExt(c)) EXPECT_EQ(R({0x50, 0x08, 0x00, 0x00}), c.fuseExt);
    EXPECT_EQ(ReadLock(), 0xFF);
    for (int i = 0; i < 4; ++i) {
        const uint8_t cal = R({0x38, 0x00, static_cast<uint8_t>(i), 0x00});
        if (i < c.calibration) EXPECT_NE(cal, 0xFF) << "calibration byte " << i;
        else EXPECT_EQ(cal, 0xFF) << "calibration byte " << i << " the chip does not have";
    }
}

TEST_P(SimChip, FlashWriteAndReadBackAtTheLastPage)
{
    Erase();
    const uint32_t unit = IsAt89(c) ? 16 : c.page;
    const uint32_t start = c.flash - unit;
    std::vector<uint8_t> data(unit);
    for (uint32_t i = 0; i < unit; ++i) data[i] = static_cast<uint8_t>(0x5A ^ (i * 7));
    if (IsAt89(c)) {
        for (uint32_t i = 0; i < unit; ++i)
            X({0x40, static_cast<uint8_t>((start + i) >> 8), static_cast<uint8_t>(start + i), data[i]});
    } else {
        WritePage(start, data);
        bench.Sleep(20);
    }
    EXPECT_EQ(ReadFlash(start, unit), data);
    EXPECT_EQ(ReadFlash(start - 2, 2), (std::vector<uint8_t>{0xFF, 0xFF})) << "the page before is untouched";
    EXPECT_EQ(ReadFlash(0, 2), (std::vector<uint8_t>{0xFF, 0xFF})) << "no wrap to the start";
    EXPECT_TRUE(std::equal(data.begin(), data.end(), bench.chip->State().flash.begin() + start));

    // Without an erase, programming can only clear bits.
    if (IsAt89(c)) {
        X({0x40, static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start), 0x0F});
    } else {
        std::vector<uint8_t> again(unit, 0x0F);
        WritePage(start, again);
        bench.Sleep(20);
    }
    EXPECT_EQ(ReadFlashByte(start), data[0] & 0x0F);
}

TEST_P(SimChip, SelfTimedWritesIgnoreInstructionsUntilDone)
{
    if (IsAt89(c)) {
        Erase();
        // A byte write takes about 0.4 ms, less than one exchange: the next byte is taken.
        X({0x40, 0x00, 0x00, 0x12});
        X({0x40, 0x00, 0x01, 0x34});
        EXPECT_EQ(ReadFlash(0, 2), (std::vector<uint8_t>{0x12, 0x34}));
        // During the 500 ms erase nothing is taken.
        X({0xAC, 0x80, 0x00, 0x00});
        X({0x40, 0x00, 0x05, 0x00});
        EXPECT_EQ(Signature(0), 0xFF);
        bench.Sleep(500);
        EXPECT_EQ(ReadFlash(0, 6), std::vector<uint8_t>(6, 0xFF));
        return;
    }
    X({0xAC, 0x80, 0x00, 0x00});
    EXPECT_EQ(Signature(0), 0xFF) << "busy erasing";
    bench.Sleep(30);
    EXPECT_EQ(Signature(0), 0x1E);

    // EEPROM: a byte written right after another is lost, and a read while busy gives 0xFF.
    const uint32_t last = c.eeprom - 1;
    X({0xC0, static_cast<uint8_t>(last >> 8), static_cast<uint8_t>(last), 0xA5});
    EXPECT_EQ(R({0xA0, static_cast<uint8_t>(last >> 8), static_cast<uint8_t>(last), 0x00}), 0xFF);
    X({0xC0, 0x00, 0x00, 0x3C});
    bench.Sleep(10);
    EXPECT_EQ(R({0xA0, static_cast<uint8_t>(last >> 8), static_cast<uint8_t>(last), 0x00}), 0xA5);
    EXPECT_EQ(R({0xA0, 0x00, 0x00, 0x00}), 0xFF) << "written while busy";
    X({0xC0, 0x00, 0x00, 0x3C});
    bench.Sleep(10);
    EXPECT_EQ(R({0xA0, 0x00, 0x00, 0x00}), 0x3C);

    // A page loaded while the previous page is still being written is lost.
    std::vector<uint8_t> data(c.page, 0x11);
    WritePage(0, data);
    X({0x40, 0x00, 0x00, 0x22});
    bench.Sleep(20);
    const uint32_t w = c.page / 2;
    X({0x4C, static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w), 0x00});
    bench.Sleep(20);
    EXPECT_EQ(ReadFlashByte(0), 0x11);
    EXPECT_EQ(ReadFlashByte(c.page), 0xFF);

    // Ignored instructions are still in the log.
    const auto& log = bench.chip->InstructionLog();
    EXPECT_NE(std::find(log.begin(), log.end(), 0x40000022u), log.end());
}

TEST_P(SimChip, FuseAndLockRoundTrip)
{
    if (IsAt89(c)) {
        Erase();
        X({0xAC, 0xE2, 0x00, 0x00});  // mode 3 before mode 2: not reached
        bench.Sleep(10);
        EXPECT_EQ(ReadLock() & 0x1C, 0x00);
        const uint8_t expected[] = {0x00, 0x04, 0x0C, 0x1C};
        X({0x40, 0x00, 0x00, 0x5A});
        for (uint8_t m = 0; m < 4; ++m) {
            X({0xAC, static_cast<uint8_t>(0xE0 + m), 0x00, 0x00});
            bench.Sleep(10);
            EXPECT_EQ(ReadLock() & 0x1C, expected[m]) << "step " << int(m);
        }
        EXPECT_EQ(ReadFlashByte(0), 0xFF) << "mode 4 disables verification";
        EXPECT_EQ(Signature(0), 0xFF);
        Erase();
        EXPECT_EQ(ReadLock() & 0x1C, 0x00);
        EXPECT_EQ(Signature(0), 0x1E);
        return;
    }
    if (IsMega161(c)) {
        // One fuse byte: a "high fuse" write lands on it.
        X({0xAC, 0xA0, 0x00, 0xFF});
        FuseWait();
        EXPECT_EQ(R({0x50, 0x00, 0x00, 0x00}), 0xDF) << "SPIEN stays programmed";
        X({0xAC, 0xA8, 0x00, 0x00});
        FuseWait();
        EXPECT_EQ(R({0x50, 0x00, 0x00, 0x00}), 0x88);
        EXPECT_EQ(R({0x58, 0x08, 0x00, 0x00}), 0xFF) << "0x58 reads the lock bits";
    } else {
        X({0xAC, 0xA0, 0x00, static_cast<uint8_t>(c.fuseLow ^ 0x01)});
        FuseWait();
        X({0xAC, 0xA8, 0x00, 0x00});
        FuseWait();
        if (HasExt(c)) {
            X({0xAC, 0xA4, 0x00, 0x00});
            FuseWait();
        }
        EXPECT_EQ(R({0x50, 0x00, 0x00, 0x00}), c.fuseLow ^ 0x01);
        EXPECT_EQ(R({0x58, 0x08, 0x00, 0x00}), c.highZero);
        if (HasExt(c)) EXPECT_EQ(R({0x50, 0x08, 0x00, 0x00}), c.extZero);
        // SPIEN cannot be unprogrammed from the serial interface.
        X({0xAC, 0xA8, 0x00, 0xFF});
        FuseWait();
        EXPECT_NE(R({0x58, 0x08, 0x00, 0x00}), 0xFF);
    }

    // Lock bits as the programmer writes them (value | 0xC0): LB1 and LB2 programmed.
    X({0xAC, 0xE0, 0x00, 0xFC});
    FuseWait();
    EXPECT_EQ(ReadLock(), 0xFC);
    X({0xAC, 0xE0, 0x00, 0xFF});  // lock bits cannot be unprogrammed
    FuseWait();
    EXPECT_EQ(ReadLock(), 0xFC);
    const uint8_t lowBefore = R({0x50, 0x00, 0x00, 0x00});
    X({0xAC, 0xA0, 0x00, 0x00});  // fuses are locked now
    FuseWait();
    EXPECT_EQ(R({0x50, 0x00, 0x00, 0x00}), lowBefore);
    EXPECT_EQ(ReadFlashByte(0), 0xFF);
    Erase();
    EXPECT_EQ(ReadLock(), 0xFF);
}

TEST_P(SimChip, EraseKeepsEepromOnlyWithEesave)
{
    if (IsAt89(c)) GTEST_SKIP() << "no EEPROM";
    Erase();
    X({0xC0, 0x00, 0x01, 0x42});
    bench.Sleep(11);
    Erase();
    EXPECT_EQ(R({0xA0, 0x00, 0x01, 0x00}), 0xFF);
    if (c.eesave == 0) return;
    X({0xC0, 0x00, 0x01, 0x42});
    bench.Sleep(11);
    X({0xAC, 0xA8, 0x00, static_cast<uint8_t>(c.fuseHigh & ~c.eesave)});
    FuseWait();
    Erase();
    EXPECT_EQ(R({0xA0, 0x00, 0x01, 0x00}), 0x42);
}

TEST_P(SimChip, StateSurvivesAFileAndRefusesOtherChips)
{
    auto& m = bench.chip->State();
    m.flash[c.flash - 1] = 0x12;
    m.lock = 0xFC;
    if (c.eeprom) m.eeprom[0] = 0x34;
    const std::string path = (std::filesystem::temp_directory_path() / (std::string("simstate_") + std::to_string(::getpid()) + "_" + c.name)).string();
    ASSERT_TRUE(SaveSimState(*bench.chip, path));

    auto fresh = CreateSimChip(c.name);
    ASSERT_TRUE(LoadSimState(*fresh, path));
    EXPECT_EQ(fresh->State().flash, m.flash);
    EXPECT_EQ(fresh->State().eeprom, m.eeprom);
    EXPECT_EQ(fresh->State().lock, 0xFC);

    auto other = CreateSimChip(IsAt89(c) ? "ATmega16" : "AT89S52");
    const auto before = other->State().flash;
    EXPECT_FALSE(LoadSimState(*other, path));
    EXPECT_EQ(other->State().flash, before);
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(AllChips, SimChip, ::testing::ValuesIn(kChips),
                         [](const ::testing::TestParamInfo<ChipCase>& info) { return std::string(info.param.name); });

// The programmer's fixed EEPROM wait (6 ms) plus one exchange (1 ms) against each chip's EEPROM
// write time: where the chip needs longer, every second byte written that way is lost.
TEST(SimChipTiming, EepromBytesSixMillisecondsApart)
{
    const struct {
        const char* chip;
        bool lost;
    } cases[] = {
        {"ATmega8", true},    {"ATmega16", true},   {"ATmega32", true},   {"ATmega64", true},
        {"ATmega128", true},  {"ATmega8515", true}, {"ATmega8535", true}, {"ATmega162", true},
        {"ATtiny26", true},   {"ATmega48", false},  {"ATmega88", false},  {"ATmega168", false},
        {"ATmega161", false}, {"ATtiny2313", false},
    };
    for (const auto& c : cases) {
        TSimBench b(c.chip);
        ASSERT_TRUE(b.Open());
        ASSERT_TRUE(b.Enter());
        for (uint8_t i = 0; i < 4; ++i) {
            ASSERT_TRUE(b.Exchange({0xC0, 0x00, i, static_cast<uint8_t>(0x10 + i)}));
            b.Sleep(6);
        }
        b.Sleep(10);
        const uint8_t second = b.Result({0xA0, 0x00, 0x01, 0x00});
        EXPECT_EQ(second == 0xFF, c.lost) << c.chip;
        EXPECT_EQ(b.Result({0xA0, 0x00, 0x00, 0x00}), 0x10) << c.chip;
    }
}

// Every chip of the list can be tried without hardware: it enters programming mode and answers
// with its row's signature, and holds its row's memories.
TEST(SimChipList, EveryListedChipAnswersWithItsRow)
{
    EXPECT_EQ(SimChipInfos().size(), ChipListNames().size());
    for (const std::string& name : ChipListNames()) {
        SCOPED_TRACE(name);
        const TChipRow* row = FindChipRow(name);
        ASSERT_NE(row, nullptr);
        TSimBench b(name);
        ASSERT_NE(b.chip, nullptr);
        ASSERT_TRUE(b.Open());
        ASSERT_TRUE(b.Enter());
        char id[7];
        for (int i = 0; i < 3; ++i) {
            const uint8_t sig = row->IsAT89S5x() ? b.Result({0x28, static_cast<uint8_t>(i), 0x00, 0x00})
                                                 : b.Result({0x30, 0x00, static_cast<uint8_t>(i), 0x00});
            std::snprintf(id + 2 * i, 3, "%02X", sig);
        }
        EXPECT_EQ(std::string(id), row->chipID);
        EXPECT_EQ(b.chip->State().flash.size(), static_cast<size_t>(row->flashSize));
        EXPECT_EQ(b.chip->State().eeprom.size(), static_cast<size_t>(row->eepromSize));
    }
}

// ATtiny13/13A keep SPIEN and EESAVE in the low fuse byte.
TEST(SimChipFuses, SpienAndEesaveInTheLowByte)
{
    TSimBench b("ATtiny13A");
    ASSERT_TRUE(b.Open());
    ASSERT_TRUE(b.Enter());
    ASSERT_TRUE(b.Exchange({0xAC, 0xA0, 0x00, 0xFF}));  // unprogram everything, SPIEN (bit 7) included
    b.Sleep(5);
    EXPECT_EQ(b.Result({0x50, 0x00, 0x00, 0x00}), 0x7F);
    ASSERT_TRUE(b.Exchange({0xC0, 0x00, 0x01, 0x42}));
    b.Sleep(5);
    ASSERT_TRUE(b.Exchange({0xAC, 0xA0, 0x00, 0x3F}));  // EESAVE (bit 6) programmed
    b.Sleep(5);
    ASSERT_TRUE(b.Exchange({0xAC, 0x80, 0x00, 0x00}));
    b.Sleep(5);
    EXPECT_EQ(b.Result({0xA0, 0x00, 0x01, 0x00}), 0x42);
}

// A chip whose EEPROM takes only page writes ignores single byte writes.
TEST(SimChipEeprom, PageOnlyEepromIgnoresByteWrites)
{
    TChipRow row = *FindChipRow("ATmega328P");
    row.eepromByteWrite = false;
    const TSimChipInfo info = SimChipInfoFromRow(row);
    TSimBench b("");
    b.adapter.AttachTarget(CreateSimChip(info));
    b.chip = b.adapter.Target();
    ASSERT_TRUE(b.Open());
    ASSERT_TRUE(b.Enter());
    ASSERT_TRUE(b.Exchange({0xC0, 0x00, 0x00, 0x11}));
    b.Sleep(10);
    EXPECT_EQ(b.Result({0xA0, 0x00, 0x00, 0x00}), 0xFF);
    ASSERT_TRUE(b.Exchange({0xC1, 0x00, 0x00, 0x11}));
    ASSERT_TRUE(b.Exchange({0xC1, 0x00, 0x03, 0x44}));
    ASSERT_TRUE(b.Exchange({0xC2, 0x00, 0x04, 0x00}));  // the second page of four bytes
    b.Sleep(10);
    EXPECT_EQ(b.Result({0xA0, 0x00, 0x04, 0x00}), 0x11);
    EXPECT_EQ(b.Result({0xA0, 0x00, 0x05, 0x00}), 0xFF) << "not loaded: unchanged";
    EXPECT_EQ(b.Result({0xA0, 0x00, 0x07, 0x00}), 0x44);
}

}  // namespace
