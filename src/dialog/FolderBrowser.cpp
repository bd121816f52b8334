// The burn list's actions and the folder browser: a double click on a folder
// of the burn list opens it in the browser, which takes the burn list's place
// until the user goes up from that folder again.
#include "dialog/TessanDlg.h"
#include "files/Entries.h"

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
    const CBaseObject* entry = m_session.List().Entry(m_listBurn.GetEntryIndex(m_listBurn.GetCurSel()));
    // A burn-list folder is the top of its own tree; one named by a link is
    // burned from the folder it points to, and opened so.
    if (!IsKindOf<CDirObject>(entry))
        return;
    const CWaitCursor wait;
    m_session.Browser().Open(entry->GetPath());
    ShowBrowseList();
    ShowBrowser(true);
}

void CTessanDlg::OnBrowseListDblClk()
{
    const int row = m_listBrowse.GetCurSel();
    if (row == LB_ERR)
        return;
    const CWaitCursor wait;
    switch (m_session.Browser().Activate(m_listBrowse.GetEntryIndex(row))) {
    case CFolderBrowser::Step::Moved:
        ShowBrowseList();
        break;
    case CFolderBrowser::Step::Left:
        ShowBrowser(false);
        break;
    case CFolderBrowser::Step::Stayed:
        break;
    }
}

void CTessanDlg::ShowBrowseList()
{
    m_listBrowse.ShowEntries(m_session.Browser().Items());
}

void CTessanDlg::ShowBrowser(bool browse)
{
    m_listBrowse.ShowWindow(browse);
    m_listBurn.ShowWindow(!browse);
}
