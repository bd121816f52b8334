// The Burn command, its worker thread and the image step.
//
// A job reports its end exactly once, with WM_JOB_FINISHED: the worker posts it,
// except when the image step ends the job, which sends it itself. The dialog
// decides what the user sees. A failing end always carries a negative code.
#include "burn/BurnJob.h"

#include <atomic>
#include <optional>
#include <system_error>
#include <thread>

#include <QMetaObject>

#include "burn/DiscFormatData.h"
#include "dialog/TessanDlg.h"
#include "disc/RecorderDevice.h"
#include "files/Entries.h"

namespace {

// The code of a failing end that no service call supplies.
constexpr HRESULT kJobFailed = E_FAIL;
// The code of a job whose worker thread could not be started.
constexpr HRESULT kWorkerNotStarted = E_OUTOFMEMORY;

// Posted with WM_JOB_STATUS_TEXT, so it must outlive the message.
constexpr char16_t kInitializingRecorder[] = u"Initializing Disc Recorder...";

std::atomic<int> g_runningJobs{0};

// A failing end never reports success, even when the failed call left a
// success code behind.
HRESULT AsFailure(HRESULT code)
{
    return FAILED(code) ? code : kJobFailed;
}

LPARAM TextParam(const QString& text)
{
    return reinterpret_cast<LPARAM>(text.utf16());
}

// How a job ended: the outcome code and a diagnostic text, which the dialog
// does not show.
struct JobEnd {
    HRESULT outcome;
    QString diagnostic;
};

// Posts the job's end. The diagnostic travels with the message, so it stays
// valid until the message has been handled.
void PostJobFinished(CTessanDlg& dlg, const JobEnd& end)
{
    QMetaObject::invokeMethod(
        &dlg,
        [&dlg, end] {
            dlg.SendMessage(WM_JOB_FINISHED, static_cast<WPARAM>(end.outcome), TextParam(end.diagnostic));
        },
        Qt::QueuedConnection);
}

// The image step ends the job itself: the dialog has handled the end,
// message box included, when this returns.
bool SendJobFinished(CTessanDlg& dlg, HRESULT outcome, const QString& diagnostic)
{
    dlg.SendMessage(WM_JOB_FINISHED, static_cast<WPARAM>(AsFailure(outcome)), TextParam(diagnostic));
    return false;
}

void SendStatusText(CTessanDlg& dlg, const QString& text)
{
    dlg.SendMessage(WM_JOB_STATUS_TEXT, 0, TextParam(text));
}

// The steps of a job while its recorder is reserved: the writer, the image and
// the write. Empty when the image step has already reported the job's end.
std::optional<JobEnd> BurnOnReservedRecorder(CTessanDlg& dlg, CRecorderDevice& device)
{
    CDiscFormatData writer;
    if (!writer.Initialize(&device, CRecorderDevice::ClientName()))
        return JobEnd{AsFailure(writer.GetHResult()), writer.GetErrorMessage()};

    // The image is made for the disc actually in the drive, whatever media
    // kind the window shows.
    std::int32_t mediaType = disc::MediaUnknown;
    writer.GetComObject()->GetCurrentPhysicalMediaType(&mediaType);

    std::shared_ptr<disc::IImageStream> image;
    if (!dlg.BuildDiscImage(mediaType, &image))
        return std::nullopt;

    writer.SetForceClose(dlg.m_bCloseMedia != 0);
    const bool written = writer.WriteStream(&dlg, image);
    if (!written)
        return JobEnd{kJobFailed, writer.GetErrorMessage()};
    return JobEnd{writer.GetHResult(), writer.GetErrorMessage()};
}

// One job, start to end, on the worker thread. Its recorder and writer are
// made, used and released here.
std::optional<JobEnd> RunJob(CTessanDlg& dlg)
{
    const LRESULT selected = dlg.m_cbDevice.SendMessage(CB_GETCURSEL);
    if (selected == CB_ERR)
        return JobEnd{kJobFailed, QStringLiteral("Error: No Device Selected")};
    // Read without a lock: the device list is refilled only at start-up and
    // emptied only by Exit, which is disabled while a job runs.
    const auto* selectedDevice = reinterpret_cast<const CRecorderDevice*>(
        dlg.m_cbDevice.SendMessage(CB_GETITEMDATA, static_cast<WPARAM>(selected)));
    if (!selectedDevice)
        return JobEnd{kJobFailed, QStringLiteral("Error: No Data for selected device")};
    if (dlg.IsCancelRequested())
        return JobEnd{kJobFailed, QStringLiteral("User Canceled!")};

    dlg.PostMessage(WM_JOB_STATUS_TEXT, 0, reinterpret_cast<LPARAM>(kInitializingRecorder));

    const QString uniqueId = selectedDevice->GetUniqueId();
    CRecorderDevice device;
    if (!device.Initialize(uniqueId))
        return JobEnd{AsFailure(device.GetHResult()),
                      QStringLiteral("Failed to initialize recorder - Unique ID:%1").arg(uniqueId)};
    if (!device.AcquireExclusiveAccess(CRecorderDevice::ClientName())) {
        // The refusal's own code, before the owner query replaces it.
        const HRESULT refusal = device.GetHResult();
        const QString owner = device.GetExclusiveAccessOwner();
        return JobEnd{AsFailure(refusal), QStringLiteral("Failed: %1 is exclusive owner").arg(owner)};
    }
    std::optional<JobEnd> end = BurnOnReservedRecorder(dlg, device);
    // Released before the end is reported, whatever happened while reserved.
    device.ReleaseExclusiveAccess();
    return end;
}

} // namespace

