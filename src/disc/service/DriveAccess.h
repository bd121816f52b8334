// Why a drive may not show up: libburn lists only the drives it can open for
// reading and writing, so a drive whose device node this user may not open is
// simply missing from the list. When a scan finds no drive, the log
// (velmora.disc) names each such node and the group that would grant access.
#pragma once

#include <vector>

#include <QString>

namespace disc::detail {

struct DeniedDrive {
    QString device; // the node, e.g. /dev/sr0
    QString owner;  // the node's owner
    QString group;  // the node's group when its members may read and write it; else empty
};

// The optical drive nodes (sr0, sr1, ...) in `folder` that this process may
// not open for reading and writing, in name order.
std::vector<DeniedDrive> DeniedDrives(const QString& folder);

// What the log says of a node that `user` may not open: the group to join
// when its members may open it, but never a group whose members hold the
// whole machine (root, disk); for those, a udev rule that gives the node to
// the group "cdrom", which is then the one to join.
QString DeniedDriveAdvice(const DeniedDrive& drive, const QString& user);

// Logs a warning for each node of DeniedDrives(folder).
void LogDeniedDrives(const QString& folder);

} // namespace disc::detail
