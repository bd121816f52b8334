#include "files/FolderTree.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <semaphore>
#include <system_error>
#include <thread>
#include <iterator>
#include <limits>
#include <new>

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/Descriptor.h"
#include "files/Files.h"

namespace files {
namespace {

// One read of a folder listing: large enough for a few hundred names.
constexpr std::size_t kListingBytes = 64 * 1024;

// Whether name `a` sorts before name `b` in the order of files::FindFiles (by
// UTF-16 code units), without decoding either. UTF-8 bytes sort like code
// points, which is the UTF-16 order except that UTF-16 puts everything beyond
// the basic plane (four-byte sequences, lead bytes F0 to F4) between U+D7FF
// (lead byte ED) and U+E000 (lead byte EE).
bool SortsBefore(const char* a, const char* b)
{
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    const auto rank = [](unsigned char byte) -> unsigned {
        if (byte >= 0xF0 && byte <= 0xF4)
            return 0xED * 8 + 1 + (byte - 0xF0);
        return byte * 8u;
    };
    return rank(static_cast<unsigned char>(*a)) < rank(static_cast<unsigned char>(*b));
}

// Appends "/" and a name to a folder path ("/" itself takes no second one).
void AppendName(QByteArray& path, const char* name)
{
    if (!path.endsWith('/'))
        path.append('/');
    path.append(name);
}

// A size, 7 bits to a byte, the high bit set on all but the last.
void AppendSize(std::vector<char>& text, std::uint64_t size)
{
    do {
        const auto low = static_cast<unsigned char>(size & 0x7F);
        size >>= 7;
        text.push_back(static_cast<char>(size != 0 ? low | 0x80 : low));
    } while (size != 0);
}

// A folder's place in the folder records, in 4 bytes (filled in once known).
void AppendFolderPlace(std::vector<char>& text, std::uint32_t place)
{
    char bytes[sizeof place];
    std::memcpy(bytes, &place, sizeof place);
    text.insert(text.end(), bytes, bytes + sizeof place);
}

bool IsDots(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

} // namespace

// A second thread for the status queries of a large folder: they take most of
// a scan's time, and the kernel answers two at once about as fast as one.
class StatusHelper {
public:
    StatusHelper() : m_thread([this] { Serve(); }) {}
    ~StatusHelper()
    {
        m_stop = true;
        m_start.release();
        // m_thread's destructor waits for it.
    }
    StatusHelper(const StatusHelper&) = delete;
    StatusHelper& operator=(const StatusHelper&) = delete;

    // Runs `task` on the helper; Wait() returns once it is done.
    void Start(std::function<void()> task)
    {
        m_task = std::move(task);
        m_start.release();
    }
    void Wait() { m_done.acquire(); }

private:
    void Serve()
    {
        for (;;) {
            m_start.acquire();
            if (m_stop)
                return;
            m_task();
            m_done.release();
        }
    }

    std::binary_semaphore m_start{0};
    std::binary_semaphore m_done{0};
    std::function<void()> m_task;
    bool m_stop = false;  // set before m_start is released
    std::jthread m_thread; // last: it starts once everything above is ready
};

// Makes one tree: a walk of the disk that lists each folder once (getdents)
// and reads the status of each file once (fstatat, relative to the open
// folder; a large folder's are shared with a helper thread). Only links cost
// more: ClassifyLink looks at the folders around them.
class TreeScanner {
public:
    explicit TreeScanner(FolderTree& tree) : m_tree(tree), m_path(tree.m_topBytes), m_listing(kListingBytes) {}

    void Run()
    {
        // The helper is made here, so that it reads the disk with this
        // thread's rights. Without one the scan is only slower.
        try {
            m_helper.emplace();
        } catch (const std::system_error&) {
        }
        const int fd = OpenFolder(m_path, FolderLink::Follow);
        ScanFolder(FolderTree::kTop, fd, false);
        m_tree.m_names.shrink_to_fit();
        m_tree.m_text.shrink_to_fit();
        m_tree.m_folders.shrink_to_fit();
    }

private:
    enum class Kind : std::uint8_t {
        Unknown, // the status tells
        Link,    // the link rule tells
        File,
        Folder,
        LinkedFolder,
        LeftOut,
    };

    // One name of the folder being listed.
    struct Item {
        std::uint32_t name; // offset in m_itemNames
        Kind kind;
        std::uint64_t size;
        const char* why = nullptr; // LeftOut: the reason
    };

    static constexpr const char* kNoContent = "it is a pipe, a socket or a device, which has no content to burn";
    static constexpr const char* kGone = "it was removed while its folder was read";
    static constexpr const char* kLinkOut = "it is a link that leads out of the folder handed over, nowhere, or round in a circle";
    static constexpr const char* kLinkToNoFile = "it is a link to something that is no file";

