#include "disc/service/IsoImage.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <cstring>
#include <new>
#include <memory>
#include <thread>
#include <vector>

#include <malloc.h>

#define LIBISOFS_WITHOUT_LIBBURN // the burn_source layout comes from libisofs here
#include <libisofs/libisofs.h>
#include <libburn/libburn.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStringList>

#include "disc/service/BlockHashes.h"
#include "disc/service/DiscLog.h"
#include "disc/service/DiscNames.h"
#include "disc/service/ImageCopies.h"
#include "disc/service/ImageFaults.h"
#include "disc/service/ImageTree.h"
#include "disc/service/Libburn.h"
#include "disc/service/ServiceCodes.h"
#include "files/Descriptor.h"
#include "files/Files.h"

namespace disc {
namespace {

HRESULT HResultFromIso(int error)
{
    qCInfo(lcDisc).noquote() << QStringLiteral("libisofs: %1").arg(QString::fromUtf8(iso_error_to_msg(error)));
    detail::LogLibraryMessages();
    // libisofs error numbers are unsigned constants read back as int.
    struct Mapping {
        unsigned iso;
        HRESULT hr;
    };
    static constexpr Mapping kMappings[] = {
        {ISO_NODE_NAME_NOT_UNIQUE, E_ALREADY_EXISTS},
        {ISO_OUT_OF_MEM, E_OUTOFMEMORY},
        {ISO_FILE_ACCESS_DENIED, E_ACCESSDENIED},
        {ISO_FILE_DOESNT_EXIST, E_FILE_NOT_FOUND},
    };
    for (const Mapping& mapping : kMappings) {
        if (static_cast<unsigned>(error) == mapping.iso)
            return mapping.hr;
    }
    return E_FAIL;
}

// ---- Files added from an IFileStream --------------------------------------

struct UserStreamData {
    std::shared_ptr<IFileStream> file;
    std::shared_ptr<ImageFaults> faults;
    std::uint64_t size; // the image's: the file's size when it was added
    ino_t inode;
    std::uint64_t offset = 0;
    bool failed = false; // the file did not give what the image holds of it
};

UserStreamData* DataOf(IsoStream* stream)
{
    return static_cast<UserStreamData*>(StreamData(stream));
}

int UserFail(UserStreamData& data, const QString& message)
{
    data.failed = true;
    data.faults->Report(message);
    return ISO_FILE_READ_ERROR;
}

// A read of the file; a failed one is reported.
HRESULT ReadAt(UserStreamData& data, std::uint64_t offset, void* buffer, std::size_t size, std::size_t* read)
{
    const HRESULT hr = data.file->ReadAt(offset, buffer, size, read);
    if (FAILED(hr))
        UserFail(data, QStringLiteral("Cannot read %1 for the disc: error 0x%2").arg(data.file->Path(), HexCode(hr)));
    return hr;
}

// libisofs: 1 when open, 2 when the file grew and 3 when it shrank since it
// was added (either fails the write).
int UserOpen(IsoStream* stream)
{
    UserStreamData& data = *DataOf(stream);
    data.offset = 0;
    data.failed = false;
    const std::uint64_t now = data.file->Size();
    if (now == data.size)
        return ISO_SUCCESS;
    UserFail(data, SizeChangedMessage(data.file->Path(), now, data.size));
    return now > data.size ? 2 : 3;
}

int UserClose(IsoStream*)
{
    return ISO_SUCCESS;
}

off_t UserSize(IsoStream* stream)
{
    return static_cast<off_t>(DataOf(stream)->size);
}

// Exactly the bytes the image holds of the file: an error when the file
// cannot be read, ends early, or goes on beyond that end.
int UserRead(IsoStream* stream, void* buffer, size_t count)
{
    UserStreamData& data = *DataOf(stream);
    if (data.failed)
        return ISO_FILE_READ_ERROR;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, data.size - data.offset));
    if (wanted == 0)
        return 0;
    std::size_t read = 0;
    if (FAILED(ReadAt(data, data.offset, buffer, wanted, &read)))
        return ISO_FILE_READ_ERROR;
    if (read < wanted)
        return UserFail(data, EndedEarlyMessage(data.file->Path(), data.offset + read, data.size));
    data.offset += read;
    if (data.offset == data.size) {
        char beyond = 0;
        std::size_t more = 0;
        if (FAILED(ReadAt(data, data.offset, &beyond, 1, &more)))
            return ISO_FILE_READ_ERROR;
        if (more > 0)
            return UserFail(data, GrewMessage(data.file->Path(), data.size));
    }
    return static_cast<int>(read);
}

