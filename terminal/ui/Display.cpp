#include "Display.h"

#include "Codec.h"

#include <QFontMetricsF>
#include <QMimeData>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <array>
#include <cmath>

namespace tavrel {

bool AwaitingResponse = false;

namespace {

// A batch waits this long, so a streaming device is laid out and painted a few dozen times a
// second, not once per received chunk.
constexpr int kFlushDelayMs = 15;
// Columns are recomputed this long after the last resize, then the rows are wrapped again.
constexpr int kReflowDelayMs = 150;
// Soft-wrapped block: the row continues on the next block.
constexpr int kContinues = 1;
// Above this many characters a resize leaves the old rows as they are (the widget still wraps a
// row that has become too wide); cutting them again would hold the window for seconds.
constexpr int kReflowLimit = 1 << 20;

QTextCharFormat ColourFormat(const QColor& colour)
{
    QTextCharFormat f;
    f.setForeground(colour);
    return f;
}

bool IsBreak(const DisplayRun& run) { return run.Text == kLineBreak; }

// Display texts of all 256 bytes, built once: rendering a fast stream must not format per byte.
const std::array<QString, 256>& EscapeTable()
{
    static const std::array<QString, 256> table = [] {
        std::array<QString, 256> t;
        for (int b = 0; b < 256; ++b)
            t[b] = QString::fromLatin1(EscapeChar(static_cast<uint8_t>(b)));
        return t;
    }();
    return table;
}

}  // namespace

TDisplay::TDisplay(QWidget* parent) : QPlainTextEdit(parent)
{
    // A display that records hours of traffic must not also keep an undo history of it.
    document()->setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Rows are cut at the display's width already; this only matters between a resize and the
    // rewrap, and breaking anywhere keeps a long word from costing a search for its end.
    setWordWrapMode(QTextOption::WrapAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(kFlushDelayMs);
    connect(&flushTimer_, &QTimer::timeout, this, &TDisplay::Flush);
    reflowTimer_.setSingleShot(true);
    reflowTimer_.setInterval(kReflowDelayMs);
    connect(&reflowTimer_, &QTimer::timeout, this, &TDisplay::Reflow);
    columns_ = ComputeColumns();
}

void TDisplay::MoveCaretToEnd()
{
    // Pending text goes to the end anyway and the flush leaves the caret behind it.
    if (!pending_.empty())
        return;
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    setTextCursor(c);
}

void TDisplay::Insert(const QString& text, const QColor& colour)
{
    qsizetype from = 0;
    while (from <= text.size()) {
        const qsizetype at = text.indexOf(kLineBreak, from);
        const qsizetype end = at < 0 ? text.size() : at;
        if (end > from) {
            const QStringView piece = QStringView(text).mid(from, end - from);
            if (!pending_.empty() && !IsBreak(pending_.back()) && pending_.back().Colour == colour)
                pending_.back().Text += piece;
            else
                pending_.push_back({piece.toString(), colour});
            pendingLength_ += piece.size();
            appendedLength_ += piece.size();
        }
        if (at < 0)
            break;
        pending_.push_back({kLineBreak, colour});
        pendingLength_ += kLineBreak.size();
        appendedLength_ += kLineBreak.size();
        from = at + kLineBreak.size();
    }
    if (!pending_.empty() && !flushTimer_.isActive())
        flushTimer_.start();
}

void TDisplay::Clear()
{
    pending_.clear();
    pendingLength_ = 0;
    appendedLength_ = 0;
    flushTimer_.stop();
    clear();
    setCurrentCharFormat(QTextCharFormat());
}

int TDisplay::CellsOf(QChar c) const
{
    if (c.unicode() < 0x80)
        return 1;
    const QFontMetricsF fm(font());
    const qreal cell = std::max<qreal>(1.0, fm.horizontalAdvance(QLatin1Char('0')));
    return std::clamp(static_cast<int>(std::lround(fm.horizontalAdvance(c) / cell)), 1, 2);
}

int TDisplay::ComputeColumns() const
{
    const QFontMetricsF fm(font());
    const qreal cell = std::max<qreal>(1.0, fm.horizontalAdvance(QLatin1Char('0')));
    const qreal room = viewport()->width() - 2 * document()->documentMargin() - cursorWidth() - 2;
    return std::max(16, static_cast<int>(std::floor(room / cell)));
}

void TDisplay::Flush()
{
    flushTimer_.stop();
    if (pending_.empty())
        return;
    columns_ = ComputeColumns();
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    c.beginEditBlock();
    int used = 0;
    for (const QChar ch : c.block().text())
        used += CellsOf(ch);
    for (const DisplayRun& run : pending_) {
        const QTextCharFormat format = ColourFormat(run.Colour);
        if (IsBreak(run)) {
            c.insertBlock(QTextBlockFormat(), format);
            c.block().setUserState(0);
            used = 0;
            continue;
        }
        const QString& t = run.Text;
        qsizetype i = 0;
        while (i < t.size()) {
            if (used >= columns_) {
                c.block().setUserState(kContinues);
                c.insertBlock(QTextBlockFormat(), format);
                c.block().setUserState(0);
                used = 0;
            }
            qsizetype j = i;
            while (j < t.size()) {
                const int w = CellsOf(t[j]);
                if (used + w > columns_ && used > 0)
                    break;
                used += w;
                ++j;
            }
            c.insertText(t.mid(i, j - i), format);
            i = j;
        }
    }
    c.endEditBlock();
    pending_.clear();
    pendingLength_ = 0;
    setTextCursor(c);
    ensureCursorVisible();
}

QString TDisplay::Text()
{
    Flush();
    QString out;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        out += b.text();
        if (b.next().isValid() && b.userState() != kContinues)
            out += kLineBreak;
    }
    return out;
}

std::vector<DisplayRun> TDisplay::Runs()
{
    Flush();
    std::vector<DisplayRun> runs;
    auto add = [&runs](const QString& text, const QColor& colour) {
        if (text.isEmpty())
            return;
        if (text != kLineBreak && !runs.empty() && !IsBreak(runs.back()) &&
            runs.back().Colour == colour)
            runs.back().Text += text;
        else
            runs.push_back({text, colour});
    };
    bool continues = false;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        if (b != document()->begin() && !continues)
            add(kLineBreak, b.charFormat().foreground().color());
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.isValid())
                add(f.text(), f.charFormat().foreground().color());
        }
        continues = b.userState() == kContinues;
    }
    return runs;
}

