/*
 * Gives the entries their behaviour. A name is cut from the stored path, and a file's disc size is
 * read from the file system on every call. A folder entry shares its scanned FolderTree with the
 * sub-folder entries it hands out, each of which keeps its own index into that tree. The two
 * listing helpers turn a FindData's attribute bits into a walk decision or a browser entry.
 */
#include "files/Entries.h"


QString CBaseObject::GetName() const
{
    // lastIndexOf gives -1 when there is no slash, so +1 starts at 0 and keeps the whole path;
    // "/a/b.iso" gives "b.iso".
    return m_strPath.mid(m_strPath.lastIndexOf(QLatin1Char('/')) + 1);
}

std::uint64_t CFileObject::GetDiscSize() const
{
    // A missing file counts as size 0.
    return files::DiscSizeOfFile(files::GetFileSize(m_strPath).value_or(0));
}

CDirObject::CDirObject(const QString& path, Scan scan)
    : CBaseObject(path),
      m_pTree(scan == Scan::Tree ? files::FolderTree::Scan(path) : files::FolderTree::TopOnly(path))
{
}

CDirObject::CDirObject(const QString& path, std::shared_ptr<const files::FolderTree> tree,
                       files::FolderTree::Index folder)
    : CBaseObject(path), m_pTree(std::move(tree)), m_nFolder(folder)
{
}

std::uint64_t CDirObject::GetDiscSize() const
{
    return m_pTree->DiscSize(m_nFolder);
}

std::vector<std::unique_ptr<CDirObject>> CDirObject::GetDirs() const
{
    std::vector<std::unique_ptr<CDirObject>> dirs;
    for (const files::FolderTree::Index child : m_pTree->Children(m_nFolder)) {
        if (m_pTree->IsFolder(child))
            dirs.emplace_back(new CDirObject(m_pTree->PathOf(child), m_pTree, child));
    }
    return dirs;
}

std::vector<std::unique_ptr<CFileObject>> CDirObject::GetFiles() const
{
    std::vector<std::unique_ptr<CFileObject>> files;
    for (const files::FolderTree::Index child : m_pTree->Children(m_nFolder)) {
        if (!m_pTree->IsFolder(child))
            files.push_back(std::make_unique<CFileObject>(m_pTree->PathOf(child)));
    }
    return files;
}

TreeItem ClassifyTreeItem(const QString& top, const QString& path, const files::FindData& item)
{
    // The link test comes first, so for a link the directory bit never decides.
    if (item.attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        switch (files::ClassifyLink(top, path)) {
        case files::LinkUse::AsFile:
            return TreeItem::File;
        case files::LinkUse::AsFolder:
            return TreeItem::LinkedFolder;
        case files::LinkUse::LeftOut:
            return TreeItem::LeftOut;
        }
    }
    return item.attributes & FILE_ATTRIBUTE_DIRECTORY ? TreeItem::Folder : TreeItem::File;
}

std::unique_ptr<CBaseObject> MakeListingEntry(const QString& folder, const files::FindData& item)
{
    // The archive bit is tested before the directory bit and so wins when both are set.
    if (item.attributes & FILE_ATTRIBUTE_ARCHIVE)
        return std::make_unique<CFileObject>(folder + item.name);
    if (item.attributes & FILE_ATTRIBUTE_DIRECTORY)
        return std::make_unique<CDirObject>(folder + item.name, CDirObject::Scan::None);
    return nullptr;
}