int UserRepeatable(IsoStream*)
{
    return 1;
}

// Every stream gets an inode number of its own (see ReserveStreamInodes).
void UserId(IsoStream* stream, unsigned* fsId, dev_t* devId, ino_t* inoId)
{
    *fsId = kUserStreamFsId;
    *devId = 0;
    *inoId = DataOf(stream)->inode;
}

void UserFree(IsoStream* stream)
{
    delete DataOf(stream);
}

IsoStreamIface g_userStreamIface = {0, {'v', 'e', 'l', 'm'}, UserOpen, UserClose, UserSize, UserRead,
                                    UserRepeatable, UserId, UserFree, nullptr, nullptr, nullptr,
                                    nullptr};

IsoStream* NewUserStream(std::shared_ptr<IFileStream> file, std::shared_ptr<ImageFaults> faults)
{
    const std::uint64_t size = file->Size();
    auto data = std::make_unique<UserStreamData>(
        UserStreamData{std::move(file), std::move(faults), size, ReserveStreamInodes(1)});
    IsoStream* stream = NewStream(&g_userStreamIface, data.get());
    if (stream)
        data.release(); // the stream's now: UserFree deletes it
    return stream;
}

// Why the top folder of a tree cannot be opened: missing, not a folder, or
// there but unreadable.
HRESULT TopFolderFailure(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return HResultFromErrno(errno);
    return S_ISDIR(status.st_mode) ? E_FAIL : E_NOT_A_DIRECTORY;
}

bool IsValidName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
        && name != QLatin1String("..");
}

// What the image's objects share: libisofs' image, the faults found while it
// is written, the names taken at its root, the changes made for readers and
// the files the image holds.
struct ImageState {
    explicit ImageState(std::shared_ptr<IsoImage> isoImage) : image(std::move(isoImage)) {}
    std::shared_ptr<IsoImage> image;
    std::shared_ptr<ImageFaults> faults = std::make_shared<ImageFaults>();
    FolderNames rootNames;
    ImageChanges changes;
    ImageContent content;
    std::uint64_t discBytes = 0; // the files' room on the disc

    // A volume counts its 2 KiB blocks in 32 bits: libisofs wraps the block
    // addresses of more (into a small image without the files) and says
    // nothing. No disc holds that much; a gibibyte is left for the folders.
    static constexpr std::uint64_t kMostDiscBytes = (std::uint64_t{1} << 43) - (std::uint64_t{1} << 30);

    // Takes room for `bytes` more, or says that the image cannot hold them.
    bool Take(std::uint64_t bytes)
    {
        if (bytes > kMostDiscBytes - discBytes)
            return false;
        discBytes += bytes;
        return true;
    }
};

class FsiDirectory final : public IFsiDirectoryItem {
public:
    explicit FsiDirectory(std::shared_ptr<ImageState> state)
        : m_state(std::move(state)), m_root{iso_image_get_root(m_state->image.get()),
                                           iso_image_get_root(m_state->image.get()), QStringLiteral("D:")}
    {
    }

    HRESULT AddFile(const QString& name, const std::shared_ptr<IFileStream>& stream) override
    {
        if (!stream)
            return E_POINTER;
        if (!IsValidName(name))
            return E_INVALIDARG;
        IsoStream* isoStream = NewUserStream(stream, m_state->faults);
        if (!isoStream)
            return E_OUTOFMEMORY;
        const std::uint64_t size = DataOf(isoStream)->size;
        if (!m_state->Take(files::DiscSizeOfFile(size))) {
            iso_stream_unref(isoStream);
            return E_IMAPI_DF2DATA_STREAM_TOO_LARGE_FOR_CURRENT_MEDIA;
        }
        IsoNode* nodes[2] = {};
        const int result = AddAtRoot(stream->Path(), name, [&](IsoDir* dir, const char* nodeName, IsoNode** node) {
            iso_stream_ref(isoStream);
            const int made = iso_image_add_new_file(m_state->image.get(), dir, nodeName, isoStream,
                                                    reinterpret_cast<IsoFile**>(node));
            if (made < 0)
                iso_stream_unref(isoStream);
            return made;
        }, nodes);
        iso_stream_unref(isoStream);
        if (result < 0) {
            m_state->discBytes -= files::DiscSizeOfFile(size);
            return HResultFromIso(result);
        }
        ++m_state->content.files;
        m_state->content.bytes += size;
        return S_OK;
    }

