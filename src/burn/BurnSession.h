// Everything the window shows and does, without the window: the burn list and
// the folder browser, the recorders, the partner's requests, the viewer
// bundle, the burn job, and the clean-up at Exit. It runs on the window's
// thread; the burn job's words reach it from the worker and go on to a view
// (IBurnSessionView) on this thread. There is one busy state: a burn runs from
// StartBurn() until its end has been shown.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QString>

#include "burn/AutoBurn.h"
#include "burn/BurnJob.h"
#include "burn/BurnJobSink.h"
#include "disc/DeviceChoice.h"
#include "files/BurnList.h"
#include "files/FolderBrowser.h"
#include "files/Files.h"
#include "files/PartnerIntake.h"
#include "platform/CrossThread.h"
#include "platform/SleepInhibitor.h"

// What the user chose for the next disc.
struct BurnSettings {
    QString volumeLabel;
    bool closeMedia = true;
};

// What the session tells whoever shows it, on the session's thread.
class IBurnSessionView {
public:
    virtual void ShowJobStatusText(const QString& text) = 0;
    // A job of copies: the copy and recorder the write events that follow are of.
    virtual void ShowJobCopyText(const QString& text) = 0;
    virtual void ShowWriteEvent(std::int32_t action, const BurnProgressInfo& info) = 0;
    // The job has ended. The session stays busy until this returns, so a
    // view may wait here (a message box) with nothing changing meanwhile.
    virtual void ShowJobEnd(HRESULT outcome, const QString& diagnostic) = 0;
    // A handed-over folder has joined the burn list, bringing its volume label.
    virtual void ShowHandedOver(const QString& volumeLabel) = 0;
    // A handed-over folder is being scanned (true) or no longer (false).
    virtual void ShowScanning(bool scanning) = 0;
    // An unattended burn (AutoBurn) starts on the selected recorder, which the
    // session may just have chosen: the view shows it and looks busy as for
    // Burn, and gives the settings it shows. Nobody waits for the job's end
    // (ShowJobEnd while IsUnattendedBurn()).
    virtual BurnSettings BeginUnattendedBurn() = 0;

protected:
    ~IBurnSessionView() = default;
};

class CBurnSession : private IBurnJobSink {
public:
    using BurnSettings = ::BurnSettings;

    explicit CBurnSession(IBurnSessionView& view);
    // Stops a running job and waits for it; the view hears nothing more,
    // partners waiting for its entries hear its end.
    ~CBurnSession();
    CBurnSession(const CBurnSession&) = delete;
    CBurnSession& operator=(const CBurnSession&) = delete;

    CBurnList& List() { return m_list; }
    const CBurnList& List() const { return m_list; }
    CFolderBrowser& Browser() { return m_browser; }
    const CFolderBrowser& Browser() const { return m_browser; }
    CDeviceChoice& Devices() { return m_devices; }
    const CDeviceChoice& Devices() const { return m_devices; }
    const CPartnerIntake& Intake() const { return m_intake; }
    const CSleepInhibitor& SleepLock() const { return m_sleepLock; }

    // ---- recorders and media ----
    // Finds the recorders anew; none is chosen.
    CDeviceChoice::FillReport FindRecorders() { return m_devices.Fill(); }
    // Chooses a recorder (-1: none) and reads the media types it writes;
    // false when they cannot be read (or there is no recorder).
    bool SelectRecorder(int index);
    void EjectMedia();
    void CloseTray();

    // ---- the burn ----
    // Starts a burn of the list with these settings; nothing while busy or closed.
    void StartBurn(const BurnSettings& settings) { StartJob(settings, false); }
    // The running burn stops at its next check; a write stops at once.
    void CancelBurn();
    bool IsBurning() const { return m_bBurning; }
    // While the view shows a job's end: whether the job wrote copies, and so
    // ejected each good disc itself.
    bool EndingJobEjectedItsDiscs() const { return m_endingCopies > 1; }
    // Whether the running burn started by itself (AutoBurn): nobody waits for its end.
    bool IsUnattendedBurn() const { return m_bBurning && m_bUnattended; }
    // Hand-overs waiting for an unattended burn.
    const CAutoBurn& AutoBurn() const { return m_autoBurn; }
    bool IsCancelRequested() const { return m_cancel.stop_requested(); }
    // The cancel request of the running burn or, while none runs, of the next one.
    std::stop_token CancelToken() const { return m_cancel.get_token(); }

