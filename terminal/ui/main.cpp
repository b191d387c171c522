// Tavrel: serial-port terminal for industrial devices.
#include "TermShared.h"
#include "TerminalWindow.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(tavrel::kApplicationTitle));
    QApplication::setOrganizationName(QStringLiteral("Brelling"));
    tavrel::SetMessageHandler([](const QString& text, const QString& caption) {
        QMessageBox::information(QApplication::activeWindow(), caption, text);
    });
    auto* form = new tavrel::TForm1;
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->move(form->screen()->availableGeometry().center() - form->rect().center());
    form->show();
    return app.exec();
}
