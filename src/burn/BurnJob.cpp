// The Burn command, its worker thread and the image step.
#include "dialog/TessanDlg.h"

void CTessanDlg::OnBurnButton() {}
unsigned CTessanDlg::BurnJobProc(CTessanDlg*) { return 0; }
bool CTessanDlg::BuildDiscImage(std::int32_t, std::shared_ptr<disc::IImageStream>*) { return false; }
