#include "files/Entries.h"

#include <QDir>


QString CBaseObject::GetName() const
{
    return m_strPath.mid(m_strPath.lastIndexOf(QLatin1Char('/')) + 1);
}

std::uint64_t CFileObject::GetDiscSize() const
{
    const std::uint64_t size = files::GetFileSize(m_strPath).value_or(0);
    if (size == 0)
        return 0;
    return (size / disc::kSectorSize + 1) * disc::kSectorSize; // files take whole sectors
}

CDirObject::CDirObject(const QString& path, Scan scan) : CBaseObject(path)
{
    // The entry's own folder is the top of its tree; named on purpose, it is
    // scanned through a link too.
    if (scan == Scan::Tree)
        ScanFolder(QDir(path).absolutePath(), files::FolderLink::Follow);
}

CDirObject::CDirObject(const QString& path, const QString& top, files::FolderLink link) : CBaseObject(path)
{
    ScanFolder(top, link);
}

void CDirObject::ScanFolder(const QString& top, files::FolderLink link)
{
    const std::optional<std::vector<files::FindData>> items =
        files::FindFiles(m_strPath, files::Detail::Kinds, link);
    if (!items)
        return;
    // Children are named from the absolute, normalised folder path, so a path
    // holding ".." or "//" gives resolved child paths.
    QString base = QDir(m_strPath).absolutePath();
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    for (const files::FindData& item : *items) {
        if (item.name == QLatin1String(".") || item.name == QLatin1String(".."))
            continue;
        const QString child = base + item.name;
        switch (ClassifyTreeItem(top, child, item)) {
        case TreeItem::File:
            m_arrFiles.push_back(std::make_unique<CFileObject>(child));
            break;
        case TreeItem::Folder:
            m_arrDirs.emplace_back(new CDirObject(child, top, files::FolderLink::Refuse));
            break;
        case TreeItem::LinkedFolder:
            m_arrDirs.emplace_back(new CDirObject(child, top, files::FolderLink::Follow));
            break;
        case TreeItem::LeftOut:
            break;
        }
    }
}

std::uint64_t CDirObject::GetDiscSize() const
{
    std::uint64_t total = 0;
    for (const auto& dir : m_arrDirs)
        total += dir->GetDiscSize();
    for (const auto& file : m_arrFiles)
        total += file->GetDiscSize();
    return total;
}

TreeItem ClassifyTreeItem(const QString& top, const QString& path, const files::FindData& item)
{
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
    if (item.attributes & FILE_ATTRIBUTE_ARCHIVE)
        return std::make_unique<CFileObject>(folder + item.name);
    if (item.attributes & FILE_ATTRIBUTE_DIRECTORY)
        return std::make_unique<CDirObject>(folder + item.name, CDirObject::Scan::None);
    return nullptr;
}
