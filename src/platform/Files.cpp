/*
 * Presents POSIX files through Windows-style calls: attribute words, a sorted folder listing,
 * existence, size and deletion. Every call goes through SysPath, which turns a path of any length
 * into a folder descriptor and a remainder for the *at system calls. Most calls look at a name
 * without following a final link, so that links are reported and removed as themselves.
 * AttributesAt maps one stat result to the attribute bits, and FindFiles applies it to each entry
 * of a folder, then to the dot entries it places first.
 */
#include "platform/Files.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files {
namespace {

// An open file descriptor, closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { Reset(-1); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return m_fd; }
    // Hands the descriptor to a new owner; this object will no longer close it.
    int Release() { return std::exchange(m_fd, -1); }
    void Reset(int fd)
    {
        // Reset closes the descriptor it held before taking the new one, so replacing a folder
        // piece never leaks the previous one.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// A path as the system calls take it: a folder to start from and the rest
// below it. A path too long for one call (PATH_MAX) is walked in pieces that
// fit, each piece opened as a folder (links on the way are followed, as the
// kernel follows them within one call).
class SysPath {
public:
    // Trailing separators can make the kernel follow a final link; calls that
    // must not follow one ask for them to be dropped.
    enum class Trailing { Keep, Strip };

    SysPath(const QString& path, Trailing trailing)
    {
        QByteArray bytes = QFile::encodeName(path);
        if (bytes.isEmpty()) {
            m_ok = false;
            return;
        }
        if (trailing == Trailing::Strip) {
            // Stops at one byte, so "/" stays the root instead of becoming empty.
            while (bytes.size() > 1 && bytes.endsWith('/'))
                bytes.chop(1);
        }
        while (bytes.size() >= PATH_MAX) {
            // Searching from PATH_MAX - 1 keeps each piece short enough for one call; cut 0 means
            // the only slash found is the leading one, so the piece is the root.
            qsizetype cut = bytes.lastIndexOf('/', PATH_MAX - 1);
            if (cut < 0) {
                m_ok = false; // one name longer than any call accepts
                return;
            }
            const QByteArray piece = cut == 0 ? QByteArray("/") : bytes.left(cut);
            // Each piece is opened relative to the previous one, or to the working directory for
            // the first, so a relative long path resolves just as the kernel would resolve it.
            const int next = ::openat(m_dir.Get() < 0 ? AT_FDCWD : m_dir.Get(), piece.constData(),
                                      O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (next < 0) {
                m_ok = false;
                return;
            }
            m_dir.Reset(next);
            // Slashes after the cut are skipped so the remainder never starts with one and stays
            // relative to the folder just opened.
            while (cut < bytes.size() && bytes.at(cut) == '/')
                ++cut;
            bytes = bytes.mid(cut);
        }
        // An empty remainder means the path named the folder just opened, and "." stands for it.
        m_rest = bytes.isEmpty() ? QByteArray(".") : bytes; // the path named a piece's folder
    }

    bool Ok() const { return m_ok; }
    // Before any piece is opened, AT_FDCWD makes the *at calls treat Rest() as an ordinary path.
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
    // Any failure, such as a missing name or a denied search, yields no value; errno is not passed
    // on.
    if (::fstatat(dir, name, &status, flags) != 0)
        return std::nullopt;
    return status;
}

std::optional<struct stat> LinkStatus(const QString& path)
{
    SysPath sys(path, SysPath::Trailing::Strip);
    if (!sys.Ok())
        return std::nullopt;
    return StatAt(sys.Dir(), sys.Rest(), AT_SYMLINK_NOFOLLOW);
}

// The attribute word of one name inside an open folder.
std::uint32_t AttributesAt(int dir, const char* name, const QString& displayName,
                           const struct stat& linkStatus)
{
    std::uint32_t attributes = 0;
    bool directory = S_ISDIR(linkStatus.st_mode);
    // A link is marked as a reparse point, and it counts as a directory only if its target is one;
    // a dangling link counts as a file.
    if (S_ISLNK(linkStatus.st_mode)) {
        attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        const std::optional<struct stat> target = StatAt(dir, name, 0);
        directory = target && S_ISDIR(target->st_mode);
    }
    attributes |= directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    // Example: a regular ".profile" with mode 0444 gives ARCHIVE | HIDDEN | READONLY; "." and ".."
    // are never hidden.
    if (displayName.startsWith(QLatin1Char('.')) && displayName != QLatin1String(".")
        && displayName != QLatin1String(".."))
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    // Only the owner's write bit is checked, and links are never read-only, since a link's own
    // mode bits are not its target's.
    if (!S_ISLNK(linkStatus.st_mode) && (linkStatus.st_mode & S_IWUSR) == 0)
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

bool IsRootFolder(const struct stat& folder)
{
    // Compared by device and inode, so the root is recognised however the folder was named.
    const std::optional<struct stat> root = StatAt(AT_FDCWD, "/", 0);
    return root && root->st_dev == folder.st_dev && root->st_ino == folder.st_ino;
}

} // namespace

std::optional<std::vector<FindData>> FindFiles(const QString& folder, Detail detail)
{
    SysPath sys(folder, SysPath::Trailing::Strip);
    if (!sys.Ok())
        return std::nullopt;
    // O_NOFOLLOW makes listing fail when the final name is a link, even a link to a folder.
    Descriptor fd(::openat(sys.Dir(), sys.Rest(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Get() < 0)
        return std::nullopt;
    // The folder's own status is taken from the open descriptor, so the root check looks at the
    // folder actually opened.
    const std::optional<struct stat> self = StatAt(fd.Get(), ".", 0);
    if (!self)
        return std::nullopt;
    DIR* dir = ::fdopendir(fd.Get());
    if (!dir)
        return std::nullopt;
    // Released only after fdopendir succeeds; on its failure the Descriptor still closes the
    // descriptor, and afterwards closedir alone does, so it is never closed twice.
    const int dirFd = fd.Release(); // closedir() closes it now

    std::vector<FindData> names;
    while (const dirent* item = ::readdir(dir)) {
        const char* name = item->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat status {};
        // The mode built from the listing carries the owner write bit, so these entries are never
        // read-only; links still have their targets examined in AttributesAt.
        if (detail == Detail::Kinds && item->d_type != DT_UNKNOWN) {
            // The listing tells the kind; the permissions are not read.
            status.st_mode = DTTOIF(item->d_type) | S_IWUSR;
        } else if (const std::optional<struct stat> read = StatAt(dirFd, name, AT_SYMLINK_NOFOLLOW)) {
            status = *read;
        } else {
            continue; // removed while we read
        }
        const QString decoded = QFile::decodeName(name);
        names.push_back({decoded, AttributesAt(dirFd, name, decoded, status)});
    }
    // QString's operator< compares code units, so the order is case-sensitive: "B" sorts before
    // "a".
    std::sort(names.begin(), names.end(),
              [](const FindData& a, const FindData& b) { return a.name < b.name; });

    std::vector<FindData> result;
    result.reserve(names.size() + 2);
    // The root gets no dot entries, since its ".." would only name itself.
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
    // The hidden bit follows the path's last name: "/home/u/.cache/" gives ".cache".
    return AttributesAt(sys.Dir(), sys.Rest(), BaseName(path), *status);
}

QString BaseName(const QString& path)
{
    qsizetype end = path.size();
    // Example: "a/b//" leaves end 3, the slash before it is at 1, so start is 2 and the result is
    // "b"; "///" gives an empty name.
    while (end > 0 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    if (end == 0)
        return {};
    const qsizetype start = path.lastIndexOf(QLatin1Char('/'), end - 1) + 1;
    return path.mid(start, end - start);
}

bool PathExists(const QString& path)
{
    // A dangling link counts as existing, since only the link itself is examined.
    return LinkStatus(path).has_value();
}

std::optional<std::uint64_t> GetFileSize(const QString& path)
{
    // Trailing slashes are passed to the kernel and the final link is followed, so the size is the
    // target's; folders give no value.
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
    // A file without the owner write bit, reported read-only by AttributesAt, is refused; a link
    // is removed itself, never its target.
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
    // The name is not followed, so a link to a folder is refused here; unlinkat with AT_REMOVEDIR
    // still fails on a folder that is not empty.
    if (!status || !S_ISDIR(status->st_mode))
        return false;
    return ::unlinkat(sys.Dir(), sys.Rest(), AT_REMOVEDIR) == 0;
}

} // namespace files
