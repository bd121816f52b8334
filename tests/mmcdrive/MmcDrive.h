// A software optical drive for tests: the SCSI (SPC/MMC) commands libburn
// sends to a CD/DVD/BD recorder, answered from a model of a drive and its
// disc, so that the disc service can be driven through libburn exactly as a
// real drive drives it, on a machine without one.
//
// The model keeps what is written in memory, drains its buffer at a set write
// speed (a WRITE waits while the buffer is full, underruns are counted), reads
// at a set read speed, and plays faults at given sectors. Interposer.h puts
// it behind a device node that libburn finds and opens.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace mmcdrive {

enum class Medium {
    None,
    CdR,
    CdRw,
    DvdMinusR,
    DvdMinusRw,
    DvdPlusR,
    DvdPlusRDl,
    DvdPlusRw,
    BdR,
    BdRe,
};

// What a disc holds when it goes into the drive.
enum class Content {
    Blank,       // nothing written (DVD+RW, BD-RE: formatted and empty)
    Appendable,  // one closed session, room for more
    Closed,      // one session, no further one possible
    Unformatted, // a new DVD+RW or BD-RE
};

// One sector of the disc where something goes wrong.
struct Faults {
    std::int64_t writeErrorAt = -1;  // a WRITE covering it fails (3/0C/00)
    std::int64_t readErrorAt = -1;   // a READ covering it fails (3/11/00)
    bool readErrorOnce = false;      // ... only the first time
    std::int64_t removeDiscAt = -1;  // the disc is pulled when a WRITE reaches it (2/3A/00)
    bool writeProtected = false;     // every WRITE is refused (7/27/00)
};

struct Config {
    Medium medium = Medium::DvdPlusR;
    Content content = Content::Blank;
    bool trayOpen = false;            // the disc lies on the open tray
    double becomingReadySeconds = 0;  // "becoming ready" for so long after start and after loading
    std::uint32_t writeSpeedKBs = 0;  // the buffer drains at this speed (or the lower one a host sets); 0: at once
    std::uint32_t readSpeedKBs = 0;   // READ takes bytes / speed; 0: at once
    std::uint32_t bufferBytes = 4u << 20; // recording begins once it is full
    std::uint32_t capacitySectors = 0; // 0: the medium's usual size
    bool storeInFile = false;         // the disc's bytes in an unlinked temporary file, not in memory
    Faults faults;
    std::string vendor = "VELMORA";
    std::string product = "Soft MMC Drive";
};

// Single speed of each family in kB/s, as MMC counts them.
constexpr std::uint32_t kCdSpeed1x = 150;
constexpr std::uint32_t kDvdSpeed1x = 1385;
constexpr std::uint32_t kBdSpeed1x = 4495;

// The MMC profile of a medium (0 for none), its name as a drive or xorriso
// says it, and a medium named by a short text ("cd-r", "dvd+rw", ...).
int ProfileOf(Medium medium);
const char* NameOf(Medium medium);
bool ParseMedium(const std::string& text, Medium* medium);
bool ParseContent(const std::string& text, Content* content);
// "dvd+r", "cd-rw:appendable", "bd-re:unformatted,write-speed=22160,..."; false on an unknown word.
bool ParseConfig(const std::string& text, Config* config);
// The same for a text known to be right (a test's own): throws std::invalid_argument otherwise.
Config ConfigFrom(const std::string& text);

// The figures a test reads after a job.
struct Counters {
    std::uint64_t sectorsWritten = 0;
    std::uint64_t sectorsRead = 0;
    std::uint32_t underruns = 0;
    std::vector<std::uint32_t> underrunSectors; // where the first few happened
    std::uint32_t formats = 0;
    std::uint32_t loads = 0;  // tray closed by a START STOP UNIT
    std::uint32_t ejects = 0; // tray opened by a START STOP UNIT
    std::uint32_t maxBufferFill = 0;
    std::uint32_t speedSettings = 0;    // SET STREAMING and SET CD SPEED commands
    std::uint32_t hostWriteSpeedKBs = 0; // the write speed the host set last; 0: none (the fastest)
};