    // Gives `folder` its children, numbered after every entry made so far, and
    // scans each sub-folder in turn. `fd` is the folder opened (or -1: it
    // cannot be read, and it stays empty); it is closed here.
    void ScanFolder(FolderTree::Index folder, int fd, bool linked)
    {
        const auto record = static_cast<std::uint32_t>(m_tree.m_folders.size());
        std::memcpy(const_cast<char*>(m_tree.ValueOf(folder)), &record, sizeof record);
        m_tree.m_folders.push_back({folder, static_cast<FolderTree::Index>(m_tree.m_names.size()), 0, linked, 0});
        {
            const Descriptor open(fd);
            if (fd < 0)
                return;
            ReadItems(fd);
            ReadAllStatus(fd);
            FollowLinks(fd);
        }
        std::erase_if(m_items, [&](const Item& item) {
            if (item.kind != Kind::LeftOut)
                return false;
            m_tree.m_leftOut.push_back({folder, QByteArray(m_itemNames.data() + item.name), item.why});
            return true;
        });
        std::sort(m_items.begin(), m_items.end(), [this](const Item& a, const Item& b) {
            return SortsBefore(m_itemNames.data() + a.name, m_itemNames.data() + b.name);
        });

        // The children, and the disc size of the files among them.
        std::uint64_t discSize = 0;
        std::vector<Kind> folders; // the kind of each sub-folder, in order
        for (const Item& item : m_items) {
            const char* name = m_itemNames.data() + item.name;
            const std::size_t length = std::strlen(name) + 1;
            // The name, its value (up to 10 bytes) and the next entry's start
            // must fit below kFolderBit.
            if (m_tree.m_text.size() + length + 10 >= FolderTree::kFolderBit
                || m_tree.m_names.size() >= std::numeric_limits<FolderTree::Index>::max())
                throw std::bad_alloc();
            const bool isFolder = item.kind != Kind::File;
            m_tree.m_names.push_back(static_cast<std::uint32_t>(m_tree.m_text.size())
                                     | (isFolder ? FolderTree::kFolderBit : 0));
            m_tree.m_text.insert(m_tree.m_text.end(), name, name + length);
            if (isFolder) {
                AppendFolderPlace(m_tree.m_text, 0);
                folders.push_back(item.kind);
            } else {
                AppendSize(m_tree.m_text, item.size);
                discSize += DiscSizeOfFile(item.size);
            }
        }
        const auto count = static_cast<FolderTree::Index>(m_items.size());
        m_tree.m_folders[record].childCount = count;
        m_items.clear();
        m_itemNames.clear();

        // Then every sub-folder, depth first; only one folder is open at a time,
        // so no depth of tree can run out of descriptors.
        std::size_t next = 0;
        for (const FolderTree::Index child : m_tree.Children(folder)) {
            if (!m_tree.IsFolder(child))
                continue;
            const bool linkedChild = folders[next++] == Kind::LinkedFolder;
            const qsizetype length = m_path.size();
            AppendName(m_path, m_tree.Name(child));
            ScanFolder(child, OpenFolder(m_path, linkedChild ? FolderLink::Follow : FolderLink::Refuse), linkedChild);
            m_path.truncate(length);
            discSize += m_tree.DiscSize(child);
        }
        m_tree.m_folders[record].discSize = discSize;
    }

    // Fills m_items with the names of the open folder, each of the kind its
    // listing tells: pipes, sockets and devices are not taken.
    void ReadItems(int fd)
    {
        for (;;) {
            const ssize_t got = ::getdents64(fd, m_listing.data(), m_listing.size());
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const dirent64*>(m_listing.data() + at);
                at += entry->d_reclen;
                Kind kind = Kind::LeftOut;
                switch (entry->d_type) {
                case DT_DIR:
                    kind = Kind::Folder;
                    break;
                case DT_REG:
                case DT_UNKNOWN:
                    kind = Kind::Unknown; // a file's size, or what it is, comes from its status
                    break;
                case DT_LNK:
                    kind = Kind::Link;
                    break;
                }
                if (IsDots(entry->d_name))
                    continue;
                m_items.push_back({static_cast<std::uint32_t>(m_itemNames.size()), kind, 0,
                                   kind == Kind::LeftOut ? kNoContent : nullptr});
                m_itemNames.insert(m_itemNames.end(), entry->d_name, entry->d_name + std::strlen(entry->d_name) + 1);
            }
        }
    }

    // The status of every item that needs one; from a few dozen names on,
    // the helper takes half of them.
    void ReadAllStatus(int fd)
    {
        constexpr std::size_t kShareFrom = 32;
        const std::size_t count = m_items.size();
        if (!m_helper || count < kShareFrom) {
            ReadStatus(fd, 0, count);
            return;
        }
        m_helper->Start([this, fd, count] { ReadStatus(fd, count / 2, count); });
        ReadStatus(fd, 0, count / 2);
        m_helper->Wait();
    }

