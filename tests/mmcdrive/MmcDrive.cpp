/*
 * Models an optical drive in software: Drive::Execute takes a SCSI command block, refuses medium
 * commands while the tray is open, no disc is in or the disc is still becoming ready, and hands
 * each opcode to a handler that builds a big-endian reply into the caller's buffer or records a
 * sense through Check for a later REQUEST SENSE. Disc contents are kept per 2048-byte sector,
 * either in a nameless temporary file (DiscFile) or in in-memory chunks made on first write. Write
 * state is a list of one-track sessions, an open track and, on overwritable media, a high-water
 * mark. Writes pass through a modelled buffer that drains at the write speed; the mutex is
 * released while sleeping, and underruns are counted. Reads can be paced at a read speed, and
 * ParseConfig turns a settings string into the Config the Drive is built from. The public getters
 * lock m_mutex themselves, while the handlers run under the lock that Execute holds.
 */
#include "MmcDrive.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace mmcdrive {
namespace {

// Sense keys and the additional sense codes the model gives.
constexpr std::uint8_t kNotReady = 0x2, kMediumError = 0x3, kIllegalRequest = 0x5, kDataProtect = 0x7;
constexpr std::uint8_t kAscWriteProtected = 0x27;
constexpr std::uint8_t kAscNoMedium = 0x3A, kAscNotReady = 0x04, kAscWriteError = 0x0C, kAscReadError = 0x11;
constexpr std::uint8_t kAscInvalidOpcode = 0x20, kAscLbaOutOfRange = 0x21, kAscInvalidField = 0x24;
constexpr std::uint8_t kAscIncompatibleMedium = 0x30;

// Every LBA is a 2048-byte block: file offsets and chunk offsets are lba * kSector, and READ
// CAPACITY and the format descriptors report this size.
constexpr std::uint32_t kSector = 2048;
// A CD session's lead-out, the next lead-in and pre-gap: where a CD's next session starts.
constexpr std::uint32_t kCdSessionGap = 11400;

// One row per medium: the profile reported by GET CONFIGURATION, the display name for NameOf, the
// key the settings parser accepts, and the capacity Capacity uses when the config sets none.
struct MediumInfo {
    Medium medium;
    int profile;
    const char* name;
    const char* key;
    std::uint32_t sectors;
};

// Medium::None has no row, so Info returns nullptr for it: ProfileOf then gives 0, NameOf gives
// "no disc" and Capacity gives 0.
constexpr MediumInfo kMedia[] = {
    {Medium::CdR, 0x09, "CD-R", "cd-r", 359847},
    {Medium::CdRw, 0x0A, "CD-RW", "cd-rw", 359847},
    {Medium::DvdMinusR, 0x11, "DVD-R sequential recording", "dvd-r", 2298496},
    {Medium::DvdMinusRw, 0x14, "DVD-RW sequential recording", "dvd-rw", 2298496},
    {Medium::DvdPlusR, 0x1B, "DVD+R", "dvd+r", 2295104},
    {Medium::DvdPlusRDl, 0x2B, "DVD+R/DL", "dvd+r-dl", 4173824},
    {Medium::DvdPlusRw, 0x1A, "DVD+RW", "dvd+rw", 2295104},
    {Medium::BdR, 0x41, "BD-R sequential recording", "bd-r", 12219392},
    {Medium::BdRe, 0x43, "BD-RE", "bd-re", 12219392},
};

// The profiles the drive can write and read, as a BD writer lists them.
constexpr int kProfiles[] = {0x43, 0x41, 0x40, 0x2B, 0x1B, 0x1A, 0x14, 0x13, 0x11, 0x10, 0x0A, 0x09, 0x08};

// A linear search is enough for this table; the result points into the static table and stays
// valid for the life of the program.
const MediumInfo* Info(Medium medium)
{
    for (const MediumInfo& info : kMedia) {
        if (info.medium == medium)
            return &info;
    }
    return nullptr;
}

// Writes big-endian, as SCSI fields are laid out, into bytes that already exist: the caller must
// have sized `out`. Example: 0x1234 at 6 sets out[6]=0x12 and out[7]=0x34.
void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value)
{
    out[at] = std::uint8_t(value >> 8);
    out[at + 1] = std::uint8_t(value);
}

void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value)
{
    out[at] = std::uint8_t(value >> 24);
    out[at + 1] = std::uint8_t(value >> 16);
    out[at + 2] = std::uint8_t(value >> 8);
    out[at + 3] = std::uint8_t(value);
}

// Read big-endian fields of a command block or parameter list; the caller must make sure the 2 or
// 4 bytes are there.
std::uint32_t Get16(const std::uint8_t* in) { return std::uint32_t(in[0]) << 8 | in[1]; }
std::uint32_t Get32(const std::uint8_t* in)
{
    return std::uint32_t(in[0]) << 24 | std::uint32_t(in[1]) << 16 | std::uint32_t(in[2]) << 8 | in[3];
}

// A CD address as minutes, seconds and frames (150 frames of lead-in before sector 0).
void PutMsf(std::vector<std::uint8_t>& out, std::size_t at, std::int64_t lba)
{
    // There are 75 frames a second, so 4500 a minute. Example: lba 0 is frame 150, which gives
    // 00:02:00; lba 16 gives 00:02:16; lba -150 gives 00:00:00.
    const std::int64_t frames = lba + 150;
    out[at] = std::uint8_t(frames / 4500);
    out[at + 1] = std::uint8_t(frames / 75 % 60);
    out[at + 2] = std::uint8_t(frames % 75);
}

