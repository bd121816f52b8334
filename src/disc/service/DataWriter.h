// The data writer on libburn: writes one image produced by libisofs onto the
// medium of a recorder, or into an image file, raising progress events.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "disc/service/BurnService.h"
#include "disc/service/ReadBack.h"

namespace disc {

class WriteEventArgs;

namespace detail {
class ImageFeed;
}

class BurnWriter final : public IDataWriter {
public:
    HRESULT IsRecorderSupported(const std::shared_ptr<IDiscRecorder>& recorder, bool* supported) override;
    HRESULT PutRecorder(const std::shared_ptr<IDiscRecorder>& recorder) override;
    HRESULT PutClientName(const QString& clientName) override;
    HRESULT GetSupportedMediaTypes(std::vector<std::int32_t>* types) override;
    HRESULT GetCurrentPhysicalMediaType(std::int32_t* type) override;
    HRESULT PutForceMediaToBeClosed(bool close) override;
    HRESULT PutVerifyAfterWrite(bool verify) override;
    HRESULT GetLastVerifyFailure(std::int32_t* firstBadSector) override;
    HRESULT GetMediaHeuristicallyBlank(bool* blank) override;
    HRESULT GetFreeSectorsOnMedia(std::int64_t* sectors) override;
    HRESULT GetMaxWriteSpeed(std::int32_t* sectorsPerSecond) override;
    HRESULT SetWriteSpeed(std::int32_t sectorsPerSecond) override;
    HRESULT Advise(IWriteEvents* sink, std::uint32_t* cookie) override;
    HRESULT Unadvise(std::uint32_t cookie) override;
    HRESULT Write(const std::shared_ptr<IImageStream>& image) override;
    HRESULT CancelWrite() override;

private:
    // Runs `use` on the recorder's drive: the one it holds, or one grabbed for the call.
    template <typename Use> HRESULT WithDrive(Use use);
    // Writes the image and leaves the write's first sector in startLba and
    // the moment libburn had written the last sector in allWritten (what
    // follows is its closing flush).
    HRESULT WriteToDrive(burn::burn_drive* drive, detail::ImageFeed& image, std::int32_t* startLba,
                         std::chrono::steady_clock::time_point* allWritten);
    HRESULT WriteAndCheckDrive(burn::burn_drive* drive, detail::ImageFeed& image);
    // Formats a new BD-RE, raising formatting events; S_OK for any other medium.
    HRESULT FormatIfNeeded(burn::burn_drive* drive);
    HRESULT WriteImageFile(detail::ImageFeed& image);
    // Reads the written range back in chunks of chunkBytes through read and
    // compares it with hashes, raising verifying events.
    HRESULT CheckReadBack(const detail::BlockHashes& hashes, std::int32_t startLba, std::size_t chunkBytes,
                          const detail::ReadBackCheck::Reader& read);
    // Raises one event on every advised sink.
    void Raise(WriteEventArgs& progress);

    std::shared_ptr<BurnRecorder> m_recorder;
    QString m_clientName;
    bool m_forceClose = true;
    bool m_verify = true;
    std::int32_t m_firstBadSector = -1; // of the last write's failed check
    std::int32_t m_writeSpeed = -1;     // sectors per second for the next writes; 0 none, -1 never set

    std::mutex m_sinksMutex;
    std::vector<std::pair<std::uint32_t, IWriteEvents*>> m_sinks;
    std::uint32_t m_lastCookie = 0;

    std::atomic<bool> m_writing{false};
    std::atomic<bool> m_cancelled{false};
    std::mutex m_driveMutex;                 // guards m_activeDrive and m_activeImage against a cancel
    burn::burn_drive* m_activeDrive = nullptr; // the drive libburn is writing on
    detail::ImageFeed* m_activeImage = nullptr; // the image the write takes
};

} // namespace disc
