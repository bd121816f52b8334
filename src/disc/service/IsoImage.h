// The file-system image builder on libisofs: ISO 9660 (level 3) plus Joliet,
// produced as a stream while it is read, once or as several streams of the
// same image for several recorders (ImageCopies).
#pragma once

#include <atomic>
#include <memory>

#include "disc/service/DiscService.h"
#include "disc/service/ImageFeed.h"
#include "disc/service/StreamDigest.h"

struct burn_source; // libisofs' declaration of libburn's data source
struct Iso_Image;

namespace disc {

class ImageFaults;

HRESULT CreateIsoImage(std::shared_ptr<IFileSystemImage>* image);

// What a reader takes from libisofs' ring buffer at once: an eighth of its 2
// MiB, so that libisofs can go on filling the rest meanwhile.
constexpr std::size_t kIsoPieceBytes = 256 * 1024;

// Reads `bytes` of libisofs' burn source into `buffer` once its ring buffer
// holds them (or once libisofs stopped putting any in: the image's end, a
// failure, a cancel), so that the reader takes them in one go instead of
// waking for every 2 KiB libisofs puts in: the count read, or negative.
int ReadIsoSource(::burn_source* source, unsigned char* buffer, std::size_t bytes);
// Size of libisofs' ring buffer and the bytes in use now, both 0 when unknown.
void IsoRingStatus(::burn_source* source, std::int32_t* total, std::int32_t* used);
// Ends libisofs' generator thread (when the image was not read to its end)
// and frees the source.
void FreeIsoSource(::burn_source* source);

// The image as libisofs produces it: a burn source fed by a generator thread
// through a ring buffer. It can be consumed once, either by a writer or
// through Read().
class IsoImageStream final : public IImageStream, public detail::ImageFeed {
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

    // The writer's side (ImageFeed): libisofs' source taken in large pieces.
    HRESULT Claim(bool check) override;
    std::uint64_t Bytes() const override;
    int Next(unsigned char* buffer, int size) override;
    int Cancel() override;
    // libisofs goes on producing: libburn's own cancel ends the write.
    void Interrupt() override {}
    bool Faulted() const override;
    void BufferStatus(std::int32_t* total, std::int32_t* used) const override;
    std::shared_ptr<const detail::BlockHashes> Hashes() const override { return m_hashes; }
    // Lets go of everything libisofs built for the image (its trees take some
    // hundred bytes per file) once the image has been written, so that the
    // check after the write does not add to that. Nothing can be read after.
    void Release() override;

    // Whether a writer or Read() has taken the stream and it still holds its source.
    bool InUse() const;

private:
    // Marks the stream as taken by its one consumer; false when already taken
    // or released.
    bool Take(bool byRead);
    // The next piece of the image from libisofs: false at its end, or when
    // libisofs failed or the write was cancelled.
    bool NextPiece();

    std::shared_ptr<Iso_Image> m_image; // keeps the tree and its streams alive
    ::burn_source* m_source;            // null once released
    std::shared_ptr<const ImageFaults> m_faults;
    std::atomic<int> m_consumer{0}; // 0 none, 1 Read(), 2 a writer
    detail::StreamDigest m_digest;
    std::shared_ptr<detail::BlockHashes> m_hashes; // a checked write's
    // The piece a writer takes from libisofs, handed out as libburn asks.
    std::unique_ptr<unsigned char[]> m_piece;
    std::size_t m_filled = 0;
    std::size_t m_taken = 0;
    std::uint64_t m_consumed = 0; // bytes taken from libisofs so far
};

} // namespace disc
