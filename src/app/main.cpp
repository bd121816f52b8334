// Velmora: burns a folder handed over by a partner program onto a CD or DVD.
#include <QApplication>

#include "app/TessanApp.h"

int main(int argc, char* argv[])
{
    // The command line is not interpreted: only the program name reaches Qt.
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication application(qtArgc, argv);
    application.setQuitOnLastWindowClosed(false);
    QApplication::setDesktopFileName(QStringLiteral("velmora"));
    theApp.InitInstance();
    return theApp.ExitInstance();
}
