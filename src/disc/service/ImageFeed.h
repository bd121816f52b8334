// What the writer takes an image from: the one stream of an image
// (IsoImageStream) or one of several streams of the same image written to
// several recorders at once (ImageCopies). The writer writes either through
// the same code; only how the bytes are come by differs.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/HResult.h"

namespace disc::detail {

class BlockHashes;

class ImageFeed {
public:
    virtual ~ImageFeed() = default;

    // Takes the image for one write: E_INVALIDARG when it was taken (or let
    // go of) before. With `check`, Hashes() gives the block hashes of the
    // bytes handed over, for the check after the write.
    [[nodiscard]] virtual HRESULT Claim(bool check) = 0;
    // The image's size in bytes.
    virtual std::uint64_t Bytes() const = 0;
    // The next bytes of the image, in order: the whole count unless the image
    // ends first (fewer, 0 at its end), or -1 when no more can be had.
    virtual int Next(unsigned char* buffer, int size) = 0;
    // libburn's cancel of the data source, on whichever thread libburn calls it.
    virtual int Cancel() = 0;
    // The write was cancelled: a read that waits for bytes no longer waits.
    virtual void Interrupt() = 0;
    // A file of the image did not give what the image holds of it.
    virtual bool Faulted() const = 0;
    // The bytes the feed holds ready and its room, for the progress events.
    virtual void BufferStatus(std::int32_t* total, std::int32_t* used) const = 0;
    // The hashes of every block handed over (null without the check); whole
    // once the write took the whole image. They outlive Release().
    virtual std::shared_ptr<const BlockHashes> Hashes() const = 0;
    // The write has ended (well or not): the feed lets go of what it holds
    // for the image and holds no one back. Nothing can be read after.
    virtual void Release() = 0;
};

} // namespace disc::detail
