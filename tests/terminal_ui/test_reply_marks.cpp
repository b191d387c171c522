// The window checks each reply to a frame sent with the check on: a good reply shows as it came, a
// bad one is marked in red with the expected check in grey, once per reply however many reads it
// took; and the hex display breaks lines on silence when asked to. The millisecond tick is the
// test's, so silences last exactly as long as the test says.
#include "support_terminal.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>

using namespace tavrel;
using namespace termtest;

namespace {

const QColor kRed = DisplayColour::CheckFailed;
const QColor kGrey = DisplayColour::Note;
// A reply to "read one register" holding 000Ah, and the same with its last data byte changed.
const std::vector<uint8_t> kGoodReply = Bytes({0x01, 0x03, 0x02, 0x00, 0x0A, 0x38, 0x43});
const std::vector<uint8_t> kBadReply = Bytes({0x01, 0x03, 0x02, 0x00, 0x0B, 0x38, 0x43});

class ReplyMarks : public WindowTest {
protected:
    ReplyMarks() { SetTickSource([this] { return tick; }); }
    void SetUp() override
    {
        WindowTest::SetUp();
        OpenPort();  // 9600 8N1: a reply ends after more than 4 ms of silence
        form->SpeedButton_ShowHex->click();
    }
    void UseCheck(int type, const char* final = "", int start = 1)
    {
        dialogAction = [=](TForm3& d) {
            d.ComboBox_CheckType->setCurrentIndex(type);
            d.SpinEdit_Start->setValue(start);
            d.Edit_Final->setText(QString::fromUtf8(final));
            d.Button_SetCheck->click();
        };
        form->CheckBox_Check->setChecked(false);
        form->CheckBox_Check->click();
        ASSERT_TRUE(form->CheckBox_Check->isChecked());
    }
    void SendRead()
    {
        form->SpeedButton_InputHex->click();
        SendText(QStringLiteral("01 03 00 00 00 01"));
    }
    // The device answers in one or more pieces, each read before the next comes.
    void Answer(const std::vector<std::vector<uint8_t>>& pieces)
    {
        for (const auto& piece : pieces) {
            const uint64_t before = form->BytesReceived();
            peer.Write(piece);
            ASSERT_TRUE(PumpUntil([&] { return form->BytesReceived() == before + piece.size(); }));
            tick += 3;  // shorter than the silence that ends a reply
        }
    }
    // The line falls silent: the reply ends and is judged.
    void Silence()
    {
        tick += 5;
        ASSERT_TRUE(PumpUntil([&] { return !form->Timer_ReplyEnd->isActive(); }));
    }
    std::vector<Shown> Tail(size_t n)
    {
        const std::vector<Shown> runs = RunsOf(*form->RichEdit_Show);
        return std::vector<Shown>(runs.end() - static_cast<ptrdiff_t>(std::min(n, runs.size())), runs.end());
    }
    uint32_t tick = 1000;
};

TEST_F(ReplyMarks, GoodReplyPassesAndACorruptedByteIsMarked)
{
    UseCheck(3);
    SendRead();
    Answer({kGoodReply});
    EXPECT_TRUE(form->Timer_ReplyEnd->isActive());
    Silence();
    EXPECT_TRUE(DisplayText().endsWith(QStringLiteral("01 03 02 00 0A 38 43 "))) << DisplayText().toStdString();
    EXPECT_EQ(form->FailedChecks(), 0u);

    SendRead();
    Answer({kBadReply});
    Silence();
    const std::vector<Shown> marked = {{"01 03 02 00 0B 38 43 ", DisplayColour::Received},
                                       {" [check failed]", kRed},
                                       {" expected F9 83", kGrey}};
    EXPECT_EQ(Tail(3), marked);
    EXPECT_EQ(form->FailedChecks(), 1u);
    EXPECT_TRUE(PumpUntil([&] { return form->Button_Counters->text().endsWith(QStringLiteral("Check errors: 1")); }));
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();

    // Chinese, and a reply too short to hold the check.
    form->MenuItem_ChineseEnglish->trigger();
    SendRead();
    Answer({Bytes({0x01})});
    Silence();
    const std::vector<Shown> shortReply = {{QString::fromUtf8(" [校验错误]"), kRed},
                                           {QString::fromUtf8(" 回复太短"), kGrey}};
    EXPECT_EQ(Tail(2), shortReply);
}

TEST_F(ReplyMarks, ReplySplitOverReadsIsCheckedOnceAsAWhole)
{
    UseCheck(3);
    SendRead();
    Answer({{0x01, 0x03}, {0x02, 0x00, 0x0A}, {0x38, 0x43}});
    Silence();
    EXPECT_FALSE(DisplayText().contains(QStringLiteral("check failed")));
    EXPECT_TRUE(DisplayText().endsWith(QStringLiteral("01 03 02 00 0A 38 43 ")));

    SendRead();
    Answer({{0x01, 0x03, 0x02}, {0x00, 0x0B}, {0x38}, {0x43}});
    Silence();
    EXPECT_EQ(DisplayText().count(QStringLiteral("[check failed]")), 1);
    EXPECT_TRUE(DisplayText().endsWith(QStringLiteral("01 03 02 00 0B 38 43  [check failed] expected F9 83")));
    EXPECT_EQ(form->FailedChecks(), 1u);
}

TEST_F(ReplyMarks, NextSendOrClosingThePortEndsTheReply)
{
    UseCheck(3);
    SendRead();
    Answer({kBadReply});  // no silence: the next send ends it
    SendRead();
    EXPECT_TRUE(DisplayText().endsWith(
        QStringLiteral("0B 38 43  [check failed] expected F9 83\r\n01 03 00 00 00 01 84 0A ")))
        << DisplayText().toStdString();
    Answer({kBadReply});
    form->Button_OpenClose->click();
    EXPECT_EQ(form->FailedChecks(), 2u);
    EXPECT_FALSE(form->Timer_ReplyEnd->isActive());
}

TEST_F(ReplyMarks, NothingIsJudgedWithoutTheCheckOrWhilePaused)
{
    SendRead();  // check off
    Answer({kBadReply});
    Silence();
    UseCheck(0, "\\CR\\LF");  // a terminator alone is no check
    SendRead();
    Answer({kBadReply});
    Silence();
    UseCheck(3);
    SendRead();
    form->SpeedButton_Pause->click();  // part of the reply is dropped unseen
    Answer({{0x01, 0x03}});
    form->SpeedButton_Pause->click();
    Answer({{0x02, 0x00, 0x0B, 0x38, 0x43}});
    Silence();
    EXPECT_FALSE(DisplayText().contains(QStringLiteral("check failed"))) << DisplayText().toStdString();
    EXPECT_EQ(form->FailedChecks(), 0u);
    // Bytes that come with nothing sent are no reply.
    Answer({kBadReply});
    Silence();
    EXPECT_EQ(form->FailedChecks(), 0u);
}

TEST_F(ReplyMarks, ModbusAsciiReplyIsCheckedWithoutItsTerminator)
{
    UseCheck(4, "\\CR\\LF", 2);
    form->SpeedButton_ShowAsc->click();
    form->SpeedButton_InputAsc->click();
    const std::string frame = ":010300000001FB\r\n";
    EXPECT_EQ(SendText(QStringLiteral(":010300000001")), std::vector<uint8_t>(frame.begin(), frame.end()));
    Answer({{':', '0', '1', '0', '3', '0', '2', '0', '0', '0', 'a', 'f', '0', 0x0D, 0x0A}});
    Silence();
    EXPECT_EQ(form->FailedChecks(), 0u);
    SendText(QStringLiteral(":010300000001"));
    Answer({{':', '0', '1', '0', '3', '0', '2', '0', '0', '0', 'A', 'F', '1', 0x0D, 0x0A}});
    Silence();
    // In the ASCII display the expected check is written as the reply is.
    EXPECT_TRUE(DisplayText().endsWith(QStringLiteral(":010302000AF1\\CR\\LF [check failed] expected F0")))
        << DisplayText().toStdString();
}

class SilenceBreak : public ReplyMarks {};

TEST_F(SilenceBreak, HexDisplayStartsALineAfterTheSilence)
{
    struct Case {
        bool option;
        bool hex;
        const char* shown;
    };
    const Case cases[] = {
        {true, true, "01 02 03 \r\n04 05 "},
        {false, true, "01 02 03 04 05 "},
        {true, false, "\\SOH\\STX\\ETX\\EOT\\ENQ"},  // the ASCII display keeps its own rules
    };
    form->SpinEdit_Silence->setValue(50);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        form->Button_Clear->click();
        form->CheckBox_SilenceBreak->setChecked(c.option);
        (c.hex ? form->SpeedButton_ShowHex : form->SpeedButton_ShowAsc)->click();
        tick += 1000;
        for (const auto& [bytes, gap] : std::vector<std::pair<std::vector<uint8_t>, uint32_t>>{
                 {{0x01, 0x02}, 10}, {{0x03}, 50}, {{0x04}, 49}, {{0x05}, 0}}) {
            const uint64_t before = form->BytesReceived();
            peer.Write(bytes);
            ASSERT_TRUE(PumpUntil([&] { return form->BytesReceived() == before + bytes.size(); }));
            tick += gap;
        }
        EXPECT_EQ(DisplayText(), QString::fromUtf8(c.shown));
    }
}

}  // namespace
