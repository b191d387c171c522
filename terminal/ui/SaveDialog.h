#pragma once
// The main window's two file-save dialogs (settings as a registry file, the record as RTF) and its
// folder dialog (where capture files go) behind seams: the program shows a real dialog, tests answer
// with a name or a cancel, never a modal box.
#include <QString>

#include <functional>

class QWidget;

namespace tavrel {

struct SaveDialogSetup {
    QString Title;          // English in both languages
    QString Filter;         // "Registry File (*.reg)"
    QString DefaultSuffix;  // added when the name has none
    QString InitialName;    // file name offered first
};

// Asks where to save, confirming before an existing file is replaced and accepting only an existing
// folder. Returns the chosen path, or an empty text when the user cancelled.
QString RunSaveDialog(QWidget* parent, const SaveDialogSetup& setup);

// Tests: a function that answers instead of the dialog. An empty one restores the dialog.
using SaveDialogRunner = std::function<QString(QWidget* parent, const SaveDialogSetup& setup)>;
void SetSaveDialogRunner(SaveDialogRunner runner);

// Asks for an existing folder, starting at `start`. Returns it, or an empty text when cancelled.
QString RunFolderDialog(QWidget* parent, const QString& title, const QString& start);

// Tests: answers instead of the folder dialog. An empty one restores the dialog.
using FolderDialogRunner = std::function<QString(QWidget* parent, const QString& start)>;
void SetFolderDialogRunner(FolderDialogRunner runner);

}  // namespace tavrel
