/*
 * Makes the file an image is written into beside its target, then renames it over the target.
 * Create first tries a nameless O_TMPFILE file in the target's folder and falls back to a mkostemp
 * name; either way the file takes the mode of the file it replaces. Publish gives a nameless file
 * a random name by linking its /proc entry, then renames that name over the target. The destructor
 * unlinks a named file that was never published. RemoveStaleTemporaries deletes named leftovers
 * that no process holds open.
 */
#include "disc/service/ImageTemporary.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include "disc/service/DiscLog.h"
#include "disc/service/OpenFiles.h"
#include "disc/service/ServiceCodes.h"

namespace disc::detail {
namespace {

// Read by OpenNameless on each Create and set by UseNamelessFiles; being atomic, the two can run
// on different threads without a lock.
std::atomic<bool> g_nameless{true};

// A named file is ".NAME.velmora-" and six letters or digits, as mkostemp
// makes them.
constexpr int kSuffixLength = 6;

QByteArray NamePrefix(const QByteArray& targetName)
{
    return '.' + targetName + ".velmora-";
}

bool IsLetterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// For the prefix ".a.iso.velmora-" (15 bytes), only a 21-byte name whose last six bytes are
// letters or digits matches; ".a.iso.velmora-abc12" (20 bytes) does not.
bool IsTemporaryName(const char* name, const QByteArray& prefix)
{
    const std::size_t length = std::strlen(name);
    return length == std::size_t(prefix.size()) + kSuffixLength
        && std::strncmp(name, prefix.constData(), std::size_t(prefix.size())) == 0
        && std::all_of(name + prefix.size(), name + length, IsLetterOrDigit);
}

QByteArray RandomSuffix()
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray suffix(kSuffixLength, Qt::Uninitialized);
    for (char& c : suffix)
        c = kLetters[QRandomGenerator::global()->bounded(int(sizeof(kLetters)) - 1)];
    return suffix;
}

QByteArray ProcPath(int fd)
{
    return "/proc/self/fd/" + QByteArray::number(fd);
}

// A file without a name in `folder`, or -1 where the file system cannot make
// one, or where /proc, through which it gets its name at the end, is missing.
int OpenNameless(const QByteArray& folder)
{
    if (!g_nameless)
        return -1;
    // open fails where the file system has no O_TMPFILE, and fd is then -1.
    const int fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    struct stat status {};
    // Publish can name the file only through its /proc entry, so a file whose entry cannot be
    // stat'ed is closed and the named fallback is used instead.
    if (fd >= 0 && ::stat(ProcPath(fd).constData(), &status) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct TargetParts {
    QByteArray path;   // absolute
    QByteArray folder; // absolute
    QByteArray prefix; // of the temporary names beside it
};

TargetParts PartsOf(const QString& target)
{
    const QFileInfo info(target);
    return {QFile::encodeName(info.absoluteFilePath()), QFile::encodeName(info.absolutePath()),
            NamePrefix(QFile::encodeName(info.fileName()))};
}

} // namespace

ImageTemporary::ImageTemporary(QByteArray target, files::Descriptor fd, QByteArray name)
    : m_target(std::move(target)), m_fd(std::move(fd)), m_name(std::move(name))
{
}

HRESULT ImageTemporary::Create(const QString& target, std::unique_ptr<ImageTemporary>* temporary)
{
    const TargetParts parts = PartsOf(target);
    files::Descriptor fd(OpenNameless(parts.folder));
    QByteArray name;
    if (fd.Get() < 0) {
        // mkostemp overwrites the six X's in name's own buffer, so name holds the created path
        // afterwards.
        name = parts.folder + '/' + parts.prefix + QByteArray(kSuffixLength, 'X');
        fd.Reset(::mkostemp(name.data(), O_CLOEXEC));
        if (fd.Get() < 0)
            return HResultFromErrno(errno);
    }
    struct stat old {};
    ::fchmod(fd.Get(), ::stat(parts.path.constData(), &old) == 0 ? (old.st_mode & 07777) : 0644);
    temporary->reset(new ImageTemporary(parts.path, std::move(fd), std::move(name)));
    return S_OK;
}

ImageTemporary::~ImageTemporary()
{
    // A nameless file needs no unlink: it goes when its last descriptor closes.
    if (!m_published && !m_name.isEmpty())
        ::unlink(m_name.constData());
}

QString ImageTemporary::DriveAddress() const
{
    // libburn writes through a descriptor of its own, a copy of this one.
    return QStringLiteral("stdio:/dev/fd/%1").arg(m_fd.Get());
}

QByteArray ImageTemporary::ReopenPath() const
{
    return m_name.isEmpty() ? ProcPath(m_fd.Get()) : m_name;
}

bool ImageTemporary::OutOfRoomFor(std::uint64_t bytes) const
{
    struct stat status {};
    struct statvfs room {};
    if (::fstat(m_fd.Get(), &status) != 0 || ::fstatvfs(m_fd.Get(), &room) != 0)
        return false;
    const auto written = static_cast<std::uint64_t>(status.st_size);
    // Root may also take the blocks a file system keeps back for it.
    const std::uint64_t free = std::uint64_t(::geteuid() == 0 ? room.f_bfree : room.f_bavail) * room.f_frsize;
    // The first test keeps bytes - written from wrapping. For an image of 10 MB with 8 MB written
    // and 1 MB free, the answer is true.
    return written < bytes && free < bytes - written;
}

HRESULT ImageTemporary::Publish()
{
    if (m_name.isEmpty()) {
        // A link cannot replace a file: the file gets a name of its own
        // first, and that name then takes the target's place.
        const TargetParts parts = PartsOf(QFile::decodeName(m_target));
        // Up to 100 random names: EEXIST tries another name, and any other error stops.
        // AT_SYMLINK_FOLLOW links the file the /proc entry points to, not the entry itself.
        for (int attempt = 0; attempt < 100 && m_name.isEmpty(); ++attempt) {
            const QByteArray name = parts.folder + '/' + parts.prefix + RandomSuffix();
            if (::linkat(AT_FDCWD, ProcPath(m_fd.Get()).constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0)
                m_name = name;
            else if (errno != EEXIST)
                return HResultFromErrno(errno);
        }
        if (m_name.isEmpty())
            return E_ALREADY_EXISTS;
    }
    // The temporary name is in the target's folder, so rename replaces the target in one step on
    // the same file system.
    if (::rename(m_name.constData(), m_target.constData()) != 0)
        return HResultFromErrno(errno);
    m_published = true;
    return S_OK;
}

void ImageTemporary::UseNamelessFiles(bool use)
{
    g_nameless = use;
}

void RemoveStaleTemporaries(const QString& target)
{
    const TargetParts parts = PartsOf(target);
    DIR* listing = ::opendir(parts.folder.constData());
    if (!listing)
        return;
    std::vector<QByteArray> names;
    // Names are gathered first, so that nothing is unlinked while readdir is still walking the
    // folder.
    while (const dirent* entry = ::readdir(listing)) {
        if (IsTemporaryName(entry->d_name, parts.prefix))
            names.emplace_back(entry->d_name);
    }
    const int folder = ::dirfd(listing);
    for (const QByteArray& name : names) {
        struct stat status {};
        // With AT_SYMLINK_NOFOLLOW, a link with a temporary's name is skipped rather than judged
        // by what it points to.
        if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)
            || status.st_uid != ::geteuid())
            continue;
        // A file is held when some process has open a file with the same device and inode. A write
        // in progress keeps its own file open, so that file stays.
        const auto held = ProcessHolding([&status](const struct stat& open) {
            return open.st_dev == status.st_dev && open.st_ino == status.st_ino;
        });
        if (!held && ::unlinkat(folder, name.constData(), 0) == 0)
            qCInfo(lcDisc).noquote() << QStringLiteral("Removed %1/%2, left behind by an earlier write")
                                            .arg(QFile::decodeName(parts.folder), QFile::decodeName(name));
    }
    ::closedir(listing);
}

} // namespace disc::detail
