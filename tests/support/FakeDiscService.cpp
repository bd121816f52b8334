/*
 * Stands in for the disc service in tests. Each Create or Open call logs its name, then either
 * builds a fake object bound to this service or returns the scripted failure code. The fake
 * master, recorder, writer and image take their answers from the public knob structs. They report
 * back through Record, DiscTaken, TryHold/Release, RecordWrite and SetLastImage, so a test can
 * inspect the call log, holders, written recorders and last image afterwards. The fakes keep
 * references to the service, so it must outlive them. It installs itself on construction and
 * restores the previous service on destruction.
 */
#include "FakeDiscService.h"

#include <atomic>

#include <QFileInfo>

namespace fake {

// Only the action is set. The ten values stay zero from the value-initialised array and actionCall
// stays S_OK, so every getter succeeds with 0.
Event Step(std::int32_t action)
{
    Event event;
    event.action = action;
    return event;
}

// The values follow EventArgs' field order: elapsed 5, remaining 10, total 15, start LBA 0, sector
// count 1000, last read and last written both `written`, then a 4096 buffer with 2048 used and
// 2048 free. For example, Writing(250) shows a sink 250 of 1000 sectors.
Event Writing(std::int32_t written)
{
    Event event;
    event.values = {5, 10, 15, 0, 1000, written, written, 4096, 2048, 2048};
    return event;
}
namespace {

using namespace disc;

class FakeMaster final : public IDiscMaster {
public:
    explicit FakeMaster(FakeDiscService& service) : m_service(service) {}
    HRESULT IsSupportedEnvironment(bool* supported) override
    {
        // Each call is logged before its scripted code is applied, so Count also sees attempts
        // that fail.
        m_service.Record(QStringLiteral("IsSupportedEnvironment"));
        *supported = m_service.master.supported;
        // The answer is written even when environmentCall is a failure code.
        return m_service.master.environmentCall;
    }
    HRESULT GetCount(long* count) override
    {
        m_service.Record(QStringLiteral("GetCount"));
        *count = static_cast<long>(m_service.master.uniqueIds.size());
        // The count always comes from uniqueIds, whatever countCall says.
        return m_service.master.countCall;
    }
    HRESULT GetItem(long index, QString* uniqueId) override
    {
        m_service.Record(QStringLiteral("GetItem %1").arg(index));
        // Scripted failures win over the range check, so an index inside the list can fail. With
        // two IDs and itemFailures[1] = E_FAIL, GetItem(0) succeeds and GetItem(1) fails.
        if (m_service.master.itemFailures.contains(index))
            return m_service.master.itemFailures.value(index);
        // An out-of-range index leaves uniqueId untouched.
        if (index < 0 || index >= m_service.master.uniqueIds.size())
            return E_INVALIDARG;
        *uniqueId = m_service.master.uniqueIds.at(index);
        return S_OK;
    }

private:
    FakeDiscService& m_service;
};

// Its knobs are a copy taken at initialisation, so a later ChangeRecorder or DiscTaken only
// reaches recorders initialised afterwards. m_holding tells whether this instance owns the
// service-wide hold on its ID.
class FakeRecorder final : public IDiscRecorder {
public:
    explicit FakeRecorder(FakeDiscService& service) : m_service(service) {}
    // Without this, a recorder dropped while holding would keep its ID held in the service, and
    // every later recorder on that ID would be refused.
    ~FakeRecorder() override
    {
        if (m_holding)
            m_service.Release(m_id);
    }

    const QString& Id() const { return m_id; }
    const RecorderKnobs& Knobs() const { return m_knobs; }