// The result of one command: the SCSI status and, for CHECK CONDITION, the sense.
struct Outcome {
    std::uint8_t status = 0; // 0 GOOD, 2 CHECK CONDITION
    std::uint8_t key = 0, asc = 0, ascq = 0;
    std::uint32_t transferred = 0; // bytes given back (data-in)
};

// A file without a name (gone with its descriptor) that holds a disc's bytes.
class DiscFile {
public:
    DiscFile() = default;
    ~DiscFile();
    DiscFile(const DiscFile&) = delete;
    DiscFile& operator=(const DiscFile&) = delete;

    // Makes the file (in TMPDIR, else /tmp); false when it cannot be made.
    bool Open();
    bool IsOpen() const { return m_fd >= 0; }
    void Clear();
    void Store(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size);
    void Load(std::uint64_t offset, std::uint8_t* bytes, std::size_t size) const;

private:
    int m_fd = -1;
};

class Drive {
public:
    explicit Drive(const Config& config);

    // One command: cdb of cdbLength bytes; data is the data-out buffer to read
    // or the data-in buffer to fill, of dataLength bytes. Thread-safe; a WRITE
    // or READ may take its time, as on a real drive.
    Outcome Execute(const std::uint8_t* cdb, std::size_t cdbLength, std::uint8_t* data, std::uint32_t dataLength);

    // The tray and the disc, as a hand at the drive would change them.
    void OpenTray();
    // The medium, content, capacity and faults of `disc`, with the tray closed
    // over it (or open, the disc lying on it, for tray-open), as a hand leaves it.
    void InsertDisc(const Config& disc);
    Counters GetCounters() const;
    // The bytes of the disc from sector `lba` on, as written (zeros where nothing was).
    std::vector<std::uint8_t> Contents(std::uint32_t lba, std::uint32_t sectors) const;
    // The disc's state as the model keeps it: blank, appendable, closed, unformatted or none.
    std::string State() const;
    // The sector the last session starts at, or -1 with none written.
    std::int64_t LastSessionStart() const;
    // The fill of the drive's buffer now, in bytes.
    std::uint32_t BufferFill() const;
    // The speed its buffer drains at now, in kB/s: the drive's own, or the
    // lower one a host set; 0: at once.
    std::uint32_t WriteSpeedKBs() const;
    // The drive's answer to CDROM_DRIVE_STATUS (linux/cdrom.h: 1 no disc,
    // 2 tray open, 3 not ready, 4 disc ok).
    int CdromStatus() const;

private:
    struct Session {
        std::uint32_t start = 0;
        std::uint32_t size = 0; // sectors
    };
    using Clock = std::chrono::steady_clock;

    bool IsCd() const;
    bool IsBd() const;
    bool IsOverwritable() const; // DVD+RW, BD-RE: written from the start, never closed
    bool IsRewritable() const;
    std::uint32_t Capacity() const;
    std::uint32_t NextWritable() const;
    std::uint32_t ReadableEnd() const;
    std::uint32_t NominalSpeed() const;
    std::uint32_t ReportedWriteSpeed() const; // what GET PERFORMANCE and page 2A tell
    std::uint32_t DrainSpeed() const;         // WriteSpeedKBs() under the lock
    void Reset(const Config& disc);

    Outcome Check(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq);
    Outcome Reply(std::uint8_t* data, std::uint32_t dataLength, const std::vector<std::uint8_t>& reply);
    Outcome NotReadyOutcome(bool* notReady);
    void Drain(Clock::time_point now);
    void Fill(std::uint32_t bytes, std::unique_lock<std::mutex>& lock);
    void WaitEmpty(std::unique_lock<std::mutex>& lock);
    void StoreSector(std::uint32_t lba, const std::uint8_t* sector);
    void LoadSector(std::uint32_t lba, std::uint8_t* sector) const;
    void FinishTrack();
    Outcome SetStreaming(const std::uint8_t* data, std::uint32_t length);
    Outcome SetCdSpeed(const std::uint8_t* cdb);
    void CloseSession(bool closeDisc);