// A feature descriptor of GET CONFIGURATION.
void AddFeature(std::vector<std::uint8_t>& out, int code, bool current, std::vector<std::uint8_t> body,
                int version = 0)
{
    // The additional length must be a multiple of 4, so the body is zero-padded: a 2-byte body
    // becomes 4 bytes. It is taken by value so this padding does not touch the caller's vector.
    body.resize((body.size() + 3) / 4 * 4);
    out.push_back(std::uint8_t(code >> 8));
    out.push_back(std::uint8_t(code));
    // The version goes in bits 2-5 and the current flag in bit 0; bit 1 is set for feature codes 0
    // to 3, which this model always lists as current.
    out.push_back(std::uint8_t(version << 2 | (current ? 1 : 0) | 2 * (code <= 3)));
    out.push_back(std::uint8_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

} // namespace

// 0 for Medium::None, and also what GET CONFIGURATION reports as the current profile when no disc
// can be read.
int ProfileOf(Medium medium)
{
    const MediumInfo* info = Info(medium);
    return info ? info->profile : 0;
}

const char* NameOf(Medium medium)
{
    const MediumInfo* info = Info(medium);
    return info ? info->name : "no disc";
}

// The key must match exactly and is case-sensitive; "none" maps to Medium::None. On failure
// *medium is left as it was.
bool ParseMedium(const std::string& text, Medium* medium)
{
    for (const MediumInfo& info : kMedia) {
        if (text == info.key) {
            *medium = info.medium;
            return true;
        }
    }
    if (text == "none") {
        *medium = Medium::None;
        return true;
    }
    return false;
}

// Like ParseMedium: exact keys only, and *content is left untouched when the text matches none of
// them.
bool ParseContent(const std::string& text, Content* content)
{
    static const std::pair<const char*, Content> kContents[] = {{"blank", Content::Blank},
                                                                {"appendable", Content::Appendable},
                                                                {"closed", Content::Closed},
                                                                {"unformatted", Content::Unformatted}};
    for (const auto& [key, value] : kContents) {
        if (text == key) {
            *content = value;
            return true;
        }
    }
    return false;
}

// Format: the first comma-separated item is medium[:content], and each later one is key or
// key=value. Fields no item names keep the values *config already had. Returns false for an
// unknown medium, content or key, and for empty text. A value that is not a number makes
// std::stoll or std::stod throw instead. Example:
// "dvd+rw:blank,write-speed=5540,read-error-once=100" sets DvdPlusRw, Blank, writeSpeedKBs 5540,
// readErrorAt 100 and readErrorOnce.
bool ParseConfig(const std::string& text, Config* config)
{
    std::stringstream items(text);
    std::string item;
    bool first = true;
    while (std::getline(items, item, ',')) {
        const std::size_t equals = item.find('=');
        if (first) {
            first = false;
            // Without a colon, substr(0, npos) is the whole item and the content stays as the
            // config had it.
            const std::size_t colon = item.find(':');
            if (!ParseMedium(item.substr(0, colon), &config->medium))
                return false;
            if (colon != std::string::npos && !ParseContent(item.substr(colon + 1), &config->content))
                return false;
            continue;
        }
        const std::string key = item.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : item.substr(equals + 1);
        // An empty or missing value counts as 0. For "capacity" that means Capacity falls back to
        // the medium's table size.
        const auto number = [&value] { return std::stoll(value.empty() ? "0" : value); };
        // Flag keys ignore any value: "tray-open=0" still sets trayOpen.
        if (key == "tray-open")
            config->trayOpen = true;
        else if (key == "becoming-ready")
            config->becomingReadySeconds = std::stod(value);
        else if (key == "write-speed")
            config->writeSpeedKBs = std::uint32_t(number());
        else if (key == "read-speed")
            config->readSpeedKBs = std::uint32_t(number());
        else if (key == "buffer")
            config->bufferBytes = std::uint32_t(number());
        else if (key == "capacity")
            config->capacitySectors = std::uint32_t(number());
        else if (key == "write-error")
            config->faults.writeErrorAt = number();
        else if (key == "read-error")
            config->faults.readErrorAt = number();
        else if (key == "read-error-once")
            config->faults.readErrorAt = number(), config->faults.readErrorOnce = true;
        else if (key == "remove-at")
            config->faults.removeDiscAt = number();
        else if (key == "write-protected")
            config->faults.writeProtected = true;
        else if (key == "store" && (value == "file" || value == "memory"))
            config->storeInFile = value == "file";
        else
            return false;
    }
    // `first` is still true only if getline produced no item at all, that is for empty text.
    return !first;
}

// The throwing form of ParseConfig, for callers that treat bad settings as a hard error.
Config ConfigFrom(const std::string& text)
{
    Config config;
    if (!ParseConfig(text, &config))
        throw std::invalid_argument("not the settings of a software drive: " + text);
    return config;
}

DiscFile::~DiscFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// The disc file has no name in the file system: O_TMPFILE in TMPDIR (or /tmp when TMPDIR is unset
// or empty). Where that flag is refused, mkstemp makes a named file and unlink drops the name at
// once. Either way the storage goes away when m_fd is closed.
bool DiscFile::Open()
{
    const char* folder = std::getenv("TMPDIR");
    const std::string where = folder && *folder ? folder : "/tmp";
    m_fd = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (m_fd < 0) { // a file system without nameless files: a name, removed at once
        std::string name = where + "/velmora-soft-disc-XXXXXX";
        m_fd = ::mkstemp(name.data());
        if (m_fd >= 0)
            ::unlink(name.c_str());
    }
    return m_fd >= 0;
}

// Truncating makes every later Load return zeros, as a freshly inserted disc should. With no file
// open it does nothing, so Reset can call it in memory mode too.
void DiscFile::Clear()
{
    if (m_fd >= 0 && ::ftruncate(m_fd, 0) != 0)
        throw std::runtime_error("software drive: cannot empty its disc file");
}

// A short or failed pwrite throws. Callers run inside Execute, so the exception leaves through it.
void DiscFile::Store(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size)
{
    if (::pwrite(m_fd, bytes, size, off_t(offset)) != ssize_t(size))
        throw std::runtime_error("software drive: cannot write its disc file");
}

// pread returns fewer bytes past the file's end and -1 on error; in both cases the remainder of
// the buffer is zero-filled. Example: a 4096-byte file, loading 4096 bytes at offset 2048, reads
// 2048 and zeros the last 2048.
void DiscFile::Load(std::uint64_t offset, std::uint8_t* bytes, std::size_t size) const
{
    const ssize_t read = ::pread(m_fd, bytes, size, off_t(offset));
    // Beyond the file's end the disc was never written: zeros.
    std::memset(bytes + std::max<ssize_t>(read, 0), 0, size - std::size_t(std::max<ssize_t>(read, 0)));
}

// The file must be open before Reset, because Reset may store the sectors of a pre-recorded
// session. The tray is set afterwards because Reset leaves m_trayOpen alone. Starting m_drained
// now makes the first Drain measure from construction.
Drive::Drive(const Config& config) : m_config(config), m_drained(Clock::now())
{
    if (config.storeInFile && !m_file.Open())
        throw std::runtime_error("software drive: cannot make a file for its disc");
    Reset(config);
    m_trayOpen = config.trayOpen;
}

// Copies only the disc-related fields of `disc`: vendor, speeds, buffer size and storage mode stay
// as built. It also keeps the host write speed, the mode page 05 settings, the counters and the
// buffer state.
void Drive::Reset(const Config& disc)
{
    m_config.medium = disc.medium;
    m_config.content = disc.content;
    m_config.capacitySectors = disc.capacitySectors;
    m_config.faults = disc.faults;
    m_medium = disc.medium;
    m_unformatted = disc.content == Content::Unformatted;
    m_closed = false;
    m_sessions.clear();
    m_chunks.clear();
    m_file.Clear();
    m_trackOpen = false;
    m_trackWritten = 0;
    m_reserved = 0;
    m_overwriteEnd = 0;
    m_readErrorSeen = false;
    // The becoming-ready window restarts with every disc. Example: becomingReadySeconds 2.5 makes
    // medium commands report NOT READY with ASC 04h for 2.5 s; duration<double> keeps fractions of
    // a second.
    m_readyAt = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(m_config.becomingReadySeconds));
    // A disc that holds data: one session of 16 sectors of its own.
    if (m_medium != Medium::None && (disc.content == Content::Appendable || disc.content == Content::Closed)) {
        const std::uint32_t size = 16;
        const std::vector<std::uint8_t> old(kSector, 0xA5);
        for (std::uint32_t lba = 0; lba < size; ++lba)
            StoreSector(lba, old.data());
        if (IsOverwritable()) {
            m_overwriteEnd = size;
        } else {
            m_sessions.push_back({0, size});
            m_closed = disc.content == Content::Closed;
        }
    }
}

bool Drive::IsCd() const { return m_medium == Medium::CdR || m_medium == Medium::CdRw; }
bool Drive::IsBd() const { return m_medium == Medium::BdR || m_medium == Medium::BdRe; }
// DVD+RW and BD-RE are written at any address and have no sessions. IsRewritable adds CD-RW and
// DVD-RW, and only sets the erasable bit in READ DISC INFORMATION.
bool Drive::IsOverwritable() const { return m_medium == Medium::DvdPlusRw || m_medium == Medium::BdRe; }
bool Drive::IsRewritable() const
{
    return IsOverwritable() || m_medium == Medium::CdRw || m_medium == Medium::DvdMinusRw;
}

// A nonzero capacitySectors from the settings overrides the table size for any medium. With no
// disc the result is 0, which makes every write out of range.
std::uint32_t Drive::Capacity() const
{
    if (m_config.capacitySectors)
        return m_config.capacitySectors;
    const MediumInfo* info = Info(m_medium);
    return info ? info->sectors : 0;
}

