// Exit: the list objects go, and the partner's folder is removed.
#include "dialog/TessanDlg.h"

void CTessanDlg::OnExit() {}
void CTessanDlg::DeleteAllEntries() {}
int RemoveFolderTree(const QString&) { return -1; }
