// The partner's burn request arrives as WM_COPYDATA and goes to the session,
// which decodes it, checks it and puts the folder into the burn list. The
// reply tells the partner whether the request was handled or why it was refused.
#include "dialog/TessanDlg.h"

std::optional<std::int32_t> CTessanDlg::ReceivePartnerRecord(const PartnerRecord& request)
{
    COPYDATASTRUCT copyData;
    copyData.dwData = request.kind;
    copyData.cbData = static_cast<DWORD>(request.bytes.size());
    copyData.lpData = request.bytes.isEmpty() ? nullptr : request.bytes.constData();
    copyData.lateReply = request.reply;
    copyData.outcomeReply = request.outcome;
    const LRESULT result = SendMessage(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copyData));
    if (result == COPYDATA_REPLY_LATER)
        return std::nullopt;
    return static_cast<std::int32_t>(result);
}

// A request whose sender gave no late reply is handled the same way; a
// later answer to it reaches nobody.
LRESULT CTessanDlg::OnCopyData(QWidget*, const COPYDATASTRUCT* copyData)
{
    QByteArray record;
    if (copyData && copyData->lpData)
        record = QByteArray(static_cast<const char*>(copyData->lpData), copyData->cbData);
    const auto kind = static_cast<std::uint32_t>(copyData ? copyData->dwData : 0);
    std::shared_ptr<CLateReply> late = copyData ? copyData->lateReply : nullptr;
    const std::optional<std::int32_t> reply = m_session.ReceivePartnerRecord(
        kind, record,
        [late = std::move(late)](std::int32_t result) {
            if (late)
                late->Answer(result);
        },
        copyData ? copyData->outcomeReply : nullptr);
    return reply ? *reply : COPYDATA_REPLY_LATER;
}

void CTessanDlg::ShowHandedOver(const QString& volumeLabel)
{
    ShowBrowser(false);
    SetDlgItemText(IDC_VOLUME_LABEL, volumeLabel);
    m_btnBurn.EnableWindow(m_session.List().Count() > 0);
}

void CTessanDlg::ShowScanning(bool scanning)
{
    if (scanning)
        m_scanCursor.emplace();
    else
        m_scanCursor.reset();
}
