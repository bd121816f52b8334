// Velmora: burns a folder handed over by a partner program onto a CD or DVD.
#include <cstdio>

#include <QApplication>

#include "app/TessanApp.h"

int main(int argc, char* argv[])
{
    // Without a display Qt aborts with a message that blames the installation.
    // Another platform chosen on purpose (QT_QPA_PLATFORM) is left to Qt.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fputs("velmora: no display: neither DISPLAY nor WAYLAND_DISPLAY is set "
                   "(start it in a desktop session, or under xvfb-run)\n",
                   stderr);
        return 1;
    }

    // The command line is not interpreted: only the program name reaches Qt.
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication application(qtArgc, argv);
    application.setQuitOnLastWindowClosed(false);
    QApplication::setDesktopFileName(QStringLiteral("velmora"));
    theApp.InitInstance();
    return theApp.ExitInstance();
}
