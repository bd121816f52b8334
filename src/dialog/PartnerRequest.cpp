// The partner's burn request: a folder handed over by WM_COPYDATA becomes a
// top-level entry of the burn list. The reply tells the partner whether the
// request was handled or why it was refused; every refusal is logged.
#include <QtEndian>

#include "dialog/TessanDlg.h"
#include "files/Entries.h"
#include "files/PartnerFolder.h"
#include "dialog/WaitCursor.h"
#include "platform/ModalWait.h"
#include "partner/PartnerLog.h"
#include "platform/LocalTime.h"
#include "velmora/partner_client.h"

namespace {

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

QString FolderField(const void* record)
{
    return ReadField(record, VELMORA_PARTNER_FOLDER_OFFSET,
                     VELMORA_PARTNER_REPLACE_OFFSET - VELMORA_PARTNER_FOLDER_OFFSET);
}

QString ReplaceField(const void* record)
{
    return ReadField(record, VELMORA_PARTNER_REPLACE_OFFSET,
                     VELMORA_PARTNER_THIRD_OFFSET - VELMORA_PARTNER_REPLACE_OFFSET);
}

// The local time as 12 digits, year to minute (201704261507).
QString VolumeLabelNow()
{
    const QString label = LocalTimeText("%Y%m%d%H%M");
    return label.isEmpty() ? QStringLiteral("Invalid DateTime") : label;
}

// The folder text in canonical form, by text only: absolute, no empty, "."
// or ".." parts, no trailing "/". Empty when the text is no absolute path.
QString CanonicalFolder(const QString& folder)
{
    QByteArray text = folder.toUtf8();
    if (velmora_partner_canonical_path(text.data()) != 0)
        return {};
    return QString::fromUtf8(text.constData());
}

struct Verdict {
    std::int32_t reply = VELMORA_PARTNER_HANDLED;
    QString folder; // canonical, when handled
    std::optional<files::PinnedFolder> pin; // the folder as it was found, when handled
};

Verdict Refuse(std::int32_t reply, const QString& why)
{
    qCWarning(lcPartner).noquote() << "Refused a partner request:" << why;
    return {reply, {}, std::nullopt};
}

// Whether a request is a burn request Velmora may act upon. A relative folder
// would be taken from the program folder, which Exit would then remove; a
// folder whose removal at Exit would take more than an export is refused.
Verdict CheckBurnRequest(const COPYDATASTRUCT* copyData)
{
    if (!copyData || copyData->dwData != VELMORA_PARTNER_KIND || copyData->cbData != VELMORA_PARTNER_RECORD_SIZE
        || !copyData->lpData)
        return Refuse(VELMORA_PARTNER_REFUSED_MALFORMED,
                      QStringLiteral("not a burn record (kind %1, %2 bytes)")
                          .arg(copyData ? copyData->dwData : 0)
                          .arg(copyData && copyData->lpData ? copyData->cbData : 0));
    const QString given = FolderField(copyData->lpData);
    const QString folder = CanonicalFolder(given);
    if (folder.isEmpty())
        return Refuse(VELMORA_PARTNER_REFUSED_MALFORMED,
                      QStringLiteral("the folder \"%1\" is not an absolute path").arg(given));
    const QString unsafe = UnsafeFolderReason(folder);
    if (!unsafe.isEmpty())
        return Refuse(VELMORA_PARTNER_REFUSED_UNSAFE_FOLDER,
                      QStringLiteral("the folder \"%1\" may not be removed at Exit: %2").arg(folder, unsafe));
    // A folder that is not there would fail every Burn, and whatever came to
    // be at its path later would be removed at Exit.
    const std::optional<std::uint32_t> attributes = files::GetFileAttributes(folder);
    std::optional<files::PinnedFolder> pin = files::PinFolder(folder);
    if (!attributes || !pin)
        return Refuse(VELMORA_PARTNER_REFUSED_MALFORMED, QStringLiteral("\"%1\" does not exist").arg(folder));
    if (!(*attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Refuse(VELMORA_PARTNER_REFUSED_MALFORMED, QStringLiteral("\"%1\" is not a folder").arg(folder));
    return {VELMORA_PARTNER_HANDLED, folder, std::move(pin)};
}

// Puts the scanned folder into the burn list, replacing the partner's entry
// the request names.
void AcceptBurnRequest(CTessanDlg& dlg, std::unique_ptr<CDirObject> folder, const QString& replaceName,
                       std::optional<files::PinnedFolder> pin)
{
    dlg.m_listBurn.ShowWindow(true);
    dlg.m_listBrowse.ShowWindow(false);

    dlg.SetDlgItemText(IDC_VOLUME_LABEL, VolumeLabelNow());

    // An empty replace name removes nothing, even beside an entry whose name is
    // empty. Only the partner's own entries are replaced, never the viewer's.
    for (int i = 0; !replaceName.isEmpty() && i < dlg.m_listBurn.GetCount(); ++i) {
        const CBaseObject* entry = dlg.m_listBurn.GetEntry(i);
        const bool viewers = entry && !dlg.m_strViewerFolder.isEmpty()
                             && entry->GetPath().startsWith(dlg.m_strViewerFolder);
        if (!viewers && dlg.m_listBurn.GetText(i) == replaceName) {
            dlg.m_listBurn.DeleteEntry(i);
            break;
        }
    }

    dlg.m_strPartnerFolder = folder->GetPath();
    dlg.m_partnerFolderPin = std::move(pin);
    dlg.m_listBurn.AddEntry(std::move(folder));

    dlg.UpdateCapacityGauge();
    dlg.m_btnBurn.EnableWindow(dlg.m_listBurn.GetCount() > 0);
}

void Answer(CTessanDlg::DeferredRequest& request, LRESULT result)
{
    if (const std::shared_ptr<CLateReply> reply = std::exchange(request.reply, nullptr))
        reply->Answer(result);
}

// The answer of a sender that cannot wait for a late one: the window keeps
// working until the request has been handled, or dropped at Exit (0, as for a
// window that has gone).
class WaitedReply final : public CLateReply {
public:
    WaitedReply(CModalWait& wait, LRESULT& result) : m_wait(&wait), m_result(&result) {}
    ~WaitedReply() override
    {
        if (m_wait)
            m_wait->Finish();
    }
    void Answer(LRESULT result) override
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
    const Verdict verdict = CheckBurnRequest(copyData);
    if (verdict.reply != VELMORA_PARTNER_HANDLED)
        return verdict.reply;
    const auto* data = static_cast<const char*>(copyData->lpData);
    const DeferredRequest request{copyData->dwData, QByteArray(data, copyData->cbData), copyData->lateReply};
    if (m_bClosing)
        return COPYDATA_REPLY_LATER; // not kept: its sender learns that nothing was done
    if (m_bBurning) {
        // The burn list keeps its items while a job runs: the request waits for its end.
        if (m_deferredRequests.size() >= VELMORA_PARTNER_QUEUE_MAX)
            return Refuse(VELMORA_PARTNER_REFUSED_QUEUE_FULL,
                          QStringLiteral("%1 requests already wait for the burn to end").arg(VELMORA_PARTNER_QUEUE_MAX))
                .reply;
        m_deferredRequests.append({request.dwData, request.data, nullptr});
        return VELMORA_PARTNER_HANDLED;
    }
    if (request.reply) {
        m_deferredRequests.append(request);
        HandleDeferredRequests();
        return COPYDATA_REPLY_LATER;
    }
    CModalWait wait;
    LRESULT result = 0;
    m_deferredRequests.append({request.dwData, request.data, std::make_shared<WaitedReply>(wait, result)});
    HandleDeferredRequests();
    const CWaitCursor waitCursor;
    wait.Run();
    return result;
}

void CTessanDlg::HandleDeferredRequests()
{
    // A finished scan whose entry must wait (for a burn's end) waits without the wait cursor.
    if (m_pFolderScan && m_pFolderScan->Done())
        m_scanCursor.reset();
    while (!m_bBurning && !IsJobRunning() && !m_bClosing && !m_deferredRequests.isEmpty()) {
        DeferredRequest& request = m_deferredRequests.first();
        if (m_pFolderScan) {
            if (!m_pFolderScan->Done())
                return; // the scan's end takes it on from here
            AcceptBurnRequest(*this, m_pFolderScan->TakeEntry(), ReplaceField(request.data.constData()),
                              std::move(request.pin));
            m_pFolderScan.reset();
            Answer(request, VELMORA_PARTNER_HANDLED);
            m_deferredRequests.removeFirst();
            continue;
        }
        // Checked again: the folder may have changed since the request came.
        COPYDATASTRUCT copyData;
        copyData.dwData = request.dwData;
        copyData.cbData = static_cast<DWORD>(request.data.size());
        copyData.lpData = request.data.constData();
        const Verdict verdict = CheckBurnRequest(&copyData);
        if (verdict.reply != VELMORA_PARTNER_HANDLED) {
            Answer(request, verdict.reply);
            m_deferredRequests.removeFirst();
            continue;
        }
        request.pin = verdict.pin;
        m_scanCursor.emplace();
        m_pFolderScan = std::make_unique<CFolderScan>(*this, verdict.folder, [this] { HandleDeferredRequests(); });
    }
}

void CTessanDlg::AnswerWaitingRequests()
{
    for (DeferredRequest& request : m_deferredRequests)
        Answer(request, VELMORA_PARTNER_HANDLED);
}