// The first LBA of the session to come. Example: a CD with session {0, 16} gives 16 + 11400 =
// 11416, a DVD-R the same session 16, a blank disc 0. An open track is not counted here, so
// callers use m_trackStart + m_trackWritten while one is open.
std::uint32_t Drive::NextWritable() const
{
    if (m_sessions.empty())
        return 0;
    const Session& last = m_sessions.back();
    return last.start + last.size + (IsCd() ? kCdSessionGap : 0);
}

// The exclusive end of the readable LBAs. A formatted overwritable disc reads over its whole
// capacity, with unwritten sectors as zeros. An open track reads up to what it has written.
// Otherwise reading ends at the last session's end, so on a CD the gap sectors between sessions
// read as zeros.
std::uint32_t Drive::ReadableEnd() const
{
    if (IsOverwritable())
        return m_unformatted ? 0 : Capacity();
    if (m_trackOpen)
        return m_trackStart + m_trackWritten;
    return m_sessions.empty() ? 0 : m_sessions.back().start + m_sessions.back().size;
}

// The speed a drive of this kind names for the medium when none is set: CD
// 48x, DVD 16x, BD 12x.
std::uint32_t Drive::NominalSpeed() const
{
    return IsCd() ? 48 * kCdSpeed1x : IsBd() ? 12 * kBdSpeed1x : 16 * kDvdSpeed1x;
}

std::uint32_t Drive::ReportedWriteSpeed() const
{
    // Used for mode page 2Ah and GET PERFORMANCE, so the host always sees a nonzero write speed
    // even when the model runs with no buffer timing.
    return m_config.writeSpeedKBs ? m_config.writeSpeedKBs : NominalSpeed();
}

// A host's speed below what the drive reports slows it down; at or above it
// (the drive's fastest, as a host asks for "no limit") it changes nothing.
std::uint32_t Drive::DrainSpeed() const
{
    // Example: if the reported speed is 22160 kB/s and SET STREAMING asked for 5000, the buffer
    // drains at 5000. If the host asked 0 or at least 22160, the configured writeSpeedKBs applies;
    // that may be 0, and then Drain and Fill skip the buffer model entirely.
    return m_hostWriteSpeed && m_hostWriteSpeed < ReportedWriteSpeed() ? m_hostWriteSpeed : m_config.writeSpeedKBs;
}

std::uint32_t Drive::WriteSpeedKBs() const
{
    std::lock_guard lock(m_mutex);
    return DrainSpeed();
}

// SET STREAMING: a performance descriptor, whose write speed is write size
// (kB) per write time (ms).
Outcome Drive::SetStreaming(const std::uint8_t* data, std::uint32_t length)
{
    // The write size and write time fields lie at bytes 20 and 24, so at least 28 bytes are
    // needed. A zero time would be a division by zero, so it is refused.
    if (!data || length < 28)
        return Check(kIllegalRequest, kAscInvalidField, 0);
    const std::uint32_t size = Get32(data + 20);
    const std::uint32_t time = Get32(data + 24);
    if (time == 0)
        return Check(kIllegalRequest, 0x26, 0); // invalid field in parameter list
    // Example: 22160 kB per 1000 ms gives 22160 kB/s. The product is formed in 64 bits so a large
    // size times 1000 cannot overflow 32 bits.
    m_hostWriteSpeed = std::uint32_t(std::uint64_t(size) * 1000 / time);
    ++m_counters.speedSettings;
    m_counters.hostWriteSpeedKBs = m_hostWriteSpeed;
    return {};
}

// SET CD SPEED: the write speed in kB/s, FFFFh for the fastest.
Outcome Drive::SetCdSpeed(const std::uint8_t* cdb)
{
    // The write speed is read from CDB bytes 4-5. FFFFh is stored as 0, which DrainSpeed treats as
    // no host limit.
    const std::uint32_t speed = Get16(cdb + 4);
    m_hostWriteSpeed = speed == 0xFFFF ? 0 : speed;
    ++m_counters.speedSettings;
    m_counters.hostWriteSpeedKBs = m_hostWriteSpeed;
    return {};
}

// Only the tray moves; the disc stays in the model, and medium commands now fail with ASC 3Ah,
// ASCQ 02h.
void Drive::OpenTray()
{
    std::lock_guard lock(m_mutex);
    m_trayOpen = true;
}

// Runs under the lock, so a command in Execute sees either the old disc or the new one, never a
// half-reset state.
void Drive::InsertDisc(const Config& disc)
{
    std::lock_guard lock(m_mutex);
    Reset(disc);
    // Put in by hand: the tray pushed in over it, or left open with the disc
    // lying on it (tray-open).
    m_trayOpen = disc.trayOpen;
}

Counters Drive::GetCounters() const
{
    std::lock_guard lock(m_mutex);
    return m_counters;
}

// Reads the stored sectors directly, without the readable-end check, injected read errors, pacing
// or counters; sectors never written come back as zeros.
std::vector<std::uint8_t> Drive::Contents(std::uint32_t lba, std::uint32_t sectors) const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::uint8_t> out(std::size_t(sectors) * kSector, 0);
    for (std::uint32_t i = 0; i < sectors; ++i)
        LoadSector(lba + i, out.data() + std::size_t(i) * kSector);
    return out;
}

// In file mode the sector goes to offset lba * 2048. Otherwise the chunk vector grows to index lba
// / kChunkSectors, the chunk is allocated zero-filled on first use, and the sector lands at (lba %
// kChunkSectors) * 2048 inside it.
void Drive::StoreSector(std::uint32_t lba, const std::uint8_t* sector)
{
    if (m_file.IsOpen())
        return m_file.Store(std::uint64_t(lba) * kSector, sector, kSector);
    const std::size_t chunk = lba / kChunkSectors;
    if (m_chunks.size() <= chunk)
        m_chunks.resize(chunk + 1);
    if (m_chunks[chunk].empty())
        m_chunks[chunk].assign(std::size_t(kChunkSectors) * kSector, 0);
    std::memcpy(m_chunks[chunk].data() + std::size_t(lba % kChunkSectors) * kSector, sector, kSector);
}

// A chunk never allocated reads as zeros, the same as a part of the disc file never written.
void Drive::LoadSector(std::uint32_t lba, std::uint8_t* sector) const
{
    if (m_file.IsOpen())
        return m_file.Load(std::uint64_t(lba) * kSector, sector, kSector);
    const std::size_t chunk = lba / kChunkSectors;
    if (chunk < m_chunks.size() && !m_chunks[chunk].empty())
        std::memcpy(sector, m_chunks[chunk].data() + std::size_t(lba % kChunkSectors) * kSector, kSector);
    else
        std::memset(sector, 0, kSector);
}

// The order matters: no disc comes first, then unformatted, which wins over the overwritable
// branch. A disc lying in an open tray still reports its state.
std::string Drive::State() const
{
    std::lock_guard lock(m_mutex);
    if (m_medium == Medium::None)
        return "none";
    if (m_unformatted)
        return "unformatted";
    if (IsOverwritable())
        return m_overwriteEnd ? "written" : "blank";
    if (m_sessions.empty())
        return "blank";
    return m_closed ? "closed" : "appendable";
}

// -1 means no data on the disc. A written overwritable disc counts as one session starting at 0.
std::int64_t Drive::LastSessionStart() const
{
    std::lock_guard lock(m_mutex);
    if (IsOverwritable())
        return m_overwriteEnd ? 0 : -1;
    return m_sessions.empty() ? -1 : m_sessions.back().start;
}

std::uint32_t Drive::BufferFill() const
{
    std::lock_guard lock(m_mutex);
    return std::uint32_t(m_bufferFill);
}

// An open tray wins over everything, then a missing disc, then the becoming-ready window; only
// after all three does it report the drive as ready.
int Drive::CdromStatus() const
{
    std::lock_guard lock(m_mutex);
    if (m_trayOpen)
        return 2;
    if (m_medium == Medium::None)
        return 1;
    return Clock::now() < m_readyAt ? 3 : 4;
}

