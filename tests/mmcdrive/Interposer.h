// The front end of the software drive: open, close, ioctl and fcntl of the
// process, as libburn calls them, are taken over for the device nodes of
// registered drives and answered from their models; every other call goes on
// to the C library unchanged.
//
// libburn finds drives as /dev/srN (block nodes of major 11) and opens them
// with O_RDWR|O_EXCL|O_NDELAY. There is no driver behind such a node here, so
// the handle given out is an O_PATH descriptor on the node itself: fstat and
// /proc/PID/fd show the block device, as they would for a real drive. The
// SCSI commands come as ioctl(SG_IO) and reach Drive::Execute.
//
// Link this into the program (symbols of the executable come first in the
// lookup, so libburn's calls reach them), or preload the shared build of it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "MmcDrive.h"

namespace mmcdrive {

// Serves `drive` behind the node at `path` from now on (the node must exist).
void Register(const std::string& path, std::shared_ptr<Drive> drive);
// Stops serving the node; handles still open on it fail from then on.
void Unregister(const std::string& path);
// Another program has the drive open exclusively: an exclusive open is
// refused with EBUSY, as the kernel refuses it.
void SetHeldElsewhere(const std::string& path, bool held);
// How many handles of this process are open on the node.
int OpenHandles(const std::string& path);

// The environment entries (NAME=VALUE) that make a program into which the
// preloaded build `library` is loaded (xorriso) serve a drive with
// `settings` behind the existing `node`.
std::vector<std::string> PreloadEnvironment(const std::string& library, const std::string& node,
                                            const std::string& settings);

// A software drive on a node of its own: the first free /dev/srN from 8 up is
// made (block device 11:N, no driver behind it) and removed again when the
// object goes. Made only where mknod is allowed (root): check Ready() and
// skip with Why() otherwise.
class SoftDrive {
public:
    explicit SoftDrive(const Config& config);
    ~SoftDrive();
    SoftDrive(const SoftDrive&) = delete;
    SoftDrive& operator=(const SoftDrive&) = delete;

    bool Ready() const { return !m_path.empty(); }
    const std::string& Why() const { return m_why; }
    const std::string& Path() const { return m_path; }
    Drive& Model() const { return *m_drive; }
    std::shared_ptr<Drive> Shared() const { return m_drive; }

private:
    std::shared_ptr<Drive> m_drive;
    std::string m_path;
    std::string m_why;
};

} // namespace mmcdrive
