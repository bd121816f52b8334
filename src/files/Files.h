// The files module: folder enumeration, the attribute word, file and folder
// removal and file status, in the shape that the rest of Velmora expects of a
// file system, and the rule for links met inside a tree. Every caller (entries,
// browser, viewer bundle, removal, the disc image's tree walk) uses it.
//
// A folder that is itself a link is listed only when the caller asks for it,
// and never removed; a link is removed as a link. Paths of any length work;
// the calls split long ones below the kernel's limit.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

// Bits of the attribute word, read from lstat (see files::GetFileAttributes).
constexpr std::uint32_t FILE_ATTRIBUTE_READONLY = 0x01;      // no write permission for the owner
constexpr std::uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;        // name begins with "."
constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;     // a folder, or a link to one
constexpr std::uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;       // anything that is not a folder
constexpr std::uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400; // a symbolic link

namespace files {

// One name of a folder listing with its attribute word.
struct FindData {
    QString name;
    std::uint32_t attributes = 0;
};

// Whether a folder named by a symbolic link is listed through the link.
enum class FolderLink {
    Refuse, // a link is not listed
    Follow, // the folder the link points to is listed
};

// Lists a folder: "." and ".." first, then every other name sorted (by UTF-16
// code units, so the order is stable). The root folder "/" reports no "." and
// no "..". A trailing "/" on the folder text is allowed. Returns nothing when
// the folder cannot be opened: missing, unreadable, not a folder, or a link
// that is refused.
std::optional<std::vector<FindData>> FindFiles(const QString& folder, FolderLink link = FolderLink::Refuse);

// Opens the folder at `path` (the file system's bytes, any length) for listing
// and for calls relative to it (O_RDONLY | O_DIRECTORY); a folder named by a
// link only when the caller asks to follow it. -1 with errno set when it
// cannot be opened.
int OpenFolder(const QByteArray& path, FolderLink link);

// Where a file lives: its device and inode number.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// The folder a path names (links followed) and every folder above it on the
// disk, up to the root folder, nearest first; nothing when the path names no
// folder. Two paths name the same folder when their first ids agree.
std::optional<std::vector<FileId>> FolderChain(const QString& path);

// Whether a folder is where a file system is mounted (also a bind mount), or
// the root folder. Links in the path are followed.
bool IsMountPoint(const QString& folder);

// How a walk of the tree below the folder `top` takes the symbolic link at
// `path` (which lies below `top`): as the file it points to, as the folder it
// points to when that folder lies inside the tree and is none of the folders
// from `top` down to the link (so the walk cannot run in a circle), or not at
// all: dangling, a folder outside the tree, or a circle.
enum class LinkUse { LeftOut, AsFile, AsFolder };
LinkUse ClassifyLink(const QString& top, const QString& path);

// The attribute word of a path, from lstat; nothing when the path is missing.
std::optional<std::uint32_t> GetFileAttributes(const QString& path);

// The last name of a path, trailing "/" ignored; empty for "/".
QString BaseName(const QString& path);

// The folder text above a path, by text: "/a" above "/a/b/", "/" above "/a";
// empty above "/" and above a path without "/".
QString ParentFolder(const QString& path);

// Whether anything (a link included, even a dangling one) exists at the path.
bool PathExists(const QString& path);

// The size in bytes of the file at the path, following links; nothing when
// the path is missing, unreadable or a folder.
std::optional<std::uint64_t> GetFileSize(const QString& path);

// Removes a file. Refuses a folder and a read-only file; a link is removed
// itself, never its target.
bool DeleteFile(const QString& path);

// Removes an empty folder. Refuses a link, also a link to a folder.
bool RemoveDirectory(const QString& path);

// A folder as it was handed over: the place that holds it, spelled with every
// link resolved, its name there, and which folder it is. A folder named through
// a link is pinned as that link (the link is what lies at the place).
struct PinnedFolder {
    QByteArray place; // the folder that holds it: absolute, no link in any part
    QByteArray name;
    FileId id;        // of the folder, or of the link
    bool link = false;

    QString Path() const;
};

// Pins the folder (or link) at `path`; nothing when nothing is there, the path
// is not absolute, or its last part is "." or "..".
std::optional<PinnedFolder> PinFolder(const QString& path);

// Opens the folder at `path` (absolute) with O_PATH, refusing a link in any
// part of the path (ELOOP): openat2 with RESOLVE_NO_SYMLINKS where the kernel
// has it, else OpenFolderWalkingWithoutLinks. -1 with errno set on failure.
int OpenFolderWithoutLinks(const QByteArray& path);
// The same, one part at a time with O_NOFOLLOW; any length.
int OpenFolderWalkingWithoutLinks(const QByteArray& path);

// What a tree removal left inside the folder, by reason. A folder that stays
// only because something inside it stayed is not counted.
struct RemovalLeft {
    std::uint64_t readOnly = 0;     // read-only files, which the removal rules keep
    std::uint64_t keptFolders = 0;  // folders with more than the directory bit (hidden, read-only), kept whole
    std::uint64_t otherMounts = 0;  // folders of another file system, or mount points
    std::uint64_t refused = 0;      // entries the system would not remove
    int error = 0;                  // why, for the first of those (an errno)

    std::uint64_t Count() const { return readOnly + keptFolders + otherMounts + refused; }
    // "3 entries stayed: ..." with every reason and its count.
    QString Text() const;
};

// Removes a pinned folder as RemoveTree does, but only when its place, reached
// without following any link, still holds that same folder (or link). When it
// does not, nothing is touched and `why` says what was found instead. `left`
// gets what stayed inside.
bool RemovePinnedTree(const PinnedFolder& folder, QString* why = nullptr, RemovalLeft* left = nullptr);

// Removes a folder with what may go of its content, and returns whether the
// folder itself is gone. A link there is removed itself, never what it points
// to. Inside, sub-folders whose attribute word is exactly the directory bit
// are emptied and removed, everything else but folders and read-only files is
// removed with the file-removal rules. The walk holds each folder open while it
// works in it and never follows a link (a sub-folder swapped for a link while
// it runs is not entered), and it never enters another file system or a mount
// point. A path whose last part is "." or ".." removes nothing. The folder is
// pinned (PinFolder) and removed as RemovePinnedTree removes it.
bool RemoveTree(const QString& path);

} // namespace files
