// AVR chips of the chip list against their simulated chips, with their rows of the chip
// database: erase, flash and EEPROM round trips, fuses, lock bits, calibration bytes and the
// signature check. The simulated chips keep the rows' write times, so a wait that is too short for
// a chip shows here as lost data.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <tuple>

#include "ChipTable.h"
#include "sim_chip_test.h"

namespace {

// The AVRs of the first rows, the chips most asked for, then one chip of every further geometry
// (flash, page and EEPROM size, programmer class) of the list.
std::vector<const char*> SampleChips()
{
    std::vector<const char*> names;
    std::set<std::tuple<int32_t, int32_t, int32_t, TChipClass>> seen;
    const auto add = [&](const TChipRow& row, bool always) {
        const auto key = std::make_tuple(row.flashSize, row.fpageSize, row.eepromSize, row.chipClass);
        const bool fresh = seen.insert(key).second;
        const bool listed = std::any_of(names.begin(), names.end(),
                                        [&](const char* n) { return std::string(n) == row.chipName; });
        if ((always || fresh) && !listed) names.push_back(row.chipName);
    };
    const auto& rows = ChipRows();
    for (size_t i = 0; i < 16; ++i)
        if (!rows[i].IsAT89S5x()) add(rows[i], true);
    for (const char* name : {"ATmega328P", "ATtiny85", "ATtiny13A", "ATmega32U4", "ATmega1284P", "ATmega2560"})
        add(*FindChipRow(name), true);
    for (const TChipRow& row : rows)
        if (row.listed && !row.IsAT89S5x()) add(row, false);
    return names;
}

class AvrChip : public SimChipTest {
protected:
    std::vector<uint8_t> ReadFlash()
    {
        std::vector<uint8_t> buf(static_cast<size_t>(isp->flashSize), 0x5A);
        EXPECT_TRUE(isp->ReadFlash(buf.data()));
        return buf;
    }

    bool Released() const { return rig->adapter.Outputs() == 0x2A; }
};

}  // namespace

TEST_P(AvrChip, DescriptorAgreesWithTheChip)
{
    const TSimChipInfo& info = *rig->info;
    EXPECT_EQ((std::vector<uint8_t>(isp->signature, isp->signature + 3)),
              (std::vector<uint8_t>(info.signature, info.signature + 3)));
    EXPECT_EQ(isp->flashSize, static_cast<int32_t>(info.flashSize));
    EXPECT_EQ(isp->fpageSize, static_cast<int32_t>(info.pageSize));
    EXPECT_EQ(isp->eepromSize, static_cast<int32_t>(info.eepromSize));
    EXPECT_EQ(isp->calibrationNum, info.calibrationNum);
    EXPECT_EQ(isp->haveExtend, info.fuseStyle == TSimChipInfo::FuseStyle::LowHighExt);
    EXPECT_EQ(rig->owner.caption, isp->chipID);
}

TEST_P(AvrChip, FlashRoundTripFullAndPartialPages)
{
    const size_t size = static_cast<size_t>(isp->flashSize);
    const auto& flash = rig->chip->State().flash;
    const auto image = Random(size, 1);
    uint8_t sig[3];
    ASSERT_TRUE(isp->CheckSignature(sig));
    ASSERT_TRUE(isp->WriteFlash(image.data(), static_cast<int32_t>(size)));
    EXPECT_EQ(rig->owner.steps, isp->flashSize);
    EXPECT_TRUE(ReadFlash() == image) << "full image";
    EXPECT_EQ(rig->owner.maximum, isp->flashSize / 2);

    // Not a whole number of pages: the tail of the last page and the rest stay erased.
    const size_t partial = size / 4 + static_cast<size_t>(isp->fpageSize) / 2 + 1;
    const auto small = Random(partial, 2);
    ASSERT_TRUE(isp->WriteFlash(small.data(), static_cast<int32_t>(partial)));
    EXPECT_TRUE(std::equal(small.begin(), small.end(), flash.begin())) << "partial image";
    EXPECT_TRUE(std::all_of(flash.begin() + static_cast<long>(partial), flash.end(), [](uint8_t b) { return b == 0xFF; }));

    ASSERT_TRUE(isp->Erase());
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(Released());
    ExpectNoMessages();
}

