// The REGEDIT4 export of the settings.
#include "RegFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tavrel;

namespace {

// The file of a first start with the terminator \CR \LF, byte for byte: the original values, the
// workflow's options after them; the send history and the saved frames are no part of it.
const char kFirstStartFile[] =
    "REGEDIT4\r\n"
    "[HKEY_CURRENT_USER\\Software\\Brelling\\Tavrel]\r\n"
    "\"Port\"=dword:00000000\r\n"
    "\"BaudRate\"=\"9600\"\r\n"
    "\"DataBits\"=dword:00000003\r\n"
    "\"Parity\"=dword:00000000\r\n"
    "\"StopBits\"=dword:00000000\r\n"
    "\"InputHex\"=dword:00000000\r\n"
    "\"ShowHex\"=dword:00000000\r\n"
    "\"IgnoreSpace\"=dword:00000001\r\n"
    "\"NewLine\"=dword:00000001\r\n"
    "\"ShowTime\"=dword:00000001\r\n"
    "\"Check\"=dword:00000000\r\n"
    "\"DTR\"=dword:00000000\r\n"
    "\"RTS\"=dword:00000000\r\n"
    "\"Return\"=dword:00000001\r\n"
    "\"AlwaysOnTop\"=dword:00000000\r\n"
    "\"Language\"=dword:00000000\r\n"
    "[HKEY_CURRENT_USER\\Software\\Brelling\\Tavrel\\CheckSettings]\r\n"
    "\"Start\"=dword:00000001\r\n"
    "\"CheckType\"=dword:00000001\r\n"
    "\"Hex\"=dword:00000001\r\n"
    "\"LoFirst\"=dword:00000001\r\n"
    "\"Byte1\"=dword:00000001\r\n"
    "\"Final\"=\"\\\\CR \\\\LF\"\r\n";

QByteArray Line(const QByteArray& file, const QByteArray& prefix)
{
    for (const QByteArray& line : file.split('\n')) {
        if (line.startsWith(prefix))
            return line;
    }
    return QByteArray();
}

TEST(RegFile, FirstStartSettingsGiveTheExampleFileByteForByte)
{
    TerminalSettings s;
    s.Checks.Final = QStringLiteral("\\CR \\LF");
    s.History = {{QStringLiteral("01 02"), true}};
    s.Frames = {{QStringLiteral("Ping"), QStringLiteral("AT"), false, true}};
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tavrel.reg"));
    ASSERT_TRUE(ExportRegFile(path, s));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray(kFirstStartFile));
}

TEST(RegFile, DwordsAreEightLowercaseHexDigits)
{
    TerminalSettings s;
    s.Port = 12;  // COM13
    s.Parity = 4;
    s.Language = 1;
    s.AlwaysOnTop = true;
    s.Checks.Start = -1;  // only an edited store brings this; a DWORD of all ones
    s.Checks.Hex = false;
    const QByteArray file = RegFileText(s);
    EXPECT_EQ(Line(file, "\"Port\""), QByteArray("\"Port\"=dword:0000000c\r"));
    EXPECT_EQ(Line(file, "\"Parity\""), QByteArray("\"Parity\"=dword:00000004\r"));
    EXPECT_EQ(Line(file, "\"AlwaysOnTop\""), QByteArray("\"AlwaysOnTop\"=dword:00000001\r"));
    EXPECT_EQ(Line(file, "\"Language\""), QByteArray("\"Language\"=dword:00000001\r"));
    EXPECT_EQ(Line(file, "\"Start\""), QByteArray("\"Start\"=dword:ffffffff\r"));
    EXPECT_EQ(Line(file, "\"Hex\""), QByteArray("\"Hex\"=dword:00000000\r"));
}

TEST(RegFile, StringsAreEscapedSoTheFileStaysWhole)
{
    TerminalSettings s;
    s.Checks.Final = QStringLiteral("\\x0D\\x0A");
    s.BaudRate = QStringLiteral("96\"00\\");
    const QByteArray file = RegFileText(s);
    EXPECT_EQ(Line(file, "\"Final\""), QByteArray("\"Final\"=\"\\\\x0D\\\\x0A\"\r"));
    EXPECT_EQ(Line(file, "\"BaudRate\""), QByteArray("\"BaudRate\"=\"96\\\"00\\\\\"\r"));
    s.Checks.Final = QStringLiteral("say \"hi\"");
    EXPECT_EQ(Line(RegFileText(s), "\"Final\""), QByteArray("\"Final\"=\"say \\\"hi\\\"\"\r"));
}

TEST(RegEscape, DoublesBackslashesAndEscapesQuotesOnly)
{
    const struct {
        QString in, out;
    } cases[] = {
        {QString(), QString()},
        {QStringLiteral("\\CR\\LF"), QStringLiteral("\\\\CR\\\\LF")},
        {QStringLiteral("\\\\"), QStringLiteral("\\\\\\\\")},
        {QStringLiteral("a\"b"), QStringLiteral("a\\\"b")},
        {QStringLiteral("plain [text]=; 'x' 终止"), QStringLiteral("plain [text]=; 'x' 终止")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RegEscape(c.in), c.out) << c.in.toStdString();
}

TEST(RegFile, EveryLineEndsInCrLfWithNoBlankLine)
{
    TerminalSettings s;
    const QByteArray file = RegFileText(s);
    ASSERT_TRUE(file.endsWith("\r\n"));
    const QList<QByteArray> lines = file.chopped(1).split('\n');
    EXPECT_EQ(lines.size(), 25);
    for (const QByteArray& line : lines) {
        EXPECT_TRUE(line.endsWith('\r')) << line.constData();
        EXPECT_GT(line.size(), 1);
    }
    EXPECT_EQ(file.count('\r'), 25);
}

TEST(RegFile, ReplacesAnExistingFileAndFailsInAMissingFolder)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("old.reg"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(5000, 'x'));
    }
    ASSERT_TRUE(ExportRegFile(path, TerminalSettings()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), RegFileText(TerminalSettings()));

    EXPECT_FALSE(ExportRegFile(dir.filePath(QStringLiteral("missing/x.reg")), TerminalSettings()));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("missing/x.reg"))));
    // A folder in the way of the file.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("folder.reg"))));
    EXPECT_FALSE(ExportRegFile(dir.filePath(QStringLiteral("folder.reg")), TerminalSettings()));
}

}  // namespace
