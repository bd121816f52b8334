#include "disc/service/DataWriter.h"

#include <chrono>
#include <thread>

#include <sys/statvfs.h>

#include <QFile>
#include <QFileInfo>

#include "disc/service/BlockHashes.h"
#include "disc/service/DiscLog.h"
#include "disc/service/ImageFeed.h"
#include "disc/service/ImageSource.h"
#include "disc/service/ImageTemporary.h"
#include "disc/service/ServiceCodes.h"
#include "disc/service/Writeback.h"

namespace disc {

// The figures of one progress event.
class WriteEventArgs final : public IWriteEventArgs {
public:
    std::int32_t action = ActionValidatingMedia;
    std::int32_t elapsed = 0;
    std::int32_t remaining = 0;
    std::int32_t total = 0;
    std::int32_t startLba = 0;
    std::int32_t sectorCount = 0;
    std::int32_t lastReadLba = 0;
    std::int32_t lastWrittenLba = 0;
    std::int32_t bufferTotal = 0;
    std::int32_t bufferUsed = 0;

    HRESULT GetCurrentAction(std::int32_t* value) override { return Give(action, value); }
    HRESULT GetElapsedTime(std::int32_t* value) override { return Give(elapsed, value); }
    HRESULT GetRemainingTime(std::int32_t* value) override { return Give(remaining, value); }
    HRESULT GetTotalTime(std::int32_t* value) override { return Give(total, value); }
    HRESULT GetStartLba(std::int32_t* value) override { return Give(startLba, value); }
    HRESULT GetSectorCount(std::int32_t* value) override { return Give(sectorCount, value); }
    HRESULT GetLastReadLba(std::int32_t* value) override { return Give(lastReadLba, value); }
    HRESULT GetLastWrittenLba(std::int32_t* value) override { return Give(lastWrittenLba, value); }
    HRESULT GetTotalSystemBuffer(std::int32_t* value) override { return Give(bufferTotal, value); }
    HRESULT GetUsedSystemBuffer(std::int32_t* value) override { return Give(bufferUsed, value); }
    HRESULT GetFreeSystemBuffer(std::int32_t* value) override { return Give(bufferTotal - bufferUsed, value); }

private:
    static HRESULT Give(std::int32_t field, std::int32_t* value)
    {
        if (!value)
            return E_POINTER;
        *value = field;
        return S_OK;
    }
};

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// Progress is reported this often, by the write and by the check: five
// events a second.
constexpr auto kPollInterval = std::chrono::milliseconds(200);
// libburn's status is read this often, so that the end of a write is seen
// soon after it comes.
constexpr auto kStatusInterval = std::chrono::milliseconds(10);
// One read of the check: large for an image file (direct reads of a disk
// need large requests to run at its speed), small for a drive, so that a slow
// medium still reports twice a second and a cancel is heard soon.
constexpr std::size_t kFileReadBytes = 256 * detail::BlockHashes::kBlockBytes; // 8 MiB
constexpr std::size_t kDriveReadBytes = 2 * detail::BlockHashes::kBlockBytes;  // 64 KiB
// How long a write start waits for libburn to let go of the drive's last job.
constexpr auto kStartRetryInterval = std::chrono::milliseconds(10);
constexpr int kStartAttempts = 500; // 5 s, for a loaded machine
// How long a write waits for libburn's write thread to end after the drive
// reads idle (after a failure libburn lingers half a second on purpose).
constexpr auto kWriteThreadEndLimit = std::chrono::seconds(10);

// Starts the write of the image from `source`. libburn turns a write down
// while the drive's last job has not quite let go of it (with a message, the
// drive staying idle), so it is asked for again; false when it never started.
// Whether it started is told by the source: a small image may be written, and
// the drive idle again, before the drive's state is looked at, and asking
// again then would write the image a second time.
bool StartWrite(burn::burn_drive* drive, burn::burn_write_opts* opts, burn::burn_disc* disc,
                burn::burn_source* source)
{
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        detail::StartDriveJob([opts, disc] { burn::burn_disc_write(opts, disc); });
        if (burn::burn_drive_get_status(drive, nullptr) != burn::BURN_DRIVE_IDLE || detail::WriteThreadBegan(source))
            return true;
        std::this_thread::sleep_for(kStartRetryInterval);
    }
    return false;
}

