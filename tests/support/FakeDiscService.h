// A scriptable disc service for tests. Installed for its lifetime, it answers
// every operation of the service from a few structs of knobs, records every
// call, and plays a given sequence of progress events during Write, stopping
// when a sink cancels as the real writer does.
//
//   FakeDiscService fake;
//   fake.AddRecorder("R1", {"E:/"}, "DVDRW A").mediaTypes = {disc::MediaCdR};
//   fake.master.countCall = E_FAIL;
//   ... run the code under test ...
//   QCOMPARE(fake.Count("EjectMedia"), 1);
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <QMap>
#include <QString>
#include <QStringList>

#include "disc/service/DiscService.h"

namespace fake {

struct MasterKnobs {
    HRESULT create = S_OK;          // CreateMaster
    HRESULT environmentCall = S_OK; // IsSupportedEnvironment's code
    bool supported = true;          // ... and its answer
    HRESULT countCall = S_OK;       // GetCount's code; the count is uniqueIds.size()
    QStringList uniqueIds;
    QMap<long, HRESULT> itemFailures; // GetItem(index) fails with this code
};

// One progress event of a write.
struct Event {
    std::int32_t action = disc::ActionWritingData;
    HRESULT actionCall = S_OK;         // a failing GetCurrentAction
    std::array<std::int32_t, 10> values{}; // the ten figures, in BurnProgressInfo order
    unsigned failingReads = 0;         // bit i set: reading values[i] fails
};

// An event of `action` without figures.
Event Step(std::int32_t action);
// A writing event: `written` of 1000 sectors, half of a 4096-byte buffer used.
Event Writing(std::int32_t written);

// One recorder, by unique ID. An ID without knobs fails to initialise.
struct RecorderKnobs {
    HRESULT initialize = S_OK;
    QStringList volumePaths;
    HRESULT volumePathsCall = S_OK;
    QString productId;
    HRESULT productIdCall = S_OK;
    HRESULT eject = S_OK;
    HRESULT closeTray = S_OK;
    QString heldBy;                 // another application holds it: acquiring is refused
    HRESULT refusal = disc::E_IMAPI_RECORDER_LOCKED;
    HRESULT ownerCall = S_OK;
    HRESULT release = S_OK;
    // What a writer says about it.
    bool supportedByWriter = true;
    std::vector<std::int32_t> mediaTypes{disc::MediaCdR, disc::MediaDvdPlusR};
    std::int32_t currentMediaType = disc::MediaDvdPlusR;
    bool blank = true;                      // the disc in it takes an image at once
    std::int64_t freeSectors = 2'295'104;   // a DVD+R's room
    std::int32_t maxWriteSpeed = 0;         // sectors per second; 0 unknown
    // A write on this recorder: its code when nobody cancelled (without one,
    // the writer's), and the events it plays (without them, the writer's).
    std::optional<HRESULT> writeResult;
    std::optional<std::vector<Event>> events;
};

// The arguments of one event as the writer hands them to a sink.
class EventArgs final : public disc::IWriteEventArgs {
public:
    explicit EventArgs(const Event& event) : m_event(event) {}
    HRESULT GetCurrentAction(std::int32_t* action) override;
    HRESULT GetElapsedTime(std::int32_t* value) override { return Read(0, value); }
    HRESULT GetRemainingTime(std::int32_t* value) override { return Read(1, value); }
    HRESULT GetTotalTime(std::int32_t* value) override { return Read(2, value); }
    HRESULT GetStartLba(std::int32_t* value) override { return Read(3, value); }
    HRESULT GetSectorCount(std::int32_t* value) override { return Read(4, value); }
    HRESULT GetLastReadLba(std::int32_t* value) override { return Read(5, value); }
    HRESULT GetLastWrittenLba(std::int32_t* value) override { return Read(6, value); }
    HRESULT GetTotalSystemBuffer(std::int32_t* value) override { return Read(7, value); }
    HRESULT GetUsedSystemBuffer(std::int32_t* value) override { return Read(8, value); }
    HRESULT GetFreeSystemBuffer(std::int32_t* value) override { return Read(9, value); }

private:
    HRESULT Read(unsigned field, std::int32_t* value) const;
    const Event& m_event;
};

struct WriterKnobs {
    HRESULT create = S_OK;
    HRESULT supportCall = S_OK; // IsRecorderSupported's code (the answer is the recorder's)
    HRESULT putRecorder = S_OK;
    HRESULT putClientName = S_OK;
    HRESULT mediaTypesCall = S_OK;
    HRESULT currentMediaCall = S_OK;
    HRESULT advise = S_OK;
    std::vector<Event> events;       // played during Write
    HRESULT writeResult = S_OK;      // Write's code when nobody cancelled
    HRESULT cancelledResult = disc::E_IMAPI_REQUEST_CANCELLED;
    HRESULT putVerify = S_OK;        // PutVerifyAfterWrite's code
    std::int32_t firstBadSector = -1; // what GetLastVerifyFailure reports
    bool verifyAfterWrite = true;    // the last value PutVerifyAfterWrite was given (on by default)
};

struct ImageKnobs {
    HRESULT create = S_OK;
    // Runs on the job's thread when the image is created, before it answers:
    // a test holds the job here.
    std::function<void()> onCreate;
    HRESULT root = S_OK;
    HRESULT addFile = S_OK;
    HRESULT addTree = S_OK;
    HRESULT result = S_OK;
    HRESULT imageStream = S_OK;
    std::uint64_t sectors = 16;
    // Runs on the job's thread at every AddFile, before it answers: a test
    // holds the image step here.
    std::function<void()> onAddFile;
    // What AddTree of a folder (by its given path) puts into the image, as if
    // its files had changed since the scan; without one, the tree as scanned.
    // AddFile adds one file of its stream's size.
    QMap<QString, disc::ImageContent> treeContent;
    // What GetChanges reports: the image's changes for readers.
    std::vector<disc::ImageChange> changes;
};

// What the last image was given.
struct ImageRecord {
    std::int32_t fileSystems = 0;
    QString volumeName;
    std::int32_t mediaType = -1;
    bool recordMd5 = false;
    QStringList files; // names given to AddFile, in order
    QList<std::shared_ptr<disc::IFileStream>> streams;
    QStringList trees; // paths given to AddTree, in order
    disc::ImageContent content; // what the image holds
};

class FakeDiscService final : public disc::IDiscService {
public:
    FakeDiscService();
    ~FakeDiscService() override;
    FakeDiscService(const FakeDiscService&) = delete;
    FakeDiscService& operator=(const FakeDiscService&) = delete;