    // The unique ID is logged even when it turns out to be unknown.
    HRESULT InitializeDiscRecorder(const QString& uniqueId) override
    {
        m_service.Record(QStringLiteral("InitializeDiscRecorder ") + uniqueId);
        const std::optional<RecorderKnobs> knobs = m_service.KnobsOf(uniqueId);
        // An ID with no knobs entry fails before anything is stored.
        if (!knobs)
            return E_INVALIDARG;
        // Only a succeeding initialize code commits the ID and knobs. A failing one keeps the
        // previous ones, which are empty and default before any success.
        if (SUCCEEDED(knobs->initialize)) {
            m_id = uniqueId;
            m_knobs = *knobs;
        }
        return knobs->initialize;
    }
    HRESULT GetVolumePathNames(QStringList* paths) override
    {
        m_service.Record(QStringLiteral("GetVolumePathNames ") + m_id);
        *paths = m_knobs.volumePaths;
        return m_knobs.volumePathsCall;
    }
    HRESULT GetProductId(QString* productId) override
    {
        m_service.Record(QStringLiteral("GetProductId ") + m_id);
        *productId = m_knobs.productId;
        return m_knobs.productIdCall;
    }
    HRESULT EjectMedia() override
    {
        m_service.Record(QStringLiteral("EjectMedia ") + m_id);
        // A successful eject clears blank in the service's map only, not in this instance's copy.
        if (SUCCEEDED(m_knobs.eject))
            m_service.DiscTaken(m_id);
        return m_knobs.eject;
    }
    HRESULT CloseTray() override
    {
        m_service.Record(QStringLiteral("CloseTray ") + m_id);
        return m_knobs.closeTray;
    }
    HRESULT AcquireExclusiveAccess(bool force, const QString& clientName, disc::Tray tray) override
    {
        m_service.Record(QStringLiteral("AcquireExclusiveAccess %1 %2 %3%4")
                             .arg(m_id)
                             .arg(force)
                             .arg(clientName, tray == disc::Tray::Stay ? QStringLiteral(" (tray stays)") : QString()));
        // A non-empty heldBy simulates another application: it is refused without touching the
        // service's holders.
        if (!m_knobs.heldBy.isEmpty())
            return m_knobs.refusal;
        // Reacquiring while already holding succeeds without a second TryHold. Two recorders on
        // "R1" show the effect: the first gets S_OK, the second gets refusal until the first
        // releases.
        if (!m_holding && !m_service.TryHold(m_id, clientName))
            return m_knobs.refusal;
        m_holding = true;
        return S_OK;
    }
    HRESULT GetExclusiveAccessOwner(QString* owner) override
    {
        m_service.Record(QStringLiteral("GetExclusiveAccessOwner ") + m_id);
        *owner = m_knobs.heldBy.isEmpty() ? m_service.Holder(m_id) : m_knobs.heldBy;
        // The owner is heldBy when set, else the service's holder, which is empty when nobody
        // holds.
        return m_knobs.ownerCall;
    }
    HRESULT ReleaseExclusiveAccess(disc::Tray tray) override
    {
        // Ejecting needs both a hold by this instance and Tray::Move, so releasing without a hold
        // never ejects.
        const bool eject = m_holding && tray == disc::Tray::Move;
        m_service.Record(QStringLiteral("ReleaseExclusiveAccess ") + m_id + (eject ? QStringLiteral(" eject") : QString()));
        // Releasing only when holding leaves another instance's hold on the same ID intact.
        if (m_holding)
            m_service.Release(m_id);
        m_holding = false;
        if (eject && SUCCEEDED(m_knobs.eject))
            m_service.DiscTaken(m_id);
        // The release code is returned even when nothing was held.
        return m_knobs.release;
    }

private:
    FakeDiscService& m_service;
    QString m_id;
    RecorderKnobs m_knobs;
    bool m_holding = false;
};

// Keeps the recorder given to PutRecorder and the sinks given to Advise. During Write it plays the
// scripted events to those sinks.
class FakeWriter final : public IDataWriter {
public:
    explicit FakeWriter(FakeDiscService& service) : m_service(service) {}