std::int32_t ActionOf(burn::burn_drive_status status)
{
    switch (status) {
    case burn::BURN_DRIVE_WRITING:
        return ActionWritingData;
    case burn::BURN_DRIVE_WRITING_LEADOUT:
    case burn::BURN_DRIVE_CLOSING_TRACK:
    case burn::BURN_DRIVE_CLOSING_SESSION:
        return ActionFinalization;
    case burn::BURN_DRIVE_FORMATTING:
        return ActionFormattingMedia;
    default:
        return ActionInitializingHardware;
    }
}

// A medium state settles once the drive has looked at the disc.
burn::burn_disc_status MediaStatus(burn::burn_drive* drive)
{
    burn::burn_disc_status status = burn::burn_disc_get_status(drive);
    for (int tries = 0; status == burn::BURN_DISC_UNREADY && tries < 50; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        status = burn::burn_disc_get_status(drive);
    }
    return status;
}

// Elapsed seconds since start; total and remaining from the share done so
// far (0 until the first sector is done).
void FillTimes(WriteEventArgs& event, Clock::time_point start, std::int64_t done, std::int64_t all)
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    event.elapsed = static_cast<std::int32_t>(elapsed);
    if (all > 0 && done > 0) {
        const std::int64_t total = elapsed * all / done;
        event.total = static_cast<std::int32_t>(total);
        event.remaining = static_cast<std::int32_t>(std::max<std::int64_t>(0, total - elapsed));
    }
}

void FillTimesAndSectors(WriteEventArgs& event, const burn::burn_progress& progress, Clock::time_point start)
{
    FillTimes(event, start, progress.sector, progress.sectors);
    event.startLba = progress.start_sector;
    event.sectorCount = progress.sectors;
    event.lastWrittenLba = progress.start_sector + progress.sector;
    const auto sent = static_cast<std::int64_t>(progress.buffered_bytes / kSectorSize);
    event.lastReadLba = progress.start_sector
        + static_cast<std::int32_t>(std::clamp<std::int64_t>(sent, progress.sector, progress.sectors));
}

// The parts of one libburn write, freed together.
struct LibburnWrite {
    burn::burn_disc* disc = burn::burn_disc_create();
    burn::burn_session* session = burn::burn_session_create();
    burn::burn_track* track = burn::burn_track_create();
    burn::burn_write_opts* opts = nullptr;

    LibburnWrite() = default;
    LibburnWrite(const LibburnWrite&) = delete;
    LibburnWrite& operator=(const LibburnWrite&) = delete;
    ~LibburnWrite()
    {
        if (opts)
            burn::burn_write_opts_free(opts);
        burn::burn_disc_free(disc);
        burn::burn_session_free(session);
        burn::burn_track_free(track);
    }
};

} // namespace

HRESULT BurnWriter::IsRecorderSupported(const std::shared_ptr<IDiscRecorder>& recorder, bool* supported)
{
    if (!supported)
        return E_POINTER;
    const auto burnRecorder = std::dynamic_pointer_cast<BurnRecorder>(recorder);
    *supported = burnRecorder && burnRecorder->IsInitialized();
    return S_OK;
}

HRESULT BurnWriter::PutRecorder(const std::shared_ptr<IDiscRecorder>& recorder)
{
    auto burnRecorder = std::dynamic_pointer_cast<BurnRecorder>(recorder);
    if (!burnRecorder || !burnRecorder->IsInitialized())
        return E_INVALIDARG;
    if (m_writing)
        return E_IMAPI_DF2DATA_WRITE_IN_PROGRESS;
    m_recorder = std::move(burnRecorder);
    return S_OK;
}

HRESULT BurnWriter::PutClientName(const QString& clientName)
{
    if (clientName.isEmpty())
        return E_INVALIDARG;
    m_clientName = clientName;
    return S_OK;
}

template <typename Use> HRESULT BurnWriter::WithDrive(Use use)
{
    if (detail::GrabbedDrive* held = m_recorder->HeldDrive())
        return use(held->Drive());
    std::unique_ptr<detail::GrabbedDrive> grabbed;
    const HRESULT hr = detail::GrabbedDrive::Grab(m_recorder->Path(), false, &grabbed);
    return FAILED(hr) ? hr : use(grabbed->Drive());
}

