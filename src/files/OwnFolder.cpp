/*
 * Makes and opens a folder for this user alone. MakeFolders climbs the path until it reaches
 * something that exists, then makes each missing folder on the way back down. OpenOwnFolder then
 * opens the last folder without following a link and checks its owner and mode, and every failure
 * leaves a message in `why`.
 */
#include "files/OwnFolder.h"

#include <cerrno>
#include <cstring>

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files {
namespace {

QString SystemError(const QByteArray& path, int error)
{
    return QStringLiteral("%1: %2").arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(error)));
}

// Makes the folder at `path` and the missing ones above it.
bool MakeFolders(const QByteArray& path, QString* why)
{
    struct stat status {};
    // lstat does not follow a link, so any entry already in place ends the climb.
    if (::lstat(path.constData(), &status) == 0)
        return true; // what it is, is judged by the caller
    const qsizetype slash = path.lastIndexOf('/');
    // Any error other than a missing entry stops the walk, and so does a path with no slash left
    // to climb.
    if (errno != ENOENT || slash < 0) {
        *why = SystemError(path, errno);
        return false;
    }
    // For "/a" the folder above is "/", not the empty string that left(0) would give.
    const QByteArray above = slash == 0 ? QByteArray("/") : path.left(slash);
    if (!MakeFolders(above, why))
        return false;
    // The new folder is made through a descriptor of the folder whose owner was just checked, not
    // by name.
    const Descriptor parent(::open(above.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (parent.Get() < 0 || ::fstat(parent.Get(), &status) != 0) {
        *why = SystemError(above, errno);
        return false;
    }
    if (status.st_uid != ::geteuid() && status.st_uid != 0) {
        *why = QStringLiteral("%1 belongs to another user; no folder is made in it").arg(QFile::decodeName(above));
        return false;
    }
    // EEXIST counts as success, since the folder may have appeared after the lstat.
    if (::mkdirat(parent.Get(), path.constData() + slash + 1, 0700) != 0 && errno != EEXIST) {
        *why = SystemError(path, errno);
        return false;
    }
    return true;
}

} // namespace

Descriptor OpenOwnFolder(const QByteArray& path, QString* why)
{
    if (!path.startsWith('/')) {
        *why = QStringLiteral("\"%1\" is not an absolute path").arg(QFile::decodeName(path));
        return Descriptor(-1);
    }
    if (!MakeFolders(path, why))
        return Descriptor(-1);
    // A link in the last place fails with ELOOP and a file with ENOTDIR, and both get one message.
    Descriptor folder(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (folder.Get() < 0) {
        *why = errno == ELOOP || errno == ENOTDIR
                   ? QStringLiteral("%1 is not a folder (a link or a file is in its place)").arg(QFile::decodeName(path))
                   : SystemError(path, errno);
        return Descriptor(-1);
    }
    if (::fstat(folder.Get(), &status) != 0) {
        *why = SystemError(path, errno);
        return Descriptor(-1);
    }
    if (status.st_uid != ::geteuid()) {
        *why = QStringLiteral("%1 belongs to another user").arg(QFile::decodeName(path));
        return Descriptor(-1);
    }
    // Only the permission bits are compared, so 0755 is set back to 0700.
    if ((status.st_mode & 07777) != 0700 && ::fchmod(folder.Get(), 0700) != 0) {
        *why = SystemError(path, errno);
        return Descriptor(-1);
    }
    return folder;
}

} // namespace files
