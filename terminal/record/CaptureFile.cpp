#include "CaptureFile.h"

#include "Codec.h"
#include "TermShared.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace tavrel {

namespace {

// Gathered lines are written once they reach this size, so a fast stream holds little memory.
constexpr qsizetype kWriteSize = 64 * 1024;

const char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

TCaptureFile::~TCaptureFile() { Stop(); }

bool TCaptureFile::Start(const QString& folder, qint64 nowMs)
{
    Stop();
    failed_ = false;
    error_.clear();
    buffer_.clear();
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists()) {
        error_ = Lang("文件夹 %1 不存在", "the folder %1 does not exist").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    const QString base = QStringLiteral("Tavrel-") +
                         QDateTime::fromMSecsSinceEpoch(nowMs).toString(QStringLiteral("yyyyMMdd-hhmmss"));
    for (int n = 1;; ++n) {
        const QString name = n == 1 ? base + QStringLiteral(".txt") : QStringLiteral("%1-%2.txt").arg(base).arg(n);
        file_.setFileName(dir.filePath(name));
        // NewOnly: another capture of the same second is never written over.
        if (file_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            break;
        if (!file_.exists() || n >= 1000) {
            error_ = Lang("无法创建 %1 (%2)", "can not create %1 (%2)")
                         .arg(QDir::toNativeSeparators(file_.fileName()), file_.errorString());
            return false;
        }
    }
    buffer_.reserve(kWriteSize + 4096);
    buffer_ += "# Tavrel capture, started ";
    AppendStamp(nowMs);
    buffer_ += "\n# time\tdirection\tbytes (hex)\ttext\n";
    return Flush();
}

void TCaptureFile::Stop()
{
    if (!Active())
        return;
    if (Flush())
        file_.close();
}

void TCaptureFile::AppendStamp(qint64 ms)
{
    // The date and time change once a second; only the milliseconds are written for every chunk.
    const qint64 second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    if (second != stampSecond_) {
        stampSecond_ = second;
        stampText_ = QDateTime::fromMSecsSinceEpoch(second * 1000)
                         .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                         .toLatin1();
    }
    const int milli = static_cast<int>(ms - second * 1000);
    buffer_ += stampText_;
    const char fraction[] = {'.', char('0' + milli / 100), char('0' + milli / 10 % 10), char('0' + milli % 10)};
    buffer_.append(fraction, 4);
}

void TCaptureFile::Record(CaptureDirection direction, const uint8_t* bytes, uint32_t count, qint64 whenMs)
{
    if (!Active() || count == 0)
        return;
    AppendStamp(whenMs);
    buffer_ += direction == CaptureDirection::Sent ? "\tTX\t" : "\tRX\t";
    const qsizetype hexAt = buffer_.size();
    buffer_.resize(hexAt + qsizetype(count) * 3 - 1);
    char* out = buffer_.data() + hexAt;
    for (uint32_t i = 0; i < count; ++i) {
        if (i > 0)
            *out++ = ' ';
        *out++ = kHexDigits[bytes[i] >> 4];
        *out++ = kHexDigits[bytes[i] & 0x0F];
    }
    buffer_ += '\t';
    const auto& text = EscapeTexts();
    for (uint32_t i = 0; i < count; ++i)
        buffer_ += text[bytes[i]];
    buffer_ += '\n';
    if (buffer_.size() >= kWriteSize)
        Flush();
}

void TCaptureFile::Note(const QString& text, qint64 whenMs)
{
    if (!Active())
        return;
    QString line = text;
    line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    buffer_ += "# ";
    AppendStamp(whenMs);
    buffer_ += ' ';
    buffer_ += line.toUtf8();
    buffer_ += '\n';
}

bool TCaptureFile::Flush()
{
    if (!Active())
        return !failed_;
    if (!buffer_.isEmpty()) {
        const qint64 written = file_.write(buffer_);
        if (written != buffer_.size()) {
            Fail(Lang("无法写入 %1 (%2)", "can not write to %1 (%2)")
                     .arg(QDir::toNativeSeparators(file_.fileName()), file_.errorString()));
            return false;
        }
        buffer_.resize(0);  // keeps its room for the next lines
    }
    // A removed folder keeps taking writes on some systems, into a file no one will ever see.
    if (!QFileInfo::exists(file_.fileName())) {
        Fail(Lang("%1 已不存在 (文件夹被删除或移走)", "%1 no longer exists (its folder was removed or moved)")
                 .arg(QDir::toNativeSeparators(file_.fileName())));
        return false;
    }
    return true;
}

void TCaptureFile::Fail(const QString& reason)
{
    failed_ = true;
    error_ = reason;
    buffer_.clear();
    file_.close();
}

}  // namespace tavrel
