#include "HexView.h"

#include <QFile>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace {

const QColor kBackground(0xD3, 0xD3, 0xD3);     // light grey
const QColor kCaretText(Qt::white);
const QColor kCaretBack(0x80, 0x00, 0x00);      // maroon
const QColor kCaretFrame(0x00, 0x00, 0x80);     // navy
const QColor kOffsetText(Qt::black);
const QColor kOddColumn(0x00, 0x00, 0xFF);      // blue
const QColor kEvenColumn(0x00, 0x00, 0x80);     // navy
const QColor kSelectionBack(0xA6, 0xCA, 0xF0);
const QColor kSelectionText(0x00, 0x00, 0x80);

char AsciiOf(uint8_t b) { return (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.'; }

}  // namespace

THexView::THexView(QWidget* parent) : QAbstractScrollArea(parent)
{
    QFont font(QStringLiteral("Courier"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(16);
    setFont(font);
    QPalette pal = viewport()->palette();
    pal.setColor(QPalette::Base, kBackground);
    pal.setColor(QPalette::Window, kBackground);
    viewport()->setPalette(pal);
    viewport()->setAutoFillBackground(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Relayout();
}

int THexView::LineHeight() const { return std::max(1, QFontMetrics(font()).height()); }
int THexView::CharWidth() const { return std::max(1, QFontMetrics(font()).horizontalAdvance(QLatin1Char('0'))); }

int THexView::OffsetDigits() const
{
    int digits = 4;
    qint64 last = data_.isEmpty() ? 0 : data_.size() - 1;
    while ((last >> (4 * digits)) != 0) ++digits;
    return digits;
}

qint64 THexView::FirstVisibleLine() const { return verticalScrollBar()->value(); }

int THexView::VisibleLineCount() const { return std::max(1, viewport()->height() / LineHeight()); }

void THexView::Relayout()
{
    const qint64 lines = LineCount();
    const int page = VisibleLineCount();
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setRange(0, static_cast<int>(std::max<qint64>(0, lines - page)));
    const int width = (OffsetDigits() + 2 + 5 * (kBytesPerLine / kBytesPerColumn) + 1 + kBytesPerLine) * CharWidth();
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
    viewport()->update();
}

void THexView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    Relayout();
    // A view filled while hidden learns its height only now; keep the caret in sight.
    EnsureVisible(caret_);
}

void THexView::Clear()
{
    data_.clear();
    caret_ = 0;
    selFirst_ = selLast_ = -1;
    Relayout();
}

void THexView::AppendBuffer(const uint8_t* bytes, qint64 count)
{
    if (count <= 0) return;
    const qint64 first = data_.size();
    data_.append(reinterpret_cast<const char*>(bytes), count);
    selFirst_ = first;
    selLast_ = data_.size() - 1;
    caret_ = selLast_;
    Relayout();
}

void THexView::SetCaret(qint64 position)
{
    caret_ = std::clamp<qint64>(position, 0, std::max<qint64>(0, data_.size() - 1));
    selFirst_ = selLast_ = -1;
    EnsureVisible(caret_);
    viewport()->update();
}

void THexView::SelectTo(qint64 position)
{
    if (data_.isEmpty()) return;
    const qint64 to = std::clamp<qint64>(position, 0, data_.size() - 1);
    selFirst_ = std::min(caret_, to);
    selLast_ = std::max(caret_, to);
    caret_ = to;
    EnsureVisible(caret_);
    viewport()->update();
}

bool THexView::LoadFromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return false;
    data_ = std::move(bytes);
    caret_ = 0;
    selFirst_ = selLast_ = -1;
    Relayout();
    verticalScrollBar()->setValue(0);
    return true;
}

void THexView::EnsureVisible(qint64 position)
{
    const qint64 line = position / kBytesPerLine;
    const int first = verticalScrollBar()->value();
    const int page = VisibleLineCount();
    if (line < first) verticalScrollBar()->setValue(static_cast<int>(line));
    else if (line >= first + page) verticalScrollBar()->setValue(static_cast<int>(line - page + 1));
}

QString THexView::LineText(qint64 line) const
{
    const qint64 start = line * kBytesPerLine;
    QString text = QStringLiteral("%1:").arg(start, OffsetDigits(), 16, QLatin1Char('0')).toUpper();
    QString ascii;
    for (int i = 0; i < kBytesPerLine; ++i) {
        if (i % kBytesPerColumn == 0) text += QLatin1Char(' ');
        const qint64 at = start + i;
        if (at < data_.size()) {
            const auto b = static_cast<uint8_t>(data_[at]);
            text += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
            ascii += QLatin1Char(AsciiOf(b));
        } else {
            text += QStringLiteral("  ");
        }
    }
    return text + QStringLiteral("  ") + ascii;
}

void THexView::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    p.setFont(font());
    const QFontMetrics fm(font());
    const int lh = LineHeight();
    const int cw = CharWidth();
    const int x0 = 2 - horizontalScrollBar()->value();
    const qint64 first = FirstVisibleLine();
    const qint64 last = std::min<qint64>(LineCount(), first + viewport()->height() / lh + 1);
    const int digits = OffsetDigits();
    const int dataX = x0 + (digits + 1) * cw;
    const int asciiX = dataX + (5 * (kBytesPerLine / kBytesPerColumn) + 2) * cw;
    int painted = 0;
    for (qint64 line = first; line < last; ++line, ++painted) {
        const int y = static_cast<int>(line - first) * lh;
        const int base = y + fm.ascent();
        const qint64 start = line * kBytesPerLine;
        p.setPen(kOffsetText);
        p.drawText(x0, base, QStringLiteral("%1:").arg(start, digits, 16, QLatin1Char('0')).toUpper());
        for (int i = 0; i < kBytesPerLine && start + i < data_.size(); ++i) {
            const qint64 at = start + i;
            const auto b = static_cast<uint8_t>(data_[at]);
            const int column = i / kBytesPerColumn;
            const int x = dataX + (column * 5 + 1 + (i % kBytesPerColumn) * 2) * cw;
            const int ax = asciiX + i * cw;
            const QString hex = QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
            const QString chr(QLatin1Char(AsciiOf(b)));
            QColor text = (column % 2) ? kOddColumn : kEvenColumn;
            if (at == caret_) {
                p.fillRect(x, y, 2 * cw, lh, kCaretBack);
                p.fillRect(ax, y, cw, lh, kCaretBack);
                p.setPen(kCaretFrame);
                p.drawRect(x, y, 2 * cw - 1, lh - 1);
                text = kCaretText;
            } else if (selFirst_ >= 0 && at >= selFirst_ && at <= selLast_) {
                p.fillRect(x, y, 2 * cw, lh, kSelectionBack);
                p.fillRect(ax, y, cw, lh, kSelectionBack);
                text = kSelectionText;
            }
            p.setPen(text);
            p.drawText(x, base, hex);
            p.drawText(ax, base, chr);
        }
    }
    lastPainted_ = painted;
}
