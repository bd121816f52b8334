// The folder browser and the burn-list actions. The browser shows a folder of
// the burn list read afresh from disk, lets the user go down into sub-folders
// and back up, and gives way to the burn list again on reaching the viewer
// folder or the program folder. Nothing here changes what gets burned.
#include "dialog/TessanDlg.h"
#include "files/Entries.h"
#include "files/WaitCursor.h"
#include "platform/Files.h"

namespace {

const QString kUp = QStringLiteral("..");
const QString kSelf = QStringLiteral(".");

// Whether an entry is a folder that can be opened: a link to a folder is not
// followed, so it is not opened either.
bool IsOpenableFolder(const CBaseObject* entry)
{
    if (!IsKindOf<CDirObject>(entry))
        return false;
    const std::optional<std::uint32_t> attributes = files::GetFileAttributes(entry->GetPath());
    return !attributes || !(*attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Upper-cases the ASCII letters a to z only, as the C locale does.
QString AsciiUpper(QString text)
{
    for (QChar& c : text) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    }
    return text;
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
    if (IsOpenableFolder(entry)) {
        FillBrowseList(entry->GetPath() + QLatin1Char('/'));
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
    else if (text != kSelf && IsOpenableFolder(m_listBrowse.GetEntry(index)))
        BrowseInto(text);
}

void CTessanDlg::FillBrowseList(const QString& folder)
{
    m_strBrowseFolder = folder;
    m_strBrowseFolder.replace(QStringLiteral("//"), QStringLiteral("/"));

    m_listBrowse.DeleteEntries();
    m_listBrowse.ResetContent();

    const std::optional<std::vector<files::FindData>> items = files::FindFiles(folder);
    if (!items)
        return;
    for (const files::FindData& item : *items) {
        if (item.name == kSelf)
            continue;
        // Only the kind and the path of a folder item are used: no scan.
        if (std::unique_ptr<CBaseObject> entry = MakeListingEntry(folder, item, CDirObject::Scan::None))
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
    CutToParent(m_strBrowseFolder);
    QString programFolder = m_strViewerFolder;
    CutToParent(programFolder);

    const QString current = AsciiUpper(m_strBrowseFolder);
    if (current == AsciiUpper(m_strViewerFolder) || current == AsciiUpper(programFolder)) {
        m_listBurn.ShowWindow(true);
        m_listBrowse.ShowWindow(false);
    } else {
        FillBrowseList(QString(m_strBrowseFolder));
    }
}
