// The libburn side of the service: starting the libraries, finding drives,
// holding one drive, and the drive profiles as media-type numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QString>

#include <libburn/libburn.h>

#include "platform/HResult.h"

namespace disc::detail {

// Starts libburn and libisofs once per process; false when either cannot start.
bool StartLibraries();

// The last SCSI error libburn reported about a drive: sense key, additional
// sense code and qualifier; key -1 when it reported none.
struct DriveSense {
    int key = -1;
    int asc = 0;
    int ascq = 0;
};

// Moves what libburn and libisofs have said since the last call into the log
// (category velmora.disc, at info level). Each SCSI error among it is kept
// for the drive that reported it (libburn tells the drive of each message).
void LogLibraryMessages();
// Logs as LogLibraryMessages does, then tells the last SCSI error `drive`
// reported since the last call for it, and forgets it: never one of another
// drive, also when several drives write at once.
DriveSense TakeDriveSense(burn::burn_drive* drive);

// libburn keeps one list of the drives' jobs and does not guard it: the
// start of a write or a format, and a scan, take turns through this.
void StartDriveJob(const std::function<void()>& start);

// Limits the write speed of `drive` for the next write, in sectors per
// second (0: the drive's fastest).
void SetDriveWriteSpeed(burn::burn_drive* drive, std::int32_t sectorsPerSecond);
// The fastest the drive writes the disc in it, in sectors per second; 0 unknown.
std::int32_t DriveMaxWriteSpeed(burn::burn_drive* drive);

struct DriveEntry {
    QString address; // persistent device address, e.g. /dev/sr0
    QString product; // the drive's product text
};

// The optical drives libburn finds now. Each scan also updates the list that
// KnownDrive() answers from, so recorders opened later need no scan of their own.
std::vector<DriveEntry> ScanDrives();
// The drive of that address as the last scan found it; false when no scan saw it.
bool KnownDrive(const QString& address, DriveEntry* entry);

// One drive held through libburn's grab (exclusive: O_EXCL on the device).
// Released, and optionally ejected, when the object goes.
class GrabbedDrive {
public:
    // address is a device address or "stdio:" plus a file path. With load the
    // tray is closed first.
    static HRESULT Grab(const QString& address, bool load, std::unique_ptr<GrabbedDrive>* drive);
    ~GrabbedDrive();
    GrabbedDrive(const GrabbedDrive&) = delete;
    GrabbedDrive& operator=(const GrabbedDrive&) = delete;

    burn::burn_drive* Drive() const;
    void EjectOnRelease() { m_eject = true; }

private:
    explicit GrabbedDrive(burn::burn_drive_info* info) : m_info(info) {}
    burn::burn_drive_info* m_info;
    bool m_eject = false;
};

// The MMC profile of a BD-RE.
constexpr int kProfileBdRe = 0x43;

// The media-type number of a drive profile (MMC profile code), 0 when none fits.
std::int32_t MediaTypeOfProfile(int profile);
// The media types a drive can write, from its profile list, in list order.
std::vector<std::int32_t> WritableMediaTypes(burn::burn_drive* drive);

// The name of a process that has the device open (read from /proc, so only
// the processes this user may look at), or the empty text.
QString DeviceHolderName(const QString& devicePath);

} // namespace disc::detail
