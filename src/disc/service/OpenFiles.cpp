/*
 * Walks the numbered folders under /proc, stats each open descriptor through its fd link, and
 * answers the comm name of the first process whose descriptor the caller's predicate accepts.
 */
#include "disc/service/OpenFiles.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>

namespace disc::detail {

std::optional<QString> ProcessHolding(const std::function<bool(const struct stat&)>& matches)
{
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Entries such as self or sys are not numbers and yield zero, so they are skipped.
        if (pid.toLongLong() <= 0)
            continue;
        const QString fdFolder = QStringLiteral("/proc/%1/fd").arg(pid);
        for (const QString& fd : QDir(fdFolder).entryList(QDir::Files | QDir::System)) {
            struct stat open {};
            const QByteArray fdPath = QFile::encodeName(fdFolder + QLatin1Char('/') + fd);
            if (::stat(fdPath.constData(), &open) == 0 && matches(open)) {
                QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
                return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed() : QString();
            }
        }
    }
    return std::nullopt;
}

} // namespace disc::detail
