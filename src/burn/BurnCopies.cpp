#include "burn/BurnCopies.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "burn/BurnLog.h"
#include "burn/DiscFormatData.h"
#include "burn/SlowestDrive.h"
#include "disc/DeviceChoice.h"
#include "disc/RecorderDevice.h"

namespace {

// How often the recorders are looked at while a copy waits for a blank disc.
constexpr auto kPollInterval = std::chrono::seconds(1);

} // namespace

// A recorder reserved for one copy of a round.
struct CBurnCopies::Drive {
    explicit Drive(const BurnJobRecorder& recorder) : recorder(recorder) {}
    ~Drive()
    {
        if (reserved)
            device.ReleaseExclusiveAccess();
    }
    Drive(const Drive&) = delete;
    Drive& operator=(const Drive&) = delete;

    const BurnJobRecorder& recorder;
    CRecorderDevice device;
    bool reserved = false;
    CDiscFormatData writer;
    std::int32_t mediaType = disc::MediaUnknown;
    std::int64_t freeSectors = 0;
    std::int32_t maxSpeed = 0; // 0: unknown
    std::uint32_t copy = 0;
    std::shared_ptr<disc::IImageStream> image;
    DiscWritten written;
};

CBurnCopies::CBurnCopies(IBurnJobSink& sink, const BurnJobInput& input, std::stop_token cancel, Hooks hooks)
    : m_sink(sink), m_input(input), m_cancel(std::move(cancel)), m_hooks(std::move(hooks))
{
}

CBurnCopies::~CBurnCopies() = default;

BurnEnd CBurnCopies::Run()
{
    while (m_next <= Copies() && !m_cancel.stop_requested()) {
        Drives drives = Reserve(Copies() - m_next + 1);
        if (drives.empty()) {
            if (!WaitForBlankDisc())
                break;
            continue;
        }
        m_waiting = false;
        if (std::optional<BurnEnd> end = WriteRound(std::move(drives)))
            return *end;
    }
    if (m_firstFailure)
        return *m_firstFailure;
    // A cancel kept the copies left from being tried.
    if (m_next <= Copies())
        return BurnEnd{disc::E_IMAPI_REQUEST_CANCELLED, QStringLiteral("User Canceled!")};
    return BurnEnd{S_OK, {}};
}

CBurnCopies::Drives CBurnCopies::Reserve(std::uint32_t wanted)
{
    Drives drives;
    for (const BurnJobRecorder& recorder : m_input.recorders) {
        if (drives.size() == wanted || m_cancel.stop_requested())
            break;
        if (std::unique_ptr<Drive> drive = Ready(recorder))
            drives.push_back(std::move(drive));
    }
    return drives;
}

// The recorder reserved, with a blank disc that has room for the image (once
// its size is known). The recorder is reserved as its tray is, and its disc
// looked at through the reservation: one look at the drive answers every
// question, and a tray the job ejected stays open for the next disc. A
// recorder held by another program, without a disc or with a used one is let
// go untouched.
std::unique_ptr<CBurnCopies::Drive> CBurnCopies::Ready(const BurnJobRecorder& recorder)
{
    auto drive = std::make_unique<Drive>(recorder);
    if (!drive->device.Initialize(recorder.id)) {
        Skip(recorder, QStringLiteral("it cannot be opened (0x%1)").arg(HexCode(drive->device.GetHResult())));
        return nullptr;
    }
    if (!drive->device.AcquireExclusiveAccess(CRecorderDevice::ClientName(), disc::Tray::Stay)) {
        const QString owner = drive->device.GetExclusiveAccessOwner();
        Skip(recorder, owner.isEmpty() ? QStringLiteral("another program holds it")
                                       : QStringLiteral("%1 holds it").arg(owner));
        return nullptr;
    }
    drive->reserved = true;
    if (!drive->writer.Initialize(&drive->device, CRecorderDevice::ClientName())) {
        Skip(recorder, drive->writer.GetErrorMessage());
        return nullptr;
    }
    disc::IDataWriter* writer = drive->writer.GetComObject();
    bool blank = false;
    const HRESULT looked = writer->GetMediaHeuristicallyBlank(&blank);
    if (FAILED(looked)) {
        Skip(recorder, QStringLiteral("its disc cannot be looked at (0x%1)").arg(HexCode(looked)));
        return nullptr;
    }
    if (!blank) {
        Skip(recorder, QStringLiteral("it holds no blank disc"));
        return nullptr;
    }
    if (FAILED(writer->GetFreeSectorsOnMedia(&drive->freeSectors))) {
        Skip(recorder, QStringLiteral("it does not tell the room on its disc"));
        return nullptr;
    }
    if (m_sectors > 0 && !HasRoom(*drive))
        return nullptr;
    if (FAILED(writer->GetCurrentPhysicalMediaType(&drive->mediaType)))
        drive->mediaType = disc::MediaUnknown;
    if (FAILED(writer->GetMaxWriteSpeed(&drive->maxSpeed)))
        drive->maxSpeed = 0;
    m_skips.remove(recorder.id);
    return drive;
}

bool CBurnCopies::HasRoom(const Drive& drive)
{
    if (std::uint64_t(std::max<std::int64_t>(drive.freeSectors, 0)) >= m_sectors)
        return true;
    Skip(drive.recorder,
         QStringLiteral("its disc has room for %1 sectors, the image takes %2").arg(drive.freeSectors).arg(m_sectors));
    return false;
}

