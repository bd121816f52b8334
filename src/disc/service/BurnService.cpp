/*
 * Lists recorders and implements them over libburn: BurnMaster fixes its unique IDs when it is
 * built, scanned drive addresses first and then image-file paths under kImagePrefix. A
 * BurnRecorder must be initialized from one of those IDs before anything else; until then, most
 * calls return E_IMAPI_RECORDER_NOT_INITIALIZED. Exclusive access is kept in the process-wide
 * HolderRegistry keyed by unique ID, plus a grabbed drive for real drives. The BurnService
 * factories start the libraries before building objects, and Service/SetService choose the
 * process-wide service, falling back to a static BurnService.
 */
#include "disc/service/BurnService.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "disc/service/DataWriter.h"
#include "disc/service/DriveAccess.h"
#include "disc/service/FileStream.h"
#include "disc/service/IsoImage.h"
#include "disc/service/ServiceCodes.h"

namespace disc {
namespace {

// Who holds which recorder inside this process: unique ID -> client name.
// Image files have no lock of their own; this is what keeps two jobs apart.
class HolderRegistry {
public:
    // A function-local static, built once on first use; C++ makes that construction thread-safe.
    static HolderRegistry& Instance()
    {
        static HolderRegistry registry;
        return registry;
    }
    bool TryHold(const QString& uniqueId, const QString& clientName)
    {
        std::lock_guard lock(m_mutex);
        // emplace leaves an existing entry untouched, so a second hold on the same ID fails even
        // for the same client name.
        return m_holders.emplace(uniqueId, clientName).second;
    }
    void Release(const QString& uniqueId)
    {
        std::lock_guard lock(m_mutex);
        m_holders.erase(uniqueId);
    }
    // Writes clientName only when the ID is held; otherwise it is left as it was.
    bool Holder(const QString& uniqueId, QString* clientName)
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_holders.find(uniqueId);
        if (found == m_holders.end())
            return false;
        *clientName = found->second;
        return true;
    }

private:
    std::mutex m_mutex;
    std::map<QString, QString> m_holders;
};

bool Exists(const QString& path)
{
    struct stat status {};
    // Any stat failure, not only a missing path, counts as absent.
    return ::stat(QFile::encodeName(path).constData(), &status) == 0;
}

class BurnMaster final : public IDiscMaster {
public:
    // When the scan finds no drive, the denied devices under /dev are logged, and image recorders
    // may still be listed.
    BurnMaster()
    {
        const std::vector<detail::DriveEntry> drives = detail::ScanDrives();
        if (drives.empty())
            detail::LogDeniedDrives(QStringLiteral("/dev"));
        for (const detail::DriveEntry& drive : drives)
            m_ids.append(drive.address);
        for (const QString& path : ImageRecorderPaths())
            m_ids.append(QLatin1String(kImagePrefix) + path);
    }
    HRESULT IsSupportedEnvironment(bool* supported) override
    {
        if (!supported)
            return E_POINTER;
        *supported = !m_ids.isEmpty();
        return S_OK;
    }
    HRESULT GetCount(long* count) override
    {
        if (!count)
            return E_POINTER;
        *count = static_cast<long>(m_ids.size());
        return S_OK;
    }
    HRESULT GetItem(long index, QString* uniqueId) override
    {
        if (!uniqueId)
            return E_POINTER;
        if (index < 0 || index >= m_ids.size())
            return E_INVALIDARG;
        *uniqueId = m_ids.at(index);
        return S_OK;
    }

private:
    QStringList m_ids;
};

} // namespace

QStringList ImageRecorderPaths()
{
    QStringList paths;
    const QString list = qEnvironmentVariable("VELMORA_IMAGE_RECORDERS");
    // Empty entries are skipped, and relative ones are made absolute and cleaned before the
    // duplicate test, e.g. "a.iso::./a.iso" run in /work yields only "/work/a.iso".
    for (const QString& entry : list.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString path = QDir::cleanPath(QFileInfo(entry).absoluteFilePath());
        if (!paths.contains(path))
            paths.append(path);
    }
    return paths;
}

