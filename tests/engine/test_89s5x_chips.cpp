// AT89S51 and AT89S52 against their simulated chips, with their rows of the chip database:
// erase, flash round trips, the four lock modes and the signature check.
#include <algorithm>

#include "sim_chip_test.h"

namespace {

class At89Chip : public SimChipTest {
protected:
    bool Released() const { return rig->adapter.Outputs() == 0x28; }
};

}  // namespace

TEST_P(At89Chip, DescriptorAgreesWithTheChip)
{
    EXPECT_EQ((std::vector<uint8_t>(isp->signature, isp->signature + 3)),
              (std::vector<uint8_t>(rig->info->signature, rig->info->signature + 3)));
    EXPECT_EQ(isp->flashSize, static_cast<int32_t>(rig->info->flashSize));
    EXPECT_EQ(rig->owner.caption, isp->chipID);
}

TEST_P(At89Chip, FlashRoundTripFullAndPartial)
{
    const size_t size = static_cast<size_t>(isp->flashSize);
    const auto& flash = rig->chip->State().flash;
    const auto image = Random(size, 5);
    uint8_t sig[3];
    ASSERT_TRUE(isp->CheckSignature(sig));
    ASSERT_TRUE(isp->WriteFlash(image.data(), static_cast<int32_t>(size)));
    EXPECT_EQ(rig->owner.steps, isp->flashSize);
    std::vector<uint8_t> back(size, 0x5A);
    ASSERT_TRUE(isp->ReadFlash(back.data()));
    EXPECT_TRUE(back == image);

    const size_t partial = size / 3 + 1;  // no pages here: written exactly, the rest erased
    const auto small = Random(partial, 6);
    ASSERT_TRUE(isp->WriteFlash(small.data(), static_cast<int32_t>(partial)));
    EXPECT_TRUE(std::equal(small.begin(), small.end(), flash.begin()));
    EXPECT_TRUE(std::all_of(flash.begin() + static_cast<long>(partial), flash.end(), [](uint8_t b) { return b == 0xFF; }));

    ASSERT_TRUE(isp->Erase());
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(Released());
    ExpectNoMessages();
}

TEST_P(At89Chip, LockLevelsReadBackUntilErased)
{
    // Level m programs lock bits 1..m, read back in bits 2..4.
    const uint8_t expected[4] = {0x00, 0x04, 0x0C, 0x1C};
    for (uint8_t level = 0; level < 4; ++level) {
        ASSERT_TRUE(isp->Erase());
        ASSERT_TRUE(isp->WriteLockBit(level));
        uint8_t lock = 0xFF;
        ASSERT_TRUE(isp->ReadLockBit(lock));
        EXPECT_EQ(lock & 0x1C, expected[level]) << int(level);
    }
    ASSERT_TRUE(isp->Erase());
    uint8_t lock = 0xFF;
    ASSERT_TRUE(isp->ReadLockBit(lock));
    EXPECT_EQ(lock & 0x1C, 0x00);
    EXPECT_TRUE(Released());
    ExpectNoMessages();
}

TEST_P(At89Chip, SignatureCheckFailsForWrongOrNoChipAndReleases)
{
    uint8_t sig[3] = {};
    EXPECT_TRUE(isp->CheckSignature(sig));
    const char* other = std::string(GetParam()) == "AT89S52" ? "AT89S51" : "AT89S52";
    rig->adapter.AttachTarget(CreateSimChip(other));
    EXPECT_FALSE(isp->CheckSignature(sig));
    EXPECT_EQ(sig[0], 0x1E);
    EXPECT_TRUE(Released());
    ExpectNoMessages();
    // An AVR on the socket never enters programming mode with reset held high, and an empty
    // socket answers nothing: no signature is read, and the box says why.
    for (const char* chip : {"ATmega16", ""}) {
        rig->adapter.AttachTarget(CreateSimChip(chip));
        sig[2] = 0x77;
        EXPECT_FALSE(isp->CheckSignature(sig));
        EXPECT_EQ(sig[2], 0x77);
        EXPECT_TRUE(Released());
        ExpectOnlyTheNoEchoMessage();
    }
}

TEST_P(At89Chip, OverlongDataIsRefusedAndNothingChanges)
{
    auto& flash = rig->chip->State().flash;
    std::fill(flash.begin(), flash.end(), 0x12);
    const auto before = rig->adapter.GetCounters();
    const auto image = Random(static_cast<size_t>(isp->flashSize) + 1, 7);
    EXPECT_FALSE(isp->WriteFlash(image.data(), isp->flashSize + 1));
    EXPECT_EQ(rig->messages.boxes.size(), 1u);
    EXPECT_EQ(rig->adapter.GetCounters().writeReads, before.writeReads);
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](uint8_t b) { return b == 0x12; }));
}

INSTANTIATE_TEST_SUITE_P(Chips, At89Chip, ::testing::Values("AT89S51", "AT89S52"),
                         [](const auto& info) { return std::string(info.param); });
