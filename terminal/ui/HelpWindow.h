#pragma once
// The help window: what the terminal does and how to use it (Chinese only).
#include <QDialog>

class QPlainTextEdit;

namespace tavrel {

// The help window.
class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* owner = nullptr);
    QPlainTextEdit* Memo1;
};

// The help text as the window shows it.
QString HelpText();

}  // namespace tavrel
