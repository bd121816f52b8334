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

class IsoImageStream;
class WriteEventArgs;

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
    HRESULT GetMediaHeuristicallyBlank(bool*) override { return E_NOTIMPL; }
    HRESULT GetFreeSectorsOnMedia(std::int64_t*) override { return E_NOTIMPL; }
    HRESULT GetMaxWriteSpeed(std::int32_t*) override { return E_NOTIMPL; }
    HRESULT SetWriteSpeed(std::int32_t) override { return E_NOTIMPL; }
    HRESULT Advise(IWriteEvents* sink, std::uint32_t* cookie) override;
    HRESULT Unadvise(std::uint32_t cookie) override;
    HRESULT Write(const std::shared_ptr<IImageStream>& image) override;
    HRESULT CancelWrite() override;

private:
    // Runs `use` on the recorder's drive: the one it holds, or one grabbed for the call.
    template <typename Use> HRESULT WithDrive(Use use);
    // Writes the image and leaves the write's first sector in startLba and
    // the moment libburn had written the last sector in allWritten (what
    // follows is its closing flush); with hashes, every byte handed over is
    // hashed on its way.
    HRESULT WriteToDrive(burn::burn_drive* drive, IsoImageStream& image, detail::BlockHashes* hashes,
                         std::int32_t* startLba, std::chrono::steady_clock::time_point* allWritten);
    HRESULT WriteAndCheckDrive(burn::burn_drive* drive, IsoImageStream& image);
    // Formats a new BD-RE, raising formatting events; S_OK for any other medium.
    HRESULT FormatIfNeeded(burn::burn_drive* drive);
    HRESULT WriteImageFile(IsoImageStream& image);
    // The hashes a checked write fills: none when the check is off.
    HRESULT NewHashes(std::unique_ptr<detail::BlockHashes>* hashes) const;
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

    std::mutex m_sinksMutex;
    std::vector<std::pair<std::uint32_t, IWriteEvents*>> m_sinks;
    std::uint32_t m_lastCookie = 0;

    std::atomic<bool> m_writing{false};
    std::atomic<bool> m_cancelled{false};
    std::mutex m_driveMutex;                 // guards m_activeDrive against a cancel
    burn::burn_drive* m_activeDrive = nullptr; // the drive libburn is writing on
};

} // namespace disc
