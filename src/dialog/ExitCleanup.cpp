// Exit: the objects the lists own go, the partner's folder is removed from the
// disk, and the dialog ends.
#include "dialog/TessanDlg.h"
#include "files/Entries.h"
#include "dialog/WaitCursor.h"
#include "files/PartnerFolder.h"
#include "platform/ModalWait.h"

void CTessanDlg::OnExit()
{
    if (m_bClosing)
        return;
    m_bClosing = true;
    // Requests not yet handled are dropped: their senders learn that nothing was done.
    m_deferredRequests.clear();
    m_scanCursor.reset();
    DeleteAllEntries();

    // A large folder takes a while to remove: that happens off the window's
    // thread, with the window painting and showing the wait cursor. A scan
    // still running is waited for there too, and its entry dropped.
    const CWaitCursor wait;
    setEnabled(false);
    RunOffTheWindowThread([scan = std::move(m_pFolderScan), folder = m_partnerFolderPin]() mutable {
        scan.reset();
        if (folder)
            RemoveFolderTree(*folder);
    });
    EndDialog(IDCANCEL);
}

void CTessanDlg::DeleteAllEntries()
{
    m_listBurn.DeleteEntries();
    m_listBrowse.DeleteEntries();
    m_cbDevice.DeleteDevices();
}
