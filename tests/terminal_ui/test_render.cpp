// ShowData and the display: forms and colours of runs, line breaks, and wrapped rows that read
// back as the one line they are.
#include "support_terminal.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTextBlock>
#include <QTextDocument>

using namespace tavrel;
using namespace termtest;

namespace {

class Render : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApp(); }
    void SetUp() override
    {
        Options = TerminalOptions();
        Options.NewLine = false;
        AwaitingResponse = false;
        display.resize(400, 200);
        display.show();
    }
    void Show(std::initializer_list<int> bytes, bool hex, bool sent)
    {
        const auto b = Bytes(bytes);
        ShowData(display, b.data(), static_cast<uint32_t>(b.size()), hex, sent);
    }
    TDisplay display;
};

TEST_F(Render, AsciiRunsTakeTheColourOfTheirKind)
{
    struct Case {
        std::initializer_list<int> bytes;
        bool sent;
        std::vector<Shown> runs;
    } cases[] = {
        {{0x41, 0x0D, 0x0A}, false,
         {{"A", DisplayColour::Received}, {"\\CR\\LF", DisplayColour::ReceivedEscape}}},
        {{0x41, 0x0D, 0x0A}, true,
         {{"A", DisplayColour::Sent}, {"\\CR\\LF", DisplayColour::SentEscape}}},
        {{0x5C, 0x7F, 0xFF, 0x1F, 0x15, 0x00}, false,
         {{"\\\\\\x7F\\xFF\\x1F\\NAK\\NUL", DisplayColour::ReceivedEscape}}},
        {{0xC4, 0xE3, 0x20, 0x7E}, false,
         {{"\\xC4\\xE3", DisplayColour::ReceivedEscape}, {" ~", DisplayColour::Received}}},
    };
    for (const Case& c : cases) {
        display.Clear();
        ShowData(display, Bytes(c.bytes).data(), static_cast<uint32_t>(c.bytes.size()), false, c.sent);
        EXPECT_EQ(RunsOf(display), c.runs);
    }
}

TEST_F(Render, HexIsOneRunWithABlankAfterEveryByte)
{
    Show({0x00, 0xFF, 0x7E}, true, false);
    EXPECT_EQ(RunsOf(display), (std::vector<Shown>{{"00 FF 7E ", DisplayColour::Received}}));
    display.Clear();
    Show({0x01, 0x0D}, true, true);
    EXPECT_EQ(RunsOf(display), (std::vector<Shown>{{"01 0D ", DisplayColour::Sent}}));
}

TEST_F(Render, LineBreaksFollowNewLineAndAwaitingResponse)
{
    Options.NewLine = true;
    Show({'a'}, false, true);  // the first line of the display stays empty
    AwaitingResponse = true;
    Show({'b'}, false, false);
    AwaitingResponse = false;
    Show({'c'}, false, false);  // later chunks of the answer continue its line
    Show({'d'}, false, true);
    Show({'e'}, false, true);
    Show({}, false, true);  // nothing but the break
    EXPECT_EQ(display.Text(), "\r\na\r\nbc\r\nd\r\ne\r\n");
    const auto runs = RunsOf(display);
    ASSERT_EQ(runs.size(), 9u);
    EXPECT_EQ(runs[0], (Shown{"\r\n", DisplayColour::Sent}));
    EXPECT_EQ(runs[2], (Shown{"\r\n", DisplayColour::Received}));

    display.Clear();
    Options.NewLine = false;
    AwaitingResponse = true;
    Show({'s'}, false, true);
    Show({'r'}, false, false);
    EXPECT_EQ(display.Text(), "sr");
}

TEST_F(Render, LongLinesWrapIntoRowsButReadBackAsOneLine)
{
    // A device streaming without line breaks: the display keeps short rows, the text one line.
    std::vector<uint8_t> bytes;
    QString expected;
    for (int i = 0; i < 3000; ++i) {
        const uint8_t b = static_cast<uint8_t>(i % 7 == 0 ? 0x0D : 'a' + i % 26);
        bytes.push_back(b);
        expected += b == 0x0D ? QStringLiteral("\\CR") : QString(QChar(b));
    }
    Options.NewLine = true;
    AwaitingResponse = true;
    ShowData(display, bytes.data(), static_cast<uint32_t>(bytes.size()), false, false);
    display.Insert(QStringLiteral("\r\n(串口未打开)"), DisplayColour::Note);
    const QString text = display.Text();
    EXPECT_EQ(text, "\r\n" + expected + QString::fromUtf8("\r\n(串口未打开)"));
    EXPECT_GT(display.document()->blockCount(), 3000 / display.Columns());
    for (QTextBlock b = display.document()->begin(); b.isValid(); b = b.next())
        EXPECT_LE(b.length() - 1, display.Columns());

    // Another width: rows are cut again, the content stays the same.
    const int before = display.Columns();
    display.resize(250, 200);
    PumpUntil([&] { return display.Columns() != before; }, 1000);
    EXPECT_NE(display.Columns(), before);
    EXPECT_EQ(display.Text(), text);

    // Copying a selection across rows gives the line without row breaks.
    QTextCursor all(display.document());
    all.select(QTextCursor::Document);
    display.setTextCursor(all);
    display.copy();
    QString copied = QGuiApplication::clipboard()->text();
    EXPECT_EQ(copied, QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

TEST_F(Render, ClearEmptiesTextAndPendingRuns)
{
    Show({'x'}, false, false);
    display.Clear();
    EXPECT_EQ(display.Text(), "");
    EXPECT_TRUE(display.Runs().empty());
}

}  // namespace
