#include "disc/service/ImageSource.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "disc/service/BlockHashes.h"
#include "disc/service/IsoImage.h"

namespace disc::detail {
namespace {

// One piece taken from the ring buffer: an eighth of libisofs' 2 MB ring, so
// that libisofs can go on filling the rest meanwhile.
constexpr std::size_t kPieceBytes = 256 * 1024;

// Lives as long as the thread it belongs to: its destructor runs when the
// thread ends, after everything the thread did, and tells it.
struct ThreadEndWatch {
    std::optional<std::promise<void>> end;
    ~ThreadEndWatch()
    {
        if (end)
            end->set_value();
    }
};
thread_local ThreadEndWatch t_endWatch;

struct ImageSource {
    ImageSource(IsoImageStream& source, BlockHashes* blockHashes) : image(source), hashes(blockHashes) {}

    IsoImageStream& image;
    BlockHashes* hashes;
    std::unique_ptr<unsigned char[]> piece = std::make_unique<unsigned char[]>(kPieceBytes);
    std::size_t filled = 0;
    std::size_t taken = 0;
    off_t consumed = 0; // bytes taken from libisofs so far

    // The thread that made the source, and the end of libburn's write
    // thread, watched from its first call on.
    const std::thread::id maker = std::this_thread::get_id();
    std::mutex writeThreadMutex;
    std::shared_future<void> writeThreadEnd; // valid once the thread has begun
};

// Called by every callback: the first call on a thread other than the
// maker's (libburn's write thread) gives that thread a watch of its end.
ImageSource& Of(burn::burn_source* source)
{
    auto& image = *static_cast<ImageSource*>(source->data);
    if (std::this_thread::get_id() != image.maker && !t_endWatch.end) {
        const std::lock_guard lock(image.writeThreadMutex);
        if (!image.writeThreadEnd.valid())
            image.writeThreadEnd = t_endWatch.end.emplace().get_future().share();
    }
    return image;
}

std::shared_future<void> WriteThreadEnd(burn::burn_source* source)
{
    auto& image = *static_cast<ImageSource*>(source->data);
    const std::lock_guard lock(image.writeThreadMutex);
    return image.writeThreadEnd;
}

// The next piece of the image: false at its end, or when libisofs failed or
// the write was cancelled.
bool NextPiece(ImageSource& image)
{
    burn::burn_source* inner = reinterpret_cast<burn::burn_source*>(image.image.Source());
    // libisofs' source delivers exactly what is asked for, up to the image's end.
    const auto wanted = static_cast<std::size_t>(
        std::min<off_t>(inner->get_size(inner) - image.consumed, static_cast<off_t>(kPieceBytes)));
    if (wanted == 0)
        return false;
    image.image.WaitForData(wanted);
    const int got = inner->read_xt(inner, image.piece.get(), static_cast<int>(wanted));
    if (got <= 0)
        return false;
    if (image.hashes)
        image.hashes->Add(image.piece.get(), static_cast<std::size_t>(got));
    image.image.Digest().Add(image.piece.get(), static_cast<std::size_t>(got));
    image.consumed += got;
    image.filled = static_cast<std::size_t>(got);
    image.taken = 0;
    return true;
}

// libburn wants the whole count unless the image has ended.
int Read(burn::burn_source* source, unsigned char* buffer, int size)
{
    ImageSource& image = Of(source);
    int done = 0;
    while (done < size) {
        if (image.taken == image.filled && !NextPiece(image))
            break;
        const std::size_t part = std::min<std::size_t>(static_cast<std::size_t>(size - done), image.filled - image.taken);
        std::memcpy(buffer + done, image.piece.get() + image.taken, part);
        image.taken += part;
        done += static_cast<int>(part);
    }
    return done;
}

burn::burn_source* Inner(burn::burn_source* source)
{
    return reinterpret_cast<burn::burn_source*>(Of(source).image.Source());
}

off_t GetSize(burn::burn_source* source)
{
    burn::burn_source* inner = Inner(source);
    return inner->get_size(inner);
}

int SetSize(burn::burn_source* source, off_t size)
{
    burn::burn_source* inner = Inner(source);
    return inner->set_size ? inner->set_size(inner, size) : 0;
}

int Cancel(burn::burn_source* source)
{
    burn::burn_source* inner = Inner(source);
    return inner->cancel ? inner->cancel(inner) : 0;
}

void Free(burn::burn_source* source)
{
    delete &Of(source);
}

} // namespace

bool WriteThreadBegan(burn::burn_source* source)
{
    return WriteThreadEnd(source).valid();
}

bool WaitForWriteThreadEnd(burn::burn_source* source, std::chrono::milliseconds limit)
{
    const std::shared_future<void> end = WriteThreadEnd(source);
    return !end.valid() || end.wait_for(limit) == std::future_status::ready;
}

burn::burn_source* NewImageSource(IsoImageStream& image, BlockHashes* hashes)
{
    // burn_source_free() gives the struct back with free().
    auto* source = static_cast<burn::burn_source*>(std::calloc(1, sizeof(burn::burn_source)));
    if (!source)
        return nullptr;
    source->refcount = 1;
    source->version = 1; // read_xt and cancel instead of read
    source->read_xt = Read;
    source->get_size = GetSize;
    source->set_size = SetSize;
    source->cancel = Cancel;
    source->free_data = Free;
    source->data = new ImageSource(image, hashes);
    return source;
}

} // namespace disc::detail
