// The Burn command: the session burns the list with what the window shows;
// while the burn runs the same button cancels it. An unattended burn
// (AutoBurn) starts the same way, by the session.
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
    m_session.StartBurn(BurnSettingsShown());
}

BurnSettings CTessanDlg::BurnSettingsShown()
{
    UpdateData(true);
    EnableBurnControls(false);
    return {m_strVolumeLabel, m_bCloseMedia != 0};
}

// AutoBurn: a burn as if Burn had been pressed, on the recorder the session
// found a blank disc in, which the device list now shows.
BurnSettings CTessanDlg::BeginUnattendedBurn()
{
    const int selected = m_session.Devices().Selected();
    if (m_cbDevice.GetDeviceIndex(m_cbDevice.GetCurSel()) != selected) {
        for (int entry = 0; entry < m_cbDevice.GetCount(); ++entry) {
            if (m_cbDevice.GetDeviceIndex(entry) == selected)
                m_cbDevice.SetCurSel(entry);
        }
        m_cbMediaKind.ResetContent();
        ShowSelectedRecorder();
    }
    return BurnSettingsShown();
}
