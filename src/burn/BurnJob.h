// One burn job: a worker thread that reserves a recorder, builds the disc image
// of the burn list and writes it, reporting to a sink (IBurnJobSink).
//
// Everything the job needs is copied when Burn is pressed (a BurnJobInput); the
// worker touches nothing its starter owns but the sink. It reports status texts
// and write progress by value, and its end exactly once, last. The one way to
// cancel it is the stop source it shares with its starter: the request reaches
// the image step at its next check and the writer at once.
//
// The job object owns its worker: destroying it requests a stop and waits for
// the worker to end, so a sink that waits for another thread must stop waiting
// before the job goes.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <variant>
#include <vector>

#include <QString>

#include "burn/BurnEnd.h"
#include "burn/BurnJobSink.h"
#include "burn/Journal.h"
#include "disc/service/DiscService.h"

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
    // The regular files it holds and their bytes, as the list counted them.
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    // What the job's image took of it, counted while the image was built;
    // nothing when the job ended before the entry went into an image.
    disc::ImageContent inImage;
};

// A recorder a job that writes copies may use.
struct BurnJobRecorder {
    QString id;      // its unique ID
    QString product; // its product text
    QString text;    // what the device list shows for it
};

// The most copies one job writes (Copies in Pondel.ini).
constexpr int kMaxCopies = 16;

struct BurnJobInput {
    std::optional<QString> recorderId;    // the unique ID of the chosen recorder; none without one
    QString recorderProduct;              // its product text
    // How many discs the job writes: 1, on the chosen recorder alone; more,
    // one image on every recorder of `recorders` that holds a blank disc,
    // round after round until each copy was tried once.
    std::uint32_t copies = 1;
    // The recorders for copies, in the order they are tried: the chosen one
    // first, then the others as the device list shows them.
    std::vector<BurnJobRecorder> recorders;
    // The progress line's texts for copies, from the text table (read on the
    // window's thread): "Copy %1 of %2 on %3" (the copy, the copies, the
    // recorder's text) and "Insert a blank disc for copy %1 of %2".
    QString copyText;
    QString waitText;
    QString volumeLabel;
    bool closeMedia = true;
    bool verifyDisc = true; // the written disc is read back and compared before it counts as good
    bool recordMd5 = false; // the image carries MD5 tags, so the disc can be checked later
    std::vector<BurnJobEntry> entries;    // the burn list's items that hold an entry, in list order
};

class CBurnJob {
public:
    // Starts the worker at once. When no thread can be started the sink hears
    // the job's end straight away, on the caller's thread.
    CBurnJob(IBurnJobSink& sink, BurnJobInput input, std::stop_source cancel);
    // Requests a stop and waits for the worker.
    ~CBurnJob();
    CBurnJob(const CBurnJob&) = delete;
    CBurnJob& operator=(const CBurnJob&) = delete;

    bool Started() const { return m_worker.joinable(); }
    // Waits for the worker to end (at once when it has ended or never started).
    void Wait();
    // How the job ended, as the sink heard it; null before its end.
    const JournalEnd* Ended() const { return m_end ? &*m_end : nullptr; }
    // The entries with the streams the job opened and what the image took of
    // them. Read once the sink has heard the job's end: the worker no longer
    // touches them.
    const std::vector<BurnJobEntry>& Entries() const { return m_input.entries; }
    const QString& Label() const { return m_input.volumeLabel; }

private:
    using End = BurnEnd;

    void Run();
    End RunOnRecorder(CRecorderDevice& device);
    // Copies on several recorders (CBurnCopies).
    End RunCopies();
    // The image of the burn list, or how the job ended at this step.
    std::variant<std::shared_ptr<disc::IFileSystemImageResult>, End> BuildDiscImage(std::int32_t mediaType);
    // A disc of the copies has ended: its journal line, and its failure in the log.
    void CopyEnded(const JournalDisc& disc, const QString& diagnostic);
    // Writes the journal's end line (and its start line, if the job ended
    // before it was written), then tells the sink.
    void ReportEnd(const End& end);
    void JournalStart();
    bool CancelRequested() const { return m_cancel.stop_requested(); }

    IBurnJobSink& m_sink;
    BurnJobInput m_input;
    std::stop_source m_cancel;
    // The job as its journal lines tell it, and what the end line adds.
    CBurnJournal m_journal;
    JournalJob m_record;
    bool m_recordStarted = false;
    std::uint64_t m_sectors = 0;
    disc::ImageDigest m_digest;
    std::vector<disc::ImageChange> m_changes; // of the image, for the journal
    bool m_checked = false;
    std::uint32_t m_copiesGood = 0; // of a job that writes copies
    std::optional<JournalEnd> m_end; // set once, last, by the worker (or the starter without one)
    std::jthread m_worker; // last: it starts once everything above is ready
};
