// Streams of one image for several recorders written at once. libisofs
// produces the image once, into a window of memory that every stream reads
// from at its own writer's pace; the image goes no further than the window
// ahead of the slowest stream still being read, so memory does not grow with
// the number of streams (no copy of the image per recorder, no temporary
// image file). The image's digest and the block hashes of the check are made
// once, as the image enters the window, for every stream.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "disc/service/BlockHashes.h"
#include "disc/service/DiscService.h"
#include "disc/service/IsoImage.h"
#include "disc/service/StreamDigest.h"

struct burn_source; // libisofs' declaration of libburn's data source

namespace disc {

class ImageFaults;

namespace detail {

class ImageCopies {
public:
    // How far the image may run ahead of the slowest stream still being read:
    // as much as libisofs' ring holds for the one stream, so that copies
    // take no more memory than one disc, whatever the number of streams.
    // The window is the streams' ring: libisofs' own ring for copies holds
    // only the next pieces (kRingBytes). No writer is handed a byte before
    // every stream has been taken by its writer (or let go of): the drives
    // start filling their buffers together, none starts recording before the
    // others can, and then all of them take the image at the same pace. A
    // drive that pauses holds the others back once they are the window ahead
    // of it; their own buffers (2 to 8 MiB) then keep them writing.
    static constexpr std::size_t kWindowBytes = 2u << 20;
    // libisofs' ring for copies: the piece the pump copies and the next.
    static constexpr std::size_t kRingBytes = 2 * kIsoPieceBytes;

    // Produces the image from libisofs' `source` (taken over) for `count`
    // streams; `keep` keeps the image's tree alive while it is produced. The
    // window and the hashes are taken at once: E_OUTOFMEMORY without them.
    static HRESULT Start(::burn_source* source, std::shared_ptr<const void> keep,
                         std::shared_ptr<const ImageFaults> faults, bool md5, std::uint32_t count,
                         std::vector<std::shared_ptr<IImageStream>>* streams, std::weak_ptr<ImageCopies>* copies);
    // Stops producing: a stream still being read then fails its next read.
    ~ImageCopies();
    ImageCopies(const ImageCopies&) = delete;
    ImageCopies& operator=(const ImageCopies&) = delete;

    // Ends the image's production at once (a later round of copies is
    // begun): libisofs' source goes, a stream still being read fails.
    void Stop();

private:
    class Stream;
    friend class Stream;

    enum class State {
        Waiting, // not yet taken: it holds the image at the window's start
        Written, // taken by a writer
        Read,    // taken by IImageStream::Read
        Ended,   // its write ended, it was let go of, or it was interrupted
    };
    struct Reader {
        State state = State::Waiting;
        std::uint64_t position = 0; // bytes handed out
        bool check = false;         // its writer checks the disc
        bool interrupted = false;
        bool copying = false; // bytes of the window are being copied out
    };

    ImageCopies(::burn_source* source, std::shared_ptr<const void> keep, std::shared_ptr<const ImageFaults> faults,
                bool md5, std::uint32_t count);
    void Pump();
    bool AnyLive() const;
    bool AnyWaiting() const;
    std::uint64_t SlowestLive() const;
    void End(Reader& reader);

    // The streams' side (index: which stream).
    HRESULT Claim(std::size_t index, bool check, bool byRead);
    int Next(std::size_t index, unsigned char* buffer, int size);
    void Interrupt(std::size_t index);
    ImageDigest Digest(std::size_t index) const;
    void BufferStatus(std::size_t index, std::int32_t* total, std::int32_t* used) const;
    std::shared_ptr<const BlockHashes> Hashes(std::size_t index) const;

    ::burn_source* m_source; // null once stopped
    std::shared_ptr<const void> m_keep;
    std::shared_ptr<const ImageFaults> m_faults;
    const std::uint64_t m_bytes;
    std::unique_ptr<unsigned char[]> m_window;
    std::shared_ptr<BlockHashes> m_hashes;
    StreamDigest m_digest; // added to by the pump alone

    mutable std::mutex m_mutex;
    std::condition_variable m_dataReady; // the streams wait on it
    std::condition_variable m_roomFreed; // the pump waits on it
    std::vector<Reader> m_readers;
    std::uint64_t m_produced = 0;
    bool m_failed = false;   // libisofs gave no more, or production stopped
    bool m_stopping = false;
    std::thread m_pump;
};

} // namespace detail
} // namespace disc
