// The burn job's worker and its image step.
//
// A job reports its end exactly once, as the worker's last word, after it has
// let go of the recorder and the image. A failing end always carries a
// negative code.
#include "burn/BurnJob.h"

#include <system_error>

#include "burn/BurnLog.h"
#include "burn/DiscFormatData.h"
#include "disc/DeviceChoice.h"
#include "disc/RecorderDevice.h"
#include "disc/service/ServiceCodes.h"

namespace {

// The code of a failing end that no service call supplies.
constexpr HRESULT kJobFailed = E_FAIL;
// The code of a job whose worker thread could not be started.
constexpr HRESULT kWorkerNotStarted = E_OUTOFMEMORY;

// A failing end never reports success, even when the failed call left a
// success code behind.
HRESULT AsFailure(HRESULT code)
{
    return FAILED(code) ? code : kJobFailed;
}

// The diagnostic of an entry the image did not take.
QString AddFailure(const char* call, const QString& name)
{
    return QStringLiteral("Failed IFsiDirectoryItem->%1(%2)!").arg(QLatin1String(call), name);
}

// The reason a partner and the journal get for a failed image step.
QString ImageFailureWords()
{
    return QStringLiteral("the disc's file system could not be made");
}

void LogEnd(HRESULT outcome, const QString& diagnostic)
{
    qCInfo(lcBurn).noquote() << QStringLiteral("Job ended: 0x%1 %2").arg(HexCode(outcome), diagnostic);
}

} // namespace

// How a job ended: the outcome code and a diagnostic text (for the log), and
// what failed in a person's words where the diagnostic is no such text.
struct CBurnJob::End {
    HRESULT outcome;
    QString diagnostic;
    QString words = {};
};

CBurnJob::CBurnJob(IBurnJobSink& sink, BurnJobInput input, std::stop_source cancel)
    : m_sink(sink), m_input(std::move(input)), m_cancel(std::move(cancel))
{
    m_record.id = CBurnJournal::NewJobId();
    m_record.started = QDateTime::currentDateTime();
    m_record.recorderId = m_input.recorderId.value_or(QString());
    m_record.recorderProduct = m_input.recorderProduct;
    m_record.label = m_input.volumeLabel;
    for (const BurnJobEntry& entry : m_input.entries)
        m_record.entries.push_back({entry.name, entry.path, entry.files, entry.bytes});
    try {
        m_worker = std::jthread([this] { Run(); });
    } catch (const std::system_error&) {
        // No thread, no job: its end goes the usual way, which shows the
        // failure and unlocks the window.
        ReportEnd(End{kWorkerNotStarted, QStringLiteral("Unable to start the burn worker")});
    }
}

CBurnJob::~CBurnJob()
{
    m_cancel.request_stop();
    // m_worker's destructor waits for the thread.
}

void CBurnJob::Wait()
{
    if (m_worker.joinable())
        m_worker.join();
}

void CBurnJob::Run()
{
    const End end = [this]() -> End {
        // A chosen recorder always has its unique ID.
        if (!m_input.recorderId)
            return End{kJobFailed, QStringLiteral("Error: No Device Selected")};
        if (CancelRequested())
            return End{kJobFailed, QStringLiteral("User Canceled!")};

        m_sink.JobStatusText(QStringLiteral("Initializing Disc Recorder..."));

        const QString& uniqueId = *m_input.recorderId;
        CRecorderDevice device;
        if (!device.Initialize(uniqueId))
            return End{AsFailure(device.GetHResult()),
                       QStringLiteral("Failed to initialize recorder - Unique ID:%1").arg(uniqueId)};
        if (!device.AcquireExclusiveAccess(CRecorderDevice::ClientName())) {
            // The refusal's own code, before the owner query replaces it.
            const HRESULT refusal = device.GetHResult();
            const QString owner = device.GetExclusiveAccessOwner();
            return End{AsFailure(refusal), QStringLiteral("Failed: %1 is exclusive owner").arg(owner)};
        }
        End reserved = RunOnRecorder(device);
        // Released before the end is reported, whatever happened while reserved.
        device.ReleaseExclusiveAccess();
        return reserved;
    }();
    ReportEnd(end);
}

CBurnJob::End CBurnJob::RunOnRecorder(CRecorderDevice& device)
{
    CDiscFormatData writer;
    if (!writer.Initialize(&device, CRecorderDevice::ClientName()))
        return End{AsFailure(writer.GetHResult()), writer.GetErrorMessage()};

    // The image is made for the disc actually in the drive, whatever media
    // kind the window shows; without an answer it is made for an unknown one.
    std::int32_t mediaType = disc::MediaUnknown;
    if (SUCCEEDED(writer.GetComObject()->GetCurrentPhysicalMediaType(&mediaType)))
        m_record.medium = MediaTypeText(mediaType);
    JournalStart();

    std::variant<std::shared_ptr<disc::IImageStream>, End> built = BuildDiscImage(mediaType);
    if (const End* end = std::get_if<End>(&built))
        return *end;
    const std::shared_ptr<disc::IImageStream> image = std::get<0>(std::move(built));
    m_sectors = image->SizeInSectors();

    writer.SetForceClose(m_input.closeMedia);
    writer.SetVerifyAfterWrite(m_input.verifyDisc);
    if (!writer.WriteStream(&m_sink, image, m_cancel.get_token()))
        return End{kJobFailed, writer.GetErrorMessage()};
    // The digest is of what the recorder took: the whole image, written (a
    // check that failed or was cancelled keeps it: the disc was written).
    disc::ImageDigest digest;
    if (writer.WholeImageWritten() && SUCCEEDED(image->GetDigest(&digest)) && digest.bytes == m_sectors * 2048)
        m_digest = digest;
    // Checked: the check came to its verdict, good or bad.
    m_checked = m_input.verifyDisc
                && (SUCCEEDED(writer.GetHResult()) || writer.GetHResult() == disc::E_VELMORA_VERIFY_FAILED);
    QString diagnostic = writer.GetErrorMessage();
    std::int32_t badSector = -1;
    if (writer.GetHResult() == disc::E_VELMORA_VERIFY_FAILED
        && SUCCEEDED(writer.GetComObject()->GetLastVerifyFailure(&badSector)) && badSector >= 0)
        diagnostic += QStringLiteral(" The disc does not read back as written, first at sector %1.").arg(badSector);
    return End{writer.GetHResult(), diagnostic};
}