    HRESULT AddTree(const std::shared_ptr<const files::FolderTree>& tree, bool includeBaseDirectory) override
    {
        if (!tree)
            return E_POINTER;
        // A folder named by a link was named on purpose: it is read through it.
        files::Descriptor top(files::OpenFolder(tree->PathBytesOf(files::FolderTree::kTop), files::FolderLink::Follow));
        struct stat status {};
        if (top.Get() < 0 || ::fstat(top.Get(), &status) != 0)
            return TopFolderFailure(tree->TopPath());
        const std::uint64_t room = tree->DiscSize(files::FolderTree::kTop);
        if (!m_state->Take(room))
            return E_IMAPI_DF2DATA_STREAM_TOO_LARGE_FOR_CURRENT_MEDIA;
        // The room goes back when the tree does not go in.
        auto giveBack = qScopeGuard([&] { m_state->discBytes -= room; });
        ImagePlace target = m_root;
        IsoNode* nodes[2] = {};
        if (includeBaseDirectory) {
            const QString name = QFileInfo(QDir::cleanPath(tree->GivenPath())).fileName();
            if (!IsValidName(name))
                return E_INVALIDARG;
            const int made = AddAtRoot(tree->TopPath(), name, [&](IsoDir* dir, const char* nodeName, IsoNode** node) {
                return iso_image_add_new_dir(m_state->image.get(), dir, nodeName, reinterpret_cast<IsoDir**>(node));
            }, nodes, &target);
            if (made < 0)
                return HResultFromIso(made);
            if (!SetNodeStatus(nodes[0], status))
                m_state->changes.Add(ClampedDate(tree->TopPath(), status));
            if (nodes[1] != nodes[0])
                SetNodeStatus(nodes[1], status);
        }
        const int result = AddScannedTree(m_state->image.get(), target, tree, top.Release(), m_state->faults,
                                          m_state->changes, &m_state->content);
        if (result < 0) {
            if (nodes[1] != nodes[0])
                iso_node_remove(nodes[1]);
            if (nodes[0])
                iso_node_remove(nodes[0]);
            return HResultFromIso(result);
        }
        giveBack.dismiss();
        return S_OK;
    }

private:
    // Adds an entry at the root under names unique there; `inside` gets the
    // place of its content when it is a folder.
    int AddAtRoot(const QString& source, const QString& name, const MakeNode& make, IsoNode* nodes[2],
                  ImagePlace* inside = nullptr)
    {
        const QString rockRidge = m_state->rootNames.TakeRockRidge(name);
        const QString joliet = m_state->rootNames.TakeJoliet(rockRidge);
        const int made = AddNamed(m_root, rockRidge, joliet, make, nodes);
        if (made < 0)
            return made;
        m_state->changes.AddRename(source, name, false, rockRidge, joliet);
        const QString path = m_root.windowsPath + u'\\' + joliet;
        const bool longPath = path.size() >= kWindowsPathChars;
        if (longPath)
            m_state->changes.Add({ImageChange::Kind::LongPath, source, {}, {}, path});
        if (inside)
            *inside = {reinterpret_cast<IsoDir*>(nodes[0]), reinterpret_cast<IsoDir*>(nodes[1]), path, longPath};
        return made;
    }

    std::shared_ptr<ImageState> m_state;
    ImagePlace m_root;
};

// How the image of a result becomes a libisofs source, as often as a round
// of copies asks: the same built tree with the same options and volume
// times, so that every source gives the same bytes.
struct ImageRecipe {
    std::shared_ptr<ImageState> state; // keeps the tree alive
    bool joliet = true;
    bool md5 = false;
    std::time_t volumeTime = 0; // the volume descriptors' creation and modification