// Saves the sense as m_lastSense, so the next REQUEST SENSE reports it. Every refusal in this file
// goes through here.
Outcome Drive::Check(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq)
{
    Outcome outcome;
    outcome.status = 2;
    outcome.key = key;
    outcome.asc = asc;
    outcome.ascq = ascq;
    m_lastSense = outcome;
    return outcome;
}

// The copy is cut to the host's allocation length: a 36-byte INQUIRY into an 8-byte buffer
// transfers 8. With a null data pointer nothing is copied, but transferred still counts the bytes.
Outcome Drive::Reply(std::uint8_t* data, std::uint32_t dataLength, const std::vector<std::uint8_t>& reply)
{
    Outcome outcome;
    outcome.transferred = std::min<std::uint32_t>(dataLength, std::uint32_t(reply.size()));
    if (data)
        std::memcpy(data, reply.data(), outcome.transferred);
    return outcome;
}

// Whether the drive can serve the medium now; the sense that says why not.
Outcome Drive::NotReadyOutcome(bool* notReady)
{
    *notReady = true;
    if (m_trayOpen)
        return Check(kNotReady, kAscNoMedium, 0x02);
    if (m_medium == Medium::None)
        return Check(kNotReady, kAscNoMedium, 0x01);
    if (Clock::now() < m_readyAt)
        return Check(kNotReady, kAscNotReady, 0x01);
    *notReady = false;
    return {};
}

// m_mutex is held for the whole command. Write, Read and SynchronizeCache are given the lock so
// they can release it while they sleep, and other commands, such as READ BUFFER CAPACITY, can run
// meanwhile.
Outcome Drive::Execute(const std::uint8_t* cdb, std::size_t cdbLength, std::uint8_t* data, std::uint32_t dataLength)
{
    std::unique_lock lock(m_mutex);
    if (cdbLength < 6)
        return Check(kIllegalRequest, kAscInvalidOpcode, 0);
    const std::uint8_t opcode = cdb[0];
    // Commands that need a medium ready in the drive.
    static constexpr std::uint8_t kMediumCommands[] = {0x00, 0x25, 0x28, 0xA8, 0x2A, 0xAA, 0x35, 0x43, 0x51,
                                                       0x52, 0x53, 0x5B, 0x5D, 0x04, 0x23};
    if (std::find(std::begin(kMediumCommands), std::end(kMediumCommands), opcode) != std::end(kMediumCommands)) {
        bool notReady = false;
        const Outcome refusal = NotReadyOutcome(&notReady);
        // READ FORMAT CAPACITIES answers "no medium" itself.
        if (notReady && opcode != 0x23)
            return refusal;
    }
    switch (opcode) {
    case 0x00: // TEST UNIT READY
        return {};
    // Fixed-format sense of 18 bytes with 10 additional bytes. Clearing m_lastSense means a second
    // REQUEST SENSE reports sense key 0.
    case 0x03: { // REQUEST SENSE
        std::vector<std::uint8_t> sense(18, 0);
        sense[0] = 0x70;
        sense[2] = m_lastSense.key;
        sense[7] = 10;
        sense[12] = m_lastSense.asc;
        sense[13] = m_lastSense.ascq;
        m_lastSense = {};
        return Reply(data, dataLength, sense);
    }
    case 0x12:
        return Inquiry(data, dataLength);
    case 0x46:
        return GetConfiguration(cdb, data, dataLength);
    case 0x5A:
        return ModeSense(cdb, data, dataLength);
    case 0x55:
        return ModeSelect(data, dataLength);
    case 0x51:
        return ReadDiscInformation(data, dataLength);
    case 0x52:
        return ReadTrackInformation(cdb, data, dataLength);
    case 0x43:
        return ReadToc(cdb, data, dataLength);
    case 0x25:
        return ReadCapacity(data, dataLength);
    case 0x23:
        return ReadFormatCapacities(data, dataLength);
    case 0xAC:
        return GetPerformance(cdb, data, dataLength);
    case 0x5C:
        return ReadBufferCapacity(data, dataLength);
    case 0x04:
        return FormatUnit();
    case 0x1B:
        return StartStopUnit(cdb);
    case 0x1E: // PREVENT ALLOW MEDIUM REMOVAL
        return {};
    case 0xBB:
        return SetCdSpeed(cdb);
    case 0xB6:
        return SetStreaming(data, dataLength);
    // The reserved size is read from CDB bytes 5-8 and becomes the track size in READ TRACK
    // INFORMATION until FinishTrack clears it.
    case 0x53: // RESERVE TRACK
        m_reserved = Get32(cdb + 5);
        return {};
    case 0x5D: // SEND CUE SHEET: a disc-at-once CD write follows
        return {};
    case 0x5B:
        return CloseTrackSession(cdb);
    case 0x35:
        return SynchronizeCache(lock);
    case 0x2A: // WRITE(10)
        // The LBA is cast to signed, so addresses with the top bit set become negative; Write
        // takes these as CD pre-gap and drops them.
        return Write(std::int32_t(Get32(cdb + 2)), Get16(cdb + 7), data, dataLength, lock);
    case 0xAA: // WRITE(12)
        return Write(std::int32_t(Get32(cdb + 2)), Get32(cdb + 6), data, dataLength, lock);
    case 0x28: // READ(10)
        // Negative LBAs made by the same cast are refused in Read.
        return Read(std::int32_t(Get32(cdb + 2)), Get16(cdb + 7), data, dataLength, lock);
    case 0xA8: // READ(12)
        return Read(std::int32_t(Get32(cdb + 2)), Get32(cdb + 6), data, dataLength, lock);
    default:
        return Check(kIllegalRequest, kAscInvalidOpcode, 0);
    }
}

Outcome Drive::Inquiry(std::uint8_t* data, std::uint32_t length)
{
    // The reply starts as spaces, so a vendor shorter than 8 bytes or a product shorter than 16
    // comes out blank-padded; longer ones are cut off.
    std::vector<std::uint8_t> reply(36, ' ');
    reply[0] = 0x05; // CD/DVD device
    reply[1] = 0x80; // removable
    reply[2] = 0x05;
    reply[3] = 0x32;
    reply[4] = 31;
    reply[5] = reply[6] = reply[7] = 0;
    std::copy_n(m_config.vendor.begin(), std::min<std::size_t>(8, m_config.vendor.size()), reply.begin() + 8);
    std::copy_n(m_config.product.begin(), std::min<std::size_t>(16, m_config.product.size()), reply.begin() + 16);
    std::copy_n("1.00", 4, reply.begin() + 32);
    return Reply(data, length, reply);
}

