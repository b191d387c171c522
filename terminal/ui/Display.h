#pragma once
// The terminal's display: sent and received runs in colour, hexadecimal or ASCII with escapes.
//
// TDisplay (RichEdit_Show) holds the newest part of the record as rows of the display's width, up
// to a limit of rows the user sets; the oldest rows go as new ones come, so a port left running for
// days costs the same memory as one running for a minute. Each row is its text and the colour runs
// in it; a row either ends a line or continues on the next one (a long line is cut at the width).
// Appending only touches the row store; the view is painted from it at most a few dozen times a
// second and only for the rows in sight, so a fast device costs little more than copying its text.
// Text() and Runs() give the logical content (rows of one line joined, line breaks as CR LF), which
// is what copying and saving use.
//
// The user edits the record as in a rich-text box: typing, Backspace and Delete, cutting and
// pasting plain text, Enter for a line break, the caret moved by keys and mouse. Typed text takes
// the colour at the caret. An edit cuts into rows again only the lines it touches. Whatever the
// caret does, data are appended at the end; a caret at the end stays there as they come.
#include "Settings.h"
#include "TermShared.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <QString>
#include <QTimer>
#include <QVarLengthArray>

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

class QMenu;

namespace tavrel {

// True from a frame shown as sent until received bytes have been shown; a received chunk starts a
// new line only while it is true (with NewLine on). The send and receive cycle sets and clears it.
extern bool AwaitingResponse;

namespace DisplayColour {
inline const QColor Sent{0, 128, 0};
inline const QColor SentEscape{166, 202, 240};
inline const QColor Received{0, 0, 255};
inline const QColor ReceivedEscape{255, 0, 255};
inline const QColor Note{128, 128, 128};
inline const QColor CheckFailed{255, 0, 0};
}  // namespace DisplayColour

inline const QString kLineBreak = QStringLiteral("\r\n");

struct DisplayRun {
    QString Text;  // a line break is the run "\r\n"
    QColor Colour;
};

// The display widget (RichEdit_Show): coloured runs appended at the end, rows wrapped at its width,
// at most LineLimit() rows kept, edited by the user at the caret.
class TDisplay : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kDefaultLineLimit = kDefaultDisplayLines;
    static constexpr int kMinLineLimit = 100;
    static constexpr int kMaxLineLimit = 1000000;

    explicit TDisplay(QWidget* parent = nullptr);

    // Caret after the last character, nothing selected; the view follows the end again.
    void MoveCaretToEnd();
    // Appends text at the end in the given colour; "\r\n" inside the text is a line break.
    void Insert(const QString& text, const QColor& colour);
    void Insert(QStringView text, const QColor& colour);
    // Empties the display, text and colours.
    void Clear();
    // Brings the scroll bar and the view up to date now (normally a timer does it).
    void Flush();

    // Rows kept; the oldest go beyond it. Clamped to kMinLineLimit..kMaxLineLimit.
    void SetLineLimit(int rows);
    int LineLimit() const { return lineLimit_; }
    // Rows held now, and rows dropped at the top since the display was created or cleared.
    qsizetype RowCount() const { return static_cast<qsizetype>(rows_.size()); }
    quint64 DroppedRows() const { return dropped_; }
    // Characters held now, and appended since the display was created or cleared (a break counts 2).
    qsizetype HeldLength() const { return heldLength_; }
    quint64 AppendedLength() const { return appendedLength_; }

    // The logical content: rows of one line joined, line breaks as "\r\n".
    QString Text() const;
    // The same as runs of one colour each; a line break is a run of its own.
    std::vector<DisplayRun> Runs() const;
    // Text of row i (0 is the oldest held) and whether it continues on the next row.
    QString RowText(qsizetype i) const;
    bool RowContinues(qsizetype i) const;
    // Character cells per row.
    int Columns() const { return columns_; }
    // True while the view shows the end and moves with it.
    bool FollowsEnd() const { return following_; }

    // Selection of the user: all, the selected text (rows of one line joined, lines ended by
    // "\n"), and copying it to the clipboard.
    void SelectAll();
    QString SelectedText() const;
    void Copy() const;