    // The one stream reads libisofs' ring at its default size (2 MiB); copies
    // read their own window and ask for less (ringBytes, at least 64 KiB).
    HRESULT NewSource(::burn_source** source, std::size_t ringBytes = 0) const
    {
        IsoWriteOpts* opts = nullptr;
        int made = iso_write_opts_new(&opts, 0);
        if (made < 0)
            return HResultFromIso(made);
        if (ringBytes > 0)
            iso_write_opts_set_fifo_size(opts, ringBytes / kSectorSize);
        iso_write_opts_set_iso_level(opts, 3); // files of 4 GiB and more
        iso_write_opts_set_joliet(opts, joliet ? 1 : 0);
        iso_write_opts_set_joliet_long_names(opts, 1);
        iso_write_opts_set_joliet_longer_paths(opts, 1);
        iso_write_opts_set_joliet_utf16(opts, 1);
        iso_write_opts_set_omit_version_numbers(opts, 1);
        // A Joliet name without an extension stays without a dot (Windows
        // would show one).
        iso_write_opts_set_no_force_dots(opts, 2);
        // Rock Ridge carries the real names, full depth and the files' dates
        // for macOS and Linux readers. Every tree's directory records carry
        // each file's own modification time (the volume descriptors keep the
        // time the image was made), all of them in UTC.
        iso_write_opts_set_rockridge(opts, 1);
        iso_write_opts_set_dir_rec_mtime(opts, 1 | 2 | 4);
        iso_write_opts_set_always_gmt(opts, 1);
        // Rock Ridge 1.10 carries no inode numbers, which libisofs would draw
        // anew for every result: the same image then gives the same bytes.
        iso_write_opts_set_rrip_version_1_10(opts, 1);
        // The time the image was made, the same in every source of it (libisofs
        // would take the moment each source is made).
        iso_write_opts_set_pvd_times(opts, volumeTime, volumeTime, 0, 0, const_cast<char*>(""));
        // Folders deeper than eight levels and paths beyond 255 characters
        // stay in the ISO 9660 tree too, instead of being left out of it
        // without a word (they would be only in the Joliet tree). Readers
        // accept them; see docs/disc-service.md.
        iso_write_opts_set_allow_deep_paths(opts, 1);
        iso_write_opts_set_allow_longer_paths(opts, 1);
        if (md5) {
            // Readers find the checksums through Rock Ridge's extended
            // attribute fields (AAIP).
            iso_write_opts_set_aaip(opts, 1);
            iso_write_opts_set_record_md5(opts, 1, 1);
        }
        made = iso_image_create_burn_source(state->image.get(), opts, source);
        iso_write_opts_free(opts);
        return made < 0 ? HResultFromIso(made) : S_OK;
    }
};

class FsiResult final : public IFileSystemImageResult {
public:
    FsiResult(ImageRecipe recipe, std::shared_ptr<IsoImageStream> stream)
        : m_recipe(std::move(recipe)), m_stream(std::move(stream))
    {
    }
    FsiResult(const FsiResult&) = delete;
    FsiResult& operator=(const FsiResult&) = delete;

    HRESULT GetImageStream(std::shared_ptr<IImageStream>* stream) override
    {
        if (!stream)
            return E_POINTER;
        *stream = m_stream;
        return S_OK;
    }

    HRESULT GetImageCopies(std::uint32_t count, std::vector<std::shared_ptr<IImageStream>>* streams) override
    {
        if (!streams)
            return E_POINTER;
        streams->clear(); // the last round's streams, when the caller hands them back
        if (count == 0)
            return E_INVALIDARG;
        std::lock_guard lock(m_mutex);
        // Two libisofs sources of one tree must never run at once: they would
        // read the same files through the same streams. The one stream goes
        // unless a writer has it, and a round still being produced ends.
        if (m_stream->InUse())
            return E_IMAPI_DF2DATA_WRITE_IN_PROGRESS;
        m_stream->Release();
        if (const std::shared_ptr<detail::ImageCopies> last = m_copies.lock())
            last->Stop();
        ::burn_source* source = nullptr;
        const HRESULT hr = m_recipe.NewSource(&source, detail::ImageCopies::kRingBytes);
        if (FAILED(hr))
            return hr;
        return detail::ImageCopies::Start(source, m_recipe.state, m_recipe.state->faults, m_recipe.md5, count,
                                          streams, &m_copies);
    }

private:
    std::mutex m_mutex;
    ImageRecipe m_recipe;
    std::shared_ptr<IsoImageStream> m_stream;
    std::weak_ptr<detail::ImageCopies> m_copies; // the last round's
};

