// The partner's burn request.
#include "dialog/TessanDlg.h"

BOOL CTessanDlg::OnCopyData(QWidget*, const COPYDATASTRUCT*) { return FALSE; }
void CTessanDlg::HandleDeferredRequests() {}
