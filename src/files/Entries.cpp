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
    if (scan == Scan::None)
        return;
    const std::optional<std::vector<files::FindData>> items = files::FindFiles(path, files::Detail::Kinds);
    if (!items)
        return;
    // Children are named from the absolute, normalised folder path, so a path
    // holding ".." or "//" gives resolved child paths.
    QString base = QDir(path).absolutePath();
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    for (const files::FindData& item : *items) {
        if (item.name == QLatin1String(".") || item.name == QLatin1String(".."))
            continue;
        if (item.attributes & FILE_ATTRIBUTE_DIRECTORY)
            m_arrDirs.push_back(std::make_unique<CDirObject>(base + item.name));
        else
            m_arrFiles.push_back(std::make_unique<CFileObject>(base + item.name));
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

std::unique_ptr<CBaseObject> MakeListingEntry(const QString& folder, const files::FindData& item,
                                              CDirObject::Scan scan)
{
    if (item.attributes & FILE_ATTRIBUTE_ARCHIVE)
        return std::make_unique<CFileObject>(folder + item.name);
    if (item.attributes & FILE_ATTRIBUTE_DIRECTORY)
        return std::make_unique<CDirObject>(folder + item.name, scan);
    return nullptr;
}
