// One burn job: a worker thread that reserves a recorder, builds the disc image
// of the burn list and writes it, reporting to the window by messages.
//
// Everything the job needs is copied from the window when Burn is pressed (a
// BurnJobInput); the worker touches no widget and nothing the window owns. It
// reports through WM_JOB_STATUS_TEXT, WM_WRITE_PROGRESS and, exactly once,
// WM_JOB_FINISHED, all carrying values. The window cancels the job through the
// stop source it shares with it; the request reaches the writer directly.
//
// The job object owns its worker: destroying it requests a stop and waits for
// the worker to end, so the window must stop answering other threads first
// (CDialog::StopAnsweringOtherThreads) when it goes away during a job.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include <QString>

#include "disc/service/DiscService.h"

class CDialog;
class CRecorderDevice;

// One item of the burn list, as the job sees it.
struct BurnJobEntry {
    enum class Kind { File, Folder, Other };

    int item = -1; // the item's index in the burn list
    QString name;
    QString path;
    Kind kind = Kind::Other;
    // A file's open stream: the one the entry kept from an earlier job, or
    // the one this job opened (which the window then keeps in the entry).
    std::shared_ptr<disc::IFileStream> stream;
    // A folder's tree as the entry's scan found it: what goes onto the disc.
    std::shared_ptr<const files::FolderTree> tree;
};

struct BurnJobInput {
    bool deviceSelected = false;          // an entry of the device list is selected
    std::optional<QString> recorderId;    // the unique ID of its recorder, if it has one
    QString volumeLabel;
    bool closeMedia = true;
    bool verifyDisc = true; // the written disc is read back and compared before it counts as good
    bool recordMd5 = false; // the image carries MD5 tags, so the disc can be checked later
    std::vector<BurnJobEntry> entries;    // the burn list's items that hold an entry, in list order
};

class CBurnJob {
public:
    // Starts the worker at once. When no thread can be started the job's end
    // is posted to the window straight away, as the worker would post it.
    // `onWorkerEnded` is called on the window's thread once the worker has
    // released everything (not when the thread cannot be started).
    CBurnJob(CDialog& window, BurnJobInput input, std::stop_source cancel, std::function<void()> onWorkerEnded);
    // Requests a stop and waits for the worker.
    ~CBurnJob();
    CBurnJob(const CBurnJob&) = delete;
    CBurnJob& operator=(const CBurnJob&) = delete;

    bool Started() const { return m_worker.joinable(); }
    // The entries with the streams the job opened. Read on the window's thread
    // once the job's end has arrived there: the worker no longer touches them.
    const std::vector<BurnJobEntry>& Entries() const { return m_input.entries; }

private:
    struct End;

    void Run();
    std::optional<End> RunOnRecorder(CRecorderDevice& device);
    // The image of the burn list, or empty when this step has ended the job itself.
    std::shared_ptr<disc::IImageStream> BuildDiscImage(std::int32_t mediaType);
    void SendEnd(HRESULT outcome, const QString& diagnostic);
    void PostEnd(const End& end);
    void SendStatusText(const QString& text);
    bool CancelRequested() const { return m_cancel.stop_requested(); }

    CDialog& m_window;
    BurnJobInput m_input;
    std::stop_source m_cancel;
    std::function<void()> m_onWorkerEnded;
    std::jthread m_worker; // last: it starts once everything above is ready
};
