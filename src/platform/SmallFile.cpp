#include "platform/SmallFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The open file, closed when it goes.
class SmallFile {
public:
    // Opens the file for reading; Fd() is -1 with the reason in `why` when it
    // cannot be read (see SmallFileProblem).
    SmallFile(const QString& path, std::uint64_t maxBytes, QString* why)
        // Non-blocking: opening a pipe for reading would wait for a writer.
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
    {
        struct stat status {};
        if (m_fd < 0 || ::fstat(m_fd, &status) != 0)
            *why = errno == ENOENT ? QString() : QString::fromLocal8Bit(std::strerror(errno));
        else if (!S_ISREG(status.st_mode))
            *why = QStringLiteral("it is no regular file");
        else if (static_cast<std::uint64_t>(status.st_size) > maxBytes)
            *why = QStringLiteral("it is larger than %1 bytes").arg(maxBytes);
        else
            return;
        Close();
    }
    ~SmallFile() { Close(); }
    SmallFile(const SmallFile&) = delete;
    SmallFile& operator=(const SmallFile&) = delete;

    int Fd() const { return m_fd; }

private:
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    int m_fd;
};

} // namespace

QString SmallFileProblem(const QString& path, std::uint64_t maxBytes)
{
    QString why;
    if (SmallFile(path, maxBytes, &why).Fd() < 0 && why.isEmpty())
        why = QStringLiteral("it does not exist");
    return why;
}

std::optional<QByteArray> ReadSmallFile(const QString& path, std::uint64_t maxBytes, QString* why)
{
    QString problem;
    const SmallFile file(path, maxBytes, &problem);
    QByteArray bytes;
    if (file.Fd() >= 0) {
        // Until its end, but never more than one byte beyond the limit (the
        // file may have grown since it was looked at).
        char piece[65536];
        for (;;) {
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::uint64_t>(sizeof piece, maxBytes + 1 - static_cast<std::uint64_t>(bytes.size())));
            const ssize_t got = want == 0 ? 0 : ::read(file.Fd(), piece, want);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                problem = QString::fromLocal8Bit(std::strerror(errno));
            if (got <= 0)
                break;
            bytes.append(piece, got);
        }
        if (static_cast<std::uint64_t>(bytes.size()) > maxBytes)
            problem = QStringLiteral("it is larger than %1 bytes").arg(maxBytes);
    }
    if (why)
        *why = problem;
    if (file.Fd() < 0 || !problem.isEmpty())
        return std::nullopt;
    return bytes;
}
