#include "Display.h"

#include "Codec.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>

namespace tavrel {

bool AwaitingResponse = false;

namespace {

// The view is brought up to date this long after the first change: a streaming device is painted
// some twenty times a second, however many chunks arrive.
constexpr int kViewDelayMs = 40;
// While the view follows a stream the scroll bar is moved this often (a repaint of its own); the
// user's first touch brings it up to date.
constexpr int kScrollBarDelayMs = 250;
// Rows are cut again this long after the last resize.
constexpr int kReflowDelayMs = 150;
// Blank border around the text, in pixels.
constexpr int kMargin = 4;
// A row is never cut wider than this, whatever the screen (span starts are 16-bit).
constexpr int kMaxColumns = 4096;

bool IsBreak(const DisplayRun& run) { return run.Text == kLineBreak; }

}  // namespace

TDisplay::TDisplay(QWidget* parent) : QAbstractScrollArea(parent)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    rows_.emplace_back();
    viewTimer_.setSingleShot(true);
    viewTimer_.setInterval(kViewDelayMs);
    connect(&viewTimer_, &QTimer::timeout, this, &TDisplay::UpdateView);
    reflowTimer_.setSingleShot(true);
    reflowTimer_.setInterval(kReflowDelayMs);
    connect(&reflowTimer_, &QTimer::timeout, this, &TDisplay::Reflow);
    barTimer_.setSingleShot(true);
    barTimer_.setInterval(kScrollBarDelayMs);
    connect(&barTimer_, &QTimer::timeout, this, &TDisplay::SyncScrollBar);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TDisplay::OnScrolled);
    verticalScrollBar()->installEventFilter(this);
    UpdateMetrics();
    columns_ = ComputeColumns();
}

// ---------------------------------------------------------------------------------------------
// The row store

void TDisplay::MoveCaretToEnd()
{
    if (following_)
        return;
    following_ = true;
    ScheduleView();
}

void TDisplay::Insert(const QString& text, const QColor& colour) { Insert(QStringView(text), colour); }

void TDisplay::Insert(QStringView text, const QColor& colour)
{
    const QRgb rgb = colour.rgba();
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf(kLineBreak, from);
        const qsizetype end = at < 0 ? text.size() : at;
        if (end > from)
            AppendPiece(text.mid(from, end - from), rgb);
        if (at < 0)
            break;
        NewRow(false, rgb);
        heldLength_ += kLineBreak.size();
        appendedLength_ += kLineBreak.size();
        from = at + kLineBreak.size();
    }
    DropOldRows();
    ScheduleView();
}

void TDisplay::AppendPiece(QStringView piece, QRgb colour)
{
    Row* row = &rows_.back();
    const qsizetype n = piece.size();
    qsizetype i = 0;
    while (i < n) {
        if (row->Cells >= columns_) {
            NewRow(true, colour);
            row = &rows_.back();
        }
        // As many characters as the row has cells left for; a wide one never hangs over the edge.
        int used = row->Cells;
        bool wide = false;
        qsizetype j = i;
        while (j < n && used < columns_) {
            const char16_t c = piece[j].unicode();
            if (c < 0x80) {
                ++used;
                ++j;
                continue;
            }
            const bool pair = QChar::isHighSurrogate(c) && j + 1 < n && piece[j + 1].isLowSurrogate();
            const int w = pair ? 2 : CellsOf(c);
            if (used + w > columns_ && used > 0)
                break;
            used += w;
            j += pair ? 2 : 1;
            wide = true;
        }
        if (j == i) {  // the row is full
            NewRow(true, colour);
            row = &rows_.back();
            continue;
        }
        if (row->Spans.isEmpty() || row->Spans.back().Colour != colour)
            row->Spans.append({colour, static_cast<quint16>(row->Text.size())});
        row->Text.append(piece.mid(i, j - i));
        row->Cells = static_cast<quint16>(used);
        row->Wide = row->Wide || wide;
        heldLength_ += j - i;
        appendedLength_ += static_cast<quint64>(j - i);
        i = j;
    }
}

void TDisplay::NewRow(bool continued, QRgb colour)
{
    Row& last = rows_.back();
    last.Continues = continued;
    if (last.Text.capacity() - last.Text.size() > 8)
        last.Text.squeeze();
    Row next;
    next.BreakColour = continued ? 0 : colour;
    next.Text.reserve(columns_);
    rows_.push_back(std::move(next));
}

