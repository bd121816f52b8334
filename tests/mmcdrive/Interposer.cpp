/*
 * Serves software drives to code in this process by taking over open, close, ioctl and fcntl. A
 * registered path is opened as an O_PATH handle on the real node and recorded in a registry, and
 * later ioctls on that handle are answered by the Drive object instead of the kernel. The registry
 * is guarded by one mutex and maps node paths to per-node counts and descriptors to their handles;
 * two atomic counters let calls that touch no served node skip the lock. SoftDrive makes and
 * registers a /dev/srN node and removes it again, and every other call goes on to the next
 * definition found through dlsym.
 */
#include "Interposer.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <linux/hdreg.h>
#include <scsi/scsi.h>
#include <scsi/scsi_ioctl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>

extern "C" {
// Defined below with C linkage, so these replace the library's fortified open entries and fcntl64
// for the process.
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int fcntl64(int fd, int command, ...);
}

namespace mmcdrive {
namespace {

// Major number of the kernel's sr devices, given to the nodes SoftDrive makes so they look like
// SCSI CD drives.
constexpr int kSrMajor = 11;
// The sg layer's mark of a reply that carries sense data.
constexpr unsigned short kDriverSense = 0x08;

// Finds the next definition of a C symbol after this library in lookup order, so each wrapper can
// forward to the real function.
template <typename Function> Function Next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

using OpenFunction = int (*)(const char*, int, ...);
using CloseFunction = int (*)(int);
using IoctlFunction = int (*)(int, unsigned long, ...);
using FcntlFunction = int (*)(int, int, ...);

int RealOpen(const char* path, int flags, mode_t mode)
{
    // Resolved once, on first use; the mode is always passed on, and open ignores it unless the
    // flags create a file.
    static const auto real = Next<OpenFunction>("open");
    return real(path, flags, mode);
}

// One per registered path; OpenNode raises the counts and Forget lowers them, and heldElsewhere is
// set only through SetHeldElsewhere.
struct Node {
    std::shared_ptr<Drive> drive;
    bool heldElsewhere = false;
    int exclusive = 0; // handles opened with O_EXCL
    int handles = 0;
};

// One per open descriptor: the path lets Forget find the node's counts, and the drive pointer may
// be swapped by Unregister for one without a medium.
struct Handle {
    std::string path;
    bool exclusive = false;
    std::shared_ptr<Drive> drive;
};

// Never destroyed: the C library functions below may still be called while
// the process ends.
struct Registry {
    std::mutex mutex;
    std::map<std::string, Node> nodes;
    std::map<int, Handle> handles;
};

Registry& TheRegistry()
{
    static Registry* registry = new Registry;
    return *registry;
}

// Whether any node is served: most calls of the process skip the lock.
std::atomic<int> g_nodes{0};
// Number of recorded handles; while it is zero, DriveOf, IsHandle and Forget return at once.
std::atomic<int> g_handles{0};

// The drive behind a handle, or none.
std::shared_ptr<Drive> DriveOf(int fd)
{
    if (g_handles.load() == 0)
        return nullptr;
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    const auto found = registry.handles.find(fd);
    // Returned by value, so the caller shares ownership and the drive outlives an Unregister that
    // replaces it meanwhile.
    return found == registry.handles.end() ? nullptr : found->second.drive;
}

bool IsHandle(int fd)
{
    if (g_handles.load() == 0)
        return false;
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    return registry.handles.count(fd) != 0;
}

// Opens a served node: an O_PATH handle on it, or -1 with errno (EBUSY when
// held exclusively). `served` tells whether the path is one.
int OpenNode(const char* path, int flags, bool* served)
{
    *served = false;
    // For an unserved path, *served stays false and the caller falls back to the real open.
    if (g_nodes.load() == 0 || !path)
        return -1;
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    const auto found = registry.nodes.find(path);
    if (found == registry.nodes.end())
        return -1;
    *served = true;
    Node& node = found->second;
    const bool exclusive = flags & O_EXCL;
    // Example: with one O_EXCL handle open, node.exclusive is 1, so a second O_EXCL open fails
    // with EBUSY while a plain open still succeeds.
    if (exclusive && (node.heldElsewhere || node.exclusive > 0)) {
        errno = EBUSY;
        return -1;
    }
    // The caller's flags are not passed on; an O_PATH descriptor does not open the device, yet it
    // is a real descriptor that close and fstat accept.
    const int fd = RealOpen(path, O_PATH | O_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    registry.handles[fd] = Handle{path, exclusive, node.drive};
    node.exclusive += exclusive ? 1 : 0;
    ++node.handles;
    ++g_handles;
    return fd;
}

void Forget(int fd)
{
    if (g_handles.load() == 0)
        return;
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    const auto found = registry.handles.find(fd);
    if (found == registry.handles.end())
        return;
    // The node may already be gone after Unregister; the handle is still dropped.
    const auto node = registry.nodes.find(found->second.path);
    if (node != registry.nodes.end()) {
        node->second.exclusive -= found->second.exclusive ? 1 : 0;
        --node->second.handles;
    }
    registry.handles.erase(found);
    --g_handles;
}

int Fail(int error)
{
    errno = error;
    return -1;
}

// One SCSI command through SG_IO, as the kernel's sg layer reports it.
int ScsiCommand(Drive& drive, sg_io_hdr_t* io)
{
    if (!io || io->interface_id != 'S' || !io->cmdp)
        return Fail(EINVAL);
    const bool dataOut = io->dxfer_direction == SG_DXFER_TO_DEV;
    const bool dataIn = io->dxfer_direction == SG_DXFER_FROM_DEV || io->dxfer_direction == SG_DXFER_TO_FROM_DEV;
    auto* data = static_cast<std::uint8_t*>(io->dxferp);
    // Data moves only for a known direction with a buffer; otherwise the drive gets no buffer and
    // length 0.
    const std::uint32_t length = (dataOut || dataIn) && data ? io->dxfer_len : 0;
    const Outcome outcome = drive.Execute(io->cmdp, io->cmd_len, length ? data : nullptr, length);
    io->status = outcome.status;
    // As sg reports it, masked status is the status shifted right one bit: CHECK CONDITION 2
    // becomes 1.
    io->masked_status = outcome.status >> 1;
    io->msg_status = 0;
    io->host_status = 0;
    io->driver_status = 0;
    io->sb_len_wr = 0;
    // Residual is set for reads only: a 2048-byte buffer with 36 bytes transferred gives resid
    // 2012.
    io->resid = dataIn ? int(length - outcome.transferred) : 0;
    io->duration = 1;
    io->info = outcome.status ? SG_INFO_CHECK : SG_INFO_OK;
    // Status 2 is CHECK CONDITION: fixed-format sense (response code 0x70) carries the key in byte
    // 2, additional length 10 in byte 7, and ASC and ASCQ in bytes 12 and 13; it is cut to the
    // caller's size, so an mx_sb_len of 8 copies only the first 8 bytes.
    if (outcome.status == 2 && io->sbp && io->mx_sb_len > 0) {
        std::uint8_t sense[18] = {};
        sense[0] = 0x70;
        sense[2] = outcome.key;
        sense[7] = 10;
        sense[12] = outcome.asc;
        sense[13] = outcome.ascq;
        io->sb_len_wr = std::uint8_t(std::min<unsigned>(io->mx_sb_len, sizeof(sense)));
        std::memcpy(io->sbp, sense, io->sb_len_wr);
        io->driver_status = kDriverSense;
    }
    // Returns 0 even for a failed command; the caller learns of the failure from status and info.
    return 0;
}

// The ioctls libburn asks a drive, answered as the sr driver answers them.
int DriveIoctl(int fd, Drive& drive, unsigned long request, void* argument)
{
    switch (request) {
    case SG_IO:
        return ScsiCommand(drive, static_cast<sg_io_hdr_t*>(argument));
    case CDROM_DRIVE_STATUS:
        // The drive status is the return value; the argument is not used.
        return drive.CdromStatus();
    case SCSI_IOCTL_GET_BUS_NUMBER:
        if (!argument)
            return Fail(EFAULT);
        *static_cast<int*>(argument) = 0;
        return 0;
    case SCSI_IOCTL_GET_IDLUN: {
        if (!argument)
            return Fail(EFAULT);
        struct stat node {};
        // fstat works on the O_PATH handle and gives the node's device number.
        if (::fstat(fd, &node) != 0)
            return -1;
        // Host number from the node's minor number: every soft drive has an address of its own.
        const int host = int(minor(node.st_rdev));
        auto* idLun = static_cast<int*>(argument);
        // Host goes in the top byte, with target, lun and channel 0: minor 9 gives 0x09000000, and
        // 9 again as the host's unique id.
        idLun[0] = host << 24;
        idLun[1] = host;
        return 0;
    }
    case HDIO_GET_IDENTITY: // not an ATA device
        return Fail(EINVAL);
    default: // SG_GET_SCSI_ID and the rest belong to other drivers
        return Fail(ENOTTY);
    }
}

int Fcntl(int fd, int command, void* argument, FcntlFunction real)
{
    // Only descriptors of served nodes have these commands absorbed; other commands on them, and
    // every command on other descriptors, reach the real fcntl.
    if (IsHandle(fd)) {
        switch (command) {
        case F_SETLK:
        case F_SETLKW:
        case F_GETLK:
        case F_OFD_SETLK:
        case F_OFD_SETLKW:
        case F_OFD_GETLK:
        case F_SETOWN:
            // Record locks and the owner of signals need an open file; the node
            // of a drive takes them as the device would.
            return 0;
        default:
            break;
        }
    }
    return real(fd, command, argument);
}

int OpenAny(const char* path, int flags, mode_t mode)
{
    bool served = false;
    const int fd = OpenNode(path, flags, &served);
    // A served -1 means the open was refused or failed, so it must not fall through to the real
    // open.
    return served ? fd : RealOpen(path, flags, mode);
}

mode_t ModeArgument(int flags, va_list arguments)
{
    // The mode is read only when the flags need one; O_TMPFILE includes O_DIRECTORY bits, so all
    // of its bits must match, or a plain directory open would read a mode.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(arguments, int)) : 0;
}

} // namespace

void Register(const std::string& path, std::shared_ptr<Drive> drive)
{
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    // Registering a path again only replaces its drive and keeps the counts of handles already
    // open.
    if (registry.nodes.count(path) == 0)
        ++g_nodes;
    registry.nodes[path].drive = std::move(drive);
}

void Unregister(const std::string& path)
{
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    if (registry.nodes.erase(path) != 0)
        --g_nodes;
    // Handles stay recorded so their close still finds them, but each now sees a drive without a
    // medium.
    for (auto& [fd, handle] : registry.handles) {
        if (handle.path == path) {
            Config gone; // the drive went away: no disc ever again
            gone.medium = Medium::None;
            handle.drive = std::make_shared<Drive>(gone);
        }
    }
}

// While held is set, OpenNode refuses O_EXCL opens of the path with EBUSY; unknown paths are
// ignored.
void SetHeldElsewhere(const std::string& path, bool held)
{
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    const auto found = registry.nodes.find(path);
    if (found != registry.nodes.end())
        found->second.heldElsewhere = held;
}

int OpenHandles(const std::string& path)
{
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    const auto found = registry.nodes.find(path);
    // An unregistered path counts as having no open handles.
    return found == registry.nodes.end() ? 0 : found->second.handles;
}

std::vector<std::string> PreloadEnvironment(const std::string& library, const std::string& node,
                                            const std::string& settings)
{
    // Entries for a child's environment: preload the library and pass the node and the drive
    // settings through variables.
    return {"LD_PRELOAD=" + library, "VELMORA_SOFT_DRIVE=" + settings, "VELMORA_SOFT_DRIVE_NODE=" + node};
}

SoftDrive::SoftDrive(const Config& config) : m_drive(std::make_shared<Drive>(config))
{
    // Tries /dev/sr8 to /dev/sr31 in order, with a minor equal to the number; EEXIST moves on, any
    // other error stops with a reason in m_why and m_path left empty.
    for (int number = 8; number < 32; ++number) {
        const std::string path = "/dev/sr" + std::to_string(number);
        if (::mknod(path.c_str(), S_IFBLK | 0660, makedev(kSrMajor, number)) == 0) {
            ::chmod(path.c_str(), 0660);
            m_path = path;
            Register(m_path, m_drive);
            return;
        }
        if (errno != EEXIST) {
            m_why = "cannot make the drive's node " + path + " (" + std::strerror(errno)
                + "): a software drive needs mknod, which root may do";
            return;
        }
    }
    m_why = "no free /dev/srN (8 to 31) for a software drive";
}

SoftDrive::~SoftDrive()
{
    if (m_path.empty())
        return;
    // Unregistering before unlink leaves any handles still open with a drive without a medium.
    Unregister(m_path);
    ::unlink(m_path.c_str());
}

} // namespace mmcdrive

// The C library's entries, taken over for the nodes of the drives.
extern "C" {

int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    // open and open64 share one path through OpenAny.
    const mode_t mode = mmcdrive::ModeArgument(flags, arguments);
    va_end(arguments);
    return mmcdrive::OpenAny(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mmcdrive::ModeArgument(flags, arguments);
    va_end(arguments);
    return mmcdrive::OpenAny(path, flags, mode);
}

int __open_2(const char* path, int flags)
{
    // The fortified entries take no mode argument.
    return mmcdrive::OpenAny(path, flags, 0);
}

int __open64_2(const char* path, int flags)
{
    return mmcdrive::OpenAny(path, flags, 0);
}

int close(int fd)
{
    static const auto real = mmcdrive::Next<mmcdrive::CloseFunction>("close");
    // Dropped before the real close, so a number that another thread's open reuses right after the
    // close is not forgotten by mistake.
    mmcdrive::Forget(fd);
    return real(fd);
}

int ioctl(int fd, unsigned long request, ...)
{
    static const auto real = mmcdrive::Next<mmcdrive::IoctlFunction>("ioctl");
    va_list arguments;
    va_start(arguments, request);
    // One argument is read as a pointer; a served handle's ioctl interprets it, any other gets it
    // unchanged.
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    // The local shared pointer keeps the drive alive for the whole call even if Unregister swaps
    // it.
    if (const std::shared_ptr<mmcdrive::Drive> drive = mmcdrive::DriveOf(fd))
        return mmcdrive::DriveIoctl(fd, *drive, request, argument);
    return real(fd, request, argument);
}

int fcntl(int fd, int command, ...)
{
    static const auto real = mmcdrive::Next<mmcdrive::FcntlFunction>("fcntl");
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    return mmcdrive::Fcntl(fd, command, argument, real);
}

int fcntl64(int fd, int command, ...)
{
    // Same as fcntl except for the real function it forwards to.
    static const auto real = mmcdrive::Next<mmcdrive::FcntlFunction>("fcntl64");
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    return mmcdrive::Fcntl(fd, command, argument, real);
}

} // extern "C"
