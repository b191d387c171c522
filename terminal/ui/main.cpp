// Tavrel: serial-port terminal for industrial devices.
#include "TermShared.h"
#include "TerminalWindow.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QScreen>

#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

namespace {

// The two options a packaged program answers on a terminal; they need no display.
bool AnswerOnTerminal(int argc, char* argv[])
{
    const char* answer = nullptr;
    for (int i = 1; i < argc && !answer; ++i) {
        if (std::strcmp(argv[i], "--version") == 0)
            answer = "Tavrel 1.4\n";  // the version the window title names
        else if (std::strcmp(argv[i], "--help") == 0)
            answer = "Usage: Tavrel [--help] [--version]\n"
                     "The serial-port terminal window. Settings are kept per user (on Linux in\n"
                     "~/.config/Brelling/Tavrel.conf, where Ports/COMn maps a port to a device).\n";
    }
    if (!answer) return false;
#ifdef _WIN32
    // A window program has no console of its own: write to the one it was started from.
    FILE* ignored = nullptr;
    if (AttachConsole(ATTACH_PARENT_PROCESS) && _get_osfhandle(_fileno(stdout)) < 0)
        freopen_s(&ignored, "CONOUT$", "w", stdout);
#endif
    std::fputs(answer, stdout);
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (AnswerOnTerminal(argc, argv)) return 0;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(tavrel::kApplicationTitle));
    QApplication::setOrganizationName(QStringLiteral("Brelling"));
    // Installed: the menu entry's icon, and its name for desktops that match windows to entries.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.brelling.Tavrel"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.brelling.Tavrel")));
    tavrel::SetMessageHandler([](const QString& text, const QString& caption) {
        QMessageBox::information(QApplication::activeWindow(), caption, text);
    });
    auto* form = new tavrel::TForm1;
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->move(form->screen()->availableGeometry().center() - form->rect().center());
    form->show();
    return app.exec();
}
