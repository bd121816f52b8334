// The partner's burn request arrives as WM_COPYDATA and goes to the session,
// which decodes it, checks it and puts the folder into the burn list. The
// reply tells the partner whether the request was handled or why it was refused.
#include "dialog/TessanDlg.h"
#include "platform/ModalWait.h"

namespace {

// The answer of a sender that cannot wait for a late one: the window keeps
// working until the request has been handled, or dropped at Exit (0, as for a
// window that has gone).
class WaitedReply {
public:
    WaitedReply(CModalWait& wait, LRESULT& result) : m_wait(&wait), m_result(&result) {}
    ~WaitedReply()
    {
        if (m_wait)
            m_wait->Finish();
    }
    WaitedReply(const WaitedReply&) = delete;
    WaitedReply& operator=(const WaitedReply&) = delete;

    void Answer(LRESULT result)
    {
        *m_result = result;
        std::exchange(m_wait, nullptr)->Finish();
    }

private:
    CModalWait* m_wait;
    LRESULT* m_result;
};

} // namespace

LRESULT CTessanDlg::OnCopyData(QWidget*, const COPYDATASTRUCT* copyData)
{
    QByteArray record;
    if (copyData && copyData->lpData)
        record = QByteArray(static_cast<const char*>(copyData->lpData), copyData->cbData);
    const auto kind = static_cast<std::uint32_t>(copyData ? copyData->dwData : 0);
    if (copyData && copyData->lateReply) {
        const std::optional<std::int32_t> reply = m_session.ReceivePartnerRecord(
            kind, record, [late = copyData->lateReply](std::int32_t result) { late->Answer(result); },
            copyData->outcomeReply);
        return reply ? *reply : COPYDATA_REPLY_LATER;
    }
    CModalWait wait;
    LRESULT result = 0;
    auto waited = std::make_shared<WaitedReply>(wait, result);
    const std::optional<std::int32_t> reply = m_session.ReceivePartnerRecord(
        kind, record, [waited](std::int32_t answer) { waited->Answer(answer); },
        copyData ? copyData->outcomeReply : nullptr);
    waited.reset(); // the session holds it while the request waits
    if (reply)
        return *reply;
    const CWaitCursor waitCursor;
    wait.Run();
    return result;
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
