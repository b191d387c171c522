#pragma once
// One-line boxes that stay one line: a carriage return or line feed typed, pasted, dropped or set
// into the box is dropped on the way in, so it can never reach a frame, the settings or an export.
class QLineEdit;

namespace tavrel {

void KeepSingleLine(QLineEdit* edit);

}  // namespace tavrel
