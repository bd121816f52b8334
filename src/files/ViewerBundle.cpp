// The disc viewer kept beside the program.
#include "dialog/TessanDlg.h"

void CTessanDlg::AddViewerBundle() {}
void CTessanDlg::AddFolderContents(const QString&) {}