    // ---- the partner ----
    // A partner's record: its reply now, or nothing when `reply` answers later.
    // A partner that waits to hear how the folder's burn ends gives `outcome`:
    // it hears it from the first job that burns the folder's entry, or "not
    // burned" when the entry goes first.
    std::optional<std::int32_t> ReceivePartnerRecord(std::uint32_t kind, const QByteArray& record, PartnerReply reply,
                                                     std::shared_ptr<COutcomeReply> outcome = nullptr);
    // Takes waiting requests on, as far as they can go now.
    void TakeOnRequests() { m_intake.TakeOn(); }
    // The folder the partner handed over last; empty before any.
    QString PartnerFolder() const { return m_strPartnerFolder; }

    // ---- the viewer bundle ----
    // Puts the viewer's files and folders into the burn list, if it is installed.
    void AddViewerBundle();
    QString ViewerFolder() const { return m_strViewerFolder; }

    // ---- the end ----
    // Exit: waiting requests are dropped and every entry and recorder let go.
    // Returns the clean-up still to do, slow and off the window's thread:
    // waiting for a scan that still runs, and removing the partner's folder.
    std::function<void()> Close();
    // A termination signal: nothing more is taken, a running burn is
    // cancelled, and the partner's folder stays.
    void CloseOnSignal();
    // Cancels a running job and waits for its end, which is not shown: only
    // partners waiting for an entry it burned hear it. From then on the job's
    // words are dropped. Called once the window has ended (never from inside
    // a call the job waits for), before the partner channel closes.
    void StopJob();
    bool IsClosed() const { return m_intake.IsClosed(); }

private:
    // IBurnJobSink, called on the job's worker.
    void JobStatusText(const QString& text) override;
    void JobCopyText(const QString& text) override;
    bool WriteEvent(std::int32_t action, const BurnProgressInfo& info) override;
    void JobEnded(const JournalEnd& end, const QString& diagnostic) override;

    void StartJob(const BurnSettings& settings, bool unattended);
    // What a burn started now would burn. An unattended one leaves out the
    // partner's entries that an earlier job took (burned or failed): those
    // wait for a person.
    BurnJobInput JobInput(const BurnSettings& settings, bool unattended) const;
    // The entry is the partner's (not the viewer bundle's).
    bool IsPartnerEntry(int index) const;
    // A partner's entry that no job has taken yet waits for an unattended burn.
    bool EntriesWaitForUnattendedBurn() const;
    // The recorders AutoBurn asks for a blank disc, in turn.
    std::vector<CAutoBurn::Recorder> UnattendedRecorders() const;
    // AutoBurn found a blank disc: the waiting entries are burned on it.
    void StartUnattendedBurn(const CAutoBurn::Blank& blank);
    // After an unattended job: the partner's entries it burned well leave the list.
    void RemoveBurnedEntries(const JournalEnd& end);
    void OnJobEnded(const JournalEnd& end, const QString& diagnostic);
    // Partners waiting for the outcome of an entry the job burned hear it.
    void TellPartners(const JournalEnd& end);
    // The file streams the job opened are kept with their entries, for later jobs.
    void KeepOpenedStreams();
    void AcceptHandedOver(CPartnerIntake::Accepted accepted);

    IBurnSessionView& m_view;
    QObject m_receiver; // this thread's end of the job's and the scans' calls
    CCrossThreadCalls m_calls{&m_receiver};
    CBurnList m_list;
    // The file each entry of m_list names, opened for the image by the first
    // job that burned it and reused by later ones; null for a folder and until
    // then. Beside the list's entries, index for index.
    std::vector<std::shared_ptr<disc::IFileStream>> m_fileStreams;
    // Whether a job has taken each entry of m_list, index for index.
    std::vector<bool> m_taken;
    CFolderBrowser m_browser;
    CDeviceChoice m_devices;
    CPartnerIntake m_intake;
    QString m_strViewerFolder;
    QString m_strPartnerFolder;
    // The folder of m_strPartnerFolder as it was handed over: Exit removes it
    // only if its place still holds that same folder.
    std::optional<files::PinnedFolder> m_partnerFolderPin;
    // Keeps the machine from sleeping while a burn runs.
    CSleepInhibitor m_sleepLock;
    bool m_bBurning = false;
    bool m_bUnattended = false; // the running or last job started by itself
    // The cancel request of the running or next burn, shared with its job.
    std::stop_source m_cancel;
    std::unique_ptr<CBurnJob> m_pBurnJob;
    std::uint32_t m_endingCopies = 0; // of the job whose end the view shows
    // Starts a burn by itself after a hand-over (AutoBurn); stopped before any job starts.
    CAutoBurn m_autoBurn;
};
