// Writeback of an image file while libburn writes it: the kernel is told to
// start writing each new stretch of the file to the disk as soon as it is there
// (sync_file_range), so the disk works alongside the writer instead of waiting
// for one long flush at the end, and the page cache does not fill up with the
// image. Finish() then makes sure the whole file is durable.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "files/Descriptor.h"
#include "platform/HResult.h"

namespace disc::detail {

class Writeback {
public:
    // Starts watching the open file on a thread of its own.
    explicit Writeback(int fd);
    ~Writeback();
    Writeback(const Writeback&) = delete;
    Writeback& operator=(const Writeback&) = delete;

    // Stops watching and writes what is left of the file to the disk: S_OK
    // when the whole file is durable.
    HRESULT Finish();

private:
    void Watch(std::stop_token stop);

    files::Descriptor m_fd;
    int m_openError;
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::jthread m_thread; // last: it starts once everything above is ready; none when threads run out
};

} // namespace disc::detail
