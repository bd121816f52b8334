// The check after a write: the bytes handed to the drive are read back from
// the medium and compared, block by block, with the hashes taken on their way.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include <QByteArray>

#include "disc/service/BlockHashes.h"
#include "platform/HResult.h"

namespace disc::detail {

class ReadBackCheck {
public:
    // Reads size bytes at offset (counted from the first byte written) into
    // buffer and answers how many it read: fewer when the rest is unreadable.
    using Reader = std::function<std::size_t(std::uint64_t offset, unsigned char* buffer, std::size_t size)>;
    // Told the sectors checked so far: when the check begins, then every
    // interval, and once more when every sector matched.
    using Progress = std::function<void(std::uint64_t sectorsChecked)>;

    // chunkBytes, the size of one read, is a multiple of the hash block. The
    // reader's buffer is aligned to 4 KiB and holds chunkBytes.
    static constexpr std::size_t kBufferAlignment = 4096;
    ReadBackCheck(const BlockHashes& expected, std::size_t chunkBytes);

    // S_OK when every block came back as it was handed over,
    // E_VELMORA_VERIFY_FAILED when one differs or cannot be read (see
    // FirstBadSector), E_IMAPI_REQUEST_CANCELLED once cancelled is set.
    HRESULT Run(const Reader& read, const Progress& progress, std::chrono::milliseconds interval,
                const std::atomic<bool>& cancelled);

    // Counted from the first sector written: the first unreadable sector, or
    // the first sector of the first block that came back different.
    std::uint64_t FirstBadSector() const { return m_firstBadSector; }

private:
    HRESULT Fail(std::uint64_t byteOffset);

    const BlockHashes& m_expected;
    std::size_t m_chunkBytes;
    std::uint64_t m_firstBadSector = 0;
};

// An image file opened to be read back from the disk: its pages are written
// out and dropped from the page cache first, and it is read with O_DIRECT
// where the file system allows, so that the cache can neither answer for the
// disk nor fill up with the image. A file that cannot be flushed reads nothing.
class ImageFileReader {
public:
    explicit ImageFileReader(const QByteArray& path);
    ~ImageFileReader();
    ImageFileReader(const ImageFileReader&) = delete;
    ImageFileReader& operator=(const ImageFileReader&) = delete;

    // The code of the failed open (the file went away, say), or S_OK.
    HRESULT OpenResult() const { return m_openResult; }

    // offset is a multiple of 4 KiB; buffer, aligned to 4 KiB, has room for
    // size rounded up to 4 KiB (direct reads come in whole 4 KiB units).
    std::size_t Read(std::uint64_t offset, unsigned char* buffer, std::size_t size) const;

private:
    int m_fd = -1;
    HRESULT m_openResult = S_OK;
};

} // namespace disc::detail