bool CBurnCopies::WaitForBlankDisc()
{
    if (!std::exchange(m_waiting, true))
        m_sink.JobStatusText(m_input.waitText.arg(m_next).arg(Copies()));
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, m_cancel, kPollInterval, [] { return false; });
    return !m_cancel.stop_requested();
}

std::optional<BurnEnd> CBurnCopies::WriteRound(Drives drives)
{
    if (!m_image) {
        auto built = m_hooks.buildImage(drives.front()->mediaType);
        if (BurnEnd* end = std::get_if<BurnEnd>(&built))
            return *end;
        m_image = std::get<0>(std::move(built));
    }
    std::vector<std::shared_ptr<disc::IImageStream>> streams;
    const HRESULT hr = m_image->GetImageCopies(static_cast<std::uint32_t>(drives.size()), &streams);
    if (FAILED(hr) || streams.size() != drives.size() || std::ranges::count(streams, nullptr) > 0)
        return BurnEnd{AsFailure(FAILED(hr) ? hr : E_POINTER),
                       QStringLiteral("Failed IFileSystemImageResult->GetImageCopies!"), ImageFailureWords()};
    m_sectors = streams.front()->SizeInSectors();
    // A disc too small for the image takes no copy; its stream goes, and
    // holds no other back.
    for (std::size_t i = 0; i < drives.size(); ++i)
        drives[i]->image = std::move(streams[i]);
    std::erase_if(drives, [this](const std::unique_ptr<Drive>& drive) { return !HasRoom(*drive); });
    if (drives.empty())
        return std::nullopt;

    // The slowest drive sets the pace for all of them.
    std::int32_t slowest = 0, fastest = 0;
    for (const std::unique_ptr<Drive>& drive : drives) {
        if (drive->maxSpeed > 0) {
            slowest = slowest == 0 ? drive->maxSpeed : std::min(slowest, drive->maxSpeed);
            fastest = std::max(fastest, drive->maxSpeed);
        }
    }
    if (slowest != fastest) {
        for (const std::unique_ptr<Drive>& drive : drives)
            (void)drive->writer.GetComObject()->SetWriteSpeed(slowest); // a drive that refuses writes as fast as it can
    }

    std::vector<QString> names;
    for (const std::unique_ptr<Drive>& drive : drives) {
        drive->copy = m_next++;
        names.push_back(m_input.copyText.arg(drive->copy).arg(Copies()).arg(drive->recorder.text));
    }
    CSlowestDrive progress(m_sink, m_cancel, std::move(names));
    {
        std::vector<std::jthread> writers;
        for (std::size_t i = 0; i < drives.size(); ++i) {
            Drive& drive = *drives[i];
            try {
                writers.emplace_back([this, &drive, &progress, i] {
                    Write(drive, progress.Lane(i));
                    LetGo(drive);
                    progress.Ended(i);
                });
            } catch (const std::system_error&) {
                drive.written.code = E_OUTOFMEMORY;
                drive.written.diagnostic = QStringLiteral("Unable to start the writer of the copy");
                progress.Ended(i);
            }
        }
    } // every writer has ended
    for (const std::unique_ptr<Drive>& drive : drives)
        Ended(*drive);
    return std::nullopt;
}

// As its write ends, on the drive's own thread: a good disc is ejected as the
// recorder is let go, a failed one stays in its drive.
void CBurnCopies::LetGo(Drive& drive)
{
    drive.device.ReleaseExclusiveAccess(SUCCEEDED(drive.written.code) ? disc::Tray::Move : disc::Tray::Stay);
    drive.reserved = false;
}

// On the drive's own thread: the write and the check.
void CBurnCopies::Write(Drive& drive, IBurnJobSink& progress)
{
    drive.writer.SetForceClose(m_input.closeMedia);
    drive.writer.SetVerifyAfterWrite(m_input.verifyDisc);
    drive.written = drive.writer.WriteImage(&progress, drive.image, m_cancel);
    drive.image.reset(); // holds no other drive back
}

void CBurnCopies::Ended(const Drive& drive)
{
    const DiscWritten& written = drive.written;
    JournalDisc disc;
    disc.ended = QDateTime::currentDateTime();
    disc.copy = drive.copy;
    disc.copies = Copies();
    disc.recorderId = drive.recorder.id;
    disc.recorderProduct = drive.recorder.product;
    if (drive.mediaType != disc::MediaUnknown)
        disc.medium = MediaTypeText(drive.mediaType);
    disc.code = written.code;
    disc.cancelled = FAILED(written.code) && m_cancel.stop_requested();
    disc.checked = written.checked;
    disc.reason = ReasonWords(written.code, written.diagnostic);
    disc.digest = written.digest;
    if (SUCCEEDED(written.code))
        ++m_good;
    else if (!m_firstFailure)
        m_firstFailure = BurnEnd{written.code, written.diagnostic};
    if (m_digest.xxh128.isEmpty())
        m_digest = written.digest;
    m_checked = (m_discs == 0 || m_checked) && written.checked;
    ++m_discs;
    m_hooks.discEnded(disc, written.diagnostic);
}

void CBurnCopies::Skip(const BurnJobRecorder& recorder, const QString& why)
{
    if (m_skips.value(recorder.id) == why)
        return;
    m_skips.insert(recorder.id, why);
    qCInfo(lcBurn).noquote() << QStringLiteral("No copy on %1 (%2): %3").arg(recorder.text, recorder.id, why);
}
