// The file an image-file recorder writes an image into, beside its target,
// and puts in the target's place only once the image is complete.
//
// Where the file system allows it, the file has no name until then
// (O_TMPFILE): whatever ends the process, even a kill or a crash, leaves
// nothing behind. Elsewhere it is named .NAME.velmora-XXXXXX beside the target
// NAME and removed when the write does not succeed; one that a killed process
// left behind is removed by the next write beside the same target.
#pragma once

#include <memory>

#include <QByteArray>
#include <QString>

#include "files/Descriptor.h"
#include "platform/HResult.h"

namespace disc::detail {

class ImageTemporary {
public:
    // Makes the file for an image that will replace `target` (an absolute
    // path), with the mode the image will have: the replaced file's, or 0644.
    static HRESULT Create(const QString& target, std::unique_ptr<ImageTemporary>* temporary);
    // An unpublished file goes.
    ~ImageTemporary();
    ImageTemporary(const ImageTemporary&) = delete;
    ImageTemporary& operator=(const ImageTemporary&) = delete;

    int Fd() const { return m_fd.Get(); }
    // The address under which libburn writes the open file.
    QString DriveAddress() const;
    // A path that opens the file once more: its name, or for a file without
    // one, its descriptor's entry in /proc.
    QByteArray ReopenPath() const;
    // Whether the file system has no room left for the rest of an image of
    // `bytes`, after a write that stopped short.
    bool OutOfRoomFor(std::uint64_t bytes) const;
    // Puts the file in the target's place.
    HRESULT Publish();

    // Whether files without a name are used where the file system has them
    // (the default). Tests switch it off to cover the named file.
    static void UseNamelessFiles(bool use);

private:
    ImageTemporary(QByteArray target, files::Descriptor fd, QByteArray name);

    QByteArray m_target;
    files::Descriptor m_fd;
    QByteArray m_name; // empty while the file has no name
    bool m_published = false;
};

// Removes the temporary files that earlier writes left beside `target`:
// named as ImageTemporary names them, regular files of this user, and open in
// no process (a write in progress keeps its own).
void RemoveStaleTemporaries(const QString& target);

} // namespace disc::detail
