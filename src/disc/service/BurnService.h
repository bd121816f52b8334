// The service on libburn and libisofs: recorders are the drives libburn finds
// plus the image-file recorders listed in VELMORA_IMAGE_RECORDERS.
#pragma once

#include <memory>

#include "disc/service/DiscService.h"
#include "disc/service/Libburn.h"

namespace disc {

class BurnService final : public IDiscService {
public:
    HRESULT CreateMaster(std::shared_ptr<IDiscMaster>* master) override;
    HRESULT CreateRecorder(std::shared_ptr<IDiscRecorder>* recorder) override;
    HRESULT CreateDataWriter(std::shared_ptr<IDataWriter>* writer) override;
    HRESULT CreateFileSystemImage(std::shared_ptr<IFileSystemImage>* image) override;
    HRESULT OpenFileStream(const QString& path, std::shared_ptr<IFileStream>* stream) override;
};

// The unique-ID prefix of image-file recorders.
inline constexpr char kImagePrefix[] = "stdio:";

// The image-file targets named in VELMORA_IMAGE_RECORDERS, absolute, in order,
// without repeats.
QStringList ImageRecorderPaths();

// One recorder: an optical drive or an image file.
class BurnRecorder final : public IDiscRecorder {
public:
    ~BurnRecorder() override;

    HRESULT InitializeDiscRecorder(const QString& uniqueId) override;
    HRESULT GetVolumePathNames(QStringList* paths) override;
    HRESULT GetProductId(QString* productId) override;
    HRESULT EjectMedia() override;
    HRESULT CloseTray() override;
    HRESULT AcquireExclusiveAccess(bool force, const QString& clientName, Tray tray) override;
    HRESULT GetExclusiveAccessOwner(QString* owner) override;
    HRESULT ReleaseExclusiveAccess(Tray tray) override;

    bool IsInitialized() const { return !m_uniqueId.isEmpty(); }
    bool IsImageFile() const { return m_imageFile; }
    // The device path of a drive, or the target path of an image file.
    const QString& Path() const { return m_path; }
    // The drive this recorder holds under exclusive access, or null.
    detail::GrabbedDrive* HeldDrive() const { return m_held.get(); }

private:
    HRESULT InitializeImageFile(const QString& path);
    HRESULT InitializeDrive(const QString& address);
    HRESULT MoveTray(bool eject);

    QString m_uniqueId;
    QString m_path;
    QString m_product;
    bool m_imageFile = false;
    bool m_holding = false;
    std::unique_ptr<detail::GrabbedDrive> m_held;
};

} // namespace disc