TEST_P(AvrChip, EEPROMRoundTrip)
{
    const auto data = Random(static_cast<size_t>(isp->eepromSize), 3);
    ASSERT_TRUE(isp->WriteEEPROM(data.data(), isp->eepromSize));
    std::vector<uint8_t> back(data.size(), 0);
    ASSERT_TRUE(isp->ReadEEPROM(back.data()));
    EXPECT_TRUE(back == data);
    // A short write changes only its own bytes.
    const uint8_t head[3] = {0x00, 0x55, 0xAA};
    ASSERT_TRUE(isp->WriteEEPROM(head, 3));
    ASSERT_TRUE(isp->ReadEEPROM(back.data()));
    EXPECT_TRUE(std::equal(head, head + 3, back.begin()));
    EXPECT_TRUE(std::equal(data.begin() + 3, data.end(), back.begin() + 3));
    EXPECT_TRUE(Released());
    ExpectNoMessages();
}

TEST_P(AvrChip, FusesRoundTrip)
{
    using S = TSimChipInfo::FuseStyle;
    const TSimChipInfo& info = *rig->info;
    // Change a few bits the chip has, never SPIEN (the serial interface cannot change it).
    const auto pick = [](uint8_t now, uint8_t flip, uint8_t mask, uint8_t keep) {
        return static_cast<uint8_t>((((now ^ flip) & ~keep) | (now & keep)) | ~mask);
    };
    const uint8_t low = pick(info.fuseLow, 0x11, info.fuseLowMask, info.fuseStyle == S::Single ? info.spienHigh : info.spienLow);
    const uint8_t high = pick(info.fuseHigh, 0x01, info.fuseHighMask, info.spienHigh);
    const uint8_t ext = pick(info.fuseExt, 0x01, info.fuseExtMask, 0);
    ASSERT_TRUE(isp->WriteFuse(low, high, ext));

    uint8_t rl = 0, rh = 0x42, re = 0x42;
    ASSERT_TRUE(isp->ReadFuse(rl, rh, re));
    EXPECT_EQ(rl, low);
    if (info.fuseStyle == S::Single) {
        EXPECT_EQ(rh, 0x42);  // no high fuse: left as it was
    } else {
        EXPECT_EQ(rh, high);
    }
    EXPECT_EQ(re, isp->haveExtend ? ext : 0x42);
    EXPECT_EQ(rig->chip->State().fuseLow, low);
    EXPECT_TRUE(Released());
    ExpectNoMessages();
}

TEST_P(AvrChip, LockBitsRoundTripUntilErased)
{
    const uint8_t mask = rig->info->lockMask;
    // Program LB1 only, then LB2 as well: what is read back is what was chosen.
    for (uint8_t lock : {uint8_t(0xFE), uint8_t(0xFC)}) {
        ASSERT_TRUE(isp->WriteLockBit(lock));
        uint8_t back = 0;
        ASSERT_TRUE(isp->ReadLockBit(back));
        EXPECT_EQ(back & mask, lock & mask) << std::hex << int(lock);
    }
    ASSERT_TRUE(isp->Erase());
    uint8_t back = 0;
    ASSERT_TRUE(isp->ReadLockBit(back));
    EXPECT_EQ(back & mask, mask);
    ExpectNoMessages();
}

TEST_P(AvrChip, CalibrationBytes)
{
    uint8_t cal[4] = {};
    ASSERT_TRUE(isp->ReadCalibration(cal));
    for (int i = 0; i < isp->calibrationNum; ++i) EXPECT_EQ(cal[i], rig->info->calibration[i]) << i;
    EXPECT_TRUE(Released());
    ExpectNoMessages();
}

TEST_P(AvrChip, SignatureCheckFailsForWrongOrNoChipAndReleases)
{
    uint8_t sig[3] = {};
    EXPECT_TRUE(isp->CheckSignature(sig));
    const char* other = std::string(GetParam()) == "ATmega16" ? "ATmega32" : "ATmega16";
    rig->adapter.AttachTarget(CreateSimChip(other));
    EXPECT_FALSE(isp->CheckSignature(sig));
    EXPECT_EQ(sig[0], 0x1E);
    EXPECT_TRUE(Released());
    ExpectNoMessages();
    // Nothing answers the programming enable: no signature is read, and the box says why.
    rig->adapter.AttachTarget(nullptr);
    sig[1] = 0x77;
    EXPECT_FALSE(isp->CheckSignature(sig));
    EXPECT_EQ(sig[1], 0x77);
    EXPECT_TRUE(Released());
    ExpectOnlyTheNoEchoMessage();
}

