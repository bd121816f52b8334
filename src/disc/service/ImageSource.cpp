#include "disc/service/ImageSource.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "disc/service/ImageFeed.h"

namespace disc::detail {
namespace {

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
    explicit ImageSource(ImageFeed& source) : image(source), size(static_cast<off_t>(source.Bytes())) {}

    ImageFeed& image;
    off_t size; // the track's: the image's, unless libburn sets another to pad it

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

// libburn wants the whole count unless the image has ended.
int Read(burn::burn_source* source, unsigned char* buffer, int size)
{
    return Of(source).image.Next(buffer, size);
}

off_t GetSize(burn::burn_source* source)
{
    return Of(source).size;
}

// As libisofs' own source does: the size only tells libburn how far to pad.
int SetSize(burn::burn_source* source, off_t size)
{
    Of(source).size = size;
    return 1;
}

int Cancel(burn::burn_source* source)
{
    return Of(source).image.Cancel();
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

burn::burn_source* NewImageSource(ImageFeed& image)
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
    source->data = new ImageSource(image);
    return source;
}

} // namespace disc::detail
