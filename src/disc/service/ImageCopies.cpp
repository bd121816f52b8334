#include "disc/service/ImageCopies.h"

#include <algorithm>
#include <cstring>
#include <new>

#define LIBISOFS_WITHOUT_LIBBURN // the burn_source layout comes from libisofs here
#include <libisofs/libisofs.h>

#include "disc/service/ImageFaults.h"
#include "disc/service/ImageFeed.h"
#include "disc/service/IsoImage.h"

namespace disc::detail {

static_assert(ImageCopies::kWindowBytes % kIsoPieceBytes == 0, "a piece never wraps round the window");

// One of the streams: what a writer (or Read) takes the image from.
class ImageCopies::Stream final : public IImageStream, public ImageFeed {
public:
    Stream(std::shared_ptr<ImageCopies> copies, std::size_t index) : m_copies(std::move(copies)), m_index(index) {}
    ~Stream() override { m_copies->Interrupt(m_index); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    std::uint64_t SizeInSectors() const override { return m_copies->m_bytes / kSectorSize; }
    HRESULT Read(void* buffer, std::size_t size, std::size_t* read) override
    {
        if (!buffer || !read)
            return E_POINTER;
        *read = 0;
        if (FAILED(m_copies->Claim(m_index, false, true)))
            return E_UNEXPECTED;
        auto* bytes = static_cast<unsigned char*>(buffer);
        while (*read < size) {
            const int got = m_copies->Next(m_index, bytes + *read, int(std::min<std::size_t>(size - *read, 1 << 20)));
            if (got < 0 || Faulted())
                return E_FAIL;
            if (got == 0)
                break;
            *read += static_cast<std::size_t>(got);
        }
        return S_OK;
    }
    HRESULT GetDigest(ImageDigest* digest) const override
    {
        if (!digest)
            return E_POINTER;
        *digest = m_copies->Digest(m_index);
        return S_OK;
    }

    HRESULT Claim(bool check) override { return m_copies->Claim(m_index, check, false); }
    std::uint64_t Bytes() const override { return m_copies->m_bytes; }
    int Next(unsigned char* buffer, int size) override { return m_copies->Next(m_index, buffer, size); }
    int Cancel() override
    {
        m_copies->Interrupt(m_index);
        return 1;
    }
    void Interrupt() override { m_copies->Interrupt(m_index); }
    bool Faulted() const override { return m_copies->m_faults->Any(); }
    void BufferStatus(std::int32_t* total, std::int32_t* used) const override
    {
        m_copies->BufferStatus(m_index, total, used);
    }
    std::shared_ptr<const BlockHashes> Hashes() const override { return m_copies->Hashes(m_index); }
    void Release() override { m_copies->Interrupt(m_index); }

private:
    std::shared_ptr<ImageCopies> m_copies;
    std::size_t m_index;
};

ImageCopies::ImageCopies(::burn_source* source, std::shared_ptr<const void> keep,
                         std::shared_ptr<const ImageFaults> faults, bool md5, std::uint32_t count)
    : m_source(source), m_keep(std::move(keep)), m_faults(std::move(faults)),
      m_bytes(static_cast<std::uint64_t>(source->get_size(source))),
      m_window(new (std::nothrow) unsigned char[kWindowBytes]), m_hashes(BlockHashes::Create()), m_digest(md5),
      m_readers(count)
{
}

HRESULT ImageCopies::Start(::burn_source* source, std::shared_ptr<const void> keep,
                           std::shared_ptr<const ImageFaults> faults, bool md5, std::uint32_t count,
                           std::vector<std::shared_ptr<IImageStream>>* streams, std::weak_ptr<ImageCopies>* copies)
{
    std::shared_ptr<ImageCopies> made(new (std::nothrow)
                                          ImageCopies(source, std::move(keep), std::move(faults), md5, count));
    if (!made) {
        FreeIsoSource(source);
        return E_OUTOFMEMORY;
    }
    if (!made->m_window || !made->m_hashes)
        return E_OUTOFMEMORY; // the source goes with the object
    made->m_pump = std::thread([raw = made.get()] { raw->Pump(); });
    for (std::uint32_t index = 0; index < count; ++index)
        streams->push_back(std::make_shared<Stream>(made, index));
    *copies = made;
    return S_OK;
}

ImageCopies::~ImageCopies()
{
    Stop();
}

void ImageCopies::Stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_roomFreed.notify_all();
    m_dataReady.notify_all();
    // The pump ends once libisofs hands over the piece it waits for, if any;
    // libisofs' source is then let go of on this thread alone.
    if (m_pump.joinable())
        m_pump.join();
    if (m_source) {
        FreeIsoSource(m_source);
        m_source = nullptr;
    }
}

bool ImageCopies::AnyLive() const
{
    return std::any_of(m_readers.begin(), m_readers.end(),
                       [](const Reader& reader) { return reader.state != State::Ended; });
}

bool ImageCopies::AnyWaiting() const
{
    return std::any_of(m_readers.begin(), m_readers.end(),
                       [](const Reader& reader) { return reader.state == State::Waiting; });
}

std::uint64_t ImageCopies::SlowestLive() const
{
    std::uint64_t slowest = m_bytes;
    for (const Reader& reader : m_readers) {
        if (reader.state != State::Ended)
            slowest = std::min(slowest, reader.position);
    }
    return slowest;
}

// Takes the image from libisofs into the window, a piece at a time, as far
// as the slowest stream still being read lets it; hashes and digests each
// piece once for all streams before they see it.
void ImageCopies::Pump()
{
    for (;;) {
        // Only the pump moves m_produced: the next piece is known before its room.
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kIsoPieceBytes, m_bytes - m_produced));
        {
            std::unique_lock lock(m_mutex);
            m_roomFreed.wait(lock, [this, wanted] {
                return m_stopping || !AnyLive() || wanted == 0 || m_produced + wanted <= SlowestLive() + kWindowBytes;
            });
            if (m_stopping || !AnyLive() || wanted == 0) {
                m_failed = m_produced < m_bytes; // nobody waits for the rest
                break;
            }
        }
        unsigned char* at = m_window.get() + m_produced % kWindowBytes;
        const int got = ReadIsoSource(m_source, at, wanted);
        if (got != static_cast<int>(wanted)) {
            std::lock_guard lock(m_mutex);
            m_failed = true;
            break;
        }
        m_hashes->Add(at, wanted);
        m_digest.Add(at, wanted);
        if (m_produced + wanted == m_bytes)
            m_hashes->Finish();
        {
            std::lock_guard lock(m_mutex);
            m_produced += wanted;
        }
        m_dataReady.notify_all();
    }
    m_dataReady.notify_all();
}