    HRESULT IsRecorderSupported(const std::shared_ptr<IDiscRecorder>& recorder, bool* supported) override
    {
        // A null or non-fake recorder casts to null, which is logged with an empty ID and is never
        // supported.
        const auto fakeRecorder = std::dynamic_pointer_cast<FakeRecorder>(recorder);
        m_service.Record(QStringLiteral("IsRecorderSupported ") + (fakeRecorder ? fakeRecorder->Id() : QString()));
        // supported is written only on success, so a failing supportCall leaves the caller's
        // value.
        if (SUCCEEDED(m_service.writer.supportCall))
            *supported = fakeRecorder && fakeRecorder->Knobs().supportedByWriter;
        return m_service.writer.supportCall;
    }
    HRESULT PutRecorder(const std::shared_ptr<IDiscRecorder>& recorder) override
    {
        // The cast result is stored even when putRecorder is a failure code.
        m_recorder = std::dynamic_pointer_cast<FakeRecorder>(recorder);
        m_service.Record(QStringLiteral("PutRecorder ") + (m_recorder ? m_recorder->Id() : QString()));
        return m_service.writer.putRecorder;
    }
    HRESULT PutClientName(const QString& clientName) override
    {
        m_service.Record(QStringLiteral("PutClientName ") + clientName);
        return m_service.writer.putClientName;
    }
    HRESULT GetSupportedMediaTypes(std::vector<std::int32_t>* types) override
    {
        m_service.Record(QStringLiteral("GetSupportedMediaTypes"));
        // Without a recorder, types keeps the caller's value, yet mediaTypesCall is still
        // returned.
        if (m_recorder)
            *types = m_recorder->Knobs().mediaTypes;
        return m_service.writer.mediaTypesCall;
    }
    HRESULT GetCurrentPhysicalMediaType(std::int32_t* type) override
    {
        m_service.Record(QStringLiteral("GetCurrentPhysicalMediaType"));
        if (m_recorder)
            *type = m_recorder->Knobs().currentMediaType;
        return m_service.writer.currentMediaCall;
    }
    HRESULT PutForceMediaToBeClosed(bool close) override
    {
        m_service.Record(QStringLiteral("PutForceMediaToBeClosed %1").arg(close));
        return S_OK;
    }
    HRESULT PutVerifyAfterWrite(bool verify) override
    {
        m_service.Record(QStringLiteral("PutVerifyAfterWrite %1").arg(verify));
        // The flag is stored before putVerify is returned, so even a failing call records it.
        m_service.SetVerifyAfterWrite(verify);
        return m_service.writer.putVerify;
    }
    HRESULT GetLastVerifyFailure(std::int32_t* firstBadSector) override
    {
        m_service.Record(QStringLiteral("GetLastVerifyFailure"));
        *firstBadSector = m_service.writer.firstBadSector;
        return S_OK;
    }
    HRESULT GetMediaHeuristicallyBlank(bool* blank) override
    {
        m_service.Record(QStringLiteral("GetMediaHeuristicallyBlank"));
        *blank = m_recorder && m_recorder->Knobs().blank;
        // These getters read the recorder's knobs copy and fail with the not-initialised code when
        // no recorder was put.
        return m_recorder ? S_OK : disc::E_IMAPI_RECORDER_NOT_INITIALIZED;
    }
    HRESULT GetFreeSectorsOnMedia(std::int64_t* sectors) override
    {
        m_service.Record(QStringLiteral("GetFreeSectorsOnMedia"));
        *sectors = m_recorder ? m_recorder->Knobs().freeSectors : 0;
        return m_recorder ? S_OK : disc::E_IMAPI_RECORDER_NOT_INITIALIZED;
    }
    HRESULT GetMaxWriteSpeed(std::int32_t* sectorsPerSecond) override
    {
        m_service.Record(QStringLiteral("GetMaxWriteSpeed"));
        *sectorsPerSecond = m_recorder ? m_recorder->Knobs().maxWriteSpeed : 0;
        return m_recorder ? S_OK : disc::E_IMAPI_RECORDER_NOT_INITIALIZED;
    }
    HRESULT SetWriteSpeed(std::int32_t sectorsPerSecond) override
    {
        m_service.Record(QStringLiteral("SetWriteSpeed %1").arg(sectorsPerSecond));
        return S_OK;
    }
    HRESULT Advise(IWriteEvents* sink, std::uint32_t* cookie) override
    {
        m_service.Record(QStringLiteral("Advise"));
        if (FAILED(m_service.writer.advise))
            return m_service.writer.advise;
        // Cookies start at 1 and grow with each successful Advise, so a stale cookie never matches
        // a newer sink.
        m_sinks.emplace_back(++m_lastCookie, sink);
        *cookie = m_lastCookie;
        return S_OK;
    }
    HRESULT Unadvise(std::uint32_t cookie) override
    {
        m_service.Record(QStringLiteral("Unadvise %1").arg(cookie));
        // An unknown cookie removes nothing and still answers S_OK.
        std::erase_if(m_sinks, [cookie](const auto& entry) { return entry.first == cookie; });
        return S_OK;
    }
    HRESULT Write(const std::shared_ptr<IImageStream>&) override
    {
        m_service.Record(QStringLiteral("Write"));
        // Points into the FakeRecorder, which m_recorder keeps alive for the whole write.
        const RecorderKnobs* knobs = m_recorder ? &m_recorder->Knobs() : nullptr;
        // The recorder is listed in Written before any event is played.
        if (m_recorder)
            m_service.RecordWrite(m_recorder->Id());
        // m_writing lets CancelWrite succeed during the events. Resetting m_cancelled stops a
        // cancel left from an earlier write from ending this one.
        m_writing = true;
        m_cancelled = false;
        // A recorder's own result and events override the writer's.
        HRESULT result = knobs && knobs->writeResult ? *knobs->writeResult : m_service.writer.writeResult;
        for (const Event& event : knobs && knobs->events ? *knobs->events : m_service.writer.events) {
            // args refers to the loop's event and dies each iteration, so a sink must not keep it
            // past Update.
            EventArgs args(event);
            // Iterating a copy lets a sink Advise or Unadvise inside Update. A sink removed there
            // still gets the current event.
            for (const auto& sink : std::vector(m_sinks))
                (void)sink.second->Update(this, &args); // a sink always answers S_OK
            // Like the real writer, a cancel ends the write after the event
            // it was issued in.
            if (m_cancelled) {
                // The cancel is noticed only after every sink has had the event. With three events
                // and a cancel during the second, the third is never played.
                result = m_service.writer.cancelledResult;
                break;
            }
        }
        m_writing = false;
        // Every write, including failed or cancelled ones, marks the disc as no longer blank.
        if (m_recorder)
            m_service.DiscTaken(m_recorder->Id());
        // Counted last, so a test waiting on writesEnded also sees the disc marked not blank.
        ++m_service.writesEnded;
        return result;
    }
    HRESULT CancelWrite() override
    {
        m_service.Record(QStringLiteral("CancelWrite"));
        // A cancel outside Write changes nothing.
        if (!m_writing)
            return E_IMAPI_DF2DATA_WRITE_NOT_IN_PROGRESS;
        m_cancelled = true;
        return S_OK;
    }

private:
    FakeDiscService& m_service;
    std::shared_ptr<FakeRecorder> m_recorder;
    // The sinks are not owned; Unadvise only drops the pointer.
    std::vector<std::pair<std::uint32_t, IWriteEvents*>> m_sinks;
    std::uint32_t m_lastCookie = 0;
    // CancelWrite may come from another thread than the write's.
    std::atomic<bool> m_writing{false};
    std::atomic<bool> m_cancelled{false};
};

// Takes its size from the file on disk and reads nothing: ReadAt always reports 0 bytes.
class FakeFileStream final : public IFileStream {
public:
    explicit FakeFileStream(QString path) : m_path(std::move(path)) {}
    QString Path() const override { return m_path; }
    std::uint64_t Size() const override { return static_cast<std::uint64_t>(QFileInfo(m_path).size()); }
    HRESULT ReadAt(std::uint64_t, void*, std::size_t, std::size_t* read) override
    {
        *read = 0;
        return S_OK;
    }

private:
    QString m_path;
};

// Reports the scripted sector count, reads nothing and gives a value-initialised digest.
class FakeImageStream final : public IImageStream {
public:
    explicit FakeImageStream(std::uint64_t sectors) : m_sectors(sectors) {}
    std::uint64_t SizeInSectors() const override { return m_sectors; }
    HRESULT Read(void*, std::size_t, std::size_t* read) override
    {
        *read = 0;
        return S_OK;
    }
    HRESULT GetDigest(ImageDigest* digest) const override
    {
        *digest = {};
        return S_OK;
    }

private:
    std::uint64_t m_sectors;
};

class FakeResult final : public IFileSystemImageResult {
public:
    explicit FakeResult(FakeDiscService& service) : m_service(service) {}
    HRESULT GetImageStream(std::shared_ptr<IImageStream>* stream) override
    {
        m_service.Record(QStringLiteral("GetImageStream"));
        if (SUCCEEDED(m_service.image.imageStream))
            *stream = std::make_shared<FakeImageStream>(m_service.image.sectors);
        return m_service.image.imageStream;
    }
    HRESULT GetImageCopies(std::uint32_t count, std::vector<std::shared_ptr<IImageStream>>* streams) override
    {
        m_service.Record(QStringLiteral("GetImageCopies %1").arg(count));
        // Clearing first means a failing code or a count of 0 leaves an empty vector.
        streams->clear();
        if (SUCCEEDED(m_service.image.imageStream)) {
            for (std::uint32_t copy = 0; copy < count; ++copy)
                streams->push_back(std::make_shared<FakeImageStream>(m_service.image.sectors));
        }
        return m_service.image.imageStream;
    }

private:
    FakeDiscService& m_service;
};

// The image and its root share what they were given.
struct ImageState {
    // A reference, so the service must outlive any image or root.
    FakeDiscService& service;
    ImageRecord record;
    // Copies the whole record into the service under its lock. Every change publishes, so
    // LastImage is current while the image still lives.
    void Publish() { service.SetLastImage(record); }
};

// Shares ImageState with its FakeImage, so a root kept after the image still updates the same
// record.
class FakeDirectory final : public IFsiDirectoryItem {
public:
    explicit FakeDirectory(std::shared_ptr<ImageState> state) : m_state(std::move(state)) {}
    HRESULT AddFile(const QString& name, const std::shared_ptr<IFileStream>& stream) override
    {
        m_state->service.Record(QStringLiteral("AddFile ") + name);
        // The hook runs before the code is checked, so a test can also hold an AddFile that will
        // fail.
        if (m_state->service.image.onAddFile)
            m_state->service.image.onAddFile();
        // Only a succeeding code changes the record.
        if (SUCCEEDED(m_state->service.image.addFile)) {
            m_state->record.files.append(name);
            m_state->record.streams.append(stream);
            ++m_state->record.content.files;
            // A null stream counts as one file of 0 bytes.
            m_state->record.content.bytes += stream ? stream->Size() : 0;
            m_state->Publish();
        }
        return m_state->service.image.addFile;
    }
    HRESULT AddTree(const std::shared_ptr<const files::FolderTree>& tree, bool includeBaseDirectory) override
    {
        // A null tree is logged and recorded with an empty path.
        const QString folderPath = tree ? tree->GivenPath() : QString();
        m_state->service.Record(QStringLiteral("AddTree %1 %2").arg(folderPath).arg(includeBaseDirectory));
        if (SUCCEEDED(m_state->service.image.addTree)) {
            m_state->record.trees.append(folderPath);
            // A treeContent entry for the given path replaces the scan. With treeContent["C:/a"] =
            // {3, 300}, the image grows by 3 files and 300 bytes whatever the tree holds.
            const disc::ImageContent added = m_state->service.image.treeContent.value(folderPath, Scanned(tree.get()));
            m_state->record.content.files += added.files;
            m_state->record.content.bytes += added.bytes;
            m_state->Publish();
        }
        return m_state->service.image.addTree;
    }

private:
    // Counts non-folder items and sums their sizes; a null tree gives zero. A folder holding files
    // of 10 and 20 bytes gives 2 files and 30 bytes.
    static disc::ImageContent Scanned(const files::FolderTree* tree)
    {
        disc::ImageContent content;
        for (files::FolderTree::Index item = 0; tree && item < tree->Count(); ++item) {
            if (!tree->IsFolder(item)) {
                ++content.files;
                content.bytes += tree->FileSize(item);
            }
        }
        return content;
    }

