/*
 * Builds and removes test file trees through direct system calls or Qt file classes, and each
 * builder returns whether it succeeded so callers can wrap it in QVERIFY. MakeDeepChain works
 * relative to open folder descriptors, and Unprivileged changes only the file-system user id, for
 * as long as it lives.
 */
#include "TreeFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tree {

namespace {
constexpr uid_t kNobody = 65534;
}

bool MakeFile(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // Truncate empties a file that already exists before resize sets its new length, so the length
    // is exact; extending an empty file writes no bytes.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.resize(size);
}

bool MakeDir(const QString& path)
{
    return QDir().mkpath(path);
}

bool MakeLink(const QString& target, const QString& link)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

bool MakeReadOnly(const QString& path)
{
    struct stat status {};
    const QByteArray name = QFile::encodeName(path);
    // Clears all three write bits and keeps the rest of the present mode; for example, 0644
    // becomes 0444.
    return ::lstat(name.constData(), &status) == 0 && ::chmod(name.constData(), status.st_mode & ~0222) == 0;
}

void RemoveTree(const QString& path)
{
    // rm copes with any depth; chmod makes read-only folders removable.
    QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+rwx"), path});
    QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), path});
}

bool Exists(const QString& path)
{
    struct stat status {};
    // lstat does not follow the link, so a dangling link still counts.
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

QString MakeDeepChain(const QString& base, int length)
{
    const QByteArray name(200, 'd');
    QString path = base;
    // Each call gets only one 200-character name relative to an open folder, never the full path,
    // which may pass PATH_MAX. With a 50-character base and a length of 4396, 22 steps of 201
    // characters reach 4472.
    int dir = ::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (dir >= 0) {
        const int file = ::openat(dir, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const bool written = file >= 0 && ::write(file, "x", 1) == 1;
        if (file >= 0)
            ::close(file);
        if (!written || path.size() >= length || ::mkdirat(dir, name.constData(), 0755) != 0)
            break;
        const int next = ::openat(dir, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(dir);
        dir = next;
        path += QLatin1Char('/') + QString::fromLatin1(name);
    }
    if (dir >= 0)
        ::close(dir);
    return path.size() >= length ? path : QString();
}

Unprivileged::Unprivileged()
{
    // setfsuid affects only file access checks, and the destructor sets it back to 0.
    if (::geteuid() == 0) {
        ::setfsuid(kNobody);
        m_switched = true;
    }
}

Unprivileged::~Unprivileged()
{
    if (m_switched)
        ::setfsuid(0);
}

} // namespace tree
