#include "disc/service/ImageTree.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include <libisofs/libisofs.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QTimeZone>

#include "disc/service/DiscLog.h"
#include "disc/service/DiscService.h"
#include "disc/service/DiscNames.h"
#include "disc/service/ImageFaults.h"
#include "files/Descriptor.h"
#include "files/Files.h"

namespace disc {
namespace {

using files::FolderTree;
using Index = FolderTree::Index;

// One read of a file while the image is written. libisofs asks for 2 KiB at
// a time; the disk is read in pieces this large (on the benchmark's tree,
// 256 KiB wrote the image a little faster than 1 or 4 MiB).
constexpr std::size_t kReadBytes = 256 << 10;

// The stream class of one tree's files, and the files it belongs to: the
// callbacks get from a stream's class to the TreeFiles.
class TreeFiles;
struct TreeStreamClass {
    IsoStreamIface iface; // first, so that a stream's class pointer is this
    TreeFiles* files;
};

// What a file has become that is no longer a regular file.
QString KindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    return QStringLiteral("something else");
}

// What every file of one tree shares: the scan, the sizes found when the
// image was built, the folder whose files are being read and the files open.
// A file's own stream holds nothing but its entry number (libisofs keeps a
// stream for every file, hundreds of thousands of them). libisofs reads the
// files of an image on its one writer thread, one after another.
class TreeFiles {
public:
    TreeFiles(std::shared_ptr<const FolderTree> tree, std::shared_ptr<ImageFaults> faults)
        : m_tree(std::move(tree)), m_faults(std::move(faults)), m_firstInode(ReserveStreamInodes(m_tree->Count()))
    {
    }
    TreeFiles(const TreeFiles&) = delete;
    TreeFiles& operator=(const TreeFiles&) = delete;

    // The builder's reference; each stream holds one more.
    void Release()
    {
        if (m_refs.fetch_sub(1) == 1)
            delete this;
    }

    // A new stream (one reference, the caller's) for a file of the tree that
    // is `size` bytes long now; nullptr when out of memory.
    IsoStream* NewStream(Index file, std::uint64_t size)
    {
        IsoStream* stream = disc::NewStream(&m_class.iface, reinterpret_cast<void*>(static_cast<std::uintptr_t>(file)));
        if (!stream)
            return nullptr;
        if (size != m_tree->FileSize(file))
            m_changedSizes.emplace(file, size);
        m_refs.fetch_add(1);
        return stream;
    }

private:
    // One file open while it is written, and its buffer.
    struct OpenFile {
        Index file = 0;
        files::Descriptor fd;
        std::uint64_t size = 0; // the image's
        std::uint64_t left = 0; // bytes not yet read from the disk
        bool failed = false;    // the file did not give what the image holds of it
        std::unique_ptr<char[]> buffer;
        std::size_t filled = 0;
        std::size_t taken = 0;
    };

    ~TreeFiles() = default;

    static Index FileOf(IsoStream* stream)
    {
        return static_cast<Index>(reinterpret_cast<std::uintptr_t>(StreamData(stream)));
    }
    static TreeFiles& Of(IsoStream* stream)
    {
        return *reinterpret_cast<TreeStreamClass*>(StreamClass(stream))->files;
    }

    std::uint64_t SizeOf(Index file) const
    {
        if (!m_changedSizes.empty()) {
            const auto changed = m_changedSizes.find(file);
            if (changed != m_changedSizes.end())
                return changed->second;
        }
        return m_tree->FileSize(file);
    }

    OpenFile* Slot(Index file)
    {
        for (OpenFile& open : m_open) {
            if (open.fd.Get() >= 0 && open.file == file)
                return &open;
        }
        return nullptr;
    }

