#include "platform/AppFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString g_strAppFolder;

QString ProfilePath()
{
    return QStringLiteral("%1Pondel.ini").arg(g_strAppFolder);
}

void MoveToProgramFolder()
{
    // The kernel's own record of the executable, so a launcher link or a start
    // from another folder still finds the files beside the program. The result
    // of the change is not needed: on failure the old working folder stays.
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString folder = executable.isEmpty() ? QCoreApplication::applicationDirPath()
                                                : QFileInfo(executable).path();
    QDir::setCurrent(folder);
}

QString CurrentFolderText()
{
    QString folder = QDir::currentPath();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}
