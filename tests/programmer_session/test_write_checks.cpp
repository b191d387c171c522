// What the session checks around a write: the comparison of a read-back with its image, and the
// fuse bits that would lock the programmer out, found by name in each chip's descriptor.
#include <gtest/gtest.h>

#include <memory>

#include "ChipConfig.h"
#include "ChipQuery.h"
#include "ProgrammerFactory.h"
#include "ProgrammerSession.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(ImageComparison, FirstDifferenceAndCount)
{
    struct Case {
        Bytes expected, actual;
        int32_t count, first;
        uint8_t wrote, read;
    };
    const Case cases[] = {
        {{1, 2, 3}, {1, 2, 3}, 0, -1, 0, 0},
        {{}, {}, 0, -1, 0, 0},
        {{1, 2, 3, 4}, {1, 9, 3, 8}, 2, 1, 2, 9},
        {{0x0C, 0x94}, {0x1C, 0x94, 0x55}, 1, 0, 0x0C, 0x1C},  // only the image's length counts
        {{5, 6}, {5}, 1, 1, 6, 0xF9},                            // a byte not read back differs
    };
    for (const Case& c : cases) {
        const tarn::TImageDifference d = tarn::CompareImages(c.expected, c.actual);
        EXPECT_EQ(d.count, c.count);
        EXPECT_EQ(d.firstAddress, c.first);
        if (c.count == 0) continue;
        EXPECT_EQ(d.expected, c.wrote);
        EXPECT_EQ(d.actual, c.read);
    }
}

TEST(FuseBytes, AByteOfOnlyNANamesIsNoByte)
{
    EXPECT_TRUE(tarn::HasFuseByte("BOOTRST|BOOTSZ0|BOOTSZ1|EESAVE|CKOPT|SPIEN|JTAGEN|OCDEN"));
    EXPECT_TRUE(tarn::HasFuseByte("NA|NA|NA|NA|NA|NA|NA|WDTON"));
    EXPECT_FALSE(tarn::HasFuseByte("NA|NA|NA|NA|NA|NA|NA|NA"));
    EXPECT_FALSE(tarn::HasFuseByte(""));
}

// The chips' own rows of ChipList.db, so that every chip that names the bits is covered.
TEST(LockOutBits, FoundByNameInEachChipsDescriptor)
{
    struct Case {
        const char* chip;
        uint8_t low, high, ext;
        std::vector<std::string> bits;
    };
    const Case cases[] = {
        {"ATmega16", 0xE1, 0x99, 0xFF, {}},  // the shipped fuses
        {"ATmega16", 0xE1, 0xB9, 0xFF, {"SPIEN"}},
        {"ATmega8", 0xE1, 0x59, 0xFF, {"RSTDISBL"}},
        {"ATmega88", 0x62, 0x3F, 0xF9, {"SPIEN", "DWEN", "RSTDISBL"}},
        {"ATmega168", 0x62, 0xDF, 0x00, {}},  // the extended byte holds none of them
        {"ATtiny2313", 0x64, 0x5E, 0xFF, {"RSTDISBL", "DWEN"}},
        {"ATtiny26", 0xE1, 0xE7, 0xFF, {"RSTDISBL"}},
        {"ATmega161", 0xFA, 0x00, 0x00, {"SPIEN"}},  // its one fuse byte is the low byte
        {"ATmega162", 0x62, 0xB9, 0x00, {"SPIEN"}},
        // Generated rows name the bits as the first rows do, wherever the chip keeps them.
        {"ATmega328P", 0x62, 0xBF, 0xFD, {"SPIEN", "DWEN"}},
        {"ATtiny85", 0x62, 0x5F, 0xFE, {"RSTDISBL"}},
        {"ATtiny13A", 0xEA, 0xF6, 0x00, {"SPIEN", "RSTDISBL", "DWEN"}},  // SPIEN in the low byte
        {"ATmega2560", 0x62, 0xB9, 0xFD, {"SPIEN"}},
        {"ATmega2560", 0x62, 0x99, 0xFF, {}},
        {"AT89S52", 0x00, 0x00, 0x00, {}},
    };
    TChipQuery query;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        const std::unique_ptr<TISP> isp = CreateProgrammer(nullptr, &query, c.chip);
        ASSERT_NE(isp, nullptr);
        ASSERT_FALSE(isp->chipID.empty()) << "no row in ChipList.db";
        std::vector<std::string> names;
        for (const tarn::TLockOutBit& bit : tarn::LockOutBits(*isp, c.low, c.high, c.ext)) {
            names.push_back(bit.name);
            EXPECT_NE(bit.effect.find(bit.name), std::string::npos);
            EXPECT_NE(bit.effectEn.find(bit.name), std::string::npos);
        }
        EXPECT_EQ(names, c.bits);
    }
}

}  // namespace
