#include "burn/BurnSession.h"

#include <algorithm>

#include "burn/DiscFormatData.h"
#include "files/Entries.h"
#include "files/PartnerFolder.h"
#include "partner/Outcome.h"
#include "platform/AppFolder.h"
#include "platform/LangString.h"
#include "platform/LocalTime.h"
#include "platform/Profile.h"

namespace {

// Texts of the localised table.
enum : std::int32_t {
    kTextCopyOnRecorder = 157, // "Copy %1 of %2 on %3"
    kTextInsertBlankDisc = 158, // "Insert a blank disc for copy %1 of %2"
};

// Every disc the job was to write was burned (and checked when the check is on).
bool BurnedEveryCopy(const JournalEnd& end)
{
    return SUCCEEDED(end.code) && end.copiesGood >= end.copies;
}

// The local time as 12 digits, year to minute (201704261507).
QString VolumeLabelNow()
{
    const QString label = LocalTimeText("%Y%m%d%H%M");
    return label.isEmpty() ? QStringLiteral("Invalid DateTime") : label;
}

} // namespace

CBurnSession::CBurnSession(IBurnSessionView& view)
    : m_view(view),
      m_intake(&m_receiver, {[this] { return !m_bBurning; },
                             [this](CPartnerIntake::Accepted accepted) { AcceptHandedOver(std::move(accepted)); },
                             [this](bool scanning) { m_view.ShowScanning(scanning); }}),
      m_autoBurn(&m_receiver, {[this] { return UnattendedRecorders(); },
                               [this] { return EntriesWaitForUnattendedBurn(); },
                               // A folder still on its way is a hand-over to wait for.
                               [this] { return !m_bBurning && !IsClosed() && m_intake.WaitingCount() == 0; },
                               [this](const CAutoBurn::Blank& blank) { StartUnattendedBurn(blank); }})
{
    // The opened streams and the marks of the jobs follow the burn list's
    // entries, index for index.
    QObject::connect(&m_list, &CBurnList::entryAdded, &m_receiver, [this](int index) {
        m_fileStreams.insert(m_fileStreams.begin() + index, nullptr);
        m_taken.insert(m_taken.begin() + index, false);
    });
    QObject::connect(&m_list, &CBurnList::entryRemoved, &m_receiver, [this](int index) {
        m_fileStreams.erase(m_fileStreams.begin() + index);
        m_taken.erase(m_taken.begin() + index);
    });
    QObject::connect(&m_list, &CBurnList::cleared, &m_receiver, [this] {
        m_fileStreams.clear();
        m_taken.clear();
    });
}

CBurnSession::~CBurnSession()
{
    StopJob();
    m_calls.Close();
}

void CBurnSession::StopJob()
{
    m_autoBurn.Stop();
    // Stopped first: a job being cancelled never waits for this thread, so it
    // can be waited for here.
    m_cancel.request_stop();
    if (!m_pBurnJob)
        return;
    m_pBurnJob->Wait();
    m_calls.Close(); // the end the job posted is not shown
    if (const JournalEnd* end = m_pBurnJob->Ended())
        TellPartners(*end);
    m_pBurnJob.reset();
    m_sleepLock.Release();
    m_bBurning = false;
}

bool CBurnSession::SelectRecorder(int index)
{
    std::optional<std::vector<std::int32_t>> mediaTypes;
    if (CRecorderDevice* device = m_devices.Recorder(index)) {
        CDiscFormatData formatData;
        if (formatData.Initialize(device, CRecorderDevice::ClientName()) && formatData.GetSupportedMediaTypes())
            mediaTypes = *formatData.GetSupportedMediaTypes();
    }
    m_devices.Select(index, mediaTypes);
    return mediaTypes.has_value();
}

void CBurnSession::EjectMedia()
{
    if (CRecorderDevice* device = m_devices.SelectedRecorder())
        device->EjectMedia();
}

void CBurnSession::CloseTray()
{
    if (CRecorderDevice* device = m_devices.SelectedRecorder())
        device->CloseTray();
}

// ---- the burn ----

void CBurnSession::CancelBurn()
{
    if (m_bBurning)
        m_cancel.request_stop();
}

