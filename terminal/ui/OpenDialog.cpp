#include "OpenDialog.h"

#include <QFileDialog>

namespace tavrel {

namespace {
SaveDialogRunner g_runner;
}

QString RunOpenDialog(QWidget* parent, const SaveDialogSetup& setup)
{
    if (g_runner)
        return g_runner(parent, setup);
    return QFileDialog::getOpenFileName(parent, setup.Title, QString(), setup.Filter);
}

void SetOpenDialogRunner(SaveDialogRunner runner) { g_runner = std::move(runner); }

}  // namespace tavrel