TEST_P(AvrChip, OverlongDataIsRefusedAndNothingChanges)
{
    auto& state = rig->chip->State();
    std::fill(state.flash.begin(), state.flash.end(), 0x12);
    std::fill(state.eeprom.begin(), state.eeprom.end(), 0x34);
    const auto before = rig->adapter.GetCounters();
    const auto image = Random(static_cast<size_t>(isp->flashSize) + 1, 4);
    EXPECT_FALSE(isp->WriteFlash(image.data(), isp->flashSize + 1));
    EXPECT_FALSE(isp->WriteEEPROM(image.data(), isp->eepromSize + 1));
    EXPECT_EQ(rig->messages.boxes.size(), 2u);
    // Not even erased: nothing reached the adapter.
    EXPECT_EQ(rig->adapter.GetCounters().writeReads, before.writeReads);
    EXPECT_EQ(rig->adapter.GetCounters().writeDatas, before.writeDatas);
    EXPECT_TRUE(std::all_of(state.flash.begin(), state.flash.end(), [](uint8_t b) { return b == 0x12; }));
    EXPECT_TRUE(std::all_of(state.eeprom.begin(), state.eeprom.end(), [](uint8_t b) { return b == 0x34; }));
}

INSTANTIATE_TEST_SUITE_P(Chips, AvrChip, ::testing::ValuesIn(SampleChips()),
                         [](const auto& info) { return std::string(info.param); });

TEST(AvrSample, CoversTheFirstChipsAndTheChipsAskedFor)
{
    const auto sample = SampleChips();
    const std::set<std::string> names(sample.begin(), sample.end());
    EXPECT_EQ(names.size(), sample.size());
    for (const char* name : {"ATmega8", "ATmega161", "ATtiny2313", "ATmega328P", "ATtiny85", "ATtiny13A",
                             "ATmega32U4", "ATmega1284P", "ATmega2560", "ATtiny441", "ATtiny861"})
        EXPECT_EQ(names.count(name), 1u) << name;
    EXPECT_EQ(names.count("AT89S52"), 0u);
    EXPECT_EQ(names.count("ATmega103"), 0u) << "not listed";
}

// Firmware built by tests/fixtures/regenerate: flash and EEPROM images of an ATmega16 program.
TEST(AvrFixture, ATmega16FirmwareAndEEPROMImages)
{
    const auto load = [](const char* name) {
        std::ifstream in(std::string(TT_FIXTURES_DIR) + "/hex/" + name, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const auto flash = load("atmega16-blink.bin");
    const auto eeprom = load("atmega16-eeprom.bin");
    ASSERT_EQ(flash.size(), 184u);
    ASSERT_EQ(eeprom.size(), 31u);

    SimRig rig("ATmega16");
    TChipQuery query;
    auto isp = CreateProgrammer(&rig.owner, &query, "ATmega16");
    ASSERT_NE(isp, nullptr);
    uint8_t sig[3];
    ASSERT_TRUE(isp->CheckSignature(sig));
    ASSERT_TRUE(isp->WriteFlash(flash.data(), static_cast<int32_t>(flash.size())));
    EXPECT_EQ(rig.owner.maximum, 256);  // two 128-byte pages
    ASSERT_TRUE(isp->WriteEEPROM(eeprom.data(), static_cast<int32_t>(eeprom.size())));
    std::vector<uint8_t> back(static_cast<size_t>(isp->flashSize));
    ASSERT_TRUE(isp->ReadFlash(back.data()));
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), back.begin()));
    EXPECT_EQ(back[184], 0xFF);
    std::vector<uint8_t> ee(static_cast<size_t>(isp->eepromSize));
    ASSERT_TRUE(isp->ReadEEPROM(ee.data()));
    EXPECT_TRUE(std::equal(eeprom.begin(), eeprom.end(), ee.begin()));
    EXPECT_TRUE(rig.messages.boxes.empty());
}