void CBurnSession::StartJob(const BurnSettings& settings, bool unattended)
{
    if (m_bBurning || IsClosed())
        return;
    // The job takes the entries; no question about a blank disc holds a drive
    // once it starts.
    m_autoBurn.Stop();
    m_bBurning = true;
    m_bUnattended = unattended;
    if (m_cancel.stop_requested())
        m_cancel = std::stop_source(); // the last job's request was made: this one has its own
    m_sleepLock.Acquire();
    // Partners whose requests wait are told now: the requests wait for the job's end.
    m_intake.AnswerWaiting();
    BurnJobInput input = JobInput(settings, unattended);
    for (const BurnJobEntry& entry : input.entries)
        m_taken[static_cast<std::size_t>(entry.item)] = true;
    m_pBurnJob = std::make_unique<CBurnJob>(static_cast<IBurnJobSink&>(*this), std::move(input), m_cancel);
}

BurnJobInput CBurnSession::JobInput(const BurnSettings& settings, bool unattended) const
{
    BurnJobInput input;
    if (const CRecorderDevice* device = m_devices.SelectedRecorder()) {
        input.recorderId = device->GetUniqueId();
        input.recorderProduct = m_devices.Product(m_devices.Selected());
    }
    input.volumeLabel = settings.volumeLabel;
    input.closeMedia = settings.closeMedia;
    // Read at each Burn, so a changed setting counts from the next disc on.
    const CProfile profile(ProfilePath());
    input.verifyDisc = profile.GetSwitch(QStringLiteral("SYSTEM"), QStringLiteral("VerifyDisc"), true);
    input.recordMd5 = profile.GetSwitch(QStringLiteral("SYSTEM"), QStringLiteral("RecordMD5"), false);
    input.copies = static_cast<std::uint32_t>(profile.GetCount(QStringLiteral("SYSTEM"), QStringLiteral("Copies"), 1, kMaxCopies));
    if (input.copies > 1) {
        for (const int index : m_devices.SelectedFirstOrder()) {
            if (const CRecorderDevice* device = m_devices.Recorder(index))
                input.recorders.push_back({device->GetUniqueId(), m_devices.Product(index), m_devices.Text(index)});
        }
        input.copyText = GetLangString(kTextCopyOnRecorder);
        input.waitText = GetLangString(kTextInsertBlankDisc);
    }
    for (int index = 0; index < m_list.Count(); ++index) {
        if (unattended && m_taken[static_cast<std::size_t>(index)] && IsPartnerEntry(index))
            continue;
        const CBaseObject* entry = m_list.Entry(index);
        BurnJobEntry& jobEntry = input.entries.emplace_back();
        jobEntry.item = index;
        jobEntry.name = entry->GetName();
        jobEntry.path = entry->GetPath();
        if (IsKindOf<CFileObject>(entry)) {
            jobEntry.kind = BurnJobEntry::Kind::File;
            jobEntry.stream = m_fileStreams[static_cast<std::size_t>(index)];
            jobEntry.files = 1;
            jobEntry.bytes = files::GetFileSize(entry->GetPath()).value_or(0);
        } else if (const auto* folder = dynamic_cast<const CDirObject*>(entry)) {
            // The scan is shared, not copied: it never changes.
            jobEntry.kind = BurnJobEntry::Kind::Folder;
            jobEntry.tree = folder->GetTree();
            if (const files::FolderTree* tree = jobEntry.tree.get()) {
                for (files::FolderTree::Index item = 0; item < tree->Count(); ++item) {
                    if (!tree->IsFolder(item)) {
                        ++jobEntry.files;
                        jobEntry.bytes += tree->FileSize(item);
                    }
                }
            }
        }
    }
    return input;
}

// A status text waits until it is shown, so that a cancel pressed on seeing it
// is seen at the job's next check; a job being cancelled does not wait.
void CBurnSession::JobStatusText(const QString& text)
{
    m_calls.Send([this, &text] { m_view.ShowJobStatusText(text); }, m_cancel.get_token());
}

void CBurnSession::JobCopyText(const QString& text)
{
    m_calls.Send([this, &text] { m_view.ShowJobCopyText(text); }, m_cancel.get_token());
}

// The same for progress: the write goes on at the pace the window shows it.
bool CBurnSession::WriteEvent(std::int32_t action, const BurnProgressInfo& info)
{
    const std::stop_token cancel = m_cancel.get_token();
    m_calls.Send([this, action, &info] { m_view.ShowWriteEvent(action, info); }, cancel);
    return !cancel.stop_requested();
}

