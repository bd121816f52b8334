#include "disc/service/Libburn.h"

#include <cstdint>

#include <libisofs/libisofs.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <QFile>
#include <QRegularExpression>

#include "disc/service/DiscLog.h"
#include "disc/service/DiscService.h"
#include "disc/service/OpenFiles.h"
#include "disc/service/ServiceCodes.h"

namespace disc::detail {
namespace {

// The least severe message of libburn and libisofs that is kept for the log.
constexpr char kLoggedSeverity[] = "NOTE";

// libburn's drive list is global: scans, grabs and releases take turns.
std::mutex& DriveListMutex()
{
    static std::mutex mutex;
    return mutex;
}

// libburn's list of running jobs (a scan, a write, a format) is global and
// unguarded: whatever adds to it takes turns. Taken after DriveListMutex.
std::mutex& WorkerListMutex()
{
    static std::mutex mutex;
    return mutex;
}

// libburn's messages reach libisofs' queue (see StartLibraries), which tells
// where each came from: for libburn's, the number of the drive in libburn's
// table. The messages are logged as they are taken, and the SCSI errors among
// them kept by drive until that drive's writer asks.
class LibraryMessages {
public:
    static LibraryMessages& Instance()
    {
        static LibraryMessages messages;
        return messages;
    }

    void Log()
    {
        std::lock_guard lock(m_mutex);
        Take();
    }

    DriveSense TakeSense(burn::burn_drive* drive)
    {
        std::lock_guard lock(m_mutex);
        const int origin = OriginOf(drive);
        Take();
        const auto found = m_senses.find(origin);
        if (found == m_senses.end())
            return {};
        const DriveSense sense = found->second;
        m_senses.erase(found);
        return sense;
    }

private:
    // libburn's number for the drive: a message submitted for the drive
    // comes back with it.
    int OriginOf(burn::burn_drive* drive)
    {
        const QByteArray probe = kProbe + QByteArray::number(++m_lastProbe);
        burn::burn_msgs_submit(0, const_cast<char*>(probe.constData()), 0, const_cast<char*>(kLoggedSeverity), drive);
        Take();
        const auto found = m_probes.find(m_lastProbe);
        if (found == m_probes.end())
            return -1;
        const int origin = found->second;
        m_probes.erase(found);
        return origin;
    }

    void Take()
    {
        // libburn writes the sense of a failed command as "[3 0C 00]".
        static const QRegularExpression sensePattern(
            QStringLiteral("\\[([0-9A-F]) ([0-9A-F]{2}) ([0-9A-F]{2})\\]"));
        char text[std::max(BURN_MSGS_MESSAGE_LEN, ISO_MSGS_MESSAGE_LEN)] = {};
        char severity[80] = {};
        int code = 0;
        int origin = -1;
        while (iso_obtain_msgs(const_cast<char*>(kLoggedSeverity), &code, &origin, text, severity) > 0) {
            const QByteArray bytes(text);
            if (bytes.startsWith(kProbe)) {
                m_probes[bytes.mid(int(sizeof kProbe) - 1).toULongLong()] = origin;
                continue;
            }
            if (!IsLibburnCode(code)) {
                qCInfo(lcDisc).noquote() << QStringLiteral("libisofs %1: %2").arg(QLatin1String(severity),
                                                                                  QString::fromUtf8(text));
                continue;
            }
            const QString line = origin >= 0
                ? QStringLiteral("libburn %1 (drive %2): %3")
                      .arg(QLatin1String(severity))
                      .arg(origin)
                      .arg(QString::fromLocal8Bit(text))
                : QStringLiteral("libburn %1: %2").arg(QLatin1String(severity), QString::fromLocal8Bit(text));
            qCInfo(lcDisc).noquote() << line;
            const QRegularExpressionMatch match = sensePattern.match(line);
            if (match.hasMatch() && origin >= 0)
                m_senses[origin] = {match.captured(1).toInt(nullptr, 16), match.captured(2).toInt(nullptr, 16),
                                    match.captured(3).toInt(nullptr, 16)};
        }
    }

