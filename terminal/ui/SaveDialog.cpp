#include "SaveDialog.h"

#include <QFileDialog>

namespace tavrel {

namespace {
SaveDialogRunner g_runner;
}

QString RunSaveDialog(QWidget* parent, const SaveDialogSpec& spec)
{
    if (g_runner)
        return g_runner(parent, spec);
    QFileDialog dialog(parent, spec.Title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);  // a new or existing file in an existing folder
    dialog.setNameFilter(spec.Filter);
    dialog.setDefaultSuffix(spec.DefaultSuffix);
    dialog.selectFile(spec.InitialName);
    dialog.setSizeGripEnabled(true);
    // Replacing an existing file is confirmed: the dialog's default (no DontConfirmOverwrite).
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

void SetSaveDialogRunner(SaveDialogRunner runner) { g_runner = std::move(runner); }

}  // namespace tavrel