    std::shared_ptr<ImageState> m_state;
};

class FakeImage final : public IFileSystemImage {
public:
    explicit FakeImage(FakeDiscService& service) : m_state(std::make_shared<ImageState>(ImageState{service, {}}))
    {
        // Publishing at once replaces any earlier image's record with this empty one.
        m_state->Publish();
    }
    HRESULT PutFileSystemsToCreate(std::int32_t fileSystems) override
    {
        m_state->service.Record(QStringLiteral("PutFileSystemsToCreate %1").arg(fileSystems));
        m_state->record.fileSystems = fileSystems;
        m_state->Publish();
        return S_OK;
    }
    HRESULT PutRecordMd5(bool record) override
    {
        m_state->service.Record(QStringLiteral("PutRecordMd5 %1").arg(record));
        m_state->record.recordMd5 = record;
        m_state->Publish();
        return S_OK;
    }
    HRESULT PutVolumeName(const QString& name) override
    {
        m_state->service.Record(QStringLiteral("PutVolumeName ") + name);
        m_state->record.volumeName = name;
        m_state->Publish();
        return S_OK;
    }
    HRESULT ChooseImageDefaultsForMediaType(std::int32_t mediaType) override
    {
        m_state->service.Record(QStringLiteral("ChooseImageDefaultsForMediaType %1").arg(mediaType));
        m_state->record.mediaType = mediaType;
        m_state->Publish();
        return S_OK;
    }
    // Neither GetChanges nor GetContent is logged, so Count never sees them.
    HRESULT GetChanges(std::vector<disc::ImageChange>* changes) override
    {
        *changes = m_state->service.image.changes;
        return S_OK;
    }
    HRESULT GetRoot(std::shared_ptr<IFsiDirectoryItem>* root) override
    {
        m_state->service.Record(QStringLiteral("GetRoot"));
        if (SUCCEEDED(m_state->service.image.root))
            *root = std::make_shared<FakeDirectory>(m_state);
        return m_state->service.image.root;
    }
    HRESULT GetContent(disc::ImageContent* content) override
    {
        *content = m_state->record.content;
        return S_OK;
    }
    HRESULT CreateResultImage(std::shared_ptr<IFileSystemImageResult>* result) override
    {
        m_state->service.Record(QStringLiteral("CreateResultImage"));
        if (SUCCEEDED(m_state->service.image.result))
            *result = std::make_shared<FakeResult>(m_state->service);
        return m_state->service.image.result;
    }

private:
    std::shared_ptr<ImageState> m_state;
};

} // namespace

// The action is written even when actionCall is a failure code.
HRESULT EventArgs::GetCurrentAction(std::int32_t* action)
{
    *action = m_event.action;
    return m_event.actionCall;
}

// Bit `field` of failingReads makes that read fail with value untouched. For example, failingReads
// = 1u << 6 fails only GetLastWrittenLba.
HRESULT EventArgs::Read(unsigned field, std::int32_t* value) const
{
    if (m_event.failingReads & (1u << field))
        return E_FAIL;
    *value = m_event.values.at(field);
    return S_OK;
}

// Stores what was installed before, so nested fakes restore one another when destroyed in reverse
// order.
FakeDiscService::FakeDiscService() : m_previous(disc::SetService(this)) {}

FakeDiscService::~FakeDiscService()
{
    disc::SetService(m_previous);
}

// Takes no lock, so it is for setup before jobs run. Adding an ID twice lists it twice with one
// shared knobs entry; only paths and product ID are overwritten.
RecorderKnobs& FakeDiscService::AddRecorder(const QString& uniqueId, const QStringList& volumePaths,
                                            const QString& productId)
{
    master.uniqueIds.append(uniqueId);
    RecorderKnobs& knobs = recorders[uniqueId];
    knobs.volumePaths = volumePaths;
    knobs.productId = productId;
    return knobs;
}

// Matches the exact entry or the entry followed by a space. "EjectMedia" counts "EjectMedia R1"
// and "EjectMedia R2", while "GetItem 1" does not count "GetItem 10".
int FakeDiscService::Count(const QString& call) const
{
    std::lock_guard lock(m_mutex);
    const QString narrowed = call + QLatin1Char(' ');
    return static_cast<int>(std::count_if(m_calls.begin(), m_calls.end(), [&](const QString& entry) {
        return entry == call || entry.startsWith(narrowed);
    }));
}

QStringList FakeDiscService::Calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

ImageRecord FakeDiscService::LastImage() const
{
    std::lock_guard lock(m_mutex);
    return m_lastImage;
}

void FakeDiscService::Record(const QString& call)
{
    std::lock_guard lock(m_mutex);
    m_calls.append(call);
}

void FakeDiscService::SetLastImage(const ImageRecord& record)
{
    std::lock_guard lock(m_mutex);
    m_lastImage = record;
}

// An unknown ID gets a new default entry but is not added to master.uniqueIds.
void FakeDiscService::ChangeRecorder(const QString& uniqueId, const std::function<void(RecorderKnobs&)>& change)
{
    std::lock_guard lock(m_mutex);
    change(recorders[uniqueId]);
}

QStringList FakeDiscService::Written() const
{
    std::lock_guard lock(m_mutex);
    return m_written;
}

// Returns a copy, so the recorder's knobs never change under it afterwards.
std::optional<RecorderKnobs> FakeDiscService::KnobsOf(const QString& uniqueId) const
{
    std::lock_guard lock(m_mutex);
    const auto knobs = recorders.find(uniqueId);
    return knobs != recorders.end() ? std::optional(*knobs) : std::nullopt;
}

void FakeDiscService::RecordWrite(const QString& uniqueId)
{
    std::lock_guard lock(m_mutex);
    m_written.append(uniqueId);
}

// Unknown IDs are ignored. Recorders already initialised keep their own blank flag.
void FakeDiscService::DiscTaken(const QString& uniqueId)
{
    std::lock_guard lock(m_mutex);
    const auto knobs = recorders.find(uniqueId);
    if (knobs != recorders.end())
        knobs->blank = false;
}

void FakeDiscService::SetVerifyAfterWrite(bool verify)
{
    std::lock_guard lock(m_mutex);
    writer.verifyAfterWrite = verify;
}

// The first client wins; its name stays until Release.
bool FakeDiscService::TryHold(const QString& uniqueId, const QString& clientName)
{
    std::lock_guard lock(m_mutex);
    if (m_holders.contains(uniqueId))
        return false;
    m_holders.insert(uniqueId, clientName);
    return true;
}

// Removes the hold whoever took it.
void FakeDiscService::Release(const QString& uniqueId)
{
    std::lock_guard lock(m_mutex);
    m_holders.remove(uniqueId);
}

// Empty when nobody holds the ID.
QString FakeDiscService::Holder(const QString& uniqueId) const
{
    std::lock_guard lock(m_mutex);
    return m_holders.value(uniqueId);
}

// Each factory logs first and leaves *result untouched on a failing code.
HRESULT FakeDiscService::CreateMaster(std::shared_ptr<disc::IDiscMaster>* result)
{
    Record(QStringLiteral("CreateMaster"));
    if (SUCCEEDED(master.create))
        *result = std::make_shared<FakeMaster>(*this);
    return master.create;
}

HRESULT FakeDiscService::CreateRecorder(std::shared_ptr<disc::IDiscRecorder>* result)
{
    Record(QStringLiteral("CreateRecorder"));
    if (SUCCEEDED(createRecorder))
        *result = std::make_shared<FakeRecorder>(*this);
    return createRecorder;
}

HRESULT FakeDiscService::CreateDataWriter(std::shared_ptr<disc::IDataWriter>* result)
{
    Record(QStringLiteral("CreateDataWriter"));
    if (SUCCEEDED(writer.create))
        *result = std::make_shared<FakeWriter>(*this);
    return writer.create;
}

HRESULT FakeDiscService::CreateFileSystemImage(std::shared_ptr<disc::IFileSystemImage>* result)
{
    Record(QStringLiteral("CreateFileSystemImage"));
    // The hook runs before the code is checked, so a failing create can be held too.
    if (image.onCreate)
        image.onCreate();
    if (SUCCEEDED(image.create))
        *result = std::make_shared<FakeImage>(*this);
    return image.create;
}

HRESULT FakeDiscService::OpenFileStream(const QString& path, std::shared_ptr<disc::IFileStream>* stream)
{
    Record(QStringLiteral("OpenFileStream ") + path);
    // The stream keeps only the path; the file is first read when Size is asked.
    if (SUCCEEDED(openFileStream))
        *stream = std::make_shared<FakeFileStream>(path);
    return openFileStream;
}

} // namespace fake