std::variant<std::shared_ptr<disc::IImageStream>, CBurnJob::End> CBurnJob::BuildDiscImage(std::int32_t mediaType)
{
    // Ends the job at this step: no image.
    const auto fail = [](HRESULT code, const QString& diagnostic, const QString& words = ImageFailureWords()) {
        return End{AsFailure(code), diagnostic, words};
    };
    disc::IDiscService* service = disc::Service();
    std::shared_ptr<disc::IFileSystemImage> image;
    HRESULT hr = disc::Checked(service->CreateFileSystemImage(&image), image);
    if (FAILED(hr))
        return fail(hr, QStringLiteral("Failed to create IFileSystemImage Interface"));

    m_sink.JobStatusText(QStringLiteral("Creating File System..."));
    // None of these codes decides anything: the image keeps its defaults.
    (void)image->PutFileSystemsToCreate(disc::FsiFileSystemISO9660 | disc::FsiFileSystemJoliet);
    (void)image->PutVolumeName(m_input.volumeLabel);
    (void)image->ChooseImageDefaultsForMediaType(mediaType);
    (void)image->PutRecordMd5(m_input.recordMd5);

    std::shared_ptr<disc::IFsiDirectoryItem> root;
    hr = disc::Checked(image->GetRoot(&root), root);
    if (FAILED(hr))
        return fail(hr, QStringLiteral("Failed IFileSystemImage->getRoot"));

    disc::ImageContent before;
    for (BurnJobEntry& entry : m_input.entries) {
        m_sink.JobStatusText(QStringLiteral("Adding \"%1\" to file system...").arg(entry.name));
        if (entry.kind == BurnJobEntry::Kind::File) {
            // Opened once, kept with the entry, and reused by every later job.
            if (!entry.stream) {
                std::shared_ptr<disc::IFileStream> stream;
                if (SUCCEEDED(disc::Checked(service->OpenFileStream(entry.path, &stream), stream)))
                    entry.stream = std::move(stream);
            }
            // A file that cannot be opened is left out.
            if (entry.stream) {
                hr = root->AddFile(entry.name, entry.stream);
                if (FAILED(hr))
                    return fail(hr, AddFailure("AddFile", entry.name),
                                QStringLiteral("the file \"%1\" could not be put on the disc").arg(entry.name));
            }
        } else if (entry.kind == BurnJobEntry::Kind::Folder) {
            hr = root->AddTree(entry.tree, true);
            if (FAILED(hr))
                return fail(hr, AddFailure("AddTree", entry.name),
                            QStringLiteral("the folder \"%1\" could not be put on the disc").arg(entry.name));
        }
        // What went in is what the disc gets, whatever the list counted.
        disc::ImageContent after;
        if (SUCCEEDED(image->GetContent(&after))) {
            entry.inImage = {after.files - before.files, after.bytes - before.bytes};
            before = after;
        }

        // The entry in progress is always finished first.
        if (CancelRequested())
            return fail(disc::IMAPI_E_FSI_INTERNAL_ERROR, QStringLiteral("User Canceled!"), {});
    }

    // What the image holds differently from the disk, for the journal's end line.
    (void)image->GetChanges(&m_changes);

    std::shared_ptr<disc::IFileSystemImageResult> result;
    hr = disc::Checked(image->CreateResultImage(&result), result);
    if (FAILED(hr))
        return fail(hr, QStringLiteral("Failed IFileSystemImage->CreateResultImage!"));
    std::shared_ptr<disc::IImageStream> stream;
    hr = disc::Checked(result->GetImageStream(&stream), stream);
    if (FAILED(hr))
        return fail(hr, QStringLiteral("Failed IFileSystemImageResult->get_ImageStream!"));
    return stream;
}

void CBurnJob::JournalStart()
{
    if (!std::exchange(m_recordStarted, true))
        (void)m_journal.Started(m_record); // a journal that cannot be written is logged, and the burn goes on
}

void CBurnJob::ReportEnd(const End& end)
{
    LogEnd(end.outcome, end.diagnostic);
    JournalStart();
    JournalEnd record;
    record.ended = QDateTime::currentDateTime();
    record.code = end.outcome;
    record.cancelled = FAILED(end.outcome) && CancelRequested();
    record.checked = m_checked;
    record.reason = ReasonWords(end.outcome, end.words.isEmpty() ? end.diagnostic : end.words);
    record.sectors = m_sectors;
    record.digest = m_digest;
    record.changes = m_changes;
    // One disc: good when the job succeeded.
    record.copiesGood = SUCCEEDED(end.outcome) ? 1 : 0;
    // The end line counts what the image took of each entry.
    JournalJob job = m_record;
    for (std::size_t i = 0; i < job.entries.size(); ++i) {
        job.entries[i].files = m_input.entries[i].inImage.files;
        job.entries[i].bytes = m_input.entries[i].inImage.bytes;
    }
    (void)m_journal.Ended(job, record);
    m_end = record;
    m_sink.JobEnded(record, end.diagnostic);
}
