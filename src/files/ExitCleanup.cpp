// Exit: the objects the lists own go, the partner's folder is removed from the
// disk, and the dialog ends.
#include "dialog/TessanDlg.h"
#include "files/Entries.h"
#include "files/PartnerFolder.h"
#include "partner/PartnerLog.h"
#include "platform/Files.h"

void CTessanDlg::OnExit()
{
    DeleteAllEntries();
    if (!m_strPartnerFolder.isEmpty())
        RemoveFolderTree(m_strPartnerFolder);
    EndDialog(IDCANCEL);
}

void CTessanDlg::DeleteAllEntries()
{
    m_listBurn.DeleteEntries();
    m_listBrowse.DeleteEntries();
    m_cbDevice.DeleteDevices();
}

int RemoveFolderTree(const QString& path)
{
    if (path.isEmpty())
        return -1;
    // Checked again here: the request's check was passed when the folder
    // arrived, but a link or a folder may have taken its place since.
    const QString unsafe = UnsafeFolderReason(path);
    if (!unsafe.isEmpty()) {
        qCWarning(lcPartner).noquote() << "Not removing the partner folder" << path << "at Exit:" << unsafe;
        return -1;
    }
    return files::RemoveTree(path) ? 0 : -1;
}