HRESULT BurnWriter::GetSupportedMediaTypes(std::vector<std::int32_t>* types)
{
    if (!types)
        return E_POINTER;
    if (!m_recorder)
        return E_IMAPI_RECORDER_NOT_INITIALIZED;
    if (m_recorder->IsImageFile()) {
        *types = {MediaCdR, MediaDvdPlusR, MediaDvdPlusRDualLayer};
        return S_OK;
    }
    return WithDrive([types](burn::burn_drive* drive) {
        *types = detail::WritableMediaTypes(drive);
        return S_OK;
    });
}

HRESULT BurnWriter::GetCurrentPhysicalMediaType(std::int32_t* type)
{
    if (!type)
        return E_POINTER;
    if (!m_recorder)
        return E_IMAPI_RECORDER_NOT_INITIALIZED;
    if (m_recorder->IsImageFile()) {
        *type = MediaDvdPlusR; // an image file stands for a blank DVD+R
        return S_OK;
    }
    return WithDrive([type](burn::burn_drive* drive) {
        *type = MediaUnknown;
        if (MediaStatus(drive) == burn::BURN_DISC_EMPTY)
            return E_IMAPI_RECORDER_MEDIA_NO_MEDIA;
        int profile = 0;
        char name[80] = {};
        burn::burn_disc_get_profile(drive, &profile, name);
        *type = detail::MediaTypeOfProfile(profile);
        return S_OK;
    });
}

HRESULT BurnWriter::PutForceMediaToBeClosed(bool close)
{
    m_forceClose = close;
    return S_OK;
}

HRESULT BurnWriter::PutVerifyAfterWrite(bool verify)
{
    if (m_writing)
        return E_IMAPI_DF2DATA_WRITE_IN_PROGRESS;
    m_verify = verify;
    return S_OK;
}

HRESULT BurnWriter::GetLastVerifyFailure(std::int32_t* firstBadSector)
{
    if (!firstBadSector)
        return E_POINTER;
    *firstBadSector = m_firstBadSector;
    return S_OK;
}

HRESULT BurnWriter::GetMediaHeuristicallyBlank(bool* blank)
{
    if (!blank)
        return E_POINTER;
    *blank = false;
    if (!m_recorder)
        return E_IMAPI_RECORDER_NOT_INITIALIZED;
    if (m_recorder->IsImageFile()) {
        *blank = true; // an image file stands for a blank DVD+R
        return S_OK;
    }
    // libburn reads DVD+RW and BD-RE as blank whatever they hold: they are
    // written from their start.
    return WithDrive([blank](burn::burn_drive* drive) {
        *blank = MediaStatus(drive) == burn::BURN_DISC_BLANK;
        return S_OK;
    });
}

HRESULT BurnWriter::GetFreeSectorsOnMedia(std::int64_t* sectors)
{
    if (!sectors)
        return E_POINTER;
    *sectors = 0;
    if (!m_recorder)
        return E_IMAPI_RECORDER_NOT_INITIALIZED;
    if (m_recorder->IsImageFile()) {
        // The room on the target's file system.
        struct statvfs room {};
        const QByteArray folder = QFile::encodeName(QFileInfo(m_recorder->Path()).absolutePath());
        if (::statvfs(folder.constData(), &room) != 0)
            return HResultFromErrno(errno);
        *sectors = static_cast<std::int64_t>(std::uint64_t(room.f_bavail) * room.f_frsize / kSectorSize);
        return S_OK;
    }
    return WithDrive([this, sectors](burn::burn_drive* drive) {
        // Only a disc that takes an image at once has room for one.
        if (MediaStatus(drive) != burn::BURN_DISC_BLANK)
            return S_OK;
        burn::burn_write_opts* opts = burn::burn_write_opts_new(drive);
        burn::burn_write_opts_set_multi(opts, m_forceClose ? 0 : 1);
        *sectors = static_cast<std::int64_t>(burn::burn_disc_available_space(drive, opts)) / std::int64_t(kSectorSize);
        burn::burn_write_opts_free(opts);
        return S_OK;
    });
}

