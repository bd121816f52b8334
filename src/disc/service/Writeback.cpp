#include "disc/service/Writeback.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "disc/service/ServiceCodes.h"

namespace disc::detail {
namespace {

// Writeback starts for every stretch of this size: large enough for the disk
// to write it in long runs, small enough that the disk starts early.
constexpr off_t kStretchBytes = 32 << 20;
// How often the file's size is looked at: at 1 GB/s a stretch is written in
// about 30 ms.
constexpr auto kLookInterval = std::chrono::milliseconds(20);

} // namespace

Writeback::Writeback(int fd)
    : m_fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)), m_openError(m_fd.Get() < 0 ? errno : 0)
{
    try {
        m_thread = std::jthread([this](std::stop_token stop) { Watch(std::move(stop)); });
    } catch (const std::system_error&) {
        // Without the thread the final flush writes the whole file.
    }
}

Writeback::~Writeback()
{
    m_thread.request_stop();
}

void Writeback::Watch(std::stop_token stop)
{
    off_t started = 0;
    std::unique_lock lock(m_mutex);
    while (m_fd.Get() >= 0) {
        m_wake.wait_for(lock, stop, kLookInterval, [] { return false; });
        if (stop.stop_requested())
            return;
        struct stat status {};
        if (::fstat(m_fd.Get(), &status) != 0)
            return; // the final flush will tell
        const off_t ready = status.st_size / kStretchBytes * kStretchBytes;
        if (ready > started) {
            ::sync_file_range(m_fd.Get(), started, ready - started, SYNC_FILE_RANGE_WRITE);
            started = ready;
        }
    }
}

HRESULT Writeback::Finish()
{
    m_thread.request_stop();
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd.Get() < 0)
        return HResultFromErrno(m_openError);
    return ::fdatasync(m_fd.Get()) == 0 ? S_OK : HResultFromErrno(errno);
}

} // namespace disc::detail
