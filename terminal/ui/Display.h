#pragma once
// The terminal's display: sent and received runs in colour, hexadecimal or ASCII with escapes.
//
// TDisplay is the display widget (RichEdit_Show). Text is appended at its end only; what the
// renderer appends is gathered and written into the document a few milliseconds later in one edit,
// so a fast device costs one layout per batch instead of one per byte. Long lines are stored as
// rows of the display's width (a wrapped row continues on the next block without a line break):
// Qt lays out a whole paragraph on every change, and a device that streams without line breaks
// would otherwise make every append cost the whole line. Text() and Runs() give the logical
// content, rows joined and line breaks as CR LF, which is what copying and saving must use.
#include "TermShared.h"

#include <QColor>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <vector>

class QMimeData;
class QResizeEvent;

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

// The display widget (RichEdit_Show): coloured runs appended in batches, rows wrapped at its width.
class TDisplay : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TDisplay(QWidget* parent = nullptr);

    // Caret after the last character, nothing selected (pending text included).
    void MoveCaretToEnd();
    // Appends text at the end in the given colour; "\r\n" inside the text is a line break.
    void Insert(const QString& text, const QColor& colour);
    // Empties the display, text and colours.
    void Clear();
    // Writes the pending text into the document now (normally a timer does it).
    void Flush();

    // The logical content: wrapped rows joined, line breaks as "\r\n".
    QString Text();
    // The same as runs of one colour each; a line break is a run of its own.
    std::vector<DisplayRun> Runs();
    // Characters of the display font per row.
    int Columns() const { return columns_; }
    // Text not yet in the document, in characters.
    qsizetype PendingLength() const { return pendingLength_; }
    // Characters appended since the display was created or last cleared (a line break counts 2).
    qsizetype AppendedLength() const { return appendedLength_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    void Reflow();
    int ComputeColumns() const;
    int CellsOf(QChar c) const;

    std::vector<DisplayRun> pending_;
    qsizetype pendingLength_ = 0;
    qsizetype appendedLength_ = 0;
    QTimer flushTimer_;
    QTimer reflowTimer_;
    int columns_ = 80;
};

// Caret after the last character of the display, empty selection.
void MoveCaretToEnd(TDisplay& display);

// Appends count bytes: hexadecimal ("XX " per byte) or ASCII with escapes in their own colour; sent
// (green, escapes sky blue) or received (blue, escapes fuchsia). With Options.NewLine a sent run
// starts on a new line, a received one only while AwaitingResponse is true. A stamp (the time of
// day) goes in grey at the start of the run, after its line break.
void ShowData(TDisplay& display, const uint8_t* bytes, uint32_t count, bool hex, bool sent,
              const QString& stamp = QString());

}  // namespace tavrel
