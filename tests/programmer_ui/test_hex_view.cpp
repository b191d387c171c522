// The hex view: line format, caret and selection after the calls the operations make, and
// painting that touches only the visible lines.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "HexView.h"
#include "UiBench.h"

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> list)
{
    std::vector<uint8_t> b;
    for (int v : list) b.push_back(static_cast<uint8_t>(v));
    return b;
}

TEST(HexView, LinesShowEightBytesInTwoByteColumnsWithOffsetAndAscii)
{
    uitest::EnsureApplication();
    THexView v;
    auto data = Bytes({0x48, 0x69, 0x20, 0x21, 0x00, 0x7F, 0xAB, 0x41, 0x30});
    v.AppendBuffer(data.data(), static_cast<qint64>(data.size()));
    EXPECT_EQ(v.LineCount(), 2);
    EXPECT_EQ(v.LineText(0), QStringLiteral("0000: 4869 2021 007F AB41  Hi !...A"));
    EXPECT_EQ(v.LineText(1), QStringLiteral("0008: 30                   0"));

    std::vector<uint8_t> big(0x12345, 0);
    v.Clear();
    v.AppendBuffer(big.data(), static_cast<qint64>(big.size()));
    EXPECT_TRUE(v.LineText(v.LineCount() - 1).startsWith(QStringLiteral("12340: ")));  // offsets widen
}

TEST(HexView, AppendSelectsTheRunAndTheCaretDropsTheSelection)
{
    uitest::EnsureApplication();
    THexView v;
    auto a = Bytes({1, 2, 3});
    auto b = Bytes({4, 5});
    v.AppendBuffer(a.data(), 3);
    v.AppendBuffer(b.data(), 2);
    EXPECT_EQ(v.DataSize(), 5);
    EXPECT_EQ(v.SelStart(), 3);
    EXPECT_EQ(v.SelEnd(), 4);
    v.SetCaret(99);
    EXPECT_EQ(v.Caret(), 4);
    EXPECT_EQ(v.SelStart(), -1);
    v.SetCaret(1);
    v.SelectTo(3);
    EXPECT_EQ(v.SelStart(), 1);
    EXPECT_EQ(v.SelEnd(), 3);
    v.Clear();
    EXPECT_EQ(v.DataSize(), 0);
    EXPECT_EQ(v.SelStart(), -1);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.bin"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9);
    f.close();
    EXPECT_TRUE(v.LoadFromFile(path));
    EXPECT_EQ(v.DataSize(), 9);
    EXPECT_EQ(v.Caret(), 0);
    EXPECT_FALSE(v.LoadFromFile(dir.filePath(QStringLiteral("none.bin"))));
    EXPECT_EQ(v.DataSize(), 9);
}

TEST(HexView, ALargeBufferPaintsOnlyTheVisibleLinesAndScrollsToTheCaret)
{
    uitest::EnsureApplication();
    THexView v;
    v.resize(427, 318);
    std::vector<uint8_t> data(131072);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    v.AppendBuffer(data.data(), static_cast<qint64>(data.size()));
    v.SetCaret(v.DataSize() - 1);
    v.grab();
    EXPECT_GT(v.LastPaintedLines(), 5);
    EXPECT_LE(v.LastPaintedLines(), v.VisibleLineCount() + 1);
    EXPECT_LE(v.FirstVisibleLine(), (v.DataSize() - 1) / 8);
    EXPECT_GT(v.FirstVisibleLine() + v.VisibleLineCount(), (v.DataSize() - 1) / 8);
}

}  // namespace