HRESULT BurnWriter::GetMaxWriteSpeed(std::int32_t* sectorsPerSecond)
{
    if (!sectorsPerSecond)
        return E_POINTER;
    *sectorsPerSecond = 0;
    if (!m_recorder)
        return E_IMAPI_RECORDER_NOT_INITIALIZED;
    if (m_recorder->IsImageFile())
        return S_OK; // no speed of its own
    return WithDrive([sectorsPerSecond](burn::burn_drive* drive) {
        *sectorsPerSecond = detail::DriveMaxWriteSpeed(drive);
        return S_OK;
    });
}

HRESULT BurnWriter::SetWriteSpeed(std::int32_t sectorsPerSecond)
{
    if (sectorsPerSecond < 0)
        return E_INVALIDARG;
    if (m_writing)
        return E_IMAPI_DF2DATA_WRITE_IN_PROGRESS;
    m_writeSpeed = sectorsPerSecond;
    return S_OK;
}

HRESULT BurnWriter::Advise(IWriteEvents* sink, std::uint32_t* cookie)
{
    if (!sink || !cookie)
        return E_POINTER;
    std::lock_guard lock(m_sinksMutex);
    *cookie = ++m_lastCookie;
    m_sinks.emplace_back(*cookie, sink);
    return S_OK;
}

HRESULT BurnWriter::Unadvise(std::uint32_t cookie)
{
    std::lock_guard lock(m_sinksMutex);
    const auto found = std::find_if(m_sinks.begin(), m_sinks.end(),
                                    [cookie](const auto& entry) { return entry.first == cookie; });
    if (found == m_sinks.end())
        return E_INVALIDARG;
    m_sinks.erase(found);
    return S_OK;
}

void BurnWriter::Raise(WriteEventArgs& progress)
{
    std::vector<std::pair<std::uint32_t, IWriteEvents*>> sinks;
    {
        std::lock_guard lock(m_sinksMutex);
        sinks = m_sinks;
    }
    for (const auto& entry : sinks)
        (void)entry.second->Update(this, &progress); // a sink always answers S_OK
}

HRESULT BurnWriter::Write(const std::shared_ptr<IImageStream>& image)
{
    if (!image)
        return E_POINTER;
    const auto feed = std::dynamic_pointer_cast<detail::ImageFeed>(image);
    if (!feed)
        return E_INVALIDARG; // only images built by this service can be burnt
    if (!m_recorder)
        return E_IMAPI_RECORDER_NOT_INITIALIZED;
    {
        // Under the lock a cancel sees either no write or this one, never the
        // moment between its start and the reset of the last one's cancel.
        std::lock_guard lock(m_driveMutex);
        if (m_writing)
            return E_IMAPI_DF2DATA_WRITE_IN_PROGRESS;
        m_writing = true;
        m_cancelled = false;
    }
    m_firstBadSector = -1;
    HRESULT hr = feed->Claim(m_verify); // an image stream is written once
    if (SUCCEEDED(hr)) {
        {
            std::lock_guard lock(m_driveMutex);
            m_activeImage = feed.get();
        }
        hr = m_recorder->IsImageFile()
            ? WriteImageFile(*feed)
            : WithDrive([this, &feed](burn::burn_drive* drive) { return WriteAndCheckDrive(drive, *feed); });
        std::lock_guard lock(m_driveMutex);
        m_activeImage = nullptr;
        // The write has ended, whatever ended it: its image holds no one back.
        feed->Release();
    }
    detail::LogLibraryMessages();
    if (SUCCEEDED(hr)) {
        WriteEventArgs completed;
        completed.action = ActionCompleted;
        Raise(completed);
    }
    m_writing = false;
    return hr;
}

