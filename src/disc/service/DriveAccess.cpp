/*
 * Finds the optical drive nodes in a folder (names "sr" plus digits) that this process may not
 * open for both reading and writing, and logs one line of advice for each. DeniedDrives gathers
 * the nodes with their owner and, when useful, their group. DeniedDriveAdvice turns one node into
 * text. LogDeniedDrives joins the two under the effective user's name.
 */
#include "disc/service/DriveAccess.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "disc/service/DiscLog.h"

namespace disc::detail {
namespace {

// A user or group name, or its number when it has none.
QString UserName(uid_t uid)
{
    // getpwuid gives null for a number with no entry, and the number itself then stands in the
    // message.
    const passwd* entry = ::getpwuid(uid);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
}

QString GroupName(gid_t gid)
{
    const group* entry = ::getgrgid(gid);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(gid);
}

} // namespace

std::vector<DeniedDrive> DeniedDrives(const QString& folder)
{
    // Static, so the pattern is built once; anchored, so "sr0" and "sr12" match but "sr0p1" or
    // "scd0" do not.
    static const QRegularExpression opticalNode(QStringLiteral("^sr[0-9]+$"));
    std::vector<DeniedDrive> denied;
    // QDir::System is needed for device nodes to be listed at all; name order is by text, so sr10
    // comes before sr2.
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::System, QDir::Name);
    for (const QString& name : names) {
        if (!opticalNode.match(name).hasMatch())
            continue;
        const QString device = QDir(folder).filePath(name);
        const QByteArray path = QFile::encodeName(device);
        // Checked with the identity that opening uses (the effective one), as
        // libburn opens the node: for reading and writing.
        if (::faccessat(AT_FDCWD, path.constData(), R_OK | W_OK, AT_EACCESS) == 0)
            continue;
        struct stat status {};
        // A node that vanished or cannot be examined since the listing is left out, not reported.
        if (::stat(path.constData(), &status) != 0)
            continue;
        // Both group bits must be set: with mode 0640 the group may only read, so the group stays
        // empty and the advice names only the owner.
        const bool groupMayOpen = (status.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
        denied.push_back({device, UserName(status.st_uid), groupMayOpen ? GroupName(status.st_gid) : QString()});
    }
    return denied;
}

QString DeniedDriveAdvice(const DeniedDrive& drive, const QString& user)
{
    // No group grants the access, so there is no group to join.
    if (drive.group.isEmpty()) {
        return QStringLiteral("No drive found: %1 is there, but only its owner %2 may open it for reading and writing")
            .arg(drive.device, drive.owner);
    }
    const QString denied =
        QStringLiteral("No drive found: %1 is there, but the user %2 may not open it for reading and writing; ")
            .arg(drive.device, user);
    // GroupName(0) gives the name of group 0 as this system has it, so a renamed root group is
    // still caught.
    if (drive.group == GroupName(0) || drive.group == QLatin1String("disk")) {
        return denied
               + QStringLiteral("it belongs to the group \"%1\", which gives power over the whole machine: give "
                                "optical drives to the group \"cdrom\" with a udev rule (a line "
                                "SUBSYSTEM==\"block\", KERNEL==\"sr[0-9]*\", GROUP=\"cdrom\", MODE=\"0660\" in "
                                "/etc/udev/rules.d/60-optical-drives.rules), then sudo adduser %2 cdrom and log in "
                                "again")
                     .arg(drive.group, user);
    }
    return denied
           + QStringLiteral("members of the group \"%1\" may (sudo adduser %2 %1, then log in again)")
                 .arg(drive.group, user);
}

void LogDeniedDrives(const QString& folder)
{
    // The effective user, matching the AT_EACCESS check in DeniedDrives.
    const QString user = UserName(::geteuid());
    for (const DeniedDrive& drive : DeniedDrives(folder))
        qCWarning(lcDisc).noquote() << DeniedDriveAdvice(drive, user);
}

} // namespace disc::detail
