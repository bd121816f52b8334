// Recorder list, media types and tray commands of the main window.
#include "dialog/TessanDlg.h"
#include "platform/MessageBox.h"

// Any errors the session reports are each shown in a box. A fatal report ends the dialog before
// any device is listed; the caller's later steps still run after the return.
void CTessanDlg::FillDeviceList()
{
    m_cbDevice.ResetContent();
    const CDeviceChoice::FillReport report = m_session.FindRecorders();
    for (const QString& error : report.errors)
        AppMessageBox(this, error, AppName(), MB_OK | MB_ICONERROR);
    if (report.fatal) {
        EndDialog(IDOK);
        return;
    }
    m_cbDevice.ShowDevices(m_session.Devices());
    if (m_cbDevice.GetCount() > 0) {
        // The handler is called directly, so the first recorder's media kinds and the gauge are
        // filled without waiting for a user choice.
        m_cbDevice.SetCurSel(0);
        OnDeviceSelChange();
    }
}

void CTessanDlg::OnDeviceSelChange()
{
    // The media kinds are cleared before the selection, so a recorder that SelectRecorder turns
    // down leaves the box empty instead of showing the previous recorder's kinds.
    m_cbMediaKind.ResetContent();
    if (m_session.SelectRecorder(m_cbDevice.GetDeviceIndex(m_cbDevice.GetCurSel())))
        ShowSelectedRecorder();
}

void CTessanDlg::ShowSelectedRecorder()
{
    const CDeviceChoice& devices = m_session.Devices();
    m_stMediaTypes.SetWindowText(devices.MediaTypesText());
    for (const CDeviceChoice::MediaKind& kind : devices.MediaKinds()) {
        const int added = m_cbMediaKind.AddString(kind.text);
        // The item data holds the kind number. OnMediaSelChange reads it back and hands it to the
        // session, which gets -1 when nothing is selected (CB_ERR).
        m_cbMediaKind.SetItemData(added, static_cast<ULONG_PTR>(kind.kind));
    }
    m_cbMediaKind.SetCurSel(0);
    UpdateCapacityGauge();
}

void CTessanDlg::OnMediaSelChange()
{
    const int selection = m_cbMediaKind.GetCurSel();
    m_session.Devices().SelectMediaKind(
        selection == CB_ERR ? -1 : static_cast<std::int32_t>(m_cbMediaKind.GetItemData(selection)));
    UpdateCapacityGauge();
}

// How full the chosen disc size would be with the burn list as it is.
void CTessanDlg::UpdateCapacityGauge()
{
    m_stCapacityMax.SetWindowText(m_session.Devices().CapacityText());
    m_pcCapacity.SetRange32(0, 100);
    // The session turns the list's total disc size into a 0 to 100 position, which matches the
    // range set just above.
    m_pcCapacity.SetPos(m_session.Devices().GaugePosition(m_session.List().DiscSize()));
}

void CTessanDlg::OnEjectMedia()
{
    m_session.EjectMedia();
}

void CTessanDlg::OnCloseTray()
{
    m_session.CloseTray();
}
