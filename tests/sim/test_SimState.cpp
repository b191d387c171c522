// The state file of a simulated chip is taken only whole and only by the same chip type.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "SimTarget.h"

namespace {

class SimStateFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = (std::filesystem::temp_directory_path() /
                ("simstate_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                   .string();
        chip = CreateSimChip("ATtiny2313");
        auto& m = chip->State();
        for (size_t i = 0; i < m.flash.size(); ++i) m.flash[i] = static_cast<uint8_t>(i * 13);
        m.eeprom[5] = 0x55;
        m.fuseLow = 0x12, m.fuseHigh = 0x34, m.fuseExtended = 0x56, m.lock = 0xFC;
        ASSERT_TRUE(SaveSimState(*chip, path));
        bytes = Read();
    }
    void TearDown() override { std::filesystem::remove(path); }
    std::vector<uint8_t> Read()
    {
        std::ifstream f(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
    void Write(const std::vector<uint8_t>& data)
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    // A fresh chip refuses the file and keeps its erased memories.
    void ExpectRefused(const char* why)
    {
        auto fresh = CreateSimChip("attiny2313");
        EXPECT_FALSE(LoadSimState(*fresh, path)) << why;
        EXPECT_EQ(fresh->State().flash, std::vector<uint8_t>(2048, 0xFF)) << why;
        EXPECT_EQ(fresh->State().lock, 0xFF) << why;
    }

    std::string path;
    std::unique_ptr<TSimTarget> chip;
    std::vector<uint8_t> bytes;
};

TEST_F(SimStateFile, RoundTripRestoresEverything)
{
    auto fresh = CreateSimChip("ATTINY2313");  // the type matches ignoring case
    ASSERT_TRUE(LoadSimState(*fresh, path));
    const auto& a = chip->State();
    const auto& b = fresh->State();
    EXPECT_EQ(a.flash, b.flash);
    EXPECT_EQ(a.eeprom, b.eeprom);
    EXPECT_EQ((std::array<uint8_t, 4>{b.fuseLow, b.fuseHigh, b.fuseExtended, b.lock}),
              (std::array<uint8_t, 4>{0x12, 0x34, 0x56, 0xFC}));
}

TEST_F(SimStateFile, CorruptShortOrForeignFilesAreRefused)
{
    auto flipped = bytes;
    flipped[100] ^= 0x01;
    Write(flipped);
    ExpectRefused("one flipped bit");

    Write(std::vector<uint8_t>(bytes.begin(), bytes.end() - 1));
    ExpectRefused("short by one byte");

    Write(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 9));
    ExpectRefused("cut in the header");

    auto longer = bytes;
    longer.push_back(0);
    Write(longer);
    ExpectRefused("trailing byte");

    auto version = bytes;
    version[4] = 2;
    Write(version);
    ExpectRefused("unknown version");

    Write({});
    ExpectRefused("empty file");

    std::filesystem::remove(path);
    ExpectRefused("missing file");

    auto other = CreateSimChip("ATtiny26");  // same sizes, another type
    ASSERT_TRUE(SaveSimState(*other, path));
    ExpectRefused("file of an ATtiny26");
}

TEST_F(SimStateFile, SaveToAnUnwritablePlaceFailsAndKeepsTheOldFile)
{
    EXPECT_FALSE(SaveSimState(*chip, (std::filesystem::path(path) / "no" / "such").string()));
    EXPECT_EQ(Read(), bytes);
}

}  // namespace
