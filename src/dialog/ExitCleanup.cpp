// Exit: the session lets go of its entries and recorders, the partner's folder
// is removed from the disk, and the dialog ends.
#include "dialog/TessanDlg.h"
#include "platform/ModalWait.h"

void CTessanDlg::OnExit()
{
    if (m_session.IsClosed())
        return;
    std::function<void()> cleanUp = m_session.Close();

    // A large folder takes a while to remove: that happens off the window's
    // thread, with the window painting and showing the wait cursor.
    const CWaitCursor wait;
    setEnabled(false);
    RunOffTheWindowThread(std::move(cleanUp));
    EndDialog(IDCANCEL);
}