// A drive is read back through libburn while it is still held, once it has
// looked at the medium again and so sees the new session.
HRESULT BurnWriter::WriteAndCheckDrive(burn::burn_drive* drive, detail::ImageFeed& image)
{
    const std::shared_ptr<const detail::BlockHashes> hashes = image.Hashes();
    std::int32_t startLba = 0;
    Clock::time_point written;
    const HRESULT hr = WriteToDrive(drive, image, &startLba, &written);
    image.Release();
    if (FAILED(hr) || !hashes)
        return hr;
    burn::burn_drive_re_assess(drive, 0);
    return CheckReadBack(*hashes, startLba, kDriveReadBytes,
                         [drive, startLba](std::uint64_t offset, unsigned char* buffer, std::size_t size) {
                             off_t read = 0;
                             burn::burn_read_data(drive, startLba * off_t(kSectorSize) + off_t(offset),
                                                  reinterpret_cast<char*>(buffer), off_t(size), &read, 2);
                             return static_cast<std::size_t>(read);
                         });
}

// An image file is written beside its target and put in its place only when
// the write went well (and, with the check on, the temporary file read back
// from the disk matched): a failed or cancelled write leaves no partial
// image, and an older image stays as it was.
HRESULT BurnWriter::WriteImageFile(detail::ImageFeed& image)
{
    const std::shared_ptr<const detail::BlockHashes> hashes = image.Hashes();
    const QString target = QFileInfo(m_recorder->Path()).absoluteFilePath();
    detail::RemoveStaleTemporaries(target);
    std::unique_ptr<detail::ImageTemporary> temporary;
    HRESULT hr = detail::ImageTemporary::Create(target, &temporary);
    if (FAILED(hr))
        return hr;

    const std::uint64_t imageBytes = image.Bytes();
    std::unique_ptr<detail::GrabbedDrive> drive;
    hr = detail::GrabbedDrive::Grab(temporary->DriveAddress(), false, &drive);
    std::int32_t startLba = 0;
    const Clock::time_point start = Clock::now();
    Clock::time_point written = start; // every sector handed over; libburn's closing fsync follows
    if (SUCCEEDED(hr)) {
        detail::Writeback writeback(temporary->Fd());
        hr = WriteToDrive(drive->Drive(), image, &startLba, &written);
        image.Release();
        if (SUCCEEDED(hr))
            hr = writeback.Finish();
    }
    const Clock::time_point durable = Clock::now();
    drive.reset(); // libburn lets go of the file
    // A write cut short because the file system is full says so.
    if (hr == E_FAIL && !m_cancelled && temporary->OutOfRoomFor(imageBytes))
        hr = E_DISK_FULL;
    if (SUCCEEDED(hr) && hashes) {
        const detail::ImageFileReader reader(temporary->ReopenPath());
        hr = reader.OpenResult();
        if (SUCCEEDED(hr)) {
            hr = CheckReadBack(*hashes, startLba, kFileReadBytes,
                               [&reader](std::uint64_t offset, unsigned char* buffer, std::size_t size) {
                                   return reader.Read(offset, buffer, size);
                               });
        }
    }
    if (SUCCEEDED(hr)) {
        qCInfo(lcDisc).noquote() << QStringLiteral("Image file written in %1 s, flushed to the disk in %2 s, "
                                                   "checked in %3 s")
                                        .arg(Seconds(written - start), 0, 'f', 3)
                                        .arg(Seconds(durable - written), 0, 'f', 3)
                                        .arg(Seconds(Clock::now() - durable), 0, 'f', 3);
    }
    // An unpublished temporary goes with its object.
    return SUCCEEDED(hr) ? temporary->Publish() : hr;
}

// A new BD-RE is formatted before anything is written on it: libburn leaves
// that to its caller (a new DVD+RW it formats on its own as it writes).
HRESULT BurnWriter::FormatIfNeeded(burn::burn_drive* drive)
{
    int status = 0;
    int formats = 0;
    off_t size = 0;
    unsigned blockSize = 0;
    int profile = 0;
    char name[80] = {};
    burn::burn_disc_get_profile(drive, &profile, name);
    if (profile != detail::kProfileBdRe || burn::burn_disc_get_formats(drive, &status, &size, &blockSize, &formats) <= 0
        || status != BURN_FORMAT_IS_UNFORMATTED)
        return S_OK;
    qCInfo(lcDisc) << "formatting the new BD-RE";
    // The drive's default size with its spare areas, without a lengthy certification.
    detail::StartDriveJob([drive] { burn::burn_disc_format(drive, 0, (3 << 1) | 64); });
    const Clock::time_point start = Clock::now();
    Clock::time_point raised = start - kPollInterval;
    while (burn::burn_drive_get_status(drive, nullptr) != burn::BURN_DRIVE_IDLE) {
        if (Clock::now() - raised >= kPollInterval) {
            WriteEventArgs formatting;
            formatting.action = ActionFormattingMedia;
            FillTimes(formatting, start, 0, 0);
            Raise(formatting);
            raised = Clock::now();
        }
        std::this_thread::sleep_for(kStatusInterval);
    }
    const detail::DriveSense sense = detail::TakeDriveSense(drive);
    if (!burn::burn_drive_wrote_well(drive))
        return sense.key >= 0 ? HResultFromSense(sense.key, sense.asc, sense.ascq) : E_VELMORA_FORMAT_FAILED;
    return S_OK;
}