void TDisplay::DropOldRows()
{
    while (rows_.size() > static_cast<size_t>(lineLimit_)) {
        const Row& first = rows_.front();
        heldLength_ -= first.Text.size() + (first.Continues ? 0 : kLineBreak.size());
        rows_.pop_front();
        ++dropped_;
    }
}

void TDisplay::Clear()
{
    rows_.clear();
    rows_.emplace_back();
    dropped_ = 0;
    heldLength_ = 0;
    appendedLength_ = 0;
    hasSelection_ = false;
    selecting_ = false;
    following_ = true;
    topRow_ = 0;
    UpdateView();
}

void TDisplay::Flush()
{
    UpdateView();
    SyncScrollBar();
}

void TDisplay::SetLineLimit(int rows)
{
    lineLimit_ = std::clamp(rows, kMinLineLimit, kMaxLineLimit);
    DropOldRows();
    ScheduleView();
}

QString TDisplay::Text() const
{
    QString out;
    out.reserve(heldLength_);
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (i > 0 && !rows_[i - 1].Continues)
            out += kLineBreak;
        out += rows_[i].Text;
    }
    return out;
}

void TDisplay::AppendLogical(std::vector<DisplayRun>& runs, qsizetype from, qsizetype to) const
{
    QRgb last = 0;
    bool lastIsText = false;
    if (!runs.empty() && !IsBreak(runs.back())) {
        last = runs.back().Colour.rgba();
        lastIsText = true;
    }
    for (qsizetype i = from; i < to; ++i) {
        const Row& row = rows_[static_cast<size_t>(i)];
        if (i > 0 && !rows_[static_cast<size_t>(i - 1)].Continues) {
            runs.push_back({kLineBreak, QColor::fromRgba(row.BreakColour)});
            lastIsText = false;
        }
        for (qsizetype k = 0; k < row.Spans.size(); ++k) {
            const qsizetype start = row.Spans[k].Start;
            const qsizetype end = k + 1 < row.Spans.size() ? row.Spans[k + 1].Start : row.Text.size();
            if (end <= start)
                continue;
            const QStringView piece = QStringView(row.Text).mid(start, end - start);
            const QRgb colour = row.Spans[k].Colour;
            if (lastIsText && last == colour) {
                runs.back().Text += piece;
            } else {
                runs.push_back({piece.toString(), QColor::fromRgba(colour)});
                last = colour;
                lastIsText = true;
            }
        }
    }
}

std::vector<DisplayRun> TDisplay::Runs() const
{
    std::vector<DisplayRun> runs;
    AppendLogical(runs, 0, RowCount());
    return runs;
}

QString TDisplay::RowText(qsizetype i) const { return rows_.at(static_cast<size_t>(i)).Text; }

bool TDisplay::RowContinues(qsizetype i) const { return rows_.at(static_cast<size_t>(i)).Continues; }

// ---------------------------------------------------------------------------------------------
// Geometry

int TDisplay::CellsOf(char16_t c) const
{
    if (c < 0x80)
        return 1;
    auto it = cellCache_.constFind(c);
    if (it != cellCache_.constEnd())
        return *it;
    const QFontMetricsF fm(font());
    const int cells =
        std::clamp(static_cast<int>(std::lround(fm.horizontalAdvance(QChar(c)) / cellWidth_)), 1, 2);
    cellCache_.insert(c, static_cast<quint8>(cells));
    return cells;
}

void TDisplay::UpdateMetrics()
{
    const QFontMetricsF fm(font());
    cellWidth_ = std::max<qreal>(1.0, fm.horizontalAdvance(QLatin1Char('0')));
    lineHeight_ = std::max(1, static_cast<int>(std::ceil(fm.lineSpacing())));
    ascent_ = static_cast<int>(std::ceil(fm.ascent()));
    cellCache_.clear();
    // The glyph of each printable ASCII character, looked up once: rows of ASCII are drawn glyph by
    // glyph at their cell, without laying out text again for every paint.
    rawFont_ = QRawFont::fromFont(font());
    asciiGlyphs_.fill(0);
    if (rawFont_.isValid()) {
        for (char16_t c = 0x20; c < 0x7F; ++c) {
            const QList<quint32> glyph = rawFont_.glyphIndexesForString(QString(QChar(c)));
            asciiGlyphs_[c] = glyph.isEmpty() ? 0 : glyph.front();
        }
    }
}

