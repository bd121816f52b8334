// The Burn command: the session burns the list with what the window shows;
// while the burn runs the same button cancels it.
#include "dialog/TessanDlg.h"

void CTessanDlg::OnBurnButton()
{
    if (m_session.IsClosed())
        return;
    if (m_session.IsBurning()) {
        // The button reads "Cancel": the job notices the request at its next
        // check, and a write in progress is cancelled at once.
        m_session.CancelBurn();
        return;
    }
    UpdateData(true);
    EnableBurnControls(false);
    m_session.StartBurn({m_strVolumeLabel, m_bCloseMedia != 0});
}
