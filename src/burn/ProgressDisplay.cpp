// Progress, completion and the busy look of the main window.
#include "dialog/TessanDlg.h"

LRESULT CTessanDlg::OnJobStatusText(WPARAM, LPARAM) { return 0; }
LRESULT CTessanDlg::OnJobFinished(WPARAM, LPARAM) { return 0; }
LRESULT CTessanDlg::OnWriteProgress(WPARAM, LPARAM) { return 1; }
void CTessanDlg::ShowTimes(std::int32_t, std::int32_t) {}
void CTessanDlg::ShowBufferLevel(std::int32_t, std::int32_t) {}
void CTessanDlg::ShowWriteProgress(std::int32_t, std::int32_t) {}
void CTessanDlg::EnableBurnControls(bool) {}