Outcome Drive::GetConfiguration(const std::uint8_t* cdb, std::uint8_t* data, std::uint32_t length)
{
    // With the tray open or no disc, the current profile is 0 and every medium-dependent feature
    // is listed as not current.
    const bool present = !m_trayOpen && m_medium != Medium::None;
    const int current = present ? ProfileOf(m_medium) : 0;
    const auto is = [&](std::initializer_list<Medium> media) {
        return present && std::find(media.begin(), media.end(), m_medium) != media.end();
    };
    std::vector<std::uint8_t> reply(8, 0);
    Put16(reply, 6, std::uint32_t(current));

    std::vector<std::uint8_t> profiles;
    for (int profile : kProfiles) {
        profiles.push_back(std::uint8_t(profile >> 8));
        profiles.push_back(std::uint8_t(profile));
        // Only the profile of the disc in the drive carries the current flag, and with no disc
        // none does.
        profiles.push_back(profile == current ? 1 : 0);
        profiles.push_back(0);
    }
    const bool cd = is({Medium::CdR, Medium::CdRw});
    // Any present disc that is neither CD nor BD counts as DVD for the DVD read feature.
    const bool dvd = present && !cd && !IsBd();
    const bool sequentialDvd = is({Medium::DvdMinusR, Medium::DvdMinusRw});
    std::vector<std::pair<int, std::pair<bool, std::vector<std::uint8_t>>>> features = {
        {0x0000, {true, profiles}},
        {0x0001, {true, {0, 0, 0, 2, 1, 0, 0, 0}}},                   // core: ATAPI
        {0x0002, {true, {0, 0, 0, 0}}},                               // morphing
        {0x0003, {true, {0x29, 0, 0, 0}}},                            // removable: tray, eject, lock
        {0x0010, {present, {0, 0, 8, 0, 0, 16, 0, 0}}},               // random readable, 2048-byte blocks
        {0x001E, {cd, {0, 0, 0, 0}}},                                 // CD read
        {0x001F, {dvd, {0, 0, 0, 0}}},                                // DVD read
        {0x0021, {cd || sequentialDvd, {0x01, 0x00, 0x01, 0x01, 16, 0, 0, 0}}}, // incremental streaming
        {0x0023, {is({Medium::DvdPlusRw, Medium::BdRe, Medium::DvdMinusRw}), {0, 0, 0, 0}}}, // formattable
        {0x002A, {is({Medium::DvdPlusRw}), {1, 0, 0, 0}}},            // DVD+RW
        {0x002B, {is({Medium::DvdPlusR}), {1, 0, 0, 0}}},             // DVD+R
        {0x002D, {cd, {0x46, 0, 0x01, 0x01}}},                        // CD track at once
        {0x002E, {cd, {0x64, 0x00, 0xFF, 0xFF}}},                     // CD mastering: session at once
        {0x002F, {sequentialDvd, {0x46, 0, 0, 0}}},                   // DVD-R/-RW write
        {0x003B, {is({Medium::DvdPlusRDl}), {1, 0, 0, 0}}},           // DVD+R DL
        {0x0040, {IsBd() && present, std::vector<std::uint8_t>(28, 0xFF)}}, // BD read
        {0x0041, {IsBd() && present, std::vector<std::uint8_t>(20, 0xFF)}}, // BD write
        {0x0107, {true, {0x03, 0, 0, 0}}},                            // real-time streaming: write speeds
    };
    // The starting feature comes from CDB bytes 2-3. Return type 0 lists every feature from there
    // on, 1 only the current ones, and 2 only the feature with exactly that code.
    const int startFeature = int(Get16(cdb + 2));
    const int returnType = cdb[1] & 3;
    for (const auto& [code, feature] : features) {
        if (code < startFeature || (returnType == 2 && code != startFeature) || (returnType == 1 && !feature.first))
            continue;
        AddFeature(reply, code, feature.first, feature.second, code == 0x0001 ? 1 : 0);
    }
    // The length field does not count its own 4 bytes; it is written last because the number of
    // features is only known now.
    Put32(reply, 0, std::uint32_t(reply.size() - 4));
    return Reply(data, length, reply);
}

Outcome Drive::ModeSense(const std::uint8_t* cdb, std::uint8_t* data, std::uint32_t length)
{
    // Only pages 2Ah (capabilities), 05h (write parameters) and 01h are answered; any other page
    // code is an invalid field.
    const int page = cdb[2] & 0x3F;
    std::vector<std::uint8_t> body;
    if (page == 0x2A) {
        const std::uint32_t fastest = ReportedWriteSpeed();
        // Read speeds fall back to the nominal speed like write speeds do, so both are never 0.
        const std::uint32_t reading = m_config.readSpeedKBs ? m_config.readSpeedKBs : NominalSpeed();
        body.assign(36, 0);
        body[0] = 0x2A;
        body[1] = 34;
        body[2] = 0x3B; // reads CD-R, CD-RW, DVD-ROM, DVD-R
        body[3] = 0x17; // writes CD-R, CD-RW, DVD-R, test writes
        body[4] = 0xF0; // BUF (underrun-proof), multi-session
        body[6] = 0x29; // tray, eject, lock
        Put16(body, 8, reading);
        Put16(body, 12, m_config.bufferBytes / 1024);
        Put16(body, 14, reading);
        Put16(body, 18, fastest);
        Put16(body, 20, fastest);
        Put16(body, 28, fastest);
        Put16(body, 30, 1);
        Put16(body, 34, fastest);
    } else if (page == 0x05) {
        body.assign(52, 0);
        body[0] = 0x05;
        body[1] = 50;
        // Echoes the write type and the multi-session field from the last MODE SELECT, so a host
        // reading the page back sees what it set.
        body[2] = std::uint8_t(0x40 | m_writeType);
        body[3] = std::uint8_t(m_multiSession << 6 | 0x04);
        body[4] = 8;
        Put16(body, 14, 150);
    } else if (page == 0x01) {
        body.assign(12, 0);
        body[0] = 0x01;
        body[1] = 10;
        body[3] = 1;
    } else {
        return Check(kIllegalRequest, kAscInvalidField, 0);
    }
    std::vector<std::uint8_t> reply(8 + body.size(), 0); // the mode header, then the page
    std::copy(body.begin(), body.end(), reply.begin() + 8);
    // The 8-byte mode header is all zeros except the mode data length, which does not count its
    // own 2 bytes.
    Put16(reply, 0, std::uint32_t(reply.size() - 2));
    return Reply(data, length, reply);
}

// Skips the header and the block descriptors, whose length is in bytes 6-7: with no descriptors
// the page starts at byte 8. Only page 05h is acted on; other pages, or a list too short to reach
// one, are accepted without effect.
Outcome Drive::ModeSelect(const std::uint8_t* data, std::uint32_t length)
{
    if (!data || length < 8)
        return Check(kIllegalRequest, kAscInvalidField, 0);
    const std::uint32_t page = 8 + Get16(data + 6);
    if (page + 4 <= length && (data[page] & 0x3F) == 0x05) {
        m_writeType = data[page + 2] & 0x0F;
        m_multiSession = data[page + 3] >> 6;
        const std::uint8_t blockType = data[page + 4] & 0x0F;
        // Data tracks only: mode 1 (8) or raw (0) blocks, packet, TAO, SAO or raw writing.
        if (m_writeType > 3 || (IsCd() && blockType != 8 && blockType != 0 && blockType != 10))
            return Check(kIllegalRequest, 0x26, 0); // invalid field in parameter list
    }
    return {};
}

Outcome Drive::ReadDiscInformation(std::uint8_t* data, std::uint32_t length)
{
    std::vector<std::uint8_t> reply(34, 0);
    Put16(reply, 0, 32);
    // The status follows the same branches as State: blank 0, appendable 1, complete 2. An
    // appendable disc counts the empty session to come, so 2 sessions report 3 sessions and last
    // track 3; a closed disc reports exactly its sessions.
    const std::uint32_t sessions = std::uint32_t(m_sessions.size());
    std::uint8_t status = 0, lastState = 0;
    std::uint32_t sessionCount = 1, lastTrack = 1;
    if (IsOverwritable()) {
        status = m_overwriteEnd ? 2 : 0;
        lastState = m_overwriteEnd ? 3 : 0;
    } else if (m_closed) {
        status = 2;
        lastState = 3;
        sessionCount = lastTrack = sessions;
    } else if (sessions > 0) {
        status = 1;
        sessionCount = lastTrack = sessions + 1;
    }
    reply[2] = std::uint8_t((IsRewritable() ? 0x10 : 0) | lastState << 2 | status);
    reply[3] = 1;
    reply[4] = std::uint8_t(sessionCount);
    reply[5] = reply[6] = std::uint8_t(lastTrack);
    // The bit set in 0x20 is the URU bit its comment names; a formatted overwritable disc also
    // reports background format 3.
    reply[7] = std::uint8_t(0x20 | (IsOverwritable() && !m_unformatted ? 3 : 0)); // URU, background format
    if (IsCd()) {
        // PutMsf adds 150, so 150 is taken off first. Example: a blank CD gives NextWritable 0,
        // written as 00:00:00; after a session {0, 16} it gives 11416.
        PutMsf(reply, 17, std::int64_t(NextWritable()) - 150);
        PutMsf(reply, 21, Capacity());
    } else {
        Put32(reply, 16, NextWritable());
        Put32(reply, 20, Capacity());
    }
    return Reply(data, length, reply);
}