void CBurnSession::JobEnded(const JournalEnd& end, const QString& diagnostic)
{
    m_calls.Post([this, end, diagnostic] { OnJobEnded(end, diagnostic); });
}

void CBurnSession::OnJobEnded(const JournalEnd& end, const QString& diagnostic)
{
    // The job is over: the machine may sleep again, even while the end is shown.
    m_sleepLock.Release();
    KeepOpenedStreams();
    TellPartners(end);
    if (m_bUnattended)
        RemoveBurnedEntries(end);
    m_pBurnJob.reset(); // its worker said its last word
    m_endingCopies = end.copies;
    m_view.ShowJobEnd(end.code, diagnostic);
    m_endingCopies = 0;
    m_bBurning = false;
    // Partner requests that came during the job may change the burn list now.
    m_intake.TakeOn();
}

void CBurnSession::TellPartners(const JournalEnd& end)
{
    // One outcome for all the copies: burned only when every copy was.
    const bool burned = BurnedEveryCopy(end);
    BurnOutcome outcome;
    outcome.kind = burned          ? BurnOutcome::Kind::Burned
                   : end.cancelled ? BurnOutcome::Kind::Cancelled
                                   : BurnOutcome::Kind::Failed;
    outcome.code = burned || FAILED(end.code) ? end.code : E_FAIL;
    outcome.checked = burned && end.checked;
    outcome.copies = end.copies;
    outcome.copiesGood = end.copiesGood;
    outcome.recorder = m_devices.Text(m_devices.Selected());
    // A burned disc's reason counts what readers find changed on it.
    outcome.reason = burned ? ChangeSummary(end.changes) : end.reason;
    outcome.label = m_pBurnJob->Label();
    // The burn list keeps its entries while a job runs, so they are where they were.
    for (const BurnJobEntry& jobEntry : m_pBurnJob->Entries()) {
        outcome.files = jobEntry.inImage.files;
        outcome.bytes = jobEntry.inImage.bytes;
        for (const std::shared_ptr<COutcomeReply>& partner : m_list.TakeOutcomes(jobEntry.item))
            partner->Send(outcome);
    }
}

void CBurnSession::RemoveBurnedEntries(const JournalEnd& end)
{
    if (!BurnedEveryCopy(end))
        return; // they stay, taken, for a person to see
    // The burn list keeps its entries while a job runs, so they are where
    // they were; the last goes first, so that the others keep their places.
    const std::vector<BurnJobEntry>& entries = m_pBurnJob->Entries();
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (IsPartnerEntry(entry->item))
            m_list.Remove(entry->item);
    }
}

void CBurnSession::KeepOpenedStreams()
{
    // The burn list keeps its entries while a job runs, so they are where they were.
    for (const BurnJobEntry& jobEntry : m_pBurnJob->Entries()) {
        std::shared_ptr<disc::IFileStream>& kept = m_fileStreams[static_cast<std::size_t>(jobEntry.item)];
        if (!kept)
            kept = jobEntry.stream;
    }
}

// ---- unattended burns ----

bool CBurnSession::IsPartnerEntry(int index) const
{
    const CBaseObject* entry = m_list.Entry(index);
    return entry && (m_strViewerFolder.isEmpty() || !entry->GetPath().startsWith(m_strViewerFolder));
}

bool CBurnSession::EntriesWaitForUnattendedBurn() const
{
    for (int index = 0; index < m_list.Count(); ++index) {
        if (!m_taken[static_cast<std::size_t>(index)] && IsPartnerEntry(index))
            return true;
    }
    return false;
}

// The selected recorder first, then the others as the device list shows them.
std::vector<CAutoBurn::Recorder> CBurnSession::UnattendedRecorders() const
{
    std::vector<CAutoBurn::Recorder> recorders;
    for (const int index : m_devices.SelectedFirstOrder())
        recorders.push_back({index, m_devices.Recorder(index)->GetUniqueId()});
    return recorders;
}

void CBurnSession::StartUnattendedBurn(const CAutoBurn::Blank& blank)
{
    if (blank.index != m_devices.Selected())
        m_devices.Select(blank.index, blank.mediaTypes);
    StartJob(m_view.BeginUnattendedBurn(), true);
}

// ---- the partner ----