int RunningBurnJobs()
{
    return g_runningJobs.load();
}

void CTessanDlg::OnBurnButton()
{
    if (m_bBurning) {
        // The button reads "Cancel": the job notices the request at its next check.
        SetCancelRequested(true);
        return;
    }
    SetCancelRequested(false);
    m_bBurning = true;
    UpdateData(true);
    EnableBurnControls(false);
    m_sleepLock.Acquire();

    ++g_runningJobs;
    try {
        std::thread([this] {
            BurnJobProc(this);
            --g_runningJobs;
        }).detach();
    } catch (const std::system_error&) {
        // No thread, no job: its end is reported at once through the usual
        // completion, which shows the failure and unlocks the controls.
        --g_runningJobs;
        PostJobFinished(*this, JobEnd{kWorkerNotStarted, QStringLiteral("Unable to start the burn worker")});
    }
}

unsigned CTessanDlg::BurnJobProc(CTessanDlg* dialog)
{
    if (const std::optional<JobEnd> end = RunJob(*dialog))
        PostJobFinished(*dialog, *end);
    return 0;
}

bool CTessanDlg::BuildDiscImage(std::int32_t mediaType, std::shared_ptr<disc::IImageStream>* imageStream)
{
    std::shared_ptr<disc::IFileSystemImage> image;
    HRESULT hr = disc::Service()->CreateFileSystemImage(&image);
    if (FAILED(hr) || !image)
        return SendJobFinished(*this, hr, QStringLiteral("Failed to create IFileSystemImage Interface"));

    SendStatusText(*this, QStringLiteral("Creating File System..."));
    image->PutFileSystemsToCreate(disc::FsiFileSystemISO9660 | disc::FsiFileSystemJoliet);
    image->PutVolumeName(m_strVolumeLabel);
    image->ChooseImageDefaultsForMediaType(mediaType);

    std::shared_ptr<disc::IFsiDirectoryItem> root;
    hr = image->GetRoot(&root);
    if (FAILED(hr) || !root)
        return SendJobFinished(*this, hr, QStringLiteral("Failed IFileSystemImage->getRoot"));

    const LRESULT count = m_listBurn.SendMessage(LB_GETCOUNT);
    for (LRESULT index = 0; index < count; ++index) {
        auto* entry =
            reinterpret_cast<CBaseObject*>(m_listBurn.SendMessage(LB_GETITEMDATA, static_cast<WPARAM>(index)));
        if (!entry)
            continue;
        const QString name = entry->GetName();
        SendStatusText(*this, QStringLiteral("Adding \"%1\" to file system...").arg(name));

        if (auto* file = dynamic_cast<CFileObject*>(entry)) {
            // Opened once, kept in the entry, and reused by every later job.
            if (!file->m_pStream) {
                std::shared_ptr<disc::IFileStream> stream;
                if (SUCCEEDED(disc::Service()->OpenFileStream(file->GetPath(), &stream)))
                    file->m_pStream = std::move(stream);
            }
            // A file that cannot be opened is left out.
            if (file->m_pStream) {
                hr = root->AddFile(name, file->m_pStream);
                if (FAILED(hr))
                    return SendJobFinished(*this, hr, QStringLiteral("Failed IFsiDirectoryItem->AddFile(%1)!").arg(name));
            }
        } else if (IsKindOf<CDirObject>(entry)) {
            hr = root->AddTree(entry->GetPath(), true);
            if (FAILED(hr))
                return SendJobFinished(*this, hr, QStringLiteral("Failed IFsiDirectoryItem->AddTree(%1)!").arg(name));
        }

        // The entry in progress is always finished first.
        if (IsCancelRequested())
            return SendJobFinished(*this, disc::IMAPI_E_FSI_INTERNAL_ERROR, QStringLiteral("User Canceled!"));
    }

    std::shared_ptr<disc::IFileSystemImageResult> result;
    hr = image->CreateResultImage(&result);
    if (FAILED(hr) || !result)
        return SendJobFinished(*this, hr, QStringLiteral("Failed IFileSystemImage->CreateResultImage!"));
    std::shared_ptr<disc::IImageStream> stream;
    hr = result->GetImageStream(&stream);
    if (FAILED(hr) || !stream)
        return SendJobFinished(*this, hr, QStringLiteral("Failed IFileSystemImageResult->get_ImageStream!"));
    *imageStream = std::move(stream);
    return true;
}
