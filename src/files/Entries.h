// The entries to burn: one file (CFileObject) or one folder with everything
// below it (CDirObject). A folder entry scans its tree when it is built and
// keeps the scan (files::FolderTree): every file and sub-folder with its size,
// so that it can tell how much of the disc the tree takes, and the disc image
// is made of exactly what it counted. Kinds are told apart by IsKindOf<T>(entry).
//
// Links: a folder entry made for a link to a folder is scanned through the link
// (it was named on purpose). Inside the tree, links follow files::ClassifyLink
// with the entry's folder as the top: a link to a file is an entry for that
// file, a link to a folder inside the tree a folder entry scanned through it,
// and a dangling link, a link out of the tree or one that would lead round in
// a circle is left out. The disc image's tree walk follows the same rule, so the
// gauge counts what is burned.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QString>

#include "files/Files.h"
#include "files/FolderTree.h"

class CBaseObject {
public:
    virtual ~CBaseObject() = default;
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;

    // The text after the last "/" of the path: the whole path when it has none,
    // empty when it ends with "/".
    QString GetName() const;
    QString GetPath() const { return m_strPath; }
    // Bytes the entry takes on the disc.
    virtual std::uint64_t GetDiscSize() const = 0;

protected:
    explicit CBaseObject(const QString& path) : m_strPath(path) {}

    // The path exactly as it was given.
    QString m_strPath;
};

template <class T>
bool IsKindOf(const CBaseObject* entry)
{
    return dynamic_cast<const T*>(entry) != nullptr;
}

class CFileObject final : public CBaseObject {
public:
    // Takes the path only; the file system is not touched.
    explicit CFileObject(const QString& path) : CBaseObject(path) {}

    // A non-empty file takes (size div 2048 + 1) blocks; an empty or missing one
    // 0. Read afresh from the file system.
    std::uint64_t GetDiscSize() const override;
};

class CDirObject final : public CBaseObject {
public:
    enum class Scan {
        Tree, // gather the whole tree now
        None, // only the path: the browser needs no more than the kind
    };

    // A folder that cannot be read (missing, no access) gives an entry without
    // children. Needs no window: it may be built on any thread.
    explicit CDirObject(const QString& path, Scan scan = Scan::Tree);

    // The sum over the tree, as its scan found the sizes: the file system is
    // not touched again.
    std::uint64_t GetDiscSize() const override;

    // The scan the entry was built from. It never changes, so the burn job
    // builds the disc image from it on its own thread.
    const std::shared_ptr<const files::FolderTree>& GetTree() const { return m_pTree; }

    // The sub-folders and files, in the order of the folder listing, with
    // absolute, normalised paths: entries of their own, made on request from
    // the scan (the entry holds no object per file, which keeps a tree of
    // hundreds of thousands of files small). They stay valid without the entry.
    std::vector<std::unique_ptr<CDirObject>> GetDirs() const;
    std::vector<std::unique_ptr<CFileObject>> GetFiles() const;

private:
    // A sub-folder of a scanned tree.
    CDirObject(const QString& path, std::shared_ptr<const files::FolderTree> tree, files::FolderTree::Index folder);

    std::shared_ptr<const files::FolderTree> m_pTree;
    files::FolderTree::Index m_nFolder = files::FolderTree::kTop;
};

// How a walk of the tree below `top` takes one name of a folder listing (its
// full path is `path`): links by files::ClassifyLink, other names by their kind.
enum class TreeItem { LeftOut, File, Folder, LinkedFolder };
TreeItem ClassifyTreeItem(const QString& top, const QString& path, const files::FindData& item);

// The entry for one name of a folder listing as the browser shows it: with the
// archive bit a file entry (even for a folder), else with the directory bit a
// folder entry that is not scanned, else none. `folder` ends with "/".
std::unique_ptr<CBaseObject> MakeListingEntry(const QString& folder, const files::FindData& item);
