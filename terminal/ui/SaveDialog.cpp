#include "SaveDialog.h"

#include <QFileDialog>

namespace tavrel {

namespace {
SaveDialogRunner g_runner;
FolderDialogRunner g_folderRunner;
}

QString RunSaveDialog(QWidget* parent, const SaveDialogSetup& setup)
{
    if (g_runner)
        return g_runner(parent, setup);
    QFileDialog dialog(parent, setup.Title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);  // a new or existing file in an existing folder
    dialog.setNameFilter(setup.Filter);
    dialog.setDefaultSuffix(setup.DefaultSuffix);
    dialog.selectFile(setup.InitialName);
    dialog.setSizeGripEnabled(true);
    // Replacing an existing file is confirmed: the dialog's default (no DontConfirmOverwrite).
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

void SetSaveDialogRunner(SaveDialogRunner runner) { g_runner = std::move(runner); }

QString RunFolderDialog(QWidget* parent, const QString& title, const QString& start)
{
    if (g_folderRunner)
        return g_folderRunner(parent, start);
    return QFileDialog::getExistingDirectory(parent, title, start);
}

void SetFolderDialogRunner(FolderDialogRunner runner) { g_folderRunner = std::move(runner); }

}  // namespace tavrel
