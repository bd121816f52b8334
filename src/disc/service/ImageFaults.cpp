/*
 * Keeps one flag per image that turns true at its first fault, and builds the text for each kind
 * of fault. Report sets the flag and logs only the first message; the message functions format
 * text and keep no state.
 */
#include "disc/service/ImageFaults.h"

#include <cstring>

#include "disc/service/DiscLog.h"

namespace disc {

void ImageFaults::Report(const QString& message)
{
    // exchange sets the flag and returns its former value in one step, so when two threads report
    // at once, only one of them logs.
    if (!m_any.exchange(true))
        qCWarning(lcDisc).noquote() << message;
}

QString CannotReadMessage(const QString& path, int error)
{
    // strerror gives the system's text for the error number, such as the text for ENOENT.
    return QStringLiteral("Cannot read %1 for the disc: %2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
}

QString SizeChangedMessage(const QString& path, std::uint64_t now, std::uint64_t imageSize)
{
    // Each arg fills the lowest free marker: %1 the path, %2 the current size, %3 the image's
    // size.
    return QStringLiteral("%1 changed its size while the disc was made: %2 bytes now, %3 in the image")
        .arg(path)
        .arg(now)
        .arg(imageSize);
}

QString EndedEarlyMessage(const QString& path, std::uint64_t ended, std::uint64_t imageSize)
{
    return QStringLiteral("%1 became shorter while the disc was made: it ended after %2 of the %3 bytes the image "
                          "holds of it")
        .arg(path)
        .arg(ended)
        .arg(imageSize);
}

QString GrewMessage(const QString& path, std::uint64_t imageSize)
{
    return QStringLiteral("%1 grew while the disc was made: it holds more than the %2 bytes the image holds of it")
        .arg(path)
        .arg(imageSize);
}

} // namespace disc