HRESULT BurnWriter::WriteToDrive(burn::burn_drive* drive, detail::ImageFeed& image, std::int32_t* startLba,
                                 Clock::time_point* allWritten)
{
    // A rewritable that allows writing over (DVD+RW, BD-RE) reads blank and is
    // written from its start; any other disc that holds data is refused, never erased.
    const burn::burn_disc_status media = MediaStatus(drive);
    if (media == burn::BURN_DISC_EMPTY)
        return E_IMAPI_RECORDER_MEDIA_NO_MEDIA;
    if (media == burn::BURN_DISC_UNREADY)
        return E_IMAPI_RECORDER_MEDIA_BECOMING_READY;
    if (media == burn::BURN_DISC_UNSUITABLE)
        return E_IMAPI_DF2DATA_MEDIA_IS_NOT_SUPPORTED;
    if (media != burn::BURN_DISC_BLANK)
        return E_IMAPI_DF2DATA_MEDIA_NOT_BLANK;

    WriteEventArgs validating;
    Raise(validating);
    if (m_cancelled)
        return E_IMAPI_REQUEST_CANCELLED;
    const HRESULT formatted = FormatIfNeeded(drive);
    if (FAILED(formatted))
        return formatted;

    // The image goes to the track through a source of the writer's own that
    // hands on what the image's feed gives (libisofs' image taken in large
    // pieces and hashed when the write is checked, or a copy of it); libburn's
    // fifo in between only slowed it down.
    const std::unique_ptr<burn::burn_source, void (*)(burn::burn_source*)> source(detail::NewImageSource(image),
                                                                                  burn::burn_source_free);
    if (!source)
        return E_OUTOFMEMORY;
    LibburnWrite job; // after the source: the track lets go of it first
    burn::burn_track_define_data(job.track, 0, 0, 1, BURN_MODE1);
    if (burn::burn_track_set_source(job.track, source.get()) != burn::BURN_SOURCE_OK)
        return E_FAIL;
    burn::burn_session_add_track(job.session, job.track, BURN_POS_END);
    burn::burn_disc_add_session(job.disc, job.session, BURN_POS_END);
    job.opts = burn::burn_write_opts_new(drive);
    burn::burn_write_opts_set_multi(job.opts, m_forceClose ? 0 : 1);
    burn::burn_write_opts_set_underrun_proof(job.opts, 1);
    // An image file is flushed once, at the end (and written back as it grows, see Writeback).
    burn::burn_write_opts_set_stdio_fsync(job.opts, 1);
    char reasons[BURN_REASONS_LEN] = {};
    if (burn::burn_write_opts_auto_write_type(job.opts, job.disc, reasons, 0) == burn::BURN_WRITE_NONE)
        return E_IMAPI_DF2DATA_MEDIA_NOT_BLANK;
    const off_t space = burn::burn_disc_available_space(drive, job.opts);
    if (space > 0 && static_cast<off_t>(image.Bytes()) > space)
        return E_IMAPI_DF2DATA_STREAM_TOO_LARGE_FOR_CURRENT_MEDIA;

    {
        std::lock_guard lock(m_driveMutex);
        if (m_cancelled)
            return E_IMAPI_REQUEST_CANCELLED;
        m_activeDrive = drive;
    }
    if (m_writeSpeed >= 0 && !m_recorder->IsImageFile())
        detail::SetDriveWriteSpeed(drive, m_writeSpeed);
    (void)detail::TakeDriveSense(drive); // what follows is the write's own
    const Clock::time_point start = Clock::now();
    const bool started = StartWrite(drive, job.opts, job.disc, source.get());
    Clock::time_point raised = start - kPollInterval;
    while (started) {
        burn::burn_progress progress {};
        const burn::burn_drive_status status = burn::burn_drive_get_status(drive, &progress);
        const Clock::time_point now = Clock::now();
        if (status == burn::BURN_DRIVE_IDLE)
            break;
        if (m_cancelled)
            burn::burn_drive_cancel(drive); // a cancel heard while the write was still starting
        if (progress.sectors > 0) {
            *startLba = progress.start_sector;
            if (progress.sector < progress.sectors)
                *allWritten = now;
        }
        if (now - raised >= kPollInterval) {
            WriteEventArgs event;
            event.action = ActionOf(status);
            FillTimesAndSectors(event, progress, start);
            // A drive's own buffer is the one that must not run dry; an image
            // file has none, and its figure is libisofs' ring buffer.
            if (progress.buffer_capacity > 0) {
                event.bufferTotal = static_cast<std::int32_t>(progress.buffer_capacity);
                event.bufferUsed = static_cast<std::int32_t>(progress.buffer_capacity - progress.buffer_available);
            } else {
                image.BufferStatus(&event.bufferTotal, &event.bufferUsed);
            }
            Raise(event);
            raised = now;
        }
        std::this_thread::sleep_for(kStatusInterval);
    }
    {
        std::lock_guard lock(m_driveMutex);
        m_activeDrive = nullptr;
    }
    // The drive is let go of, and the next job may begin on it, only once
    // libburn's write thread has ended (see WaitForWriteThreadEnd).
    if (!detail::WaitForWriteThreadEnd(source.get(), kWriteThreadEndLimit))
        qCWarning(lcDisc) << "libburn's write thread has not ended";
    if (m_cancelled)
        return E_IMAPI_REQUEST_CANCELLED;
    // A file that did not give what the image holds of it fails the write,
    // whatever libisofs handed on in its place.
    if (!started || image.Faulted())
        return E_FAIL;
    if (!burn::burn_drive_wrote_well(drive)) {
        // A drive's failure has the code of its cause, in its own words: the
        // words of another drive writing at the same time never count. One
        // without a word from the drive (an image file, a source that failed)
        // stays E_FAIL.
        const detail::DriveSense sense = detail::TakeDriveSense(drive);
        return sense.key >= 0 ? HResultFromSense(sense.key, sense.asc, sense.ascq) : E_FAIL;
    }
    return S_OK;
}

