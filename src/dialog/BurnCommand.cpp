// The Burn command: it copies what the window shows into a new burn job, which
// runs on a worker of its own; while the job runs the same button cancels it.
#include "platform/AppFolder.h"
#include "platform/Profile.h"
#include "dialog/TessanDlg.h"
#include "files/Entries.h"

void CTessanDlg::SetCancelRequested(bool requested)
{
    if (requested)
        m_cancelRequest.request_stop();
    else
        m_cancelRequest = std::stop_source(); // a new job's own request, not yet made
}

void CTessanDlg::OnBurnButton()
{
    if (m_bClosing)
        return;
    if (m_bBurning) {
        // The button reads "Cancel": the job notices the request at its next
        // check, and a write in progress is cancelled at once.
        SetCancelRequested(true);
        return;
    }
    SetCancelRequested(false);
    m_bBurning = true;
    UpdateData(true);
    EnableBurnControls(false);
    m_sleepLock.Acquire();
    // Partners whose requests wait are told now: the requests wait for the job's end.
    AnswerWaitingRequests();

    // A job whose end was shown may still be letting go of its last objects.
    m_pBurnJob.reset();
    const unsigned jobNumber = ++m_nJobNumber;
    m_pBurnJob = std::make_unique<CBurnJob>(*this, JobInput(), m_cancelRequest,
                                            [this, jobNumber] { OnJobWorkerEnded(jobNumber); });
    // Without a worker the job has posted its end already; there is nothing to wait for.
    if (!m_pBurnJob->Started())
        m_pBurnJob.reset();
}

BurnJobInput CTessanDlg::JobInput() const
{
    BurnJobInput input;
    const int selected = m_cbDevice.GetCurSel();
    input.deviceSelected = selected != CB_ERR;
    if (const CRecorderDevice* device = m_cbDevice.GetDevice(selected))
        input.recorderId = device->GetUniqueId();
    input.volumeLabel = m_strVolumeLabel;
    input.closeMedia = m_bCloseMedia != 0;
    // Read at each Burn, so a changed setting counts from the next disc on.
    const CProfile profile(ProfilePath());
    input.verifyDisc = profile.GetInt(QStringLiteral("SYSTEM"), QStringLiteral("VerifyDisc"), 1) != 0;
    input.recordMd5 = profile.GetInt(QStringLiteral("SYSTEM"), QStringLiteral("RecordMD5"), 0) != 0;
    for (int item = 0; item < m_listBurn.GetCount(); ++item) {
        // An item without an entry is passed over without a word.
        const CBaseObject* entry = m_listBurn.GetEntry(item);
        if (!entry)
            continue;
        BurnJobEntry& jobEntry = input.entries.emplace_back();
        jobEntry.item = item;
        jobEntry.name = entry->GetName();
        jobEntry.path = entry->GetPath();
        if (const auto* file = dynamic_cast<const CFileObject*>(entry)) {
            jobEntry.kind = BurnJobEntry::Kind::File;
            jobEntry.stream = file->m_pStream;
        } else if (const auto* folder = dynamic_cast<const CDirObject*>(entry)) {
            // The scan is shared, not copied: it never changes.
            jobEntry.kind = BurnJobEntry::Kind::Folder;
            jobEntry.tree = folder->GetTree();
        }
    }
    return input;
}

void CTessanDlg::KeepOpenedStreams()
{
    if (!m_pBurnJob)
        return;
    // The burn list is locked while a job runs, so its items are where they were.
    for (const BurnJobEntry& jobEntry : m_pBurnJob->Entries()) {
        auto* file = dynamic_cast<CFileObject*>(m_listBurn.GetEntry(jobEntry.item));
        if (file && !file->m_pStream)
            file->m_pStream = jobEntry.stream;
    }
}

void CTessanDlg::OnJobWorkerEnded(unsigned jobNumber)
{
    // A later Burn has already waited for that job's worker and let it go.
    if (jobNumber != m_nJobNumber || !m_pBurnJob)
        return;
    m_pBurnJob.reset();
    if (!m_bBurning)
        HandleDeferredRequests();
}