int TDisplay::ComputeColumns() const
{
    const qreal room = viewport()->width() - 2 * kMargin;
    return std::clamp(static_cast<int>(std::floor(room / cellWidth_)), 16, kMaxColumns);
}

int TDisplay::RowsInSight() const { return std::max(1, (viewport()->height() - kMargin) / lineHeight_); }

qreal TDisplay::XOfColumn(const Row& row, int column) const
{
    if (!row.Wide)
        return kMargin + column * cellWidth_;
    int cells = 0;
    for (int i = 0; i < column && i < row.Text.size(); ++i) {
        const char16_t c = row.Text[i].unicode();
        if (QChar::isLowSurrogate(c))
            continue;
        cells += QChar::isHighSurrogate(c) ? 2 : CellsOf(c);
    }
    return kMargin + cells * cellWidth_;
}

int TDisplay::ColumnAtX(const Row& row, qreal x) const
{
    const qreal cell = (x - kMargin) / cellWidth_;
    const int size = static_cast<int>(row.Text.size());
    if (!row.Wide)
        return std::clamp(static_cast<int>(std::lround(cell)), 0, size);
    qreal at = 0;
    for (int i = 0; i < size; ++i) {
        const char16_t c = row.Text[i].unicode();
        if (QChar::isLowSurrogate(c))
            continue;
        const int w = QChar::isHighSurrogate(c) ? 2 : CellsOf(c);
        if (cell < at + w / 2.0)
            return i;
        at += w;
    }
    return size;
}

// ---------------------------------------------------------------------------------------------
// The view

void TDisplay::ScheduleView()
{
    if (!viewTimer_.isActive())
        viewTimer_.start();
}

void TDisplay::UpdateView()
{
    viewTimer_.stop();
    const int total = static_cast<int>(rows_.size());
    const int last = std::max(0, total - RowsInSight());
    if (following_) {
        top_ = last;
    } else {
        // Rows dropped above the view move it up; it stays on the same text while it can.
        if (topRow_ < dropped_)
            topRow_ = dropped_;
        top_ = static_cast<int>(std::min<quint64>(topRow_ - dropped_, static_cast<quint64>(last)));
    }
    viewport()->update();
    if (!following_ || !barClock_.isValid() || barClock_.elapsed() >= kScrollBarDelayMs)
        SyncScrollBar();
    else if (!barTimer_.isActive())
        barTimer_.start();
}

void TDisplay::SyncScrollBar()
{
    barTimer_.stop();
    barClock_.start();
    settingScroll_ = true;
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, std::max(0, static_cast<int>(rows_.size()) - RowsInSight()));
    bar->setPageStep(RowsInSight());
    bar->setSingleStep(1);
    bar->setValue(top_);
    settingScroll_ = false;
}

void TDisplay::OnScrolled(int value)
{
    if (settingScroll_)
        return;
    following_ = value >= verticalScrollBar()->maximum();
    top_ = value;
    topRow_ = dropped_ + static_cast<quint64>(value);
    viewport()->update();
}

bool TDisplay::eventFilter(QObject* watched, QEvent* event)
{
    // The user takes the scroll bar: it must show where the view is now, not a moment ago.
    if (watched == verticalScrollBar() && event->type() == QEvent::MouseButtonPress && barTimer_.isActive())
        SyncScrollBar();
    return QAbstractScrollArea::eventFilter(watched, event);
}

void TDisplay::wheelEvent(QWheelEvent* event)
{
    if (barTimer_.isActive())
        SyncScrollBar();
    QAbstractScrollArea::wheelEvent(event);
}

void TDisplay::Reflow()
{
    const int columns = ComputeColumns();
    if (columns == columns_)
        return;
    const double position =
        rows_.size() > 1 ? double(topRow_ - std::min(topRow_, dropped_)) / double(rows_.size()) : 0.0;
    const std::vector<DisplayRun> runs = Runs();
    const quint64 appended = appendedLength_;
    rows_.clear();
    rows_.emplace_back();
    heldLength_ = 0;
    columns_ = columns;
    for (const DisplayRun& run : runs) {
        if (IsBreak(run)) {
            NewRow(false, run.Colour.rgba());
            heldLength_ += kLineBreak.size();
        } else {
            AppendPiece(run.Text, run.Colour.rgba());
        }
    }
    appendedLength_ = appended;
    DropOldRows();
    // Places in the old rows mean nothing in the new ones.
    hasSelection_ = false;
    selecting_ = false;
    topRow_ = dropped_ + static_cast<quint64>(position * double(rows_.size()));
    UpdateView();
}

