#include "SingleLine.h"

#include "Settings.h"

#include <QLineEdit>
#include <QValidator>

namespace tavrel {

namespace {

// The box runs every change through its validator, which may rewrite the text: paste, drop,
// typing and setText alike.
class TSingleLineValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override
    {
        if (input.contains(QLatin1Char('\r')) || input.contains(QLatin1Char('\n'))) {
            pos -= static_cast<int>(input.left(pos).count(QLatin1Char('\r')) + input.left(pos).count(QLatin1Char('\n')));
            input = WithoutLineBreaks(input);
        }
        return Acceptable;
    }
};

}  // namespace

void KeepSingleLine(QLineEdit* edit)
{
    edit->setValidator(new TSingleLineValidator(edit));
}

}  // namespace tavrel
