// The file-system image builder on libisofs: ISO 9660 (level 3) plus Joliet,
// produced as a stream while it is read.
#pragma once

#include <atomic>
#include <memory>

#include "disc/service/DiscService.h"
#include "disc/service/StreamDigest.h"

struct burn_source; // libisofs' declaration of libburn's data source
struct Iso_Image;

namespace disc {

class ImageFaults;

HRESULT CreateIsoImage(std::shared_ptr<IFileSystemImage>* image);

// The image as libisofs produces it: a burn source fed by a generator thread
// through a ring buffer. It can be consumed once, either by a writer handing
// the burn source to libburn or through Read().
class IsoImageStream final : public IImageStream {
public:
    // `md5`: the image carries MD5 tags, and its digest has an MD5 too.
    IsoImageStream(std::shared_ptr<Iso_Image> image, ::burn_source* source, std::shared_ptr<const ImageFaults> faults,
                   bool md5);
    ~IsoImageStream() override;
    IsoImageStream(const IsoImageStream&) = delete;
    IsoImageStream& operator=(const IsoImageStream&) = delete;

    std::uint64_t SizeInSectors() const override;
    HRESULT Read(void* buffer, std::size_t size, std::size_t* read) override;
    HRESULT GetDigest(ImageDigest* digest) const override;
    // Where a writer adds what it takes from Source(), in order.
    detail::StreamDigest& Digest() { return m_digest; }

    // A file of the image did not give what the image holds of it: the image
    // read so far is not the one that was built, whatever libisofs delivered.
    bool Faulted() const;

    // Marks the stream as taken by its one consumer; false when already taken.
    bool Claim(bool byRead);
    ::burn_source* Source() const { return m_source; }
    // Size of the ring buffer and the bytes in use now, both 0 when unknown.
    void BufferStatus(std::int32_t* total, std::int32_t* used) const;
    // Waits until libisofs has put `bytes` of the image into its ring buffer,
    // or has stopped putting any in (the image's end, a failure, a cancel).
    void WaitForData(std::size_t bytes) const;
    // Lets go of everything libisofs built for the image (its trees take some
    // hundred bytes per file) once the image has been written, so that the
    // check after the write does not add to that. Nothing can be read after.
    void Discard();

private:
    std::shared_ptr<Iso_Image> m_image; // keeps the tree and its streams alive
    ::burn_source* m_source;            // null once discarded
    std::shared_ptr<const ImageFaults> m_faults;
    std::atomic<int> m_consumer{0}; // 0 none, 1 Read(), 2 a writer
    detail::StreamDigest m_digest;
};

} // namespace disc
