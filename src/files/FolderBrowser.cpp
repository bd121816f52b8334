#include "files/FolderBrowser.h"

#include "files/Entries.h"
#include "files/Files.h"

namespace {

const QString kUp = QStringLiteral("..");
const QString kSelf = QStringLiteral(".");

// Whether a browser item is a folder that can be opened: a link to a folder
// only when the burn follows it (inside the tree below `top`, no circle), so
// that the browser shows what goes onto the disc.
bool IsOpenableFolder(const CBaseObject* entry, const QString& top)
{
    if (!IsKindOf<CDirObject>(entry))
        return false;
    const std::optional<std::uint32_t> attributes = files::GetFileAttributes(entry->GetPath());
    return !attributes || !(*attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        || files::ClassifyLink(top, entry->GetPath()) == files::LinkUse::AsFolder;
}

// Drops the last character, then characters up to the previous "/".
void CutToParent(QString& folder)
{
    folder.chop(1);
    while (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
}

} // namespace

CFolderBrowser::CFolderBrowser() = default;
CFolderBrowser::~CFolderBrowser() = default;

void CFolderBrowser::Open(const QString& folder)
{
    FillBrowseList(folder + QLatin1Char('/'));
    m_strBrowseTop = m_strBrowseFolder;
}

void CFolderBrowser::FillBrowseList(const QString& folder)
{
    m_strBrowseFolder = folder;
    m_strBrowseFolder.replace(QStringLiteral("//"), QStringLiteral("/"));
    m_items.clear();

    // The folder may be named by a link the burn follows: it is read through it.
    const std::optional<std::vector<files::FindData>> items = files::FindFiles(folder, files::FolderLink::Follow);
    if (!items)
        return;
    for (const files::FindData& item : *items) {
        if (item.name == kSelf)
            continue;
        // Only the kind and the path of a folder item are used: no scan.
        if (std::unique_ptr<CBaseObject> entry = MakeListingEntry(folder, item))
            m_items.push_back(std::move(entry));
    }
}

void CFolderBrowser::BrowseInto(const QString& name)
{
    m_strBrowseFolder += name;
    FillBrowseList(m_strBrowseFolder + QLatin1Char('/'));
}

bool CFolderBrowser::BrowseUp()
{
    // Up from the folder the browser was opened on is the burn list: above it
    // lies nothing that is burned (and climbing on would leave no way back).
    CutToParent(m_strBrowseFolder);
    if (!m_strBrowseFolder.startsWith(m_strBrowseTop))
        return false;
    FillBrowseList(QString(m_strBrowseFolder));
    return true;
}

CFolderBrowser::Step CFolderBrowser::Activate(int index)
{
    if (index < 0 || index >= static_cast<int>(m_items.size()))
        return Step::Stayed;
    const CBaseObject* item = m_items[static_cast<std::size_t>(index)].get();
    const QString name = item->GetName();
    if (name == kUp)
        return BrowseUp() ? Step::Moved : Step::Left;
    if (name == kSelf || !IsOpenableFolder(item, m_strBrowseTop))
        return Step::Stayed;
    BrowseInto(name);
    return Step::Moved;
}

void CFolderBrowser::Clear()
{
    m_items.clear();
}
