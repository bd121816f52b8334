#include "files/RealPlace.h"

#include <cstdlib>
#include <optional>
#include <vector>

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

namespace files {
namespace {

// One line of /proc/self/mountinfo: which part of which file system is shown where.
struct Mount {
    quint64 id = 0;
    QByteArray device; // "major:minor"
    QByteArray root;   // the folder of the file system that is shown
    QByteArray point;  // where it is shown
};

// A field of the mount table, whose space, tab, newline and backslash are written as \ooo.
QByteArray Unescape(const QByteArray& field)
{
    QByteArray text;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                text.append(static_cast<char>(code));
                i += 3;
                continue;
            }
        }
        text.append(field[i]);
    }
    return text;
}

std::optional<std::vector<Mount>> ReadMounts()
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::vector<Mount> mounts;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        mounts.push_back({fields[0].toULongLong(), fields[2], Unescape(fields[3]), Unescape(fields[4])});
    }
    return mounts;
}

// Whether `path` is `folder` or lies below it (both absolute, no trailing "/").
bool Below(const QByteArray& path, const QByteArray& folder)
{
    return folder == "/" || path == folder || (path.startsWith(folder) && path.at(folder.size()) == '/');
}

// `path` below `folder`, moved to below `other`.
QByteArray Move(const QByteArray& path, const QByteArray& folder, const QByteArray& other)
{
    const QByteArray rest = folder == "/" ? path.mid(1) : path.mid(folder.size() + 1);
    if (rest.isEmpty())
        return other;
    return other == "/" ? "/" + rest : other + '/' + rest;
}

// The mount that holds the folder at `path` (absolute, no link in it).
const Mount* Holder(const std::vector<Mount>& mounts, const QByteArray& path)
{
    struct statx info {};
    if (::statx(AT_FDCWD, path.constData(), 0, STATX_MNT_ID, &info) == 0 && (info.stx_mask & STATX_MNT_ID)) {
        for (const Mount& mount : mounts) {
            if (mount.id == info.stx_mnt_id)
                return &mount;
        }
        return nullptr;
    }
    // A kernel that does not tell: the last mount on the longest mount point
    // above the path (a later mount on the same point covers an earlier one).
    const Mount* found = nullptr;
    for (const Mount& mount : mounts) {
        if (Below(path, mount.point) && (!found || mount.point.size() >= found->point.size()))
            found = &mount;
    }
    return found;
}

} // namespace

QString RealPlace(const QString& path)
{
    char* resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved)
        return {};
    const QByteArray given(resolved);
    std::free(resolved);
    struct stat status {};
    const std::optional<std::vector<Mount>> mounts = ReadMounts();
    if (::stat(given.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || !mounts)
        return {};
    const Mount* holder = Holder(*mounts, given);
    if (!holder)
        return {};
    // Where the folder lies in its file system, and the mount of that file
    // system that shows the most of it.
    const QByteArray inside = Move(given, holder->point, holder->root);
    const Mount* widest = holder;
    for (const Mount& mount : *mounts) {
        if (mount.device != holder->device || !Below(inside, mount.root))
            continue;
        if (mount.root.size() < widest->root.size()
            || (mount.root.size() == widest->root.size() && mount.point.size() < widest->point.size()))
            widest = &mount;
    }
    return QFile::decodeName(Move(inside, widest->root, widest->point));
}

} // namespace files