    MasterKnobs master;
    HRESULT createRecorder = S_OK;
    QMap<QString, RecorderKnobs> recorders;
    WriterKnobs writer;
    ImageKnobs image;
    HRESULT openFileStream = S_OK; // the stream opened tells its path and size, and reads nothing
    std::atomic<int> writesEnded{0}; // writes that have returned, from any thread

    // Changes a recorder's knobs while a job may look at them (a disc put
    // in, taken out): a recorder opened from then on has the new ones.
    void ChangeRecorder(const QString& uniqueId, const std::function<void(RecorderKnobs&)>& change);
    // The recorders written to, in the order their writes began. A write
    // leaves its disc no longer blank, and so does an eject (no disc then).
    QStringList Written() const;

    // Lists a recorder with the master and gives it knobs.
    RecorderKnobs& AddRecorder(const QString& uniqueId, const QStringList& volumePaths = {},
                               const QString& productId = {});

    // How often a call was made: "EjectMedia", or narrowed by its first
    // argument, "EjectMedia R1". Calls() lists them all in order.
    int Count(const QString& call) const;
    QStringList Calls() const;
    ImageRecord LastImage() const;

    HRESULT CreateMaster(std::shared_ptr<disc::IDiscMaster>* master) override;
    HRESULT CreateRecorder(std::shared_ptr<disc::IDiscRecorder>* recorder) override;
    HRESULT CreateDataWriter(std::shared_ptr<disc::IDataWriter>* writer) override;
    HRESULT CreateFileSystemImage(std::shared_ptr<disc::IFileSystemImage>* image) override;
    HRESULT OpenFileStream(const QString& path, std::shared_ptr<disc::IFileStream>* stream) override;

    // For the fake objects.
    void Record(const QString& call);
    void SetLastImage(const ImageRecord& record);
    std::optional<RecorderKnobs> KnobsOf(const QString& uniqueId) const;
    void RecordWrite(const QString& uniqueId);
    void DiscTaken(const QString& uniqueId); // written or ejected: no blank disc any more
    void SetVerifyAfterWrite(bool verify);
    bool TryHold(const QString& uniqueId, const QString& clientName);
    void Release(const QString& uniqueId);
    QString Holder(const QString& uniqueId) const;

private:
    disc::IDiscService* m_previous;
    mutable std::mutex m_mutex;
    QStringList m_calls;
    QStringList m_written;
    ImageRecord m_lastImage;
    QMap<QString, QString> m_holders;
};

} // namespace fake