    // Editing at the caret, as the keys and the context menu do it. Typed or pasted text replaces
    // the selection in the colour at the caret; any line break in it ("\r\n", "\n", "\r") is one
    // line break, other control characters become blanks.
    void TypeText(const QString& text);
    void DeleteBackward();  // Backspace: the selection, else the character before the caret
    void DeleteForward();   // Delete: the selection, else the character after the caret
    void Cut();
    void Paste();
    // The caret: held row (0 is the oldest) and character in it.
    qsizetype CaretRow() const;
    int CaretColumn() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A colour run inside a row: from Start to the next span's start or the row's end.
    struct Span {
        QRgb Colour;
        quint16 Start;
    };
    struct Row {
        QString Text;
        QVarLengthArray<Span, 3> Spans;
        QRgb BreakColour = 0;    // colour of the line break in front of this row (not continued)
        quint16 Cells = 0;       // character cells used
        bool Continues = false;  // the line goes on in the next row
        bool Wide = false;       // holds a character other than ASCII
    };
    // A place in the text: absolute row number (dropped rows counted) and character in the row.
    struct Place {
        quint64 Row = 0;
        int Column = 0;
        bool operator<(const Place& o) const { return Row < o.Row || (Row == o.Row && Column < o.Column); }
        bool operator==(const Place& o) const = default;
    };

    // Row building, into the store or into the rows that replace an edited line.
    void AppendPiece(std::deque<Row>& rows, QStringView piece, QRgb colour) const;
    void NewRow(std::deque<Row>& rows, bool continued, QRgb colour) const;
    void DropOldRows();

    // Editing. Places are clamped to the rows held (a dropped row reads as the first place).
    Place EndPlace() const;
    Place Clamped(Place p) const;
    Place Caret() const;
    Place Anchor() const;
    bool HasSelection() const;
    Place PreviousPlace(Place p) const;
    Place NextPlace(Place p) const;
    QRgb ColourBefore(Place p) const;
    QRgb ColourAfter(Place p) const;
    // Puts the caret at p; extend keeps the anchor (a selection from it to p).
    void SetCaret(Place p, bool extend);
    // Replaces the text from..to by text (line breaks as "\r\n") in one colour, cutting into rows
    // again only the touched rows and the rest of their line; the caret goes after the new text.
    void Replace(Place from, Place to, QStringView text, QRgb colour);
    void DeleteSelection();
    // The selection, else the character after (forward) or before the caret.
    void DeleteCharacter(bool forward);
    qsizetype DistanceToEnd(Place p) const;
    Place PlaceBeforeEnd(qsizetype distance) const;
    void EnsureCaretVisible();
    QRect CaretRect() const;
    void RestartCaretBlink();
    bool MoveCaretByKey(QKeyEvent* event);

    void ScheduleView();
    void UpdateView();
    void SyncScrollBar();
    void Reflow();
    void UpdateMetrics();
    int ComputeColumns() const;
    int CellsOf(char16_t c) const;
    int RowsInSight() const;
    Place PlaceAt(const QPoint& point) const;
    int ColumnAtX(const Row& row, qreal x) const;
    qreal XOfColumn(const Row& row, int column) const;
    void OnScrolled(int value);
    void ExtendSelectionTo(const QPoint& point);
    void AppendLogical(std::vector<DisplayRun>& runs, qsizetype from, qsizetype to) const;

    std::deque<Row> rows_;
    quint64 dropped_ = 0;
    qsizetype heldLength_ = 0;
    quint64 appendedLength_ = 0;
    int lineLimit_ = kDefaultLineLimit;
    int columns_ = 80;
    qreal cellWidth_ = 8;
    int lineHeight_ = 16;
    int ascent_ = 12;
    mutable QHash<char16_t, quint8> cellCache_;
    QRawFont rawFont_;
    std::array<quint32, 128> asciiGlyphs_{};
    QList<quint32> glyphs_;     // reused by every paint
    QList<QPointF> positions_;
    bool following_ = true;
    bool settingScroll_ = false;
    quint64 topRow_ = 0;  // absolute row at the top of the view while not following
    int top_ = 0;         // held row at the top of the view
    // The caret (cursor_) and the other end of the selection (anchor_). While caretAtEnd_ both sit
    // at the end, wherever appending moves it.
    Place anchor_, cursor_;
    bool caretAtEnd_ = true;
    bool selecting_ = false;
    qreal preferredX_ = -1;  // x kept by Up and Down across shorter rows
    bool caretShown_ = true;
    QTimer caretTimer_;
    QTimer viewTimer_;
    QTimer barTimer_;
    QElapsedTimer barClock_;
    QTimer reflowTimer_;
    QMenu* contextMenu_ = nullptr;
};

// Caret after the last character of the display: the view follows the end again.
void MoveCaretToEnd(TDisplay& display);

// Appends count bytes: hexadecimal ("XX " per byte) or ASCII with escapes in their own colour; sent
// (green, escapes sky blue) or received (blue, escapes fuchsia). With Options.NewLine a sent run
// starts on a new line, a received one only while AwaitingResponse is true. A stamp (the time of
// day) goes in grey at the start of the run, after its line break.
void ShowData(TDisplay& display, const uint8_t* bytes, uint32_t count, bool hex, bool sent,
              const QString& stamp = QString());

}  // namespace tavrel
