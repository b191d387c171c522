#pragma once
// A programmer object of one chip type against its simulated chip, with the type's row of the
// built ChipList.db: the common ground of the per-chip round-trip tests.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "ChipQuery.h"
#include "ProgrammerFactory.h"
#include "support_sim.h"

inline std::vector<uint8_t> Random(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(gen());
    return v;
}

class SimChipTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        rig = std::make_unique<SimRig>(GetParam());
        ASSERT_NE(rig->info, nullptr);
        isp = CreateProgrammer(&rig->owner, &query, GetParam());
        ASSERT_NE(isp, nullptr);
        ASSERT_FALSE(isp->chipID.empty()) << "no row in ChipList.db";
        ASSERT_TRUE(rig->messages.boxes.empty());
    }

    // One box, saying that the chip never answered the programming enable.
    void ExpectOnlyTheNoEchoMessage()
    {
        ASSERT_EQ(rig->messages.boxes.size(), 1u);
        EXPECT_NE(rig->messages.boxes[0].text.find("did not answer the programming enable"), std::string::npos);
        rig->messages.boxes.clear();
    }

    void ExpectNoMessages()
    {
        for (const auto& box : rig->messages.boxes) ADD_FAILURE() << "message: " << box.text;
        rig->messages.boxes.clear();
    }

    TChipQuery query;
    std::unique_ptr<SimRig> rig;
    std::unique_ptr<TISP> isp;
};