    // libburn's own codes (0x0002xxxx, its audio extractor's 0x0001xxxx) and
    // those of messages submitted through it without a code (0x0004xxxx).
    static bool IsLibburnCode(int code)
    {
        const unsigned range = static_cast<unsigned>(code) >> 16;
        return range == 1 || range == 2 || range == 4;
    }

    static constexpr char kProbe[] = "velmora: which drive is this? ";

    std::mutex m_mutex;
    std::map<int, DriveSense> m_senses;          // by libburn's drive number
    std::map<unsigned long long, int> m_probes; // probe number -> drive number
    unsigned long long m_lastProbe = 0;
};

std::map<QString, DriveEntry>& Catalogue()
{
    static std::map<QString, DriveEntry> catalogue;
    return catalogue;
}

struct ProfileMedia {
    int profile;
    std::int32_t media;
    bool writable; // libburn can write a data image onto it
};

// MMC profile codes and the media types they stand for.
constexpr ProfileMedia kProfiles[] = {
    {0x08, MediaCdRom, false},
    {0x09, MediaCdR, true},
    {0x0A, MediaCdRw, true},
    {0x10, MediaDvdRom, false},
    {0x11, MediaDvdDashR, true},
    {0x12, MediaDvdRam, true},
    {0x13, MediaDvdDashRw, true},
    {0x14, MediaDvdDashRw, true},
    {0x15, MediaDvdDashRDualLayer, true},
    {0x16, MediaDvdDashRDualLayer, false},
    {0x1A, MediaDvdPlusRw, true},
    {0x1B, MediaDvdPlusR, true},
    {0x2A, MediaDvdPlusRwDualLayer, false},
    {0x2B, MediaDvdPlusRDualLayer, true},
    {0x40, MediaBdRom, false},
    {0x41, MediaBdR, true},
    {0x42, MediaBdR, false},
    {0x43, MediaBdRe, true},
    {0x50, MediaHdDvdRom, false},
    {0x51, MediaHdDvdR, false},
    {0x52, MediaHdDvdRam, false},
};

const ProfileMedia* FindProfile(int profile)
{
    for (const ProfileMedia& entry : kProfiles) {
        if (entry.profile == profile)
            return &entry;
    }
    return nullptr;
}

} // namespace

bool StartLibraries()
{
    static const bool started = [] {
        if (burn::burn_initialize() == 0)
            return false;
        // Failures reach the user as result codes; the libraries print
        // nothing themselves, and their reasons go to the log instead.
        burn::burn_msgs_set_severities(const_cast<char*>(kLoggedSeverity), const_cast<char*>("NEVER"),
                                       const_cast<char*>("velmora: "));
        if (iso_init() < 0)
            return false;
        iso_set_msgs_severities(const_cast<char*>(kLoggedSeverity), const_cast<char*>("NEVER"),
                                const_cast<char*>("velmora: "));
        // A file of a tree that cannot be added (unreadable) fails the tree, and
        // a file that cannot be read while the image is written (gone, shrunk)
        // fails the write. libisofs would otherwise leave the first out and fill
        // the second with zeros, and the disc would still look complete.
        iso_set_abort_severity(const_cast<char*>("SORRY"));
        // Names reach libisofs as UTF-8 whatever the locale says.
        iso_set_local_charset(const_cast<char*>("UTF-8"), 0);
        // Both libraries' messages go into libisofs' queue, which tells the
        // drive each of libburn's came from (libburn's own queue does not).
        return burn::burn_set_messenger(iso_get_messenger()) > 0;
    }();
    return started;
}

void LogLibraryMessages()
{
    LibraryMessages::Instance().Log();
}

DriveSense TakeDriveSense(burn::burn_drive* drive)
{
    return LibraryMessages::Instance().TakeSense(drive);
}

void StartDriveJob(const std::function<void()>& start)
{
    std::lock_guard lock(WorkerListMutex());
    start();
}

void SetDriveWriteSpeed(burn::burn_drive* drive, std::int32_t sectorsPerSecond)
{
    // libburn counts kB/s of 1000 bytes, rounded up as it asks for.
    const auto kBs = static_cast<int>((std::int64_t{sectorsPerSecond} * std::int64_t(kSectorSize) + 999) / 1000);
    burn::burn_drive_set_speed(drive, 0, kBs);
}

std::int32_t DriveMaxWriteSpeed(burn::burn_drive* drive)
{
    const int kBs = burn::burn_drive_get_write_speed(drive);
    return kBs > 0 ? static_cast<std::int32_t>(std::int64_t{kBs} * 1000 / std::int64_t(kSectorSize)) : 0;
}

std::vector<DriveEntry> ScanDrives()
{
    std::vector<DriveEntry> drives;
    std::lock_guard lock(DriveListMutex());
    std::lock_guard workers(WorkerListMutex());
    burn::burn_drive_info* infos = nullptr;
    unsigned count = 0;
    int state = 0;
    // A grab by address leaves that address as libburn's whitelist, and a
    // scan then looks at that one address only (a drive that went away, say):
    // a scan looks at every drive.
    burn::burn_drive_clear_whitelist();
    while ((state = burn::burn_drive_scan(&infos, &count)) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (state < 0)
        return drives;
    for (unsigned i = 0; i < count; ++i) {
        char address[BURN_DRIVE_ADR_LEN] = {};
        if (burn::burn_drive_d_get_adr(infos[i].drive, address) <= 0)
            continue;
        DriveEntry entry{QString::fromLocal8Bit(address),
                         QString::fromLatin1(infos[i].product).trimmed()};
        Catalogue()[entry.address] = entry;
        drives.push_back(entry);
        // Scanned drives stay locked until forgotten: give them back at once.
        burn::burn_drive_info_forget(&infos[i], 0);
    }
    burn::burn_drive_info_free(infos);
    return drives;
}

bool KnownDrive(const QString& address, DriveEntry* entry)
{
    std::lock_guard lock(DriveListMutex());
    const auto found = Catalogue().find(address);
    if (found == Catalogue().end())
        return false;
    *entry = found->second;
    return true;
}

HRESULT GrabbedDrive::Grab(const QString& address, bool load, std::unique_ptr<GrabbedDrive>* drive)
{
    std::lock_guard lock(DriveListMutex());
    burn::burn_drive_info* info = nullptr;
    QByteArray local = address.toLocal8Bit();
    if (burn::burn_drive_scan_and_grab(&info, local.data(), load ? 1 : 0) <= 0) {
        if (info)
            burn::burn_drive_info_free(info);
        LogLibraryMessages();
        return E_IMAPI_RECORDER_LOCKED;
    }
    drive->reset(new GrabbedDrive(info));
    return S_OK;
}

GrabbedDrive::~GrabbedDrive()
{
    std::lock_guard lock(DriveListMutex());
    burn::burn_drive_release(m_info->drive, m_eject ? 1 : 0);
    // Forgotten as well, as a scan's drives are: libburn keeps every drive it
    // has not forgotten in a table of its own, which a long run of grabs
    // would fill, and then scans nothing.
    burn::burn_drive_info_forget(m_info, 0);
    burn::burn_drive_info_free(m_info);
}

burn::burn_drive* GrabbedDrive::Drive() const
{
    return m_info->drive;
}

std::int32_t MediaTypeOfProfile(int profile)
{
    const ProfileMedia* entry = FindProfile(profile);
    return entry ? entry->media : MediaUnknown;
}

std::vector<std::int32_t> WritableMediaTypes(burn::burn_drive* drive)
{
    int count = 0;
    int profiles[64] = {};
    char current[64] = {};
    burn::burn_drive_get_all_profiles(drive, &count, profiles, current);
    std::vector<std::int32_t> types;
    for (int i = 0; i < count; ++i) {
        const ProfileMedia* entry = FindProfile(profiles[i]);
        if (entry && entry->writable && std::find(types.begin(), types.end(), entry->media) == types.end())
            types.push_back(entry->media);
    }
    return types;
}

QString DeviceHolderName(const QString& devicePath)
{
    struct stat device {};
    if (::stat(QFile::encodeName(devicePath).constData(), &device) != 0 || !S_ISBLK(device.st_mode))
        return {};
    return ProcessHolding([&device](const struct stat& open) {
               return S_ISBLK(open.st_mode) && open.st_rdev == device.st_rdev;
           }).value_or(QString());
}

} // namespace disc::detail
