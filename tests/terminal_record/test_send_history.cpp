// The send history: Up and Down walk through earlier inputs, the draft kept, repeats and the oldest
// dropped.
#include "SendHistory.h"

#include <gtest/gtest.h>

using namespace tavrel;

namespace {

TSentInput In(const char* text, bool hex = false) { return {QString::fromUtf8(text), hex}; }

TEST(SendHistory, UpAndDownWalkWithTheDraftKept)
{
    TSendHistory h;
    EXPECT_FALSE(h.Older(In("draft")));  // nothing sent yet
    h.Add(In("01 03", true));
    h.Add(In("AT"));
    h.Add(In("ATI"));
    EXPECT_EQ(h.Older(In("draft")), In("ATI"));
    EXPECT_EQ(h.Older(In("ATI")), In("AT"));
    EXPECT_EQ(h.Older(In("AT")), In("01 03", true));
    EXPECT_FALSE(h.Older(In("01 03", true)));  // the oldest: stay
    EXPECT_EQ(h.Newer(In("01 03", true)), In("AT"));
    EXPECT_EQ(h.Newer(In("AT")), In("ATI"));
    EXPECT_EQ(h.Newer(In("ATI")), In("draft"));  // past the newest: what was typed before
    EXPECT_FALSE(h.Walking());
    EXPECT_FALSE(h.Newer(In("draft")));

    // An edited entry becomes the draft of a new walk; Down keeps the edit in the box.
    EXPECT_EQ(h.Older(In("")), In("ATI"));
    EXPECT_EQ(h.Older(In("ATI+")), In("ATI"));
    EXPECT_EQ(h.Newer(In("ATI")), In("ATI+"));
    EXPECT_EQ(h.Older(In("x")), In("ATI"));
    EXPECT_FALSE(h.Newer(In("ATI?")));
    EXPECT_FALSE(h.Walking());
}

TEST(SendHistory, RepeatsMoveUpAndTheOldestGo)
{
    TSendHistory h;
    h.Add(In("A"));
    h.Add(In("B"));
    h.Add(In("A", true));  // the same text in the other mode is another input
    h.Add(In("A"));
    h.Add(In(""));  // nothing to recall
    const std::vector<TSentInput> order = {In("B"), In("A", true), In("A")};
    EXPECT_EQ(h.Entries(), order);

    for (int i = 0; i < 150; ++i)
        h.Add(In(std::to_string(i).c_str()));
    ASSERT_EQ(h.Entries().size(), 100u);
    EXPECT_EQ(h.Entries().front(), In("50"));
    EXPECT_EQ(h.Entries().back(), In("149"));

    std::vector<TSentInput> stored(130, In("x"));
    for (int i = 0; i < 130; ++i)
        stored[static_cast<size_t>(i)] = In(std::to_string(i).c_str());
    stored.push_back(In(""));
    h.SetEntries(stored);
    ASSERT_EQ(h.Entries().size(), 100u);
    EXPECT_EQ(h.Entries().front(), In("30"));
}

}  // namespace