void TDisplay::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (ComputeColumns() != columns_) {
        if (heldLength_ == 0)
            columns_ = ComputeColumns();  // nothing to cut again
        else
            reflowTimer_.start();
    }
    UpdateView();
}

void TDisplay::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    UpdateView();
}

void TDisplay::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        UpdateMetrics();
        if (heldLength_ == 0)
            columns_ = ComputeColumns();
        else
            reflowTimer_.start();
        UpdateView();
    }
}

void TDisplay::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    p.setFont(font());
    const int first = top_;
    const int count = RowsInSight() + 1;
    Place from = std::min(anchor_, cursor_);
    Place to = std::max(anchor_, cursor_);
    const bool selection = hasSelection_ && !(from == to);
    const QColor highlight = palette().color(QPalette::Highlight);
    const QColor highlightText = palette().color(QPalette::HighlightedText);
    for (int k = 0; k < count; ++k) {
        const size_t index = static_cast<size_t>(first + k);
        if (index >= rows_.size())
            break;
        const Row& row = rows_[index];
        const int y = kMargin + k * lineHeight_;
        const int baseline = y + ascent_;
        const quint64 absolute = dropped_ + index;
        int selStart = 0, selEnd = 0;
        if (selection && absolute >= from.Row && absolute <= to.Row) {
            selStart = absolute == from.Row ? from.Column : 0;
            selEnd = absolute == to.Row ? to.Column : static_cast<int>(row.Text.size());
            const qreal x0 = XOfColumn(row, selStart);
            qreal x1 = XOfColumn(row, selEnd);
            if (absolute != to.Row && !row.Continues)
                x1 += cellWidth_;  // the line break is selected too
            p.fillRect(QRectF(x0, y, x1 - x0, lineHeight_), highlight);
        }
        for (qsizetype s = 0; s < row.Spans.size(); ++s) {
            const int start = row.Spans[s].Start;
            const int end = s + 1 < row.Spans.size() ? row.Spans[s + 1].Start : static_cast<int>(row.Text.size());
            // At most three pieces: before, inside and after the selection.
            const int cuts[4] = {start, std::clamp(selStart, start, end), std::clamp(selEnd, start, end), end};
            for (int c = 0; c < 3; ++c) {
                if (cuts[c + 1] <= cuts[c])
                    continue;
                p.setPen(c == 1 ? highlightText : QColor::fromRgba(row.Spans[s].Colour));
                if (row.Wide || !rawFont_.isValid()) {
                    // The row's own characters, not a copy.
                    p.drawText(QPointF(XOfColumn(row, cuts[c]), baseline),
                               QString::fromRawData(row.Text.constData() + cuts[c], cuts[c + 1] - cuts[c]));
                    continue;
                }
                const int n = cuts[c + 1] - cuts[c];
                glyphs_.resize(n);
                positions_.resize(n);
                for (int i = 0; i < n; ++i) {
                    const int column = cuts[c] + i;
                    glyphs_[i] = asciiGlyphs_[row.Text[column].unicode() & 0x7F];
                    positions_[i] = QPointF(kMargin + column * cellWidth_, baseline);
                }
                QGlyphRun run;
                run.setRawFont(rawFont_);
                run.setGlyphIndexes(glyphs_);
                run.setPositions(positions_);
                p.drawGlyphRun(QPointF(0, 0), run);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Selection, copying, keys

TDisplay::Place TDisplay::PlaceAt(const QPoint& point) const
{
    const int offset = point.y() < kMargin ? -1 : (point.y() - kMargin) / lineHeight_;
    const qsizetype index = std::clamp<qsizetype>(top_ + offset, 0, RowCount() - 1);
    const Row& row = rows_[static_cast<size_t>(index)];
    return {dropped_ + static_cast<quint64>(index), ColumnAtX(row, point.x())};
}

void TDisplay::SelectAll()
{
    anchor_ = {dropped_, 0};
    cursor_ = {dropped_ + rows_.size() - 1, static_cast<int>(rows_.back().Text.size())};
    hasSelection_ = true;
    viewport()->update();
}

QString TDisplay::SelectedText() const
{
    if (!hasSelection_)
        return QString();
    Place from = std::min(anchor_, cursor_);
    const Place to = std::max(anchor_, cursor_);
    if (to.Row < dropped_)
        return QString();
    if (from.Row < dropped_)
        from = {dropped_, 0};
    QString out;
    for (quint64 r = from.Row; r <= to.Row && r - dropped_ < rows_.size(); ++r) {
        const Row& row = rows_[static_cast<size_t>(r - dropped_)];
        const int start = r == from.Row ? from.Column : 0;
        const int end = r == to.Row ? to.Column : static_cast<int>(row.Text.size());
        if (end > start)
            out += QStringView(row.Text).mid(start, end - start);
        if (r != to.Row && !row.Continues)
            out += QLatin1Char('\n');
    }
    return out;
}

void TDisplay::Copy() const
{
    const QString text = SelectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void TDisplay::ExtendSelectionTo(const QPoint& point)
{
    // Dragging past the top or bottom edge scrolls the view along.
    if (barTimer_.isActive())
        SyncScrollBar();
    QScrollBar* bar = verticalScrollBar();
    if (point.y() < 0)
        bar->setValue(bar->value() - 1);
    else if (point.y() > viewport()->height())
        bar->setValue(bar->value() + 1);
    cursor_ = PlaceAt(point);
    viewport()->update();
}

void TDisplay::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const Place at = PlaceAt(event->position().toPoint());
    if (!(event->modifiers() & Qt::ShiftModifier) || !hasSelection_)
        anchor_ = at;
    cursor_ = at;
    hasSelection_ = true;
    selecting_ = true;
    viewport()->update();
}

void TDisplay::mouseMoveEvent(QMouseEvent* event)
{
    if (selecting_ && (event->buttons() & Qt::LeftButton))
        ExtendSelectionTo(event->position().toPoint());
}

void TDisplay::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The word under the pointer: everything between two blanks of its row.
    const Place at = PlaceAt(event->position().toPoint());
    const QString& text = rows_[static_cast<size_t>(at.Row - dropped_)].Text;
    int start = std::min(at.Column, static_cast<int>(text.size()));
    int end = start;
    while (start > 0 && !text[start - 1].isSpace())
        --start;
    while (end < text.size() && !text[end].isSpace())
        ++end;
    anchor_ = {at.Row, start};
    cursor_ = {at.Row, end};
    hasSelection_ = true;
    selecting_ = false;
    viewport()->update();
}

void TDisplay::keyPressEvent(QKeyEvent* event)
{
    if (barTimer_.isActive())
        SyncScrollBar();
    if (event == QKeySequence::Copy) {
        Copy();
    } else if (event == QKeySequence::SelectAll) {
        SelectAll();
    } else if (event == QKeySequence::MoveToEndOfDocument || event->key() == Qt::Key_End) {
        following_ = true;
        UpdateView();
    } else if (event == QKeySequence::MoveToStartOfDocument || event->key() == Qt::Key_Home) {
        verticalScrollBar()->setValue(0);
    } else {
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void TDisplay::contextMenuEvent(QContextMenuEvent* event)
{
    if (!contextMenu_)
        contextMenu_ = new QMenu(this);
    contextMenu_->clear();
    QAction* copy = contextMenu_->addAction(Lang("复制", "Copy"), this, &TDisplay::Copy);
    copy->setEnabled(!SelectedText().isEmpty());
    contextMenu_->addAction(Lang("全选", "Select All"), this, &TDisplay::SelectAll);
    contextMenu_->popup(event->globalPos());
}

// ---------------------------------------------------------------------------------------------
// Rendering

void MoveCaretToEnd(TDisplay& display) { display.MoveCaretToEnd(); }

void ShowData(TDisplay& display, const uint8_t* bytes, uint32_t count, bool hex, bool sent,
              const QString& stamp)
{
    // Appended at the end; a view the user has scrolled back stays where it is.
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
    // The runs are gathered in one buffer that keeps its room from call to call.
    const auto& table = EscapeTexts();
    static QString run;
    run.resize(0);
    bool runIsEscape = false;
    for (uint32_t i = 0; i < count; ++i) {
        const QByteArray& s = table[bytes[i]];
        const bool isEscape = s.size() > 1;
        if (isEscape != runIsEscape && !run.isEmpty()) {
            display.Insert(QStringView(run), runIsEscape ? escape : plain);
            run.resize(0);
        }
        runIsEscape = isEscape;
        run += QLatin1StringView(s);
    }
    if (!run.isEmpty())
        display.Insert(QStringView(run), runIsEscape ? escape : plain);
}

}  // namespace tavrel
