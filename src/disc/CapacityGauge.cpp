// Media choice and the capacity gauge.
#include "dialog/TessanDlg.h"

void CTessanDlg::OnMediaSelChange() {}
void CTessanDlg::UpdateCapacityGauge() {}