class FsiImage final : public IFileSystemImage {
public:
    explicit FsiImage(std::shared_ptr<IsoImage> image)
        : m_state(std::make_shared<ImageState>(std::move(image))), m_image(m_state->image)
    {
    }

    HRESULT PutFileSystemsToCreate(std::int32_t fileSystems) override
    {
        // ISO 9660 is always written; Joliet rides on it.
        if (fileSystems != FsiFileSystemISO9660 && fileSystems != (FsiFileSystemISO9660 | FsiFileSystemJoliet))
            return E_INVALIDARG;
        m_joliet = (fileSystems & FsiFileSystemJoliet) != 0;
        return S_OK;
    }

    HRESULT PutVolumeName(const QString& name) override
    {
        iso_image_set_volume_id(m_image.get(), name.toUtf8().constData());
        return S_OK;
    }

    // One set of defaults (level 3, Joliet with long names) serves every
    // media type; the type is only checked.
    HRESULT ChooseImageDefaultsForMediaType(std::int32_t mediaType) override
    {
        return mediaType >= MediaUnknown && mediaType <= MediaBdRe ? S_OK : E_INVALIDARG;
    }

    HRESULT PutRecordMd5(bool record) override
    {
        m_recordMd5 = record;
        return S_OK;
    }

    HRESULT GetRoot(std::shared_ptr<IFsiDirectoryItem>* root) override
    {
        if (!root)
            return E_POINTER;
        *root = std::make_shared<FsiDirectory>(m_state);
        return S_OK;
    }

    HRESULT GetContent(ImageContent* content) override
    {
        if (!content)
            return E_POINTER;
        *content = m_state->content;
        return S_OK;
    }

    HRESULT GetChanges(std::vector<ImageChange>* changes) override
    {
        if (!changes)
            return E_POINTER;
        *changes = m_state->changes.All();
        return S_OK;
    }

    HRESULT CreateResultImage(std::shared_ptr<IFileSystemImageResult>* result) override
    {
        if (!result)
            return E_POINTER;
        ImageRecipe recipe{m_state, m_joliet, m_recordMd5, std::time(nullptr)};
        ::burn_source* source = nullptr;
        const HRESULT hr = recipe.NewSource(&source);
        if (FAILED(hr))
            return hr;
        auto stream = std::make_shared<IsoImageStream>(m_image, source, m_state->faults, m_recordMd5);
        *result = std::make_shared<FsiResult>(std::move(recipe), std::move(stream));
        return S_OK;
    }

private:
    std::shared_ptr<ImageState> m_state;
    const std::shared_ptr<IsoImage>& m_image;
    bool m_joliet = true;
    bool m_recordMd5 = false;
};

} // namespace

HRESULT CreateIsoImage(std::shared_ptr<IFileSystemImage>* image)
{
    IsoImage* raw = nullptr;
    const int made = iso_image_new("", &raw);
    if (made < 0)
        return HResultFromIso(made);
    std::shared_ptr<IsoImage> shared(raw, iso_image_unref);
    *image = std::make_shared<FsiImage>(std::move(shared));
    return S_OK;
}

int ReadIsoSource(::burn_source* source, unsigned char* buffer, std::size_t bytes)
{
    // libisofs offers no wait of its own; it fills the ring at disk speed,
    // so a short nap between looks wastes little.
    constexpr auto kNap = std::chrono::microseconds(200);
    constexpr int kActive = 1;
    for (;;) {
        size_t size = 0;
        size_t free = 0;
        if (iso_ring_buffer_get_status(source, &size, &free) != kActive || size - free >= bytes)
            break;
        std::this_thread::sleep_for(kNap);
    }
    return source->read_xt(source, buffer, static_cast<int>(bytes));
}

void IsoRingStatus(::burn_source* source, std::int32_t* total, std::int32_t* used)
{
    size_t size = 0;
    size_t free = 0;
    if (!source || iso_ring_buffer_get_status(source, &size, &free) < 0)
        size = free = 0;
    *total = static_cast<std::int32_t>(size);
    *used = static_cast<std::int32_t>(size - free);
}

void FreeIsoSource(::burn_source* source)
{
    source->cancel(source);
    burn::burn_source_free(reinterpret_cast<burn::burn_source*>(source));
}

