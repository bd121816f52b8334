// Writes a picture of the main window, started as the program starts it (texts,
// skin, viewer bundle), to the PNG file named on the command line.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include "platform/AppFolder.h"
#include "app/TessanApp.h"
#include "dialog/TessanDlg.h"

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    if (argc < 2) {
        qWarning("usage: velmora-screenshot OUTPUT.png");
        return 2;
    }
    const QString output = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    g_strAppFolder = qEnvironmentVariable("VELMORA_PROGRAM_DIR") + QLatin1Char('/');
    QDir::setCurrent(g_strAppFolder);
    theApp.InitMultiLanguage();
    theApp.SetUpSkin();
    CTessanDlg dlg;
    dlg.Create();
    dlg.show();
    QTimer::singleShot(200, &dlg, [&] {
        dlg.grab().save(output);
        dlg.EndDialog(IDOK);
    });
    dlg.exec();
    theApp.ExitInstance();
    return 0;
}