Outcome Drive::ReadTrackInformation(const std::uint8_t* cdb, std::uint8_t* data, std::uint32_t length)
{
    // Address type 1 means a track number and 0 an LBA; any other type is treated as a track
    // number too, since each session holds one track. FFh names the invisible track.
    const int addressType = cdb[1] & 3;
    const std::uint32_t number = Get32(cdb + 2);
    const auto sessions = std::uint32_t(m_sessions.size());
    // On a closed disc the invisible track is 0, so any request for it ends in the invalid-field
    // check below.
    const std::uint32_t invisible = m_closed ? 0 : sessions + 1; // the track still to write
    std::uint32_t track = 0;
    if (IsOverwritable()) {
        track = 1;
    } else if (addressType == 1) {
        track = number == 0xFF ? invisible : number;
    } else if (addressType == 0) {
        track = invisible;
        for (std::uint32_t i = 0; i < sessions; ++i) {
            if (number >= m_sessions[i].start && number < m_sessions[i].start + m_sessions[i].size)
                track = i + 1;
        }
    } else {
        track = number == 0xFF ? invisible : number;
    }
    // Example: a closed disc with 2 sessions asked for track 3 fails (3 > 2 and invisible is 0);
    // an appendable one with 2 sessions answers track 3 as the blank track.
    if (track == 0 || (track > sessions && track != invisible))
        return Check(kIllegalRequest, kAscInvalidField, 0);

    std::vector<std::uint8_t> reply(48, 0);
    Put16(reply, 0, 46);
    reply[2] = std::uint8_t(track);
    reply[3] = std::uint8_t(IsOverwritable() ? 1 : track);
    reply[5] = 0x04; // data track, uninterrupted
    Put32(reply, 20, IsCd() ? 0 : 16);
    if (IsOverwritable()) {
        const std::uint32_t size = m_unformatted ? 0 : Capacity();
        reply[6] = 0x01;
        reply[7] = 0x01; // next writable address valid: 0
        Put32(reply, 16, size);
        Put32(reply, 24, size);
        Put32(reply, 28, m_overwriteEnd ? m_overwriteEnd - 1 : 0);
    } else if (track == invisible) {
        // With a track open it starts at m_trackStart and the next writable address follows what
        // is written. Otherwise both are NextWritable, and free space is clamped at 0. Example:
        // DVD-R with session {0, 16} and no open track gives start 16, next 16, free and size
        // Capacity() - 16, unless RESERVE TRACK set a size.
        const std::uint32_t start = m_trackOpen ? m_trackStart : NextWritable();
        const std::uint32_t next = m_trackOpen ? m_trackStart + m_trackWritten : start;
        const std::uint32_t free = Capacity() > next ? Capacity() - next : 0;
        reply[6] = std::uint8_t((m_trackOpen ? 0 : 0x40) | (IsCd() ? 0x0F : 0x01)); // blank
        reply[7] = 0x01;
        Put32(reply, 8, start);
        Put32(reply, 12, next);
        Put32(reply, 16, free);
        Put32(reply, 24, m_reserved ? m_reserved : Capacity() - start);
    } else {
        // Track n is session n-1; the bounds check above ensures it exists.
        const Session& session = m_sessions[track - 1];
        reply[6] = 0x01;
        reply[7] = 0x02; // last recorded address valid
        Put32(reply, 8, session.start);
        Put32(reply, 24, session.size);
        Put32(reply, 28, session.start + session.size - 1);
    }
    return Reply(data, length, reply);
}

Outcome Drive::ReadToc(const std::uint8_t* cdb, std::uint8_t* data, std::uint32_t length)
{
    // Bit 1 of CDB byte 1 chooses MSF over LBA addresses; the format is the low nibble of byte 2.
    const bool msf = cdb[1] & 2;
    const int format = cdb[2] & 0x0F;
    std::vector<std::uint8_t> reply(4, 0);
    std::vector<Session> sessions = m_sessions;
    // A written overwritable disc appears as one session from 0 to its high-water mark; a disc
    // with no session at all has no TOC and gets invalid field.
    if (IsOverwritable() && m_overwriteEnd)
        sessions = {{0, m_overwriteEnd}};
    if (sessions.empty())
        return Check(kIllegalRequest, kAscInvalidField, 0);
    const auto count = std::uint8_t(sessions.size());
    // In MSF form the 4-byte field holds a reserved zero byte, then minutes, seconds and frames,
    // hence at + 1.
    const auto address = [&](std::size_t at, std::int64_t lba) {
        if (msf)
            PutMsf(reply, at + 1, lba);
        else
            Put32(reply, at, std::uint32_t(lba));
    };
    if (format == 0) {
        reply[2] = 1;
        reply[3] = count;
        // There is one entry more than there are sessions: the last is the lead-out AAh at the end
        // of the last session. Example: sessions {0, 16} and {11416, 100} give entries at 0, 11416
        // and AAh at 11516.
        for (std::uint8_t i = 0; i <= count; ++i) {
            const std::size_t at = reply.size();
            reply.resize(at + 8, 0);
            reply[at + 1] = 0x14;
            reply[at + 2] = i < count ? std::uint8_t(i + 1) : 0xAA;
            address(at + 4, i < count ? sessions[i].start : sessions.back().start + sessions.back().size);
        }
    } else if (format == 1) {
        reply[2] = 1;
        reply[3] = count;
        reply.resize(12, 0);
        reply[5] = 0x14;
        reply[6] = count;
        // Each session holds one track, so the last session's first track number equals the
        // session count.
        address(8, sessions.back().start);
    } else if (format == 2) {
        reply[2] = 1;
        reply[3] = count;
        // Each session gets four 11-byte descriptors: A0h and A1h carry the track number, A2h the
        // session's end in MSF, then the track's start in MSF. These are always MSF, whatever the
        // MSF bit says.
        for (std::uint8_t i = 0; i < count; ++i) {
            const std::uint8_t track = std::uint8_t(i + 1);
            const std::pair<std::uint8_t, std::int64_t> points[] = {
                {0xA0, -1}, {0xA1, -1}, {0xA2, sessions[i].start + sessions[i].size}, {track, sessions[i].start}};
            for (const auto& [point, lba] : points) {
                const std::size_t at = reply.size();
                reply.resize(at + 11, 0);
                reply[at] = std::uint8_t(i + 1);
                reply[at + 1] = 0x14;
                reply[at + 3] = point;
                if (lba >= 0)
                    PutMsf(reply, at + 8, lba);
                else
                    reply[at + 8] = track; // first and last track of the session; disc type 0
            }
        }
    } else {
        return Check(kIllegalRequest, kAscInvalidField, 0);
    }
    Put16(reply, 0, std::uint32_t(reply.size() - 2));
    return Reply(data, length, reply);
}

// Reports the last readable LBA, end - 1, and the block size. Example: one session of 16 sectors
// gives 15; an empty readable range gives 0.
Outcome Drive::ReadCapacity(std::uint8_t* data, std::uint32_t length)
{
    std::vector<std::uint8_t> reply(8, 0);
    const std::uint32_t end = ReadableEnd();
    Put32(reply, 0, end ? end - 1 : 0);
    Put32(reply, 4, kSector);
    return Reply(data, length, reply);
}

