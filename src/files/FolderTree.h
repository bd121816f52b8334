// A folder and everything below it, as one scan of the disk found it: every
// file and sub-folder with its name, and every file with its size. The scan is
// made once, when a folder is handed over; the capacity gauge sums its sizes and
// the disc image is built from it, so neither walks the disk again.
//
// The tree is compact, because a burn list may hold hundreds of thousands of
// files: per entry 4 bytes, its name (the bytes the file system gave, with a
// terminating NUL) and its size in as few bytes as it needs; no path per file. Entries are numbered from 0 (the top
// folder); the children of a folder are numbered consecutively, in the order of
// a folder listing (files::FindFiles), and a folder comes before its children.
// Once made, a tree never changes, so any thread may read it.
//
// Links follow files::ClassifyLink with the top folder as the top of the tree:
// a link to a file is a file (with the size of what it points to), a link to a
// folder inside the tree is a folder read through it, and a dangling link, a
// link out of the tree or one that would lead round in a circle is left out.
// Pipes, sockets and devices, also behind links, have no content to burn and
// are left out too. What is left out is listed with the reason, so that the
// disc can say so.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <ranges>
#include <vector>

#include <QByteArray>
#include <QString>

namespace files {

class FolderTree {
public:
    using Index = std::uint32_t;
    static constexpr Index kTop = 0;

    // Scans the folder at `path`, read through a link (it was named on
    // purpose). A folder that cannot be read (missing, no access, not a
    // folder) gives a tree of the top folder alone; so does a sub-folder that
    // cannot be read, inside the tree.
    static std::shared_ptr<const FolderTree> Scan(const QString& path);
    // The top folder alone, without looking at the disk.
    static std::shared_ptr<const FolderTree> TopOnly(const QString& path);

    // The path as it was given, and its absolute, normalised form.
    const QString& GivenPath() const { return m_givenPath; }
    const QString& TopPath() const { return m_topPath; }

    std::size_t Count() const { return m_names.size(); }
    bool IsFolder(Index entry) const { return (m_names[entry] & kFolderBit) != 0; }
    // Whether a folder is reached through a link.
    bool IsLinkedFolder(Index folder) const { return FolderOf(folder).linked; }
    // The name as the file system spells it, NUL-terminated; empty for the top.
    const char* Name(Index entry) const { return m_text.data() + (m_names[entry] & ~kFolderBit); }
    // A file's size in bytes when it was scanned.
    std::uint64_t FileSize(Index file) const;

    // A folder's children: the entries [FirstChild, FirstChild + ChildCount).
    Index FirstChild(Index folder) const { return FolderOf(folder).firstChild; }
    Index ChildCount(Index folder) const { return FolderOf(folder).childCount; }
    auto Children(Index folder) const
    {
        return std::views::iota(FirstChild(folder), FirstChild(folder) + ChildCount(folder));
    }
    // The folder that holds an entry (not for the top).
    Index Parent(Index entry) const;

    // Bytes on the disc for everything below a folder: each non-empty file
    // takes (size div 2048 + 1) blocks of 2048 bytes; folders add nothing.
    std::uint64_t DiscSize(Index folder) const { return FolderOf(folder).discSize; }

    // The absolute path of an entry, as text and in the file system's bytes.
    QString PathOf(Index entry) const;
    QByteArray PathBytesOf(Index entry) const;

    // A name the scan found but left out, in the folder that holds it, and why
    // in words.
    struct LeftOutItem {
        Index folder;
        QByteArray name;
        const char* why;
    };
    const std::vector<LeftOutItem>& LeftOut() const { return m_leftOut; }

private:
    friend class TreeScanner;

    static constexpr std::uint32_t kFolderBit = 0x80000000u;

    struct Folder {
        Index entry = kTop;
        Index firstChild = 0;
        Index childCount = 0;
        bool linked = false;
        std::uint64_t discSize = 0;
    };

    // Where an entry's value follows its name: a file's size, 7 bits to a byte
    // with the high bit set on all but the last byte; a folder's place in
    // m_folders, in 4 bytes.
    const char* ValueOf(Index entry) const;
    const Folder& FolderOf(Index folder) const;

    QString m_givenPath;
    QString m_topPath;
    QByteArray m_topBytes;
    // Per entry: where its name and value start in m_text, with kFolderBit
    // for a folder.
    std::vector<std::uint32_t> m_names;
    std::vector<LeftOutItem> m_leftOut;
    std::vector<char> m_text;
    // In the order their children were numbered.
    std::vector<Folder> m_folders;
};

// The disc size of a file of `size` bytes (see FolderTree::DiscSize).
constexpr std::uint64_t DiscSizeOfFile(std::uint64_t size)
{
    constexpr std::uint64_t kBlock = 2048;
    return size == 0 ? 0 : (size / kBlock + 1) * kBlock;
}

} // namespace files