HRESULT BurnWriter::CheckReadBack(const detail::BlockHashes& hashes, std::int32_t startLba, std::size_t chunkBytes,
                                  const detail::ReadBackCheck::Reader& read)
{
    const auto sectors = static_cast<std::int32_t>(hashes.Sectors());
    const Clock::time_point start = Clock::now();
    detail::ReadBackCheck check(hashes, chunkBytes);
    const HRESULT hr = check.Run(
        read,
        [&](std::uint64_t checked) {
            WriteEventArgs event;
            event.action = ActionVerifying;
            FillTimes(event, start, static_cast<std::int64_t>(checked), sectors);
            event.startLba = startLba;
            event.sectorCount = sectors;
            event.lastReadLba = event.lastWrittenLba = startLba + static_cast<std::int32_t>(checked);
            Raise(event);
        },
        kPollInterval, m_cancelled);
    if (hr == E_VELMORA_VERIFY_FAILED)
        m_firstBadSector = startLba + static_cast<std::int32_t>(check.FirstBadSector());
    return hr;
}

HRESULT BurnWriter::CancelWrite()
{
    std::lock_guard lock(m_driveMutex);
    if (!m_writing)
        return E_IMAPI_DF2DATA_WRITE_NOT_IN_PROGRESS;
    m_cancelled = true;
    if (m_activeDrive)
        burn::burn_drive_cancel(m_activeDrive);
    // A copy waiting for the image (held back by a slower copy) waits no more.
    if (m_activeImage)
        m_activeImage->Interrupt();
    return S_OK;
}

} // namespace disc
