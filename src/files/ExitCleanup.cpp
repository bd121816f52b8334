// Exit: the objects the lists own go, the partner's folder is removed from the
// disk, and the dialog ends.
#include "dialog/TessanDlg.h"
#include "files/Entries.h"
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
    const QString prefix = path + QLatin1Char('/');
    const std::optional<std::vector<files::FindData>> items = files::FindFiles(prefix);
    // Nothing is removed from a folder that is missing, unreadable or a link,
    // nor from the root folder, whatever path names it ("/", "/.", "/tmp/.."):
    // only the root lists no "." first, and its content is never the partner's.
    if (!items || items->empty() || items->front().name != QLatin1String("."))
        return -1;
    for (auto item = std::next(items->begin()); item != items->end(); ++item) {
        const QString child = prefix + item->name;
        if (item->attributes == FILE_ATTRIBUTE_DIRECTORY && item->name != QLatin1String("..")) {
            RemoveFolderTree(child);
            files::RemoveDirectory(child);
        } else {
            // Refused for "..", for folders with any further attribute and for
            // read-only files; a link goes as a link.
            files::DeleteFile(child);
        }
    }
    return files::RemoveDirectory(path) ? 0 : -1;
}
