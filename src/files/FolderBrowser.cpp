// The folder browser and the burn-list actions.
#include "dialog/TessanDlg.h"

void CTessanDlg::OnBurnListSelChange() {}
void CTessanDlg::OnAddButton() {}
void CTessanDlg::OnRemoveButton() {}
void CTessanDlg::OnBurnListDblClk() {}
void CTessanDlg::OnBrowseListDblClk() {}
void CTessanDlg::FillBrowseList(const QString&) {}
void CTessanDlg::BrowseInto(const QString&) {}
void CTessanDlg::BrowseUp() {}