std::optional<std::int32_t> CBurnSession::ReceivePartnerRecord(std::uint32_t kind, const QByteArray& record,
                                                              PartnerReply reply, std::shared_ptr<COutcomeReply> outcome)
{
    return m_intake.Receive(kind, record, std::move(reply), std::move(outcome));
}

// The scanned folder replaces the partner's entry the request names. An empty
// replace name removes nothing; only the partner's own entries are replaced,
// never the viewer's. A folder already listed (the same folder on the disk,
// however its path is spelled) takes the place of its entry as if the request
// named it, and the partners waiting on that entry go on waiting for the
// burn of the new one: it is the same folder.
void CBurnSession::AcceptHandedOver(CPartnerIntake::Accepted accepted)
{
    std::vector<std::shared_ptr<COutcomeReply>> partners;
    const int same = m_list.FindSameFolder(accepted.entry->GetPath(), m_strViewerFolder);
    if (same >= 0) {
        partners = m_list.TakeOutcomes(same);
        m_list.Remove(same);
    }
    const int replaced = m_list.FindByName(accepted.replaceName, m_strViewerFolder);
    for (const std::shared_ptr<COutcomeReply>& partner : m_list.TakeOutcomes(replaced))
        partner->Send(BurnOutcome::NotBurned(QStringLiteral("replaced by a newer folder before a burn")));
    m_list.Remove(replaced);
    if (accepted.outcome)
        partners.push_back(std::move(accepted.outcome));
    m_strPartnerFolder = accepted.entry->GetPath();
    m_partnerFolderPin = std::move(accepted.pin);
    m_list.Add(std::move(accepted.entry), std::move(partners));
    m_view.ShowHandedOver(VolumeLabelNow());
    // Read at each hand-over, so that a changed setting counts from the next one on.
    const CAutoBurn::Settings autoBurn = CAutoBurn::ReadSettings(ProfilePath());
    if (autoBurn.on)
        m_autoBurn.HandedOver(autoBurn.delay);
    else
        m_autoBurn.Stop();
}

// ---- the viewer bundle ----

// The disc viewer kept beside the program: when it is installed, its files and
// folders go onto every disc as burn-list entries of their own. Installers may
// put the viewer elsewhere and link it here: the folder is read through a
// link, and links in it follow the rule of a tree whose top is the folder.
void CBurnSession::AddViewerBundle()
{
    m_strViewerFolder = g_strAppFolder + QStringLiteral("Lorvex/");
    if (!files::PathExists(g_strAppFolder + QStringLiteral("Lorvex/Quessa.exe")))
        return;
    const std::optional<std::vector<files::FindData>> items =
        files::FindFiles(m_strViewerFolder, files::FolderLink::Follow);
    if (!items)
        return;
    for (const files::FindData& item : *items) {
        if (item.name == QLatin1String(".") || item.name == QLatin1String(".."))
            continue;
        const QString path = m_strViewerFolder + item.name;
        switch (ClassifyTreeItem(m_strViewerFolder, path, item)) {
        case TreeItem::File:
            m_list.Add(std::make_unique<CFileObject>(path));
            break;
        case TreeItem::Folder:
        case TreeItem::LinkedFolder:
            // A folder entry is a tree of its own, read through a link too.
            m_list.Add(std::make_unique<CDirObject>(path));
            break;
        case TreeItem::LeftOut:
            break;
        }
    }
}

// ---- the end ----

std::function<void()> CBurnSession::Close()
{
    m_autoBurn.Stop();
    std::shared_ptr<CFolderScan> scan = m_intake.Close();
    for (int index = 0; index < m_list.Count(); ++index) {
        for (const std::shared_ptr<COutcomeReply>& partner : m_list.TakeOutcomes(index))
            partner->Send(BurnOutcome::NotBurned(QStringLiteral("Velmora was closed before a burn of the folder")));
    }
    m_list.Clear();
    m_browser.Clear();
    m_devices.Clear();
    // A scan still running is waited for there too, and its entry dropped.
    return [scan = std::move(scan), folder = m_partnerFolderPin]() mutable {
        scan.reset();
        if (folder)
            RemoveFolderTree(*folder);
    };
}

void CBurnSession::CloseOnSignal()
{
    m_autoBurn.Stop();
    (void)m_intake.Close();
    m_cancel.request_stop();
}
