/*
 * Runs outside programs and reads files and links for the package tests, turning every failure
 * into an empty value rather than an error. Run feeds `input` to standard input and waits up to
 * two minutes.
 */
#include "Tools.h"

#include <filesystem>
#include <system_error>

#include <QFile>
#include <QProcess>

namespace tools {

Result Run(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
           const QByteArray& input)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForStarted())
        return {};
    process.write(input);
    // Closing sends end of input; a program that reads standard input to its end would otherwise
    // wait until the timeout.
    process.closeWriteChannel();
    // A timeout or crash gives the default Result, whose exit code is -1.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString LinkText(const QString& path)
{
    std::error_code error;
    // This overload reports a missing path or a non-link through `error` instead of throwing.
    const std::filesystem::path text = std::filesystem::read_symlink(QFile::encodeName(path).toStdString(), error);
    return error ? QString() : QFile::decodeName(QByteArray::fromStdString(text.string()));
}

} // namespace tools
