/*
 * Opens a local file read-only as an IFileStream that reads by pread at given offsets, so reads
 * share no file position. The stream owns the descriptor and closes it when destroyed. Opening
 * refuses anything that is not a regular file, and system errors become HRESULTs through
 * HResultFromErrno.
 */
#include "disc/service/FileStream.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "disc/service/ServiceCodes.h"

namespace disc {
namespace {

class LocalFileStream final : public IFileStream {
public:
    LocalFileStream(QString path, int fd) : m_path(std::move(path)), m_fd(fd) {}
    ~LocalFileStream() override { ::close(m_fd); }
    LocalFileStream(const LocalFileStream&) = delete;
    LocalFileStream& operator=(const LocalFileStream&) = delete;

    QString Path() const override { return m_path; }

    std::uint64_t Size() const override
    {
        struct stat status {};
        // Asked of the open descriptor each time, so a file that changes size shows its current
        // size; a failing fstat gives 0.
        return ::fstat(m_fd, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
    }

    HRESULT ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t* read) override
    {
        if (!buffer || !read)
            return E_POINTER;
        *read = 0;
        auto* bytes = static_cast<char*>(buffer);
        // pread may return fewer bytes than asked. Asking 4096 bytes at offset 0 of a 1000-byte
        // file ends with *read = 1000 and S_OK, so a short count means end of file, not an error.
        while (*read < size) {
            const ssize_t got = ::pread(m_fd, bytes + *read, size - *read,
                                        static_cast<off_t>(offset + *read));
            // A signal interrupted the call before any byte was read, so it is tried again.
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return HResultFromErrno(errno);
            if (got == 0)
                break; // end of file
            *read += static_cast<std::size_t>(got);
        }
        return S_OK;
    }

private:
    QString m_path;
    int m_fd;
};

} // namespace

HRESULT OpenLocalFileStream(const QString& path, std::shared_ptr<IFileStream>* stream)
{
    if (!stream)
        return E_POINTER;
    // Non-blocking, so that a named pipe cannot hang the open.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return HResultFromErrno(errno);
    struct stat status {};
    // fstat on the descriptor checks the file that was actually opened, not the path a second
    // time; the descriptor is closed before the refusal.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return E_ACCESSDENIED; // a folder or a device is not a file to burn
    }
    *stream = std::make_shared<LocalFileStream>(path, fd);
    return S_OK;
}

} // namespace disc
