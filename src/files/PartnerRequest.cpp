// The partner's burn request: a folder handed over by WM_COPYDATA becomes a
// top-level entry of the burn list.
#include <QtEndian>

#include "dialog/TessanDlg.h"
#include "files/Entries.h"
#include "files/WaitCursor.h"
#include "platform/LocalTime.h"

namespace {

constexpr ULONG_PTR kRequestKind = 1001;
constexpr DWORD kRecordSize = 2896;
constexpr DWORD kFolderOffset = 336;
constexpr DWORD kReplaceOffset = 1360;
constexpr DWORD kThirdOffset = 2384;

// A NUL-terminated UTF-16LE text within its field; a field without a NUL is
// cut at the field's end.
QString ReadField(const void* record, DWORD offset, DWORD width)
{
    const auto* bytes = static_cast<const unsigned char*>(record) + offset;
    QString text;
    for (DWORD i = 0; i + 1 < width; i += 2) {
        const char16_t unit = qFromLittleEndian<quint16>(bytes + i);
        if (unit == 0)
            break;
        text.append(QChar(unit));
    }
    return text;
}

// The local time as 12 digits, year to minute (201704261507).
QString VolumeLabelNow()
{
    const QString label = LocalTimeText("%Y%m%d%H%M");
    return label.isEmpty() ? QStringLiteral("Invalid DateTime") : label;
}

bool IsBurnRequest(const COPYDATASTRUCT* copyData)
{
    return copyData && copyData->dwData == kRequestKind && copyData->cbData == kRecordSize
           && copyData->lpData;
}

// The record names the folder by its full path. A relative one would be taken
// from Velmora's own working folder, the program folder, which Exit would then
// remove: such a request is malformed and ignored.
bool NamesFullPath(const COPYDATASTRUCT* copyData)
{
    return ReadField(copyData->lpData, kFolderOffset, kReplaceOffset - kFolderOffset)
        .startsWith(QLatin1Char('/'));
}

// Lists the requested folder, replacing the entry the partner names.
void AcceptBurnRequest(CTessanDlg& dlg, const void* record)
{
    dlg.m_listBurn.ShowWindow(true);
    dlg.m_listBrowse.ShowWindow(false);
    const CWaitCursor wait;

    const QString folder = ReadField(record, kFolderOffset, kReplaceOffset - kFolderOffset);
    const QString replaceName = ReadField(record, kReplaceOffset, kThirdOffset - kReplaceOffset);

    dlg.SetDlgItemText(IDC_VOLUME_LABEL, VolumeLabelNow());

    // An empty replace name removes nothing, even beside an entry whose name is empty.
    for (int i = 0; !replaceName.isEmpty() && i < dlg.m_listBurn.GetCount(); ++i) {
        if (dlg.m_listBurn.GetText(i) == replaceName) {
            dlg.m_listBurn.DeleteEntry(i);
            break;
        }
    }

    dlg.m_strPartnerFolder = folder;
    dlg.m_listBurn.AddEntry(std::make_unique<CDirObject>(folder));

    dlg.UpdateCapacityGauge();
    dlg.m_btnBurn.EnableWindow(dlg.m_listBurn.GetCount() > 0);
}

} // namespace

BOOL CTessanDlg::OnCopyData(QWidget*, const COPYDATASTRUCT* copyData)
{
    if (IsBurnRequest(copyData) && NamesFullPath(copyData)) {
        if (m_bBurning) {
            // The burn job reads the burn list's entries: the request waits for its end.
            const auto* data = static_cast<const char*>(copyData->lpData);
            m_deferredRequests.append({copyData->dwData, QByteArray(data, copyData->cbData)});
        } else {
            AcceptBurnRequest(*this, copyData->lpData);
        }
    }
    return static_cast<BOOL>(CDialog::WindowProc(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(copyData)));
}

void CTessanDlg::HandleDeferredRequests()
{
    while (!m_bBurning && !IsJobRunning() && !m_deferredRequests.isEmpty()) {
        const DeferredRequest request = m_deferredRequests.takeFirst();
        COPYDATASTRUCT copyData;
        copyData.dwData = request.dwData;
        copyData.cbData = static_cast<DWORD>(request.data.size());
        copyData.lpData = request.data.constData();
        OnCopyData(nullptr, &copyData);
    }
}
