/*
 * Compares bytes read back from a medium or an image file with block hashes taken during the
 * write. ReadBackCheck::Run pulls chunk-sized reads through a caller's Reader, matches each whole
 * block against BlockHashes, and records the first bad sector on a mismatch or short read.
 * ImageFileReader is one such Reader: it flushes and drops the file's cached pages, then reads
 * with direct I/O where the file system allows.
 */
#include "disc/service/ReadBack.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "disc/service/DiscLog.h"
#include "disc/service/DiscService.h"
#include "disc/service/ServiceCodes.h"

namespace disc::detail {

ReadBackCheck::ReadBackCheck(const BlockHashes& expected, std::size_t chunkBytes)
    : m_expected(expected), m_chunkBytes(chunkBytes)
{
}

HRESULT ReadBackCheck::Run(const Reader& read, const Progress& progress, std::chrono::milliseconds interval,
                           const std::atomic<bool>& cancelled)
{
    using Clock = std::chrono::steady_clock;
    constexpr std::size_t kBlock = BlockHashes::kBlockBytes;
    const std::uint64_t total = m_expected.Bytes();
    // Aligned to 4 KiB so that a Reader doing direct reads, such as ImageFileReader, can fill it.
    const std::unique_ptr<unsigned char, decltype(&std::free)> buffer(
        static_cast<unsigned char*>(std::aligned_alloc(kBufferAlignment, m_chunkBytes)), std::free);
    if (!buffer)
        return E_OUTOFMEMORY;
    progress(0);
    Clock::time_point reported = Clock::now();
    for (std::uint64_t offset = 0; offset < total;) {
        if (cancelled)
            return E_IMAPI_REQUEST_CANCELLED;
        // The last chunk is cut to what remains: with 1 MiB chunks and 2.5 MiB expected, the third
        // read asks for 0.5 MiB.
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(m_chunkBytes, total - offset));
        const std::size_t got = read(offset, buffer.get(), wanted);
        // Every block that arrived whole is compared; a read that stopped
        // short stops the check at the first sector it did not deliver.
        for (std::size_t at = 0; at < wanted; at += kBlock) {
            const std::size_t size = std::min(kBlock, wanted - at);
            if (at + size > got)
                return Fail(offset + got);
            if (!m_expected.Matches(static_cast<std::size_t>((offset + at) / kBlock), buffer.get() + at, size))
                return Fail(offset + at);
        }
        offset += wanted;
        if (Clock::now() - reported >= interval) {
            progress(offset / BlockHashes::kSectorBytes);
            reported = Clock::now();
        }
    }
    progress(m_expected.Sectors());
    return cancelled ? E_IMAPI_REQUEST_CANCELLED : S_OK;
}

HRESULT ReadBackCheck::Fail(std::uint64_t byteOffset)
{
    m_firstBadSector = byteOffset / BlockHashes::kSectorBytes;
    qCWarning(lcDisc) << "read-back check failed at sector" << m_firstBadSector << "of the write";
    return E_VELMORA_VERIFY_FAILED;
}

ImageFileReader::ImageFileReader(const QByteArray& path)
{
    m_fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_DIRECT);
    if (m_fd < 0 && errno == EINVAL) // a file system without direct reads
        m_fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        m_openResult = HResultFromErrno(errno);
        return;
    }
    // Only pages that are on the disk leave the cache: write them out first.
    if (::fdatasync(m_fd) != 0) {
        ::close(m_fd);
        // OpenResult still reports S_OK here; the failure shows only as reads of zero bytes.
        m_fd = -1;
        return;
    }
    ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_DONTNEED);
}

ImageFileReader::~ImageFileReader()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::size_t ImageFileReader::Read(std::uint64_t offset, unsigned char* buffer, std::size_t size) const
{
    constexpr std::size_t kUnit = ReadBackCheck::kBufferAlignment;
    // Direct reads need whole 4 KiB units, so the request is rounded up: 5000 bytes asks for 8192,
    // and the surplus is left out of the answer.
    const std::size_t request = (size + kUnit - 1) / kUnit * kUnit;
    std::size_t done = 0;
    while (m_fd >= 0 && done < size) {
        const ssize_t got = ::pread(m_fd, buffer + done, request - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        // End of file or an error ends the loop, leaving a short count that Run treats as the
        // first unreadable sector.
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return std::min(done, size);
}

} // namespace disc::detail