IsoImageStream::IsoImageStream(std::shared_ptr<IsoImage> image, ::burn_source* source,
                               std::shared_ptr<const ImageFaults> faults, bool md5)
    : m_image(std::move(image)), m_source(source), m_faults(std::move(faults)), m_digest(md5)
{
}

IsoImageStream::~IsoImageStream()
{
    Release();
}

void IsoImageStream::Release()
{
    if (!m_source)
        return;
    // Ends the generator thread if the image was not read to its end.
    FreeIsoSource(m_source);
    m_source = nullptr;
    m_image.reset();
    m_piece.reset();
    // Hands the memory of the trees back to the system, so that what comes
    // next (the check's read buffer) takes the same pages again instead of
    // new ones.
    ::malloc_trim(0);
}

std::uint64_t IsoImageStream::SizeInSectors() const
{
    return Bytes() / kSectorSize;
}

std::uint64_t IsoImageStream::Bytes() const
{
    return m_source ? static_cast<std::uint64_t>(m_source->get_size(m_source)) : 0;
}

HRESULT IsoImageStream::Read(void* buffer, std::size_t size, std::size_t* read)
{
    if (!buffer || !read)
        return E_POINTER;
    *read = 0;
    if (!Take(true) || !m_source)
        return E_UNEXPECTED;
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (*read < size) {
        const std::size_t chunk = std::min<std::size_t>(size - *read, 1 << 20);
        const int got = m_source->read_xt(m_source, bytes + *read, static_cast<int>(chunk));
        if (got < 0 || Faulted())
            return E_FAIL;
        if (got == 0)
            break;
        m_digest.Add(bytes + *read, static_cast<std::size_t>(got));
        *read += static_cast<std::size_t>(got);
    }
    return S_OK;
}

HRESULT IsoImageStream::GetDigest(ImageDigest* digest) const
{
    if (!digest)
        return E_POINTER;
    *digest = m_digest.Result();
    return S_OK;
}

bool IsoImageStream::Faulted() const
{
    return m_faults->Any();
}

bool IsoImageStream::Take(bool byRead)
{
    if (!m_source)
        return false;
    // Read() may be called again and again; a writer takes the stream once.
    const int consumer = byRead ? 1 : 2;
    int expected = 0;
    return m_consumer.compare_exchange_strong(expected, consumer) || (byRead && expected == 1);
}

bool IsoImageStream::InUse() const
{
    return m_source && m_consumer != 0;
}

HRESULT IsoImageStream::Claim(bool check)
{
    if (!Take(false))
        return E_INVALIDARG; // an image stream is written once
    m_piece.reset(new (std::nothrow) unsigned char[kIsoPieceBytes]);
    if (check)
        m_hashes = detail::BlockHashes::Create();
    return !m_piece || (check && !m_hashes) ? E_OUTOFMEMORY : S_OK;
}

bool IsoImageStream::NextPiece()
{
    // libisofs' source delivers exactly what is asked for, up to the image's end.
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(Bytes() - m_consumed, kIsoPieceBytes));
    if (wanted == 0)
        return false;
    const int got = ReadIsoSource(m_source, m_piece.get(), wanted);
    if (got <= 0)
        return false;
    if (m_hashes)
        m_hashes->Add(m_piece.get(), static_cast<std::size_t>(got));
    m_digest.Add(m_piece.get(), static_cast<std::size_t>(got));
    m_consumed += static_cast<std::uint64_t>(got);
    if (m_hashes && m_consumed == Bytes())
        m_hashes->Finish();
    m_filled = static_cast<std::size_t>(got);
    m_taken = 0;
    return true;
}

// libburn wants the whole count unless the image has ended.
int IsoImageStream::Next(unsigned char* buffer, int size)
{
    int done = 0;
    while (done < size) {
        if (m_taken == m_filled && !NextPiece())
            break;
        const std::size_t part = std::min<std::size_t>(static_cast<std::size_t>(size - done), m_filled - m_taken);
        std::memcpy(buffer + done, m_piece.get() + m_taken, part);
        m_taken += part;
        done += static_cast<int>(part);
    }
    return done;
}

int IsoImageStream::Cancel()
{
    return m_source && m_source->cancel ? m_source->cancel(m_source) : 0;
}

void IsoImageStream::BufferStatus(std::int32_t* total, std::int32_t* used) const
{
    IsoRingStatus(m_source, total, used);
}

} // namespace disc
