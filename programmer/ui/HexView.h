#pragma once
// THexView: the hex view of the programmer's write and read buffers. 8 bytes a line in columns of
// 2 bytes, a hexadecimal offset from 0 followed by ':', and an ASCII column. It only displays; the
// program fills it, places the caret and selects. Only the visible lines are painted, so a buffer
// of any size shows at once.
#include <QAbstractScrollArea>
#include <QByteArray>
#include <QColor>

// The hex view of a byte buffer (the write and read views): offset, hex and character columns.
class THexView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kBytesPerLine = 8;
    static constexpr int kBytesPerColumn = 2;

    explicit THexView(QWidget* parent = nullptr);

    qint64 DataSize() const { return data_.size(); }
    const QByteArray& Data() const { return data_; }

    // Selects everything and deletes it.
    void Clear();
    // Appends a run at the end; the appended bytes are left selected.
    void AppendBuffer(const uint8_t* bytes, qint64 count);
    // Places the caret on a byte (clamped to the data) and drops the selection.
    void SetCaret(qint64 position);
    // Selects from the caret up to position.
    void SelectTo(qint64 position);
    // Shows the bytes of a file; false when it cannot be read (the view is then unchanged).
    bool LoadFromFile(const QString& path);

    qint64 Caret() const { return caret_; }
    // The selected range, first <= last; both -1 without a selection.
    qint64 SelStart() const { return selFirst_; }
    qint64 SelEnd() const { return selLast_; }

    // The text of one line as it is painted, e.g. "0000: 0102 0304 0506 0708  ........".
    QString LineText(qint64 line) const;
    qint64 LineCount() const { return (data_.size() + kBytesPerLine - 1) / kBytesPerLine; }
    qint64 FirstVisibleLine() const;
    int VisibleLineCount() const;
    // Lines painted by the last paint (for the proof that only what shows is drawn).
    int LastPaintedLines() const { return lastPainted_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Relayout();
    void EnsureVisible(qint64 position);
    int OffsetDigits() const;
    int LineHeight() const;
    int CharWidth() const;

    QByteArray data_;
    qint64 caret_ = 0;
    qint64 selFirst_ = -1;
    qint64 selLast_ = -1;
    int lastPainted_ = 0;
};