Outcome Drive::ReadFormatCapacities(std::uint8_t* data, std::uint32_t length)
{
    std::vector<std::uint8_t> reply(12, 0);
    const bool present = !m_trayOpen && m_medium != Medium::None;
    Put32(reply, 4, present ? Capacity() : 0);
    // Descriptor type: 1 unformatted, 2 formatted, 3 no medium.
    reply[8] = !present ? 3 : (IsOverwritable() && m_unformatted) || m_medium == Medium::DvdMinusRw ? 1 : 2;
    reply[10] = kSector >> 8;
    if (present && (IsOverwritable() || m_medium == Medium::DvdMinusRw)) {
        // The formats on offer: DVD+RW 26h; BD-RE 00h, then 30h (with spare
        // areas) and 31h (without), as libburn looks for them; DVD-RW 10h.
        std::vector<std::uint8_t> types = {0x10};
        if (m_medium == Medium::DvdPlusRw)
            types = {0x26};
        else if (m_medium == Medium::BdRe)
            types = {0x00, 0x30, 0x31};
        for (std::uint8_t type : types) {
            const std::size_t at = reply.size();
            reply.resize(at + 8, 0);
            Put32(reply, at, Capacity());
            reply[at + 4] = std::uint8_t(type << 2);
            reply[at + 6] = kSector >> 8;
        }
    }
    reply[3] = std::uint8_t(reply.size() - 4);
    return Reply(data, length, reply);
}

Outcome Drive::GetPerformance(const std::uint8_t* cdb, std::uint8_t* data, std::uint32_t length)
{
    // The type comes from CDB byte 10. For type 0, bit 4 of byte 1 chooses write speeds over read
    // speeds for both the start and end figures. Type 3 gives the capacity with both speeds. There
    // is always exactly one descriptor, so the data length is 20.
    const std::uint8_t type = cdb[10];
    const std::uint32_t write = ReportedWriteSpeed();
    const std::uint32_t read = m_config.readSpeedKBs ? m_config.readSpeedKBs : NominalSpeed();
    std::vector<std::uint8_t> reply(24, 0); // the header and one descriptor
    if (type == 0) { // performance over the whole disc
        Put32(reply, 12, (cdb[1] & 0x10) ? write : read);
        Put32(reply, 16, Capacity());
        Put32(reply, 20, (cdb[1] & 0x10) ? write : read);
    } else if (type == 3) { // write speed
        Put32(reply, 12, Capacity());
        Put32(reply, 16, read);
        Put32(reply, 20, write);
    } else {
        return Check(kIllegalRequest, kAscInvalidField, 0);
    }
    Put32(reply, 0, std::uint32_t(reply.size() - 4));
    return Reply(data, length, reply);
}

// Bytes drain at DrainSpeed kB/s (1000 bytes a kB) for the time since m_drained, but only while
// recording, which starts once Fill finds the buffer full. Example: fill 1000000 bytes at 5000
// kB/s; after 0.3 s, 1500000 bytes would drain, so during a write that is an underrun and the fill
// drops to 0. m_drained moves on every call, so idle time before recording starts never drains
// anything.
void Drive::Drain(Clock::time_point now)
{
    if (DrainSpeed() == 0) {
        m_bufferFill = 0;
    } else if (m_recording) {
        const double seconds = std::chrono::duration<double>(now - m_drained).count();
        const double drained = seconds * DrainSpeed() * 1000.0;
        if (drained >= m_bufferFill && m_streaming) {
            // The laser ran out of data before the write ended: an underrun. The
            // drive stops and starts again once its buffer is full.
            ++m_counters.underruns;
            // Only the first 8 underrun positions are kept; the count goes on past that.
            if (m_counters.underrunSectors.size() < 8)
                m_counters.underrunSectors.push_back(m_trackStart + m_trackWritten);
            m_recording = false;
        }
        m_bufferFill = std::max(0.0, m_bufferFill - drained);
    }
    m_drained = now;
}

Outcome Drive::ReadBufferCapacity(std::uint8_t* data, std::uint32_t length)
{
    // Draining first makes the free space reflect the time passed since the last command.
    Drain(Clock::now());
    std::vector<std::uint8_t> reply(12, 0);
    Put16(reply, 0, 10);
    Put32(reply, 4, m_config.bufferBytes);
    Put32(reply, 8, m_config.bufferBytes - std::uint32_t(m_bufferFill));
    return Reply(data, length, reply);
}

// Takes `bytes` into the buffer, waiting while it has no room for them.
void Drive::Fill(std::uint32_t bytes, std::unique_lock<std::mutex>& lock)
{
    Drain(Clock::now());
    // With no drain speed there is no buffer model: Drain has just set the fill to 0 and the call
    // returns without waiting.
    if (DrainSpeed() == 0)
        return;
    // As a drive does, recording begins once the buffer is full.
    if (m_bufferFill + bytes > m_config.bufferBytes)
        m_recording = true;
    while (m_bufferFill + bytes > m_config.bufferBytes) {
        const double wait = (m_bufferFill + bytes - m_config.bufferBytes) / (DrainSpeed() * 1000.0);
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        lock.lock();
        Drain(Clock::now());
    }
    m_bufferFill += bytes;
    m_counters.maxBufferFill = std::max(m_counters.maxBufferFill, std::uint32_t(m_bufferFill));
}

// Waits until the buffer is on the disc (the end of a write: no underrun).
void Drive::WaitEmpty(std::unique_lock<std::mutex>& lock)
{
    // Clearing m_streaming first means that emptying the buffer here does not count as an
    // underrun.
    m_streaming = false;
    Drain(Clock::now());
    // Recording is forced on so that a buffer never filled to the top still drains. The fill is
    // zeroed at the end whatever the timing, so the next write starts from an empty buffer.
    m_recording = true; // whatever the buffer holds goes onto the disc now
    if (m_bufferFill > 0 && DrainSpeed()) {
        const double wait = m_bufferFill / (DrainSpeed() * 1000.0);
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        lock.lock();
        Drain(Clock::now());
    }
    m_bufferFill = 0;
    m_recording = false;
}

