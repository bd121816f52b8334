// Recorder list, media types and tray commands of the main window.
#include "dialog/TessanDlg.h"

void CTessanDlg::FillDeviceList() {}
void CTessanDlg::OnDeviceSelChange() {}
QString CTessanDlg::MediaTypeName(std::int32_t) { return {}; }
void CTessanDlg::OnEjectMedia() {}
void CTessanDlg::OnCloseTray() {}
