#pragma once
// The file-open dialog of the saved frames' import behind a seam: the program shows a real dialog,
// tests answer with a file name or a cancel.
#include "SaveDialog.h"

namespace tavrel {

// Asks which existing file to open. Returns its path, or an empty text when the user cancelled.
// The setup's DefaultSuffix and InitialName are not used.
QString RunOpenDialog(QWidget* parent, const SaveDialogSetup& setup);

// Tests: a function that answers instead of the dialog. An empty one restores the dialog.
void SetOpenDialogRunner(SaveDialogRunner runner);

}  // namespace tavrel
