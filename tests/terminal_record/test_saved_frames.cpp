// The saved frames' plain file: written, read back, and refused at its first bad line.
#include "SavedFrames.h"

#include <gtest/gtest.h>

using namespace tavrel;

namespace {

TEST(SavedFramesFile, WrittenFileReadsBackWithTabsUnicodeAndCleanedBreaks)
{
    const std::vector<TSavedFrame> frames = {
        {QStringLiteral("Read holding"), QStringLiteral("11 03 00 6B 00 03"), true, true},
        {QStringLiteral("tab\there\nand break"), QStringLiteral("A\tB\r\nC"), false, false},
        {QStringLiteral("温度"), QStringLiteral("\\STX读\\ETX"), false, true},
        {QString(), QString(), true, false},
    };
    const QByteArray file = SavedFramesFileText(frames);
    EXPECT_TRUE(file.startsWith("# ")) << file.constData();
    EXPECT_TRUE(file.contains("\r\nHEX\t1\tRead holding\t11 03 00 6B 00 03\r\n")) << file.constData();
    EXPECT_TRUE(file.contains("\r\nASC\t0\ttab here and break\tA\tBC\r\n")) << file.constData();

    const FramesFileParse back = ParseSavedFramesFile(file);
    ASSERT_TRUE(back.Ok) << back.BadLine;
    std::vector<TSavedFrame> expected = frames;
    expected[1].Name = QStringLiteral("tab here and break");
    expected[1].Text = QStringLiteral("A\tBC");
    EXPECT_EQ(back.Frames, expected);
}

TEST(SavedFramesFile, ReadsLfLinesWithAByteOrderMarkAndComments)
{
    const FramesFileParse r =
        ParseSavedFramesFile("\xEF\xBB\xBF# mine\n\nASC\t1\tPing\tAT\\CR\n   \r\nHEX\t0\t\t01");
    // A line of blanks is not empty: it is no frame.
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.BadLine, 4);
    const FramesFileParse ok = ParseSavedFramesFile("\xEF\xBB\xBF# mine\n\nASC\t1\tPing\tAT\\CR\nHEX\t0\t\t01");
    ASSERT_TRUE(ok.Ok);
    const std::vector<TSavedFrame> expected = {{QStringLiteral("Ping"), QStringLiteral("AT\\CR"), false, true},
                                               {QString(), QStringLiteral("01"), true, false}};
    EXPECT_EQ(ok.Frames, expected);
    EXPECT_TRUE(ParseSavedFramesFile(QByteArray()).Ok);
}

TEST(SavedFramesFile, FirstBadLineRefusesTheWholeFile)
{
    struct Row {
        const char* name;
        QByteArray content;
        int badLine;
    };
    const Row rows[] = {
        {"three fields", "HEX\t1\tname\n", 1},
        {"mode in lower case", "ASC\t0\ta\tb\nhex\t1\tn\t01\n", 2},
        {"unknown mode", "BIN\t1\tn\t01\n", 1},
        {"check of 2", "HEX\t2\tn\t01\n", 1},
        {"check spelled out", "HEX\tyes\tn\t01\n", 1},
        {"no tabs at all", "just some text\n", 1},
        {"not UTF-8", "ASC\t0\tok\ta\nASC\t0\tbad\t\xC3\x28\n", 2},
        {"binary", QByteArray("ASC\t0\tn\t\x00\xFF\xFE", 10), 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const FramesFileParse r = ParseSavedFramesFile(row.content);
        EXPECT_FALSE(r.Ok);
        EXPECT_EQ(r.BadLine, row.badLine);
        EXPECT_TRUE(r.Frames.empty());
    }
}

}  // namespace