// The checks run in this order: zero sectors succeed; missing data or a transfer shorter than one
// byte per sector is an invalid field; negative LBAs are dropped; unformatted or closed sequential
// media are refused; the end must fit the capacity; sequential media must write exactly at the
// next writable address; then the injected failures. Only after all of these does the data go into
// the buffer and onto the disc.
Outcome Drive::Write(std::int64_t lba, std::uint32_t sectors, const std::uint8_t* data, std::uint32_t length,
                     std::unique_lock<std::mutex>& lock)
{
    if (!data || sectors == 0 || length < sectors)
        return sectors == 0 ? Outcome{} : Check(kIllegalRequest, kAscInvalidField, 0);
    // The block size is derived from the transfer. Example: 32 sectors in 65536 bytes give 2048.
    // Larger raw blocks keep only their first 2048 bytes; smaller ones keep zeros after their
    // data, because those bytes of `sector` are never written.
    const std::uint32_t blockSize = length / sectors;
    if (lba < 0) // a CD's pre-gap in a session-at-once write: not kept
        return {};
    if (m_unformatted || (m_closed && !IsOverwritable()))
        return Check(kIllegalRequest, kAscIncompatibleMedium, 0x05); // cannot write medium: incompatible format
    const std::int64_t end = lba + sectors;
    if (std::uint64_t(end) > Capacity())
        return Check(kIllegalRequest, kAscLbaOutOfRange, 0);
    if (!IsOverwritable()) {
        // Example: after a session {0, 16}, a DVD-R accepts only LBA 16 and a CD only 11416;
        // inside an open track only the sector after the last one written is accepted.
        const std::uint32_t next = m_trackOpen ? m_trackStart + m_trackWritten : NextWritable();
        if (std::uint64_t(lba) != next)
            return Check(kIllegalRequest, kAscLbaOutOfRange, 0x02); // invalid address for write
    }
    const Faults& faults = m_config.faults;
    // Each injected failure fires when its LBA falls within [lba, end). Removing the disc drops
    // the open track without making it a session, so every later medium command reports no medium.
    if (faults.removeDiscAt >= lba && faults.removeDiscAt < end) {
        m_medium = Medium::None;
        m_streaming = false;
        m_trackOpen = false;
        return Check(kNotReady, kAscNoMedium, 0);
    }
    // The write-error position stays set, so every later write that covers it fails again.
    if (faults.writeErrorAt >= lba && faults.writeErrorAt < end)
        return Check(kMediumError, kAscWriteError, 0);
    if (faults.writeProtected)
        return Check(kDataProtect, kAscWriteProtected, 0);

    // The buffer is charged the transfer length in bytes, not sectors * 2048, so raw blocks fill
    // it faster.
    Fill(length, lock);
    if (!m_trackOpen && !IsOverwritable()) {
        m_trackOpen = true;
        m_trackStart = std::uint32_t(lba);
        m_trackWritten = 0;
    }
    m_streaming = true;
    std::vector<std::uint8_t> sector(kSector, 0);
    for (std::uint32_t i = 0; i < sectors; ++i) {
        std::memcpy(sector.data(), data + std::size_t(i) * blockSize, std::min(blockSize, kSector));
        StoreSector(std::uint32_t(lba) + i, sector.data());
    }
    // Overwritable media keep a high-water mark, so writing below it does not shrink it;
    // sequential media just grow the open track.
    if (IsOverwritable())
        m_overwriteEnd = std::max(m_overwriteEnd, std::uint32_t(end));
    else
        m_trackWritten += sectors;
    m_counters.sectorsWritten += sectors;
    return {};
}

// Zero sectors succeed even without a buffer. A buffer shorter than the whole transfer, or a
// negative LBA, is an invalid field; reading past ReadableEnd is out of range.
Outcome Drive::Read(std::int64_t lba, std::uint32_t sectors, std::uint8_t* data, std::uint32_t length,
                    std::unique_lock<std::mutex>& lock)
{
    if (sectors == 0)
        return {};
    if (!data || length < sectors * kSector || lba < 0)
        return Check(kIllegalRequest, kAscInvalidField, 0);
    const std::int64_t end = lba + sectors;
    if (std::uint64_t(end) > ReadableEnd())
        return Check(kIllegalRequest, kAscLbaOutOfRange, 0);
    Faults& faults = m_config.faults;
    // With readErrorOnce only the first read that covers the LBA fails. m_readErrorSeen is cleared
    // only by Reset, that is by a new disc.
    if (faults.readErrorAt >= lba && faults.readErrorAt < end && !(faults.readErrorOnce && m_readErrorSeen)) {
        m_readErrorSeen = true;
        return Check(kMediumError, kAscReadError, 0);
    }
    if (m_config.readSpeedKBs) {
        // Reads stream at the read speed: each ends where the last one's time
        // ends, so that many small reads take no longer than one large; while
        // the host is busy between two reads the drive reads ahead into its
        // buffer, at most a buffer's worth.
        const auto time = [this](double bytes) {
            return std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(bytes / (m_config.readSpeedKBs * 1000.0)));
        };
        // The finish time is raised to at least now minus one buffer's read time, then the read's
        // own time is added. Example at 10000 kB/s with a 4194304-byte buffer: after a long idle
        // time, a 65536-byte read lands about 0.42 s in the past and does not sleep; back-to-back
        // reads each add about 6.6 ms.
        m_readDone = std::max(m_readDone, Clock::now() - time(m_config.bufferBytes))
            + time(double(sectors) * kSector);
        const Clock::time_point done = m_readDone;
        lock.unlock();
        std::this_thread::sleep_until(done);
        lock.lock();
    }
    // The transferred count is the bytes read, even when the host's buffer is larger.
    const std::size_t bytes = std::size_t(sectors) * kSector;
    for (std::uint32_t i = 0; i < sectors; ++i)
        LoadSector(std::uint32_t(lba) + i, data + std::size_t(i) * kSector);
    m_counters.sectorsRead += sectors;
    Outcome outcome;
    outcome.transferred = std::uint32_t(bytes);
    return outcome;
}

// Only DVD+RW, BD-RE and DVD-RW can be formatted. Formatting just marks the disc formatted; stored
// data and m_overwriteEnd stay as they are.
Outcome Drive::FormatUnit()
{
    if (!IsOverwritable() && m_medium != Medium::DvdMinusRw)
        return Check(kIllegalRequest, kAscIncompatibleMedium, 0x06); // cannot format medium
    m_unformatted = false;
    ++m_counters.formats;
    return {};
}

Outcome Drive::StartStopUnit(const std::uint8_t* cdb)
{
    // LoEj is bit 1 and Start bit 0 of CDB byte 4; without LoEj the command does nothing.
    const bool loadEject = cdb[4] & 2;
    const bool start = cdb[4] & 1;
    if (!loadEject)
        return {};
    // Loading counts and restarts the becoming-ready time only if the tray was open. Ejecting
    // opens the tray and keeps the disc in the model.
    if (start) {
        if (m_trayOpen) {
            m_trayOpen = false;
            ++m_counters.loads;
            m_readyAt = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(m_config.becomingReadySeconds));
        }
    } else {
        m_trayOpen = true;
        ++m_counters.ejects;
    }
    return {};
}

// One track per session: the open track becomes a session of the sectors written so far, and any
// reservation ends with it.
void Drive::FinishTrack()
{
    if (!m_trackOpen)
        return;
    m_sessions.push_back({m_trackStart, m_trackWritten});
    m_trackOpen = false;
    m_trackWritten = 0;
    m_reserved = 0;
}

// The disc is marked closed only if there is at least one session to close.
void Drive::CloseSession(bool closeDisc)
{
    FinishTrack();
    if (!m_sessions.empty() && closeDisc)
        m_closed = true;
}

// The close function is in bits 0-2 of CDB byte 2: 1 closes the track, 2 closes the session, and
// any other value finalises. Overwritable media ignore all of them.
Outcome Drive::CloseTrackSession(const std::uint8_t* cdb)
{
    const int function = cdb[2] & 7;
    if (IsOverwritable())
        return {};
    if (function == 1) {
        FinishTrack();
    } else if (function == 2) {
        // DVD+R and BD-R stay open; CD and DVD-R as their mode page 05 says.
        const bool plusOrBd = m_medium == Medium::DvdPlusR || m_medium == Medium::DvdPlusRDl || m_medium == Medium::BdR;
        // For CD and DVD-R a multi-session field of 3 from mode page 05 keeps the disc appendable,
        // and any other value closes it.
        CloseSession(!plusOrBd && m_multiSession != 3);
    } else {
        CloseSession(true); // finalising
    }
    return {};
}

// Every SYNCHRONIZE CACHE waits for the buffer to empty first. Writes that are not disc-at-once
// leave the track open until CLOSE TRACK/SESSION.
Outcome Drive::SynchronizeCache(std::unique_lock<std::mutex>& lock)
{
    WaitEmpty(lock);
    // A disc-at-once write (CD session at once, DVD-R disc at once) ends here.
    if (m_writeType == 2 && m_trackOpen && (IsCd() || m_medium == Medium::DvdMinusR || m_medium == Medium::DvdMinusRw))
        CloseSession(m_multiSession != 3);
    return {};
}

} // namespace mmcdrive