    Outcome Inquiry(std::uint8_t* data, std::uint32_t length);
    Outcome GetConfiguration(const std::uint8_t* cdb, std::uint8_t* data, std::uint32_t length);
    Outcome ModeSense(const std::uint8_t* cdb, std::uint8_t* data, std::uint32_t length);
    Outcome ModeSelect(const std::uint8_t* data, std::uint32_t length);
    Outcome ReadDiscInformation(std::uint8_t* data, std::uint32_t length);
    Outcome ReadTrackInformation(const std::uint8_t* cdb, std::uint8_t* data, std::uint32_t length);
    Outcome ReadToc(const std::uint8_t* cdb, std::uint8_t* data, std::uint32_t length);
    Outcome ReadCapacity(std::uint8_t* data, std::uint32_t length);
    Outcome ReadFormatCapacities(std::uint8_t* data, std::uint32_t length);
    Outcome GetPerformance(const std::uint8_t* cdb, std::uint8_t* data, std::uint32_t length);
    Outcome ReadBufferCapacity(std::uint8_t* data, std::uint32_t length);
    Outcome Write(std::int64_t lba, std::uint32_t sectors, const std::uint8_t* data, std::uint32_t length,
                  std::unique_lock<std::mutex>& lock);
    Outcome Read(std::int64_t lba, std::uint32_t sectors, std::uint8_t* data, std::uint32_t length,
                 std::unique_lock<std::mutex>& lock);
    Outcome FormatUnit();
    Outcome StartStopUnit(const std::uint8_t* cdb);
    Outcome CloseTrackSession(const std::uint8_t* cdb);
    Outcome SynchronizeCache(std::unique_lock<std::mutex>& lock);

    mutable std::mutex m_mutex;
    Config m_config;          // the drive's own settings and the disc now in it
    Medium m_medium;          // Medium::None when no disc is in the drive
    bool m_trayOpen;
    bool m_unformatted;
    bool m_closed = false;    // no further session
    Clock::time_point m_readyAt;
    std::vector<Session> m_sessions;
    std::uint32_t m_trackStart = 0;   // the open track's first sector
    std::uint32_t m_trackWritten = 0; // sectors written into the open track
    bool m_trackOpen = false;
    std::uint32_t m_reserved = 0;     // sectors of a reserved track (RESERVE TRACK, CUE SHEET)
    std::uint32_t m_overwriteEnd = 0; // DVD+RW, BD-RE: the end of what was written
    // The disc, in chunks of kChunkSectors made as they are first written (no
    // large copy while a write runs); an empty chunk reads as zeros. With
    // storeInFile, in a file without a name instead (sparse: what was never
    // written reads as zeros), which the system can page out.
    static constexpr std::uint32_t kChunkSectors = 4096;
    std::vector<std::vector<std::uint8_t>> m_chunks;
    DiscFile m_file;
    std::uint8_t m_writeType = 0;     // of mode page 05
    std::uint8_t m_multiSession = 0;  // of mode page 05: 3 keeps the disc open
    bool m_readErrorSeen = false;
    // The drive buffer.
    double m_bufferFill = 0;
    Clock::time_point m_drained;
    Clock::time_point m_readDone; // the end of the last READ's time
    bool m_streaming = false; // a write is going on: the buffer running empty is an underrun
    bool m_recording = false; // the buffer drains onto the disc (from the moment it was full)
    std::uint32_t m_hostWriteSpeed = 0; // kB/s a host set; 0: none
    Counters m_counters;
    Outcome m_lastSense;
};

} // namespace mmcdrive
