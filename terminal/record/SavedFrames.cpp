#include "SavedFrames.h"

#include "FileSave.h"
#include "Settings.h"

#include <QFile>
#include <QSettings>
#include <QStringDecoder>

#include <algorithm>

namespace tavrel {

namespace {

const char* const kGroup = "SavedFrames";
const char kHeader[] =
    "# Tavrel saved frames: mode (HEX or ASC) <TAB> check (1 or 0) <TAB> name <TAB> text\r\n";

bool IsLineBreak(QChar c)
{
    return c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar::LineSeparator ||
           c == QChar::ParagraphSeparator;
}

}  // namespace

QString CleanFrameName(const QString& name)
{
    QString out = name;
    for (QChar& c : out)
        if (c == QLatin1Char('\t') || IsLineBreak(c))
            c = QLatin1Char(' ');
    return out;
}

QString CleanFrameText(const QString& text)
{
    QString out = text;
    out.removeIf(IsLineBreak);
    return out;
}

QByteArray SavedFramesFileText(const std::vector<TSavedFrame>& frames)
{
    QByteArray out(kHeader);
    for (const TSavedFrame& f : frames) {
        out += f.Hex ? "HEX\t" : "ASC\t";
        out += f.Check ? "1\t" : "0\t";
        out += CleanFrameName(f.Name).toUtf8();
        out += '\t';
        out += CleanFrameText(f.Text).toUtf8();
        out += "\r\n";
    }
    return out;
}

FramesFileParse ParseSavedFramesFile(const QByteArray& content)
{
    FramesFileParse result;
    QByteArrayView rest(content);
    if (rest.startsWith("\xEF\xBB\xBF"))
        rest = rest.sliced(3);
    int lineNumber = 0;
    while (!rest.isEmpty()) {
        ++lineNumber;
        const qsizetype end = rest.indexOf('\n');
        QByteArrayView raw = end < 0 ? rest : rest.first(end);
        rest = end < 0 ? QByteArrayView() : rest.sliced(end + 1);
        if (raw.endsWith('\r'))
            raw.chop(1);
        if (raw.isEmpty() || raw.startsWith('#'))
            continue;
        QStringDecoder decode(QStringDecoder::Utf8);
        const QString line = decode(raw);
        const qsizetype t1 = line.indexOf(QLatin1Char('\t'));
        const qsizetype t2 = t1 < 0 ? -1 : line.indexOf(QLatin1Char('\t'), t1 + 1);
        const qsizetype t3 = t2 < 0 ? -1 : line.indexOf(QLatin1Char('\t'), t2 + 1);
        const QString mode = line.left(t1);
        const QString check = line.mid(t1 + 1, t2 - t1 - 1);
        if (decode.hasError() || t3 < 0 || (mode != QLatin1String("HEX") && mode != QLatin1String("ASC")) ||
            (check != QLatin1String("0") && check != QLatin1String("1"))) {
            result.BadLine = lineNumber;
            result.Frames.clear();
            return result;
        }
        result.Frames.push_back({line.mid(t2 + 1, t3 - t2 - 1), CleanFrameText(line.mid(t3 + 1)),
                                 mode == QLatin1String("HEX"), check == QLatin1String("1")});
    }
    result.Ok = true;
    return result;
}

FramesImport ImportSavedFramesFile(const QString& fileName, FramesFileParse& parse)
{
    parse = FramesFileParse();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return FramesImport::Unreadable;
    if (file.size() > kMaxFramesFileSize)
        return FramesImport::TooLarge;
    // Read one byte beyond the limit: a file that grows or reports no size (a pipe) is caught too.
    const QByteArray content = file.read(kMaxFramesFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        return FramesImport::Unreadable;
    if (content.size() > kMaxFramesFileSize)
        return FramesImport::TooLarge;
    parse = ParseSavedFramesFile(content);
    return parse.Ok ? FramesImport::Ok : FramesImport::BadLine;
}

bool ExportSavedFramesFile(const QString& fileName, const std::vector<TSavedFrame>& frames)
{
    return WriteWholeFile(fileName, SavedFramesFileText(frames));
}

std::vector<TSavedFrame> ReadSavedFrames(QSettings& store)
{
    std::vector<TSavedFrame> frames;
    const int count = std::min(store.beginReadArray(QLatin1String(kGroup)), kMaxSavedFrames);
    for (int i = 0; i < count; ++i) {
        store.setArrayIndex(i);
        const QVariant text = store.value(QStringLiteral("Text"));
        if (!text.isValid())
            continue;
        frames.push_back({CleanFrameName(StoredString(store.value(QStringLiteral("Name")))),
                          CleanFrameText(StoredString(text)),
                          store.value(QStringLiteral("Hex")).toInt() != 0,
                          store.value(QStringLiteral("Check")).toInt() != 0});
    }
    store.endArray();
    return frames;
}

void WriteSavedFrames(QSettings& store, const std::vector<TSavedFrame>& frames)
{
    WriteStoredArray(store, kGroup, frames.size(), [&](size_t i) {
        store.setValue(QStringLiteral("Name"), frames[i].Name);
        store.setValue(QStringLiteral("Text"), frames[i].Text);
        store.setValue(QStringLiteral("Hex"), frames[i].Hex ? 1 : 0);
        store.setValue(QStringLiteral("Check"), frames[i].Check ? 1 : 0);
    });
}

}  // namespace tavrel
