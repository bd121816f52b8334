// The folder browser and the burn-list actions. The browser shows a folder of
// the burn list read afresh from disk, lets the user go down into sub-folders
// and back up, and gives way to the burn list again when going up from the
// folder it was opened on. Nothing here changes what gets burned.
#include "dialog/TessanDlg.h"
#include "files/Entries.h"
#include "dialog/WaitCursor.h"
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

void CTessanDlg::OnBurnListSelChange()
{
    if (QWidget* remove = GetDlgItem(IDC_REMOVE_FILES))
        remove->setEnabled(m_listBurn.GetCurSel() != LB_ERR);
}

// Adding and removing by hand is not offered: the partner program decides what
// is burned.
void CTessanDlg::OnAddButton() {}
void CTessanDlg::OnRemoveButton() {}

void CTessanDlg::OnBurnListDblClk()
{
    const CBaseObject* entry = m_listBurn.GetEntry(m_listBurn.GetCurSel());
    if (!entry)
        return;
    const CWaitCursor wait;
    // A burn-list folder is the top of its own tree; one named by a link is
    // burned from the folder it points to, and opened so.
    if (IsKindOf<CDirObject>(entry)) {
        FillBrowseList(entry->GetPath() + QLatin1Char('/'));
        m_strBrowseTop = m_strBrowseFolder;
        m_listBrowse.ShowWindow(true);
        m_listBurn.ShowWindow(false);
    }
}

void CTessanDlg::OnBrowseListDblClk()
{
    const int index = m_listBrowse.GetCurSel();
    if (index == LB_ERR)
        return;
    const QString text = m_listBrowse.GetText(index);
    if (text == kUp)
        BrowseUp();
    else if (text != kSelf && IsOpenableFolder(m_listBrowse.GetEntry(index), m_strBrowseTop))
        BrowseInto(text);
}

void CTessanDlg::FillBrowseList(const QString& folder)
{
    m_strBrowseFolder = folder;
    m_strBrowseFolder.replace(QStringLiteral("//"), QStringLiteral("/"));

    m_listBrowse.DeleteEntries();
    m_listBrowse.ResetContent();

    // The folder may be named by a link the burn follows: it is read through it.
    const std::optional<std::vector<files::FindData>> items =
        files::FindFiles(folder, files::FolderLink::Follow);
    if (!items)
        return;
    for (const files::FindData& item : *items) {
        if (item.name == kSelf)
            continue;
        // Only the kind and the path of a folder item are used: no scan.
        if (std::unique_ptr<CBaseObject> entry = MakeListingEntry(folder, item))
            m_listBrowse.AddEntry(std::move(entry));
    }
}

void CTessanDlg::BrowseInto(const QString& name)
{
    m_strBrowseFolder += name;
    FillBrowseList(m_strBrowseFolder + QLatin1Char('/'));
}

void CTessanDlg::BrowseUp()
{
    // Up from the folder the browser was opened on is the burn list: above it
    // lies nothing that is burned (and climbing on would leave no way back).
    CutToParent(m_strBrowseFolder);
    if (!m_strBrowseFolder.startsWith(m_strBrowseTop)) {
        m_listBurn.ShowWindow(true);
        m_listBrowse.ShowWindow(false);
    } else {
        FillBrowseList(QString(m_strBrowseFolder));
    }
}
