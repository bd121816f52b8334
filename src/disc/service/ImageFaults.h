// The files of one image that did not give what the image holds of them while
// it was written: a file that could not be opened or read, or that gave fewer
// or more bytes than the size the image gave it. The stream that finds such a
// file fails its read, which stops libisofs' writer; the writer of the disc
// looks here too, so that an image with a fault never counts as written,
// whatever libisofs makes of the failed read.
#pragma once

#include <atomic>
#include <cstdint>

#include <QString>

namespace disc {

class ImageFaults {
public:
    // Notes a fault, told by `message` (which names the file and the reason).
    // Only the first fault of an image is logged: the write ends with it, so
    // any later one would only repeat it.
    void Report(const QString& message);
    bool Any() const { return m_any.load(); }

private:
    std::atomic<bool> m_any{false};
};

// The messages of the faults, each naming the file: it cannot be read for the
// reason `error` (a system error number) gives; its size is no longer the one
// the image gave it when it is opened; it ended after `ended` bytes; it goes
// on beyond the image's size.
QString CannotReadMessage(const QString& path, int error);
QString SizeChangedMessage(const QString& path, std::uint64_t now, std::uint64_t imageSize);
QString EndedEarlyMessage(const QString& path, std::uint64_t ended, std::uint64_t imageSize);
QString GrewMessage(const QString& path, std::uint64_t imageSize);

} // namespace disc