void ImageCopies::End(Reader& reader)
{
    reader.state = State::Ended;
    m_roomFreed.notify_all();
}

HRESULT ImageCopies::Claim(std::size_t index, bool check, bool byRead)
{
    {
        std::lock_guard lock(m_mutex);
        Reader& reader = m_readers[index];
        // Read() may be called again and again; a writer takes the stream once.
        if (byRead && reader.state == State::Read)
            return S_OK;
        if (reader.state != State::Waiting)
            return E_INVALIDARG;
        reader.state = byRead ? State::Read : State::Written;
        reader.check = check;
    }
    m_dataReady.notify_all(); // the last stream taken lets the writers begin
    return S_OK;
}

int ImageCopies::Next(std::size_t index, unsigned char* buffer, int size)
{
    std::unique_lock lock(m_mutex);
    Reader& reader = m_readers[index];
    int done = 0;
    while (done < size) {
        m_dataReady.wait(lock, [&] {
            // A writer begins once every stream has been taken or let go of.
            const bool held = reader.state == State::Written && AnyWaiting();
            return reader.interrupted || reader.state == State::Ended || m_failed
                   || (!held && (reader.position < m_produced || reader.position == m_bytes));
        });
        if (reader.interrupted || reader.state == State::Ended || m_failed)
            return -1;
        if (reader.position == m_bytes)
            break;
        const std::size_t offset = reader.position % kWindowBytes;
        const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(
            {static_cast<std::uint64_t>(size - done), m_produced - reader.position, kWindowBytes - offset}));
        // The pump never writes where a live stream has yet to read: the
        // bytes are copied without the lock.
        reader.copying = true;
        lock.unlock();
        std::memcpy(buffer + done, m_window.get() + offset, part);
        lock.lock();
        reader.copying = false;
        if (reader.interrupted) {
            End(reader);
            return -1;
        }
        reader.position += part;
        done += static_cast<int>(part);
        m_roomFreed.notify_all();
    }
    return done;
}

void ImageCopies::Interrupt(std::size_t index)
{
    {
        std::lock_guard lock(m_mutex);
        Reader& reader = m_readers[index];
        reader.interrupted = true;
        // A stream copying out of the window holds its place until it is done.
        if (!reader.copying && reader.state != State::Ended)
            End(reader);
    }
    m_dataReady.notify_all();
}

ImageDigest ImageCopies::Digest(std::size_t index) const
{
    std::lock_guard lock(m_mutex);
    // The image's digest once the stream took all of it (the pump has then
    // added every byte); before that, what it took, counted.
    if (m_readers[index].position == m_bytes)
        return m_digest.Result();
    ImageDigest taken;
    taken.bytes = m_readers[index].position;
    return taken;
}

void ImageCopies::BufferStatus(std::size_t index, std::int32_t* total, std::int32_t* used) const
{
    std::lock_guard lock(m_mutex);
    *total = static_cast<std::int32_t>(kWindowBytes);
    *used = static_cast<std::int32_t>(m_produced - std::min(m_produced, m_readers[index].position));
}

std::shared_ptr<const BlockHashes> ImageCopies::Hashes(std::size_t index) const
{
    std::lock_guard lock(m_mutex);
    return m_readers[index].check ? m_hashes : nullptr;
}

} // namespace disc::detail