// Releasing leaves the tray where it is and does nothing when nothing is held.
BurnRecorder::~BurnRecorder()
{
    (void)ReleaseExclusiveAccess(Tray::Stay);
}

HRESULT BurnRecorder::InitializeDiscRecorder(const QString& uniqueId)
{
    // A recorder is initialized once; a second call fails even with the same ID.
    if (IsInitialized())
        return E_UNEXPECTED;
    // sizeof counts the terminating NUL, hence the minus one: "stdio:/x.iso" gives "/x.iso".
    const HRESULT hr = uniqueId.startsWith(QLatin1String(kImagePrefix))
        ? InitializeImageFile(uniqueId.mid(int(sizeof(kImagePrefix)) - 1))
        : InitializeDrive(uniqueId);
    // The ID is kept only on success, so a failed recorder stays uninitialized and may be tried
    // again.
    if (SUCCEEDED(hr))
        m_uniqueId = uniqueId;
    return hr;
}

HRESULT BurnRecorder::InitializeImageFile(const QString& path)
{
    // Only the listed targets are recorders: a unique ID never names an
    // arbitrary file to write over.
    if (!ImageRecorderPaths().contains(path))
        return E_INVALIDARG;
    // The parent folder must be a directory the process can write to and enter; the target itself
    // may be missing, but when it exists it must be a regular file.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    struct stat status {};
    if (::stat(folder.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return E_PATH_NOT_FOUND;
    if (::access(folder.constData(), W_OK | X_OK) != 0)
        return E_ACCESSDENIED;
    if (::stat(QFile::encodeName(path).constData(), &status) == 0 && !S_ISREG(status.st_mode))
        return E_ACCESSDENIED;
    m_imageFile = true;
    m_path = path;
    m_product = QStringLiteral("Image File");
    return S_OK;
}

HRESULT BurnRecorder::InitializeDrive(const QString& address)
{
    detail::DriveEntry entry;
    if (!detail::KnownDrive(address, &entry)) {
        // A drive missing from the known list gets one rescan before the ID is refused.
        detail::ScanDrives();
        if (!detail::KnownDrive(address, &entry))
            return E_FILE_NOT_FOUND;
    }
    if (!Exists(address)) // the drive went away since it was found
        return E_FILE_NOT_FOUND;
    m_path = address;
    m_product = entry.product;
    return S_OK;
}

HRESULT BurnRecorder::GetVolumePathNames(QStringList* paths)
{
    if (!paths)
        return E_POINTER;
    if (!IsInitialized())
        return E_IMAPI_RECORDER_NOT_INITIALIZED;
    *paths = QStringList{m_path};
    return S_OK;
}

HRESULT BurnRecorder::GetProductId(QString* productId)
{
    if (!productId)
        return E_POINTER;
    if (!IsInitialized())
        return E_IMAPI_RECORDER_NOT_INITIALIZED;
    *productId = m_product;
    return S_OK;
}

HRESULT BurnRecorder::EjectMedia()
{
    return MoveTray(true);
}

HRESULT BurnRecorder::CloseTray()
{
    return MoveTray(false);
}

HRESULT BurnRecorder::MoveTray(bool eject)
{
    if (!IsInitialized())
        return E_IMAPI_RECORDER_NOT_INITIALIZED;
    if (m_imageFile)
        return S_OK; // an image file has no tray
    QString holder;
    // Any hold in this process, including this recorder's own, keeps the tray still.
    if (HolderRegistry::Instance().Holder(m_uniqueId, &holder))
        return E_IMAPI_RECORDER_LOCKED;
    // libburn moves a tray only around a grab: closing it is the grab's load,
    // ejecting is the release's.
    std::unique_ptr<detail::GrabbedDrive> drive;
    // The grab loads the tray when closing; for an eject, the drive is let go, and the tray moves,
    // when the pointer goes out of scope on return.
    const HRESULT hr = detail::GrabbedDrive::Grab(m_path, !eject, &drive);
    if (FAILED(hr))
        return Exists(m_path) ? hr : E_FILE_NOT_FOUND;
    if (eject)
        drive->EjectOnRelease();
    return S_OK;
}

HRESULT BurnRecorder::AcquireExclusiveAccess(bool /*force*/, const QString& clientName, Tray tray)
{
    if (!IsInitialized())
        return E_IMAPI_RECORDER_NOT_INITIALIZED;
    // A repeated acquire succeeds without checking the client name.
    if (m_holding)
        return S_OK;
    if (!HolderRegistry::Instance().TryHold(m_uniqueId, clientName))
        return E_IMAPI_RECORDER_LOCKED;
    if (!m_imageFile) {
        const HRESULT hr = detail::GrabbedDrive::Grab(m_path, tray == Tray::Move, &m_held);
        if (FAILED(hr)) {
            // The registry entry is dropped again so that a failed grab leaves no hold behind.
            HolderRegistry::Instance().Release(m_uniqueId);
            return Exists(m_path) ? hr : E_FILE_NOT_FOUND;
        }
    }
    m_holding = true;
    return S_OK;
}

HRESULT BurnRecorder::GetExclusiveAccessOwner(QString* owner)
{
    if (!owner)
        return E_POINTER;
    if (!IsInitialized())
        return E_IMAPI_RECORDER_NOT_INITIALIZED;
    // Without a holder in this process, the device's outside holder is asked for; an image file
    // reports none.
    if (!HolderRegistry::Instance().Holder(m_uniqueId, owner))
        *owner = m_imageFile ? QString() : detail::DeviceHolderName(m_path);
    return S_OK;
}

HRESULT BurnRecorder::ReleaseExclusiveAccess(Tray tray)
{
    if (!m_holding)
        return S_OK;
    if (m_held && tray == Tray::Move)
        m_held->EjectOnRelease();
    // The drive is let go before its ID is freed, so another recorder can take the ID only once
    // the drive is free.
    m_held.reset();
    HolderRegistry::Instance().Release(m_uniqueId);
    m_holding = false;
    return S_OK;
}

namespace {
// Starts the libraries if needed, then lets `make` fill the new object in.
template <typename Interface, typename Make> HRESULT CreateWith(std::shared_ptr<Interface>* object, Make make)
{
    if (!object)
        return E_POINTER;
    // When the libraries cannot start, the object is left untouched.
    if (!detail::StartLibraries())
        return E_FAIL;
    return make(object);
}
} // namespace

HRESULT BurnService::CreateMaster(std::shared_ptr<IDiscMaster>* master)
{
    return CreateWith(master, [](std::shared_ptr<IDiscMaster>* object) {
        *object = std::make_shared<BurnMaster>();
        return S_OK;
    });
}

HRESULT BurnService::CreateRecorder(std::shared_ptr<IDiscRecorder>* recorder)
{
    return CreateWith(recorder, [](std::shared_ptr<IDiscRecorder>* object) {
        *object = std::make_shared<BurnRecorder>();
        return S_OK;
    });
}

HRESULT BurnService::CreateDataWriter(std::shared_ptr<IDataWriter>* writer)
{
    return CreateWith(writer, [](std::shared_ptr<IDataWriter>* object) {
        *object = std::make_shared<BurnWriter>();
        return S_OK;
    });
}

HRESULT BurnService::CreateFileSystemImage(std::shared_ptr<IFileSystemImage>* image)
{
    // CreateIsoImage itself serves as the filler.
    return CreateWith(image, CreateIsoImage);
}

HRESULT BurnService::OpenFileStream(const QString& path, std::shared_ptr<IFileStream>* stream)
{
    // Opening a file stream needs no library start.
    return OpenLocalFileStream(path, stream);
}

namespace {
std::mutex g_serviceMutex;
// Null stands for the real service.
IDiscService* g_service = nullptr;

IDiscService* RealService()
{
    static BurnService service;
    return &service;
}
} // namespace

IDiscService* Service()
{
    std::lock_guard lock(g_serviceMutex);
    return g_service ? g_service : RealService();
}

IDiscService* SetService(IDiscService* service)
{
    std::lock_guard lock(g_serviceMutex);
    // The previous effective service comes back, the real one when none was set; passing null
    // restores the real service.
    IDiscService* previous = g_service ? g_service : RealService();
    g_service = service;
    return previous;
}

} // namespace disc
