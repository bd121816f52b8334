#include "Fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>

namespace fixtures {

QString ProgramDir()
{
    return qEnvironmentVariable("VELMORA_PROGRAM_DIR");
}

bool WriteFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

bool WriteWorkbook(const QString& path, const QString& sheetName, const QJsonArray& rows)
{
    static const char* script = R"(
import json, sys, xlwt
path, sheet_name = sys.argv[1], sys.argv[2]
book = xlwt.Workbook(encoding="utf-8")
sheet = book.add_sheet(sheet_name)
for r, row in enumerate(json.load(sys.stdin)):
    for c, cell in enumerate(row):
        if cell is not None:
            sheet.write(r, c, cell)
book.save(path)
)";
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromUtf8(script), path, sheetName});
    if (!python.waitForStarted())
        return false;
    python.write(QJsonDocument(rows).toJson(QJsonDocument::Compact));
    python.closeWriteChannel();
    return python.waitForFinished(120000) && python.exitStatus() == QProcess::NormalExit
        && python.exitCode() == 0;
}

ScopedEnv::ScopedEnv(const char* name, const QByteArray& value) : m_name(name)
{
    if (qEnvironmentVariableIsSet(name))
        m_previous = qgetenv(name);
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
}

ScopedEnv::~ScopedEnv()
{
    if (m_previous)
        qputenv(m_name, *m_previous);
    else
        qunsetenv(m_name);
}

} // namespace fixtures