    // Opens the file in its folder, which stays open for the files after it;
    // errno tells why when it cannot be opened.
    int OpenInFolder(Index file)
    {
        const Index folder = m_tree->Parent(file);
        if (folder != m_folder || m_folderFd.Get() < 0) {
            m_folder = folder;
            m_folderFd.Reset(files::OpenFolder(m_tree->PathBytesOf(folder), files::FolderLink::Follow));
            m_folderError = errno;
        }
        if (m_folderFd.Get() < 0) {
            errno = m_folderError;
            return -1;
        }
        // Non-blocking, so that a pipe put in the file's place cannot hang the write.
        return ::openat(m_folderFd.Get(), m_tree->Name(file), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    }

    // libisofs: 1 when open, 2 when the file grew and 3 when it shrank since
    // the image was built (either fails the write), negative when it cannot be
    // opened.
    int Open(Index file)
    {
        auto free = std::find_if(m_open.begin(), m_open.end(), [](const OpenFile& open) { return open.fd.Get() < 0; });
        OpenFile& slot = free != m_open.end() ? *free : m_open.emplace_back();
        slot.fd.Reset(OpenInFolder(file));
        struct stat status {};
        if (slot.fd.Get() < 0 || ::fstat(slot.fd.Get(), &status) != 0) {
            const int error = errno;
            m_faults->Report(CannotReadMessage(m_tree->PathOf(file), error));
            slot.fd.Reset(-1);
            return ISO_FILE_CANT_WRITE;
        }
        if (!S_ISREG(status.st_mode)) {
            m_faults->Report(QStringLiteral("Cannot read %1 for the disc: it is no longer a file but %2")
                                 .arg(m_tree->PathOf(file), KindOf(status.st_mode)));
            slot.fd.Reset(-1);
            return ISO_FILE_CANT_WRITE;
        }
        slot.file = file;
        slot.size = slot.left = SizeOf(file);
        slot.failed = false;
        slot.filled = slot.taken = 0;
        if (!slot.buffer)
            slot.buffer = std::make_unique<char[]>(kReadBytes);
        if (slot.left > kReadBytes)
            ::posix_fadvise(slot.fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        const auto size = static_cast<std::uint64_t>(status.st_size);
        if (size == slot.size)
            return ISO_SUCCESS;
        Fail(slot, SizeChangedMessage(m_tree->PathOf(file), size, slot.size));
        return size > slot.size ? 2 : 3;
    }

    // The next bytes of an open file, exactly as many as the image holds of
    // it: 0 at its end; an error when the file cannot be read, ends early or
    // goes on beyond that end.
    int Read(Index file, void* buffer, std::size_t count)
    {
        OpenFile* open = Slot(file);
        if (!open)
            return ISO_FILE_NOT_OPENED;
        if (open->failed)
            return ISO_FILE_READ_ERROR;
        if (open->taken == open->filled) {
            if (open->left == 0)
                return 0;
            if (!Fill(*open))
                return ISO_FILE_READ_ERROR;
        }
        const std::size_t part = std::min(count, open->filled - open->taken);
        std::memcpy(buffer, open->buffer.get() + open->taken, part);
        open->taken += part;
        return static_cast<int>(part);
    }

    // Reads the file's next piece into its buffer, whole: a read that gives
    // fewer bytes is followed by more reads until the piece is complete or
    // the file has ended. With its last piece the file must end where the
    // image ends it. False, with the fault reported, otherwise.
    bool Fill(OpenFile& open)
    {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBytes, open.left));
        std::size_t got = 0;
        while (got < wanted) {
            const ssize_t part = ::read(open.fd.Get(), open.buffer.get() + got, wanted - got);
            if (part < 0 && errno == EINTR)
                continue;
            if (part < 0) {
                const int error = errno;
                return Fail(open, CannotReadMessage(m_tree->PathOf(open.file), error));
            }
            if (part == 0)
                return Fail(open, EndedEarlyMessage(m_tree->PathOf(open.file), open.size - open.left + got, open.size));
            got += static_cast<std::size_t>(part);
        }
        open.left -= got;
        open.filled = got;
        open.taken = 0;
        if (open.left > 0)
            return true;
        char beyond = 0;
        ssize_t more = 0;
        do {
            more = ::read(open.fd.Get(), &beyond, 1);
        } while (more < 0 && errno == EINTR);
        if (more < 0) {
            const int error = errno;
            return Fail(open, CannotReadMessage(m_tree->PathOf(open.file), error));
        }
        return more == 0 || Fail(open, GrewMessage(m_tree->PathOf(open.file), open.size));
    }

    bool Fail(OpenFile& open, const QString& message)
    {
        open.failed = true;
        m_faults->Report(message);
        return false;
    }

    int Close(Index file)
    {
        if (OpenFile* open = Slot(file))
            open->fd.Reset(-1);
        return ISO_SUCCESS;
    }

    static int StreamOpen(IsoStream* stream) { return Of(stream).Open(FileOf(stream)); }
    static int StreamClose(IsoStream* stream) { return Of(stream).Close(FileOf(stream)); }
    static off_t StreamSize(IsoStream* stream) { return static_cast<off_t>(Of(stream).SizeOf(FileOf(stream))); }
    static int StreamRead(IsoStream* stream, void* buffer, size_t count)
    {
        return Of(stream).Read(FileOf(stream), buffer, count);
    }
    static int StreamRepeatable(IsoStream*) { return 1; }
    static void StreamId(IsoStream* stream, unsigned* fsId, dev_t* devId, ino_t* inoId)
    {
        *fsId = kUserStreamFsId;
        *devId = 0;
        *inoId = Of(stream).m_firstInode + FileOf(stream);
    }
    static void StreamFree(IsoStream* stream) { Of(stream).Release(); }

