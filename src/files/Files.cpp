#include "files/Files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <QFile>
#include <QStringList>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "files/Descriptor.h"

namespace files {
namespace {

// A path as the system calls take it: a folder to start from and the rest
// below it. A path too long for one call (PATH_MAX) is walked in pieces that
// fit, each piece opened as a folder (links on the way are followed, as the
// kernel follows them within one call).
class SysPath {
public:
    // Trailing separators can make the kernel follow a final link; calls that
    // must not follow one ask for them to be dropped.
    enum class Trailing { Keep, Strip };

    SysPath(const QString& path, Trailing trailing) : SysPath(QFile::encodeName(path), trailing) {}

    SysPath(QByteArray bytes, Trailing trailing)
    {
        if (bytes.isEmpty()) {
            m_ok = false;
            errno = ENOENT;
            return;
        }
        if (trailing == Trailing::Strip) {
            while (bytes.size() > 1 && bytes.endsWith('/'))
                bytes.chop(1);
        }
        while (bytes.size() >= PATH_MAX) {
            qsizetype cut = bytes.lastIndexOf('/', PATH_MAX - 1);
            if (cut < 0) {
                m_ok = false; // one name longer than any call accepts
                errno = ENAMETOOLONG;
                return;
            }
            const QByteArray piece = cut == 0 ? QByteArray("/") : bytes.left(cut);
            const int next = ::openat(m_dir.Get() < 0 ? AT_FDCWD : m_dir.Get(), piece.constData(),
                                      O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (next < 0) {
                m_ok = false;
                return;
            }
            m_dir.Reset(next);
            while (cut < bytes.size() && bytes.at(cut) == '/')
                ++cut;
            bytes = bytes.mid(cut);
        }
        m_rest = bytes.isEmpty() ? QByteArray(".") : bytes; // the path named a piece's folder
    }

    bool Ok() const { return m_ok; }
    int Dir() const { return m_dir.Get() < 0 ? AT_FDCWD : m_dir.Get(); }
    const char* Rest() const { return m_rest.constData(); }

private:
    Descriptor m_dir;
    QByteArray m_rest;
    bool m_ok = true;
};

std::optional<struct stat> StatAt(int dir, const char* name, int flags)
{
    struct stat status {};
    if (::fstatat(dir, name, &status, flags) != 0)
        return std::nullopt;
    return status;
}

// The status of a path: of a link itself, or of what it points to.
enum class Final { Link, Target };

std::optional<struct stat> PathStatus(const QString& path, Final final)
{
    SysPath sys(path, final == Final::Link ? SysPath::Trailing::Strip : SysPath::Trailing::Keep);
    if (!sys.Ok())
        return std::nullopt;
    return StatAt(sys.Dir(), sys.Rest(), final == Final::Link ? AT_SYMLINK_NOFOLLOW : 0);
}

FileId IdOf(const struct stat& status)
{
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// The attribute word of one name inside an open folder.
std::uint32_t AttributesAt(int dir, const char* name, const QString& displayName,
                           const struct stat& linkStatus)
{
    std::uint32_t attributes = 0;
    bool directory = S_ISDIR(linkStatus.st_mode);
    if (S_ISLNK(linkStatus.st_mode)) {
        attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        const std::optional<struct stat> target = StatAt(dir, name, 0);
        directory = target && S_ISDIR(target->st_mode);
    }
    attributes |= directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (displayName.startsWith(QLatin1Char('.')) && displayName != QLatin1String(".")
        && displayName != QLatin1String(".."))
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    if (!S_ISLNK(linkStatus.st_mode) && (linkStatus.st_mode & S_IWUSR) == 0)
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

bool IsRootFolder(const struct stat& folder)
{
    const std::optional<struct stat> root = StatAt(AT_FDCWD, "/", 0);
    return root && root->st_dev == folder.st_dev && root->st_ino == folder.st_ino;
}

// Whether an open folder is the root of a mount (a bind mount too) or of the
// whole tree.
bool IsMountRoot(int folder)
{
    struct statx info {};
    if (::statx(folder, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &info) == 0
        && (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
        return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    // A kernel that does not mark mount roots: a folder on another device than
    // its parent, or its own parent. When that cannot be told, the answer is yes.
    const Descriptor parent(::openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat self {};
    struct stat above {};
    if (parent.Get() < 0 || ::fstat(folder, &self) != 0 || ::fstat(parent.Get(), &above) != 0)
        return true;
    return self.st_dev != above.st_dev || self.st_ino == above.st_ino;
}

// Opens a folder below `dir` without following a link and only if it is still
// the one whose status was read (not swapped meanwhile).
Descriptor OpenSameFolder(int dir, const char* name, const struct stat& status)
{
    Descriptor folder(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (folder.Get() >= 0
        && (::fstat(folder.Get(), &opened) != 0 || opened.st_dev != status.st_dev || opened.st_ino != status.st_ino))
        folder.Reset(-1);
    return folder;
}

// Empties the open folder `dir` by the removal rules (see RemoveTree), without
// leaving the file system `device`.
// Removes an entry of `dir`, counting a refusal; whether it went.
bool Unlink(int dir, const char* name, int flags, RemovalLeft& left)
{
    if (::unlinkat(dir, name, flags) == 0)
        return true;
    // Gone meanwhile, or a folder that keeps what is counted inside it.
    if (errno != ENOENT && !(flags == AT_REMOVEDIR && errno == ENOTEMPTY) && left.refused++ == 0)
        left.error = errno;
    return false;
}

void RemoveContents(int dir, dev_t device, RemovalLeft& left)
{
    std::vector<QByteArray> names;
    {
        DIR* listing = ::fdopendir(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!listing)
            return;
        while (const dirent* item = ::readdir(listing)) {
            if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0)
                names.emplace_back(item->d_name);
        }
        ::closedir(listing);
    }
    for (const QByteArray& name : names) {
        const std::optional<struct stat> status = StatAt(dir, name.constData(), AT_SYMLINK_NOFOLLOW);
        if (!status)
            continue;
        const std::uint32_t attributes = AttributesAt(dir, name.constData(), QFile::decodeName(name), *status);
        if (attributes == FILE_ATTRIBUTE_DIRECTORY) {
            // Only a plain folder is entered, never one that became a link or
            // another folder meanwhile, nor one of another file system.
            Descriptor folder = OpenSameFolder(dir, name.constData(), *status);
            if (folder.Get() < 0)
                continue; // gone or changed meanwhile
            if (status->st_dev != device || IsMountRoot(folder.Get())) {
                ++left.otherMounts;
                continue;
            }
            RemoveContents(folder.Get(), device, left);
            folder.Reset(-1);
            (void)Unlink(dir, name.constData(), AT_REMOVEDIR, left);
        } else if (S_ISDIR(status->st_mode)) {
            ++left.keptFolders;
        } else if (attributes & FILE_ATTRIBUTE_READONLY) {
            ++left.readOnly;
        } else {
            // A file, or a link of any kind: unlinkat never follows it, and it
            // refuses a folder that took the name meanwhile.
            (void)Unlink(dir, name.constData(), 0, left);
        }
    }
}

} // namespace

int OpenFolder(const QByteArray& path, FolderLink link)
{
    const SysPath sys(path, SysPath::Trailing::Strip);
    if (!sys.Ok())
        return -1; // errno tells why
    const int noFollow = link == FolderLink::Refuse ? O_NOFOLLOW : 0;
    return ::openat(sys.Dir(), sys.Rest(), O_RDONLY | O_DIRECTORY | noFollow | O_CLOEXEC);
}

std::optional<std::vector<FindData>> FindFiles(const QString& folder, FolderLink link)
{
    Descriptor fd(OpenFolder(QFile::encodeName(folder), link));
    if (fd.Get() < 0)
        return std::nullopt;
    const std::optional<struct stat> self = StatAt(fd.Get(), ".", 0);
    if (!self)
        return std::nullopt;
    DIR* dir = ::fdopendir(fd.Get());
    if (!dir)
        return std::nullopt;
    const int dirFd = fd.Release(); // closedir() closes it now

    std::vector<FindData> names;
    while (const dirent* item = ::readdir(dir)) {
        const char* name = item->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        const std::optional<struct stat> status = StatAt(dirFd, name, AT_SYMLINK_NOFOLLOW);
        if (!status)
            continue; // removed while we read
        const QString decoded = QFile::decodeName(name);
        names.push_back({decoded, AttributesAt(dirFd, name, decoded, *status)});
    }
    std::sort(names.begin(), names.end(),
              [](const FindData& a, const FindData& b) { return a.name < b.name; });

    std::vector<FindData> result;
    result.reserve(names.size() + 2);
    if (!IsRootFolder(*self)) {
        for (const char* dots : {".", ".."}) {
            const std::optional<struct stat> status = StatAt(dirFd, dots, AT_SYMLINK_NOFOLLOW);
            if (status)
                result.push_back({QString::fromLatin1(dots),
                                  AttributesAt(dirFd, dots, QString::fromLatin1(dots), *status)});
        }
    }
    std::move(names.begin(), names.end(), std::back_inserter(result));
    ::closedir(dir);
    return result;
}

std::optional<std::uint32_t> GetFileAttributes(const QString& path)
{
    SysPath sys(path, SysPath::Trailing::Strip);
    if (!sys.Ok())
        return std::nullopt;
    const std::optional<struct stat> status = StatAt(sys.Dir(), sys.Rest(), AT_SYMLINK_NOFOLLOW);
    if (!status)
        return std::nullopt;
    return AttributesAt(sys.Dir(), sys.Rest(), BaseName(path), *status);
}

QString BaseName(const QString& path)
{
    qsizetype end = path.size();
    while (end > 0 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    if (end == 0)
        return {};
    const qsizetype start = path.lastIndexOf(QLatin1Char('/'), end - 1) + 1;
    return path.mid(start, end - start);
}

QString ParentFolder(const QString& given)
{
    QString path = given;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path == QLatin1String("/"))
        return {};
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash == 0 ? 1 : slash);
}

bool PathExists(const QString& path)
{
    return PathStatus(path, Final::Link).has_value();
}

std::optional<std::vector<FileId>> FolderChain(const QString& path)
{
    SysPath sys(path, SysPath::Trailing::Keep);
    if (!sys.Ok())
        return std::nullopt;
    Descriptor folder(::openat(sys.Dir(), sys.Rest(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::vector<FileId> chain;
    while (folder.Get() >= 0) {
        struct stat status {};
        if (::fstat(folder.Get(), &status) != 0)
            return std::nullopt;
        // Only the root folder is its own parent: a folder bound inside itself
        // shows the same folder twice on the way up.
        if (!chain.empty() && chain.back() == IdOf(status) && IsRootFolder(status))
            return chain;
        chain.push_back(IdOf(status));
        folder.Reset(::openat(folder.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    return std::nullopt;
}

bool IsMountPoint(const QString& folder)
{
    SysPath sys(folder, SysPath::Trailing::Keep);
    if (!sys.Ok())
        return false;
    const Descriptor fd(::openat(sys.Dir(), sys.Rest(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return fd.Get() >= 0 && IsMountRoot(fd.Get());
}

LinkUse ClassifyLink(const QString& top, const QString& path)
{
    const std::optional<struct stat> target = PathStatus(path, Final::Target);
    if (!target)
        return LinkUse::LeftOut; // dangling
    if (!S_ISDIR(target->st_mode))
        return LinkUse::AsFile;
    const std::optional<struct stat> topStatus = PathStatus(top, Final::Target);
    const std::optional<std::vector<FileId>> chain = FolderChain(path);
    if (!topStatus || !chain)
        return LinkUse::LeftOut;
    // Inside the tree: the top folder lies above the target on the disk.
    if (std::find(chain->begin() + 1, chain->end(), IdOf(*topStatus)) == chain->end())
        return LinkUse::LeftOut;
    // No circle: the target is none of the folders the walk went through, from
    // the link's own folder up to the top.
    for (QString folder = ParentFolder(path); !folder.isEmpty(); folder = ParentFolder(folder)) {
        const std::optional<struct stat> status = PathStatus(folder, Final::Target);
        if (!status || IdOf(*status) == chain->front())
            return LinkUse::LeftOut;
        if (IdOf(*status) == IdOf(*topStatus))
            return LinkUse::AsFolder;
    }
    return LinkUse::LeftOut; // not below the top at all
}

std::optional<std::uint64_t> GetFileSize(const QString& path)
{
    SysPath sys(path, SysPath::Trailing::Keep);
    if (!sys.Ok())
        return std::nullopt;
    const std::optional<struct stat> status = StatAt(sys.Dir(), sys.Rest(), 0);
    if (!status || S_ISDIR(status->st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(status->st_size);
}

bool DeleteFile(const QString& path)
{
    SysPath sys(path, SysPath::Trailing::Strip);
    if (!sys.Ok())
        return false;
    const std::optional<struct stat> status = StatAt(sys.Dir(), sys.Rest(), AT_SYMLINK_NOFOLLOW);
    if (!status || S_ISDIR(status->st_mode))
        return false;
    if (!S_ISLNK(status->st_mode) && (status->st_mode & S_IWUSR) == 0)
        return false;
    return ::unlinkat(sys.Dir(), sys.Rest(), 0) == 0;
}

bool RemoveDirectory(const QString& path)
{
    SysPath sys(path, SysPath::Trailing::Strip);
    if (!sys.Ok())
        return false;
    const std::optional<struct stat> status = StatAt(sys.Dir(), sys.Rest(), AT_SYMLINK_NOFOLLOW);
    if (!status || !S_ISDIR(status->st_mode))
        return false;
    return ::unlinkat(sys.Dir(), sys.Rest(), AT_REMOVEDIR) == 0;
}

QString PinnedFolder::Path() const
{
    return QFile::decodeName(place == "/" ? "/" + name : place + '/' + name);
}

std::optional<PinnedFolder> PinFolder(const QString& path)
{
    QByteArray bytes = QFile::encodeName(path);
    while (bytes.size() > 1 && bytes.endsWith('/'))
        bytes.chop(1);
    const qsizetype slash = bytes.lastIndexOf('/');
    if (!bytes.startsWith('/'))
        return std::nullopt;
    PinnedFolder pinned;
    pinned.name = bytes.mid(slash + 1);
    if (pinned.name.isEmpty() || pinned.name == "." || pinned.name == "..")
        return std::nullopt;
    // The place spelled as the kernel finds it now, so that it can be reached
    // again without following a link. A place too long for the C library is
    // kept as given: it is then reached again only if no link lies on it.
    pinned.place = slash == 0 ? QByteArray("/") : bytes.left(slash);
    if (char* real = ::realpath(pinned.place.constData(), nullptr)) {
        pinned.place = real;
        std::free(real);
    } else if (errno != ENAMETOOLONG) {
        return std::nullopt;
    }
    const Descriptor place(OpenFolderWithoutLinks(pinned.place));
    const std::optional<struct stat> status =
        place.Get() < 0 ? std::nullopt : StatAt(place.Get(), pinned.name.constData(), AT_SYMLINK_NOFOLLOW);
    if (!status)
        return std::nullopt;
    pinned.id = IdOf(*status);
    pinned.link = S_ISLNK(status->st_mode);
    return pinned;
}

int OpenFolderWalkingWithoutLinks(const QByteArray& path)
{
    if (!path.startsWith('/')) {
        errno = EINVAL;
        return -1;
    }
    Descriptor folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (const QByteArray& part : path.split('/')) {
        if (folder.Get() < 0)
            return -1;
        if (part.isEmpty() || part == ".")
            continue;
        // With O_PATH, O_NOFOLLOW opens a link itself: it is told by its kind.
        folder.Reset(::openat(folder.Get(), part.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (folder.Get() < 0)
            return -1;
        const std::optional<struct stat> status = StatAt(folder.Get(), "", AT_EMPTY_PATH);
        if (!status || !S_ISDIR(status->st_mode)) {
            errno = status && S_ISLNK(status->st_mode) ? ELOOP : ENOTDIR;
            return -1;
        }
    }
    return folder.Release();
}

int OpenFolderWithoutLinks(const QByteArray& path)
{
    open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.constData(), &how, sizeof how);
    // A kernel or a filter without openat2, or a path longer than one call takes.
    if (fd < 0 && (errno == ENOSYS || errno == EPERM || errno == ENAMETOOLONG || errno == E2BIG))
        return OpenFolderWalkingWithoutLinks(path);
    return static_cast<int>(fd);
}

bool RemovePinnedTree(const PinnedFolder& pinned, QString* why, RemovalLeft* left)
{
    const auto refuse = [why](const char* reason) {
        if (why)
            *why = QString::fromLatin1(reason);
        return false;
    };
    const Descriptor place(OpenFolderWithoutLinks(pinned.place));
    if (place.Get() < 0)
        return refuse(errno == ELOOP || errno == ENOTDIR ? "a link or a file has taken the place of a folder above it"
                                                         : "the folder that held it cannot be opened");
    const std::optional<struct stat> status = StatAt(place.Get(), pinned.name.constData(), AT_SYMLINK_NOFOLLOW);
    if (!status)
        return refuse("it is gone");
    if (IdOf(*status) != pinned.id || S_ISLNK(status->st_mode) != pinned.link)
        return refuse("something else has taken its place");
    if (pinned.link)
        return ::unlinkat(place.Get(), pinned.name.constData(), 0) == 0; // the link only
    if (!S_ISDIR(status->st_mode))
        return refuse("it is no folder");
    Descriptor folder = OpenSameFolder(place.Get(), pinned.name.constData(), *status);
    if (folder.Get() < 0)
        return refuse("something else has taken its place");
    if (IsMountRoot(folder.Get()))
        return refuse("it is a mount point");
    RemovalLeft kept;
    RemoveContents(folder.Get(), status->st_dev, kept);
    folder.Reset(-1);
    const bool gone = Unlink(place.Get(), pinned.name.constData(), AT_REMOVEDIR, kept);
    if (left)
        *left = kept;
    return gone;
}

QString RemovalLeft::Text() const
{
    QStringList reasons;
    const auto add = [&reasons](std::uint64_t count, const QString& what) {
        if (count > 0)
            reasons << QStringLiteral("%1: %2").arg(what).arg(count);
    };
    add(readOnly, QStringLiteral("read-only files, which the removal rules keep"));
    add(keptFolders, QStringLiteral("hidden or read-only folders, kept whole by the removal rules"));
    add(otherMounts, QStringLiteral("folders of another file system"));
    add(refused, QStringLiteral("entries the system would not remove (%1)").arg(QString::fromLocal8Bit(std::strerror(error))));
    const std::uint64_t count = Count();
    return QStringLiteral("%1 %2 stayed: %3")
        .arg(count)
        .arg(count == 1 ? QStringLiteral("entry") : QStringLiteral("entries"))
        .arg(reasons.join(QStringLiteral("; ")));
}

bool RemoveTree(const QString& path)
{
    const std::optional<PinnedFolder> pinned = PinFolder(path);
    return pinned && RemovePinnedTree(*pinned);
}

} // namespace files