void TDisplay::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    if (ComputeColumns() != columns_)
        reflowTimer_.start();
}

void TDisplay::Reflow()
{
    if (ComputeColumns() == columns_)
        return;
    if (document()->characterCount() > kReflowLimit) {
        columns_ = ComputeColumns();  // rows from now on take the new width
        return;
    }
    std::vector<DisplayRun> runs = Runs();
    document()->clear();
    pending_ = std::move(runs);
    Flush();
}

QMimeData* TDisplay::createMimeDataFromSelection() const
{
    // Copy the logical text: the rows of one wrapped line go out as one line.
    const QTextCursor sel = textCursor();
    const int from = sel.selectionStart();
    const int to = sel.selectionEnd();
    QString out;
    for (QTextBlock b = document()->findBlock(from); b.isValid() && b.position() <= to;
         b = b.next()) {
        const int start = std::max(from, b.position()) - b.position();
        const int end = std::min(to, b.position() + b.length() - 1) - b.position();
        if (end > start)
            out += b.text().mid(start, end - start);
        if (b.userState() != kContinues && b.position() + b.length() <= to)
            out += QLatin1Char('\n');
    }
    auto* data = new QMimeData;
    data->setText(out);
    return data;
}

void MoveCaretToEnd(TDisplay& display) { display.MoveCaretToEnd(); }

void ShowData(TDisplay& display, const uint8_t* bytes, uint32_t count, bool hex, bool sent,
              const QString& stamp)
{
    MoveCaretToEnd(display);
    const QColor& plain = sent ? DisplayColour::Sent : DisplayColour::Received;
    const QColor& escape = sent ? DisplayColour::SentEscape : DisplayColour::ReceivedEscape;
    if (Options.NewLine && (sent || AwaitingResponse))
        display.Insert(kLineBreak, plain);
    if (!stamp.isEmpty())
        display.Insert(stamp, DisplayColour::Note);
    if (count == 0)
        return;
    if (hex) {
        static const char digits[] = "0123456789ABCDEF";
        QString text(static_cast<qsizetype>(count) * 3, Qt::Uninitialized);
        QChar* out = text.data();
        for (uint32_t i = 0; i < count; ++i) {
            *out++ = QLatin1Char(digits[bytes[i] >> 4]);
            *out++ = QLatin1Char(digits[bytes[i] & 0x0F]);
            *out++ = QLatin1Char(' ');
        }
        display.Insert(text, plain);
        return;
    }
    // Byte by byte in its colour; neighbours of one colour go in as one run, which shows the same.
    const auto& table = EscapeTable();
    QString run;
    bool runIsEscape = false;
    for (uint32_t i = 0; i < count; ++i) {
        const QString& s = table[bytes[i]];
        const bool isEscape = s.size() > 1;
        if (isEscape != runIsEscape && !run.isEmpty()) {
            display.Insert(run, runIsEscape ? escape : plain);
            run.clear();
        }
        runIsEscape = isEscape;
        run += s;
    }
    if (!run.isEmpty())
        display.Insert(run, runIsEscape ? escape : plain);
}

}  // namespace tavrel