    // Items [begin, end): a file gets its size; a name of unknown kind, what
    // it is. Touches nothing but those items, so two threads can share a folder.
    void ReadStatus(int fd, std::size_t begin, std::size_t end)
    {
        for (std::size_t i = begin; i < end; ++i) {
            Item& item = m_items[i];
            if (item.kind != Kind::Unknown)
                continue;
            struct stat status {};
            if (::fstatat(fd, m_itemNames.data() + item.name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                LeaveOut(item, kGone);
            else if (S_ISDIR(status.st_mode))
                item.kind = Kind::Folder;
            else if (S_ISLNK(status.st_mode))
                item.kind = Kind::Link;
            else if (S_ISREG(status.st_mode))
                item.kind = Kind::File;
            else
                LeaveOut(item, kNoContent);
            item.size = static_cast<std::uint64_t>(status.st_size);
        }
    }

    // Links go in by the link rule: as the file or the folder they point to,
    // or not at all.
    void FollowLinks(int fd)
    {
        for (Item& item : m_items) {
            if (item.kind != Kind::Link)
                continue;
            const char* name = m_itemNames.data() + item.name;
            QByteArray link = m_path;
            AppendName(link, name);
            struct stat status {};
            switch (ClassifyLink(m_tree.m_topPath, QFile::decodeName(link))) {
            case LinkUse::AsFile:
                if (::fstatat(fd, name, &status, 0) == 0 && S_ISREG(status.st_mode))
                    item.kind = Kind::File;
                else
                    LeaveOut(item, kLinkToNoFile);
                item.size = static_cast<std::uint64_t>(status.st_size);
                break;
            case LinkUse::AsFolder:
                item.kind = Kind::LinkedFolder;
                break;
            case LinkUse::LeftOut:
                LeaveOut(item, kLinkOut);
                break;
            }
        }
    }

    static void LeaveOut(Item& item, const char* why)
    {
        item.kind = Kind::LeftOut;
        item.why = why;
    }

    FolderTree& m_tree;
    std::optional<StatusHelper> m_helper;
    QByteArray m_path; // of the folder being scanned
    std::vector<char> m_listing;
    std::vector<Item> m_items;
    std::vector<char> m_itemNames;
};

std::shared_ptr<const FolderTree> FolderTree::TopOnly(const QString& path)
{
    auto tree = std::make_shared<FolderTree>();
    tree->m_givenPath = path;
    tree->m_topPath = QDir(path).absolutePath();
    tree->m_topBytes = QFile::encodeName(tree->m_topPath);
    tree->m_text.push_back('\0'); // the top's name
    AppendFolderPlace(tree->m_text, 0);
    tree->m_names.push_back(kFolderBit);
    tree->m_folders.push_back({kTop, 1, 0, false, 0});
    return tree;
}

std::shared_ptr<const FolderTree> FolderTree::Scan(const QString& path)
{
    auto tree = std::const_pointer_cast<FolderTree>(TopOnly(path));
    tree->m_folders.clear();
    TreeScanner(*tree).Run();
    return tree;
}

const char* FolderTree::ValueOf(Index entry) const
{
    const char* name = Name(entry);
    return name + std::strlen(name) + 1;
}

std::uint64_t FolderTree::FileSize(Index file) const
{
    std::uint64_t size = 0;
    const auto* byte = reinterpret_cast<const unsigned char*>(ValueOf(file));
    for (int shift = 0;; shift += 7, ++byte) {
        size |= std::uint64_t{*byte & 0x7Fu} << shift;
        if ((*byte & 0x80) == 0)
            return size;
    }
}

const FolderTree::Folder& FolderTree::FolderOf(Index folder) const
{
    std::uint32_t place = 0;
    std::memcpy(&place, ValueOf(folder), sizeof place);
    return m_folders[place];
}

FolderTree::Index FolderTree::Parent(Index entry) const
{
    // Folders are recorded in the order their children were numbered, so the
    // holder is the last one whose children begin at or before the entry.
    const auto after = std::upper_bound(m_folders.begin(), m_folders.end(), entry,
                                        [](Index value, const Folder& folder) { return value < folder.firstChild; });
    return std::prev(after)->entry;
}

QByteArray FolderTree::PathBytesOf(Index entry) const
{
    std::vector<Index> chain;
    for (Index at = entry; at != kTop; at = Parent(at))
        chain.push_back(at);
    QByteArray path = m_topBytes;
    for (auto at = chain.rbegin(); at != chain.rend(); ++at)
        AppendName(path, Name(*at));
    return path;
}

QString FolderTree::PathOf(Index entry) const
{
    return QFile::decodeName(PathBytesOf(entry));
}

} // namespace files