    TreeStreamClass m_class{{0, {'v', 'e', 'l', 't'}, StreamOpen, StreamClose, StreamSize, StreamRead,
                             StreamRepeatable, StreamId, StreamFree, nullptr, nullptr, nullptr, nullptr},
                            this};
    std::shared_ptr<const FolderTree> m_tree;
    std::shared_ptr<ImageFaults> m_faults;
    ino_t m_firstInode;
    std::atomic<std::size_t> m_refs{1};
    // Files whose size differs from the scan's: rare, so kept apart.
    std::unordered_map<Index, std::uint64_t> m_changedSizes;

    Index m_folder = FolderTree::kTop;
    files::Descriptor m_folderFd;
    int m_folderError = 0; // why the folder could not be opened
    std::vector<OpenFile> m_open;
};

// Whether the file `name` in the open folder can be read: by its mode bits
// when everybody may read it, otherwise as the kernel decides for this process.
bool Readable(int folder, const char* name, const struct stat& status)
{
    return (status.st_mode & 0444) == 0444 || ::faccessat(folder, name, R_OK, AT_EACCESS) == 0;
}

// A name the scan listed that has gone since: removed, or no longer of its
// kind (a folder replaced by a link is not followed).
bool Gone(int error)
{
    return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

// Builds the image's folders and files of one tree, holding one folder of the
// disk open at a time.
class TreeBuilder {
public:
    TreeBuilder(IsoImage* image, const std::shared_ptr<const FolderTree>& tree, std::shared_ptr<ImageFaults> faults,
                ImageChanges& changes)
        : m_image(image), m_tree(*tree), m_files(new TreeFiles(tree, std::move(faults))), m_changes(changes)
    {
    }
    ~TreeBuilder() { m_files->Release(); }
    TreeBuilder(const TreeBuilder&) = delete;
    TreeBuilder& operator=(const TreeBuilder&) = delete;

    // Adds the children of `folder`, open as `fd`, into `place`. Each goes in
    // ahead of the ones added before it: libisofs keeps a folder's children
    // in a list sorted by name, and so finds the place at once.
    int AddFolder(Index folder, const ImagePlace& place, files::Descriptor fd)
    {
        const std::vector<ChildNames> names = NameChildren(folder);
        const Index first = m_tree.FirstChild(folder);
        for (const Index child : m_tree.Children(folder) | std::views::reverse) {
            if (!m_tree.IsFolder(child)) {
                const int added = AddFile(child, names[child - first], place, fd.Get());
                if (added < 0)
                    return added;
            }
        }
        fd.Reset(-1);
        for (const Index child : m_tree.Children(folder) | std::views::reverse) {
            if (m_tree.IsFolder(child)) {
                const int added = AddSubFolder(child, names[child - first], place);
                if (added < 0)
                    return added;
            }
        }
        return ISO_SUCCESS;
    }

    // The files added so far, with the sizes the image holds.
    const ImageContent& Added() const { return m_added; }

private:
    struct ChildNames {
        QString disk; // as ReadableName reads it
        bool decoded = false;
        QString rockRidge;
        QString joliet;
    };

    // The names of a folder's children on the disc. They are taken in the
    // order of their bytes, whatever order the folder lists them in, so that
    // the same folder gives the same disc. The names the disk spells in UTF-8
    // take their Rock Ridge names first, and names Windows can open their
    // Joliet names first: a name that must change never pushes one that need
    // not aside.
    std::vector<ChildNames> NameChildren(Index folder) const
    {
        const Index first = m_tree.FirstChild(folder);
        std::vector<ChildNames> names(m_tree.ChildCount(folder));
        std::vector<Index> order(names.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            order[i] = static_cast<Index>(i);
            names[i].disk = ReadableName(m_tree.Name(first + order[i]), &names[i].decoded);
        }
        std::sort(order.begin(), order.end(),
                  [&](Index a, Index b) { return std::strcmp(m_tree.Name(first + a), m_tree.Name(first + b)) < 0; });
        FolderNames folderNames;
        for (const bool decoded : {false, true}) {
            for (const Index i : order) {
                if (names[i].decoded == decoded)
                    names[i].rockRidge = folderNames.TakeRockRidge(names[i].disk);
            }
        }
        for (const bool windows : {true, false}) {
            for (const Index i : order) {
                if (IsWindowsName(names[i].rockRidge) == windows)
                    names[i].joliet = folderNames.TakeJoliet(names[i].rockRidge);
            }
        }
        return names;
    }

    // Reports the entry's changed names and a path too long for Windows;
    // gives the entry's Windows path.
    QString ReportNames(Index entry, const ChildNames& names, const ImagePlace& place, bool* longPath)
    {
        if (names.decoded || names.rockRidge != names.disk || names.joliet != names.disk)
            m_changes.AddRename(m_tree.PathOf(entry), names.disk, names.decoded, names.rockRidge, names.joliet);
        QString path = place.windowsPath + u'\\' + names.joliet;
        *longPath = place.longPath || path.size() >= kWindowsPathChars;
        if (*longPath && !place.longPath)
            m_changes.Add({ImageChange::Kind::LongPath, m_tree.PathOf(entry), {}, {}, path});
        return path;
    }

    void LeftOut(Index entry, const QString& why)
    {
        m_changes.Add({ImageChange::Kind::LeftOut, m_tree.PathOf(entry), {}, {}, why});
    }

    void SetStatus(Index entry, IsoNode* const nodes[2], const struct stat& status)
    {
        bool kept = SetNodeStatus(nodes[0], status);
        if (nodes[1] != nodes[0])
            SetNodeStatus(nodes[1], status);
        if (!kept)
            m_changes.Add(ClampedDate(m_tree.PathOf(entry), status));
    }

    int AddFile(Index file, const ChildNames& names, const ImagePlace& place, int folder)
    {
        const char* name = m_tree.Name(file);
        struct stat status {};
        if (::fstatat(folder, name, &status, 0) != 0) {
            if (!Gone(errno))
                return Unreadable(file);
            LeftOut(file, QStringLiteral("it was removed after the folder was handed over"));
            return ISO_SUCCESS;
        }
        if (!S_ISREG(status.st_mode)) {
            LeftOut(file, QStringLiteral("it is no longer a file but %1").arg(KindOf(status.st_mode)));
            return ISO_SUCCESS;
        }
        if (!Readable(folder, name, status))
            return Unreadable(file);
        IsoStream* stream = m_files->NewStream(file, static_cast<std::uint64_t>(status.st_size));
        if (!stream)
            return ISO_OUT_OF_MEM;
        // Each node holds a reference of its own; the one made here goes at the end.
        IsoNode* nodes[2] = {};
        const int added = AddNamed(
            place, names.rockRidge, names.joliet,
            [&](IsoDir* dir, const char* nodeName, IsoNode** node) {
                iso_stream_ref(stream);
                const int made = iso_image_add_new_file(m_image, dir, nodeName, stream, reinterpret_cast<IsoFile**>(node));
                if (made < 0)
                    iso_stream_unref(stream);
                return made;
            },
            nodes);
        iso_stream_unref(stream);
        if (added < 0)
            return added;
        SetStatus(file, nodes, status);
        bool longPath = false;
        ReportNames(file, names, place, &longPath);
        ++m_added.files;
        m_added.bytes += static_cast<std::uint64_t>(status.st_size);
        return ISO_SUCCESS;
    }

    int AddSubFolder(Index folder, const ChildNames& names, const ImagePlace& place)
    {
        files::Descriptor fd(files::OpenFolder(m_tree.PathBytesOf(folder), m_tree.IsLinkedFolder(folder)
                                                                              ? files::FolderLink::Follow
                                                                              : files::FolderLink::Refuse));
        struct stat status {};
        if (fd.Get() < 0 || ::fstat(fd.Get(), &status) != 0) {
            if (!Gone(errno))
                return Unreadable(folder);
            LeftOut(folder, QStringLiteral("it was removed after the folder was handed over"));
            return ISO_SUCCESS;
        }
        IsoNode* nodes[2] = {};
        const int result = AddNamed(
            place, names.rockRidge, names.joliet,
            [&](IsoDir* dir, const char* nodeName, IsoNode** node) {
                return iso_image_add_new_dir(m_image, dir, nodeName, reinterpret_cast<IsoDir**>(node));
            },
            nodes);
        if (result < 0)
            return result;
        SetStatus(folder, nodes, status);
        ImagePlace inside{reinterpret_cast<IsoDir*>(nodes[0]), reinterpret_cast<IsoDir*>(nodes[1]), {}, false};
        inside.windowsPath = ReportNames(folder, names, place, &inside.longPath);
        return AddFolder(folder, inside, std::move(fd));
    }

    int Unreadable(Index entry) const
    {
        const int error = errno;
        qCWarning(lcDisc).noquote() << CannotReadMessage(m_tree.PathOf(entry), error);
        return ISO_FILE_CANT_ADD;
    }

    IsoImage* m_image;
    const FolderTree& m_tree;
    TreeFiles* m_files;
    ImageChanges& m_changes;
    ImageContent m_added;
};

// The dates every tree of the disc can hold: a directory record has one byte
// for the year since 1900.
constexpr time_t kEarliestDate = -2208988800; // 1900-01-01T00:00:00Z
constexpr time_t kLatestDate = 5869583999;  // 2155-12-31T23:59:59Z

time_t Clamped(time_t time)
{
    return std::clamp(time, kEarliestDate, kLatestDate);
}

QString DateText(time_t time)
{
    return QDateTime::fromSecsSinceEpoch(time, QTimeZone::utc()).toString(Qt::ISODate);
}

// libisofs hides struct iso_stream from C++ (a member is named "class"); this
// is the same layout.
struct RawStream {
    IsoStreamIface* iface;
    int refcount;
    void* data;
};

} // namespace

IsoStream* NewStream(IsoStreamIface* streamClass, void* data)
{
    auto* stream = static_cast<RawStream*>(std::calloc(1, sizeof(RawStream)));
    if (!stream)
        return nullptr;
    stream->iface = streamClass;
    stream->refcount = 1;
    stream->data = data;
    return reinterpret_cast<IsoStream*>(stream);
}

void* StreamData(IsoStream* stream)
{
    return reinterpret_cast<RawStream*>(stream)->data;
}

IsoStreamIface* StreamClass(IsoStream* stream)
{
    return reinterpret_cast<RawStream*>(stream)->iface;
}

ino_t ReserveStreamInodes(std::size_t count)
{
    static std::atomic<ino_t> next{1};
    return next.fetch_add(static_cast<ino_t>(count));
}

int AddScannedTree(IsoImage* image, const ImagePlace& place, const std::shared_ptr<const FolderTree>& tree, int top,
                   std::shared_ptr<ImageFaults> faults, ImageChanges& changes, ImageContent* content)
{
    TreeBuilder builder(image, tree, std::move(faults), changes);
    const int result = builder.AddFolder(FolderTree::kTop, place, files::Descriptor(top));
    if (result >= 0) {
        content->files += builder.Added().files;
        content->bytes += builder.Added().bytes;
        // What the scan itself left out is not on the disc either.
        for (const FolderTree::LeftOutItem& item : tree->LeftOut()) {
            QByteArray path = tree->PathBytesOf(item.folder);
            if (!path.endsWith('/'))
                path += '/';
            changes.Add({ImageChange::Kind::LeftOut, QFile::decodeName(path + item.name), {}, {},
                         QLatin1String(item.why)});
        }
    }
    return result;
}

int AddNamed(const ImagePlace& place, const QString& rockRidge, const QString& joliet, const MakeNode& make,
             IsoNode* nodes[2])
{
    const bool shared = place.rockRidge == place.joliet;
    int made = make(place.rockRidge, rockRidge.toUtf8().constData(), &nodes[0]);
    if (made < 0)
        return made;
    nodes[1] = nodes[0];
    if (shared && rockRidge == joliet)
        return made;
    made = make(place.joliet, joliet.toUtf8().constData(), &nodes[1]);
    if (made < 0) {
        iso_node_remove(nodes[0]);
        return made;
    }
    if (shared) {
        iso_node_set_hidden(nodes[0], LIBISO_HIDE_ON_JOLIET);
        iso_node_set_hidden(nodes[1], LIBISO_HIDE_ON_RR | LIBISO_HIDE_ON_1999);
    }
    return made;
}

bool SetNodeStatus(IsoNode* node, const struct stat& status)
{
    const bool folder = S_ISDIR(status.st_mode);
    iso_node_set_permissions(node, folder || (status.st_mode & 0111) != 0 ? 0555 : 0444);
    iso_node_set_uid(node, 0);
    iso_node_set_gid(node, 0);
    iso_node_set_atime(node, Clamped(status.st_atim.tv_sec));
    iso_node_set_mtime(node, Clamped(status.st_mtim.tv_sec));
    iso_node_set_ctime(node, Clamped(status.st_ctim.tv_sec));
    return Clamped(status.st_mtim.tv_sec) == status.st_mtim.tv_sec;
}

ImageChange ClampedDate(const QString& source, const struct stat& status)
{
    const time_t date = status.st_mtim.tv_sec;
    return {ImageChange::Kind::DateClamped, source, {}, {},
            QStringLiteral("modified %1, on the disc %2").arg(DateText(date), DateText(Clamped(date)))};
}

} // namespace disc
