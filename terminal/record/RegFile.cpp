#include "RegFile.h"

#include "FileSave.h"

#include <QStringEncoder>
#include <QStringList>

namespace tavrel {

namespace {

const char* const kMainKey = "[HKEY_CURRENT_USER\\Software\\Brelling\\Tavrel]";
const char* const kCheckKey = "[HKEY_CURRENT_USER\\Software\\Brelling\\Tavrel\\CheckSettings]";

QString DwordLine(const char* name, int32_t value)
{
    return QStringLiteral("\"%1\"=dword:%2")
        .arg(QLatin1String(name))
        .arg(static_cast<uint32_t>(value), 8, 16, QLatin1Char('0'));
}

QString DwordLine(const char* name, bool value) { return DwordLine(name, int32_t(value ? 1 : 0)); }

QString StringLine(const char* name, const QString& value)
{
    return QStringLiteral("\"%1\"=\"%2\"").arg(QLatin1String(name), RegEscape(value));
}

}  // namespace

QString RegEscape(const QString& text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

QByteArray RegFileText(const TerminalSettings& s)
{
    const QStringList lines = {
        QStringLiteral("REGEDIT4"),
        QLatin1String(kMainKey),
        DwordLine("Port", s.Port),
        // The baud text goes through the same escape as the terminator: unescaped, a quote or a
        // trailing backslash in it would end the string early and break the file.
        StringLine("BaudRate", s.BaudRate),
        DwordLine("DataBits", s.DataBits),
        DwordLine("Parity", s.Parity),
        DwordLine("StopBits", s.StopBits),
        DwordLine("InputHex", s.InputHex),
        DwordLine("ShowHex", s.ShowHex),
        DwordLine("IgnoreSpace", s.IgnoreSpace),
        DwordLine("NewLine", s.NewLine),
        DwordLine("ShowTime", s.ShowTime),
        DwordLine("Check", s.Check),
        DwordLine("DTR", s.DTR),
        DwordLine("RTS", s.RTS),
        DwordLine("Return", s.Return),
        DwordLine("AlwaysOnTop", s.AlwaysOnTop),
        DwordLine("Language", s.Language),
        QLatin1String(kCheckKey),
        DwordLine("Start", s.Checks.Start),
        DwordLine("CheckType", s.Checks.CheckType),
        DwordLine("Hex", s.Checks.Hex),
        DwordLine("LoFirst", s.Checks.LoFirst),
        DwordLine("Byte1", s.Checks.Byte1),
        StringLine("Final", s.Checks.Final),
    };
    QString text;
    for (const QString& line : lines)
        text += line + QStringLiteral("\r\n");
    QStringEncoder encode(QStringConverter::System);
    return encode(text);
}

bool ExportRegFile(const QString& fileName, const TerminalSettings& s)
{
    return WriteWholeFile(fileName, RegFileText(s));
}

}  // namespace tavrel
