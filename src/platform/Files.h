// The files module: folder enumeration, the attribute word, file and folder
// removal and file status, in the shape that the rest of Velmora expects of a
// file system. Every caller (entries, browser, viewer bundle, removal) uses it.
//
// Symbolic links are never followed into folders: a folder that is itself a
// link cannot be enumerated or removed, and a link is removed as a link. Paths
// of any length work; the calls split long ones below the kernel's limit.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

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

enum class Detail {
    Full,  // the whole attribute word
    Kinds, // without the read-only bit, which spares a status query per name
};

// Lists a folder: "." and ".." first, then every other name sorted (by UTF-16
// code units, so the order is stable). The root folder "/" reports no "." and
// no "..". A trailing "/" on the folder text is allowed. Returns nothing when
// the folder cannot be opened: missing, unreadable, not a folder, or a link.
std::optional<std::vector<FindData>> FindFiles(const QString& folder, Detail detail = Detail::Full);

// The attribute word of a path, from lstat; nothing when the path is missing.
std::optional<std::uint32_t> GetFileAttributes(const QString& path);

// The last name of a path, trailing "/" ignored; empty for "/".
QString BaseName(const QString& path);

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

} // namespace files
