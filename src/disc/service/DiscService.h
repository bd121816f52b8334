// Velmora's disc-mastering service: masters, recorders, the data writer with its
// progress events, and the file-system image builder. Every operation returns an
// HRESULT and never throws. Objects are shared through std::shared_ptr in place of
// reference counting. The real implementation sits on libburn and libisofs; tests
// install a scriptable double with SetService().
//
// This library links no widgets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <QString>
#include <QStringList>

#include "files/FolderTree.h"
#include "platform/HResult.h"

namespace disc {

// Images, progress figures and disc sizes count in sectors of this size.
constexpr std::uint64_t kSectorSize = 2048;

// Physical media types, numbered as the recorder list and the capacity table expect.
enum MediaType : std::int32_t {
    MediaUnknown = 0,
    MediaCdRom = 1,
    MediaCdR = 2,
    MediaCdRw = 3,
    MediaDvdRom = 4,
    MediaDvdRam = 5,
    MediaDvdPlusR = 6,
    MediaDvdPlusRw = 7,
    MediaDvdPlusRDualLayer = 8,
    MediaDvdDashR = 9,
    MediaDvdDashRw = 10,
    MediaDvdDashRDualLayer = 11,
    MediaDisk = 12,
    MediaDvdPlusRwDualLayer = 13,
    MediaHdDvdRom = 14,
    MediaHdDvdR = 15,
    MediaHdDvdRam = 16,
    MediaBdRom = 17,
    MediaBdR = 18,
    MediaBdRe = 19,
};

// What the writer is doing when it raises a progress event.
enum WriteAction : std::int32_t {
    ActionValidatingMedia = 0,
    ActionFormattingMedia = 1,
    ActionInitializingHardware = 2,
    ActionCalibratingPower = 3,
    ActionWritingData = 4,
    ActionFinalization = 5,
    ActionCompleted = 6,
    ActionVerifying = 7, // reading the written image back and comparing it
};

// File systems of an image.
constexpr std::int32_t FsiFileSystemISO9660 = 1;
constexpr std::int32_t FsiFileSystemJoliet = 2;

// Codes of the service's own.
constexpr HRESULT IMAPI_E_FSI_INTERNAL_ERROR = MakeHResult(0xC0AAB100u);
constexpr HRESULT E_IMAPI_REQUEST_CANCELLED = MakeHResult(0xC0AA0002u);
constexpr HRESULT E_IMAPI_RECORDER_MEDIA_NO_MEDIA = MakeHResult(0xC0AA0202u);
constexpr HRESULT E_IMAPI_RECORDER_MEDIA_INCOMPATIBLE = MakeHResult(0xC0AA0203u);
constexpr HRESULT E_IMAPI_RECORDER_MEDIA_BECOMING_READY = MakeHResult(0xC0AA0205u);
constexpr HRESULT E_IMAPI_RECORDER_MEDIA_WRITE_PROTECTED = MakeHResult(0xC0AA0209u);
constexpr HRESULT E_IMAPI_RECORDER_LOCKED = MakeHResult(0xC0AA0210u);
constexpr HRESULT E_IMAPI_RECORDER_NOT_INITIALIZED = MakeHResult(0xC0AA0212u);
constexpr HRESULT E_IMAPI_DF2DATA_WRITE_IN_PROGRESS = MakeHResult(0xC0AA0400u);
constexpr HRESULT E_IMAPI_DF2DATA_WRITE_NOT_IN_PROGRESS = MakeHResult(0xC0AA0401u);
constexpr HRESULT E_IMAPI_DF2DATA_STREAM_TOO_LARGE_FOR_CURRENT_MEDIA = MakeHResult(0xC0AA0404u);
constexpr HRESULT E_IMAPI_DF2DATA_MEDIA_NOT_BLANK = MakeHResult(0xC0AA0405u);
constexpr HRESULT E_IMAPI_DF2DATA_MEDIA_IS_NOT_SUPPORTED = MakeHResult(0xC0AA0406u);
constexpr HRESULT E_IMAPI_LOSS_OF_STREAMING = MakeHResult(0xC0AA0300u);
// The image read back from the medium differs from what was written, or part
// of it cannot be read (a code of Velmora's own: the customer bit is set).
constexpr HRESULT E_VELMORA_VERIFY_FAILED = MakeHResult(0xE0AA0701u);
// The drive could not write the medium (a medium error while writing).
constexpr HRESULT E_VELMORA_WRITE_ERROR = MakeHResult(0xE0AA0702u);
// A new BD-RE could not be formatted before the write.
constexpr HRESULT E_VELMORA_FORMAT_FAILED = MakeHResult(0xE0AA0703u);
// The drive failed the write for a reason no other code names (its words are
// in the velmora.disc log).
constexpr HRESULT E_VELMORA_DRIVE_FAILED = MakeHResult(0xE0AA0704u);

// A readable file, opened once and read as often as needed (by offset, so the
// same stream serves every image it is added to).
class IFileStream {
public:
    virtual ~IFileStream() = default;
    virtual QString Path() const = 0;
    virtual std::uint64_t Size() const = 0;
    [[nodiscard]] virtual HRESULT ReadAt(std::uint64_t offset, void* buffer, std::size_t size,
                           std::size_t* read) = 0;
};

// The finished image, produced while it is being read.
// The size and digests of what was taken from an image stream, as lower-case
// hexadecimal texts: XXH3-128 (its canonical, big-endian form) always, MD5
// only for an image that carries MD5 tags.
struct ImageDigest {
    std::uint64_t bytes = 0;
    QString xxh128;
    QString md5;
};

// The regular files an image holds and their bytes, with each file's size as
// the image holds it (its size when it was added).
struct ImageContent {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

// What an image holds differently from the disk, for its readers' sake; each
// is logged under velmora.disc when the image is built.
struct ImageChange {
    enum class Kind {
        Renamed,     // a name changed in one tree or in all of them
        DateClamped, // a date before 1900 or after 2155, which no tree can hold
        LongPath,    // a path Windows cannot open: 260 characters or more as it shows them
        LeftOut,     // an item the scan listed that is not on the disc
    };
    Kind kind = Kind::Renamed;
    QString source;    // the file or folder on the disk
    QString rockRidge; // Renamed: the name in the Rock Ridge and ISO 9660 trees, when it differs
    QString joliet;    // Renamed: the name in the Joliet tree, when it differs
    QString detail;    // DateClamped: the dates; LongPath: the path as Windows shows it; LeftOut: why
};

// The change in one line of words, for the log.
QString ChangeText(const ImageChange& change);

class IImageStream {
public:
    virtual ~IImageStream() = default;
    virtual std::uint64_t SizeInSectors() const = 0; // 2048-byte sectors
    [[nodiscard]] virtual HRESULT Read(void* buffer, std::size_t size, std::size_t* read) = 0;
    // What has been taken from the stream so far, by Read or by a writer: once
    // a write has taken all of it, the whole image as it went to the recorder.
    [[nodiscard]] virtual HRESULT GetDigest(ImageDigest* digest) const = 0;
};

class IDiscMaster {
public:
    virtual ~IDiscMaster() = default;
    [[nodiscard]] virtual HRESULT IsSupportedEnvironment(bool* supported) = 0;
    [[nodiscard]] virtual HRESULT GetCount(long* count) = 0;
    [[nodiscard]] virtual HRESULT GetItem(long index, QString* uniqueId) = 0;
};

// Whether reserving a recorder closes its tray, and letting go of it opens
// the tray: one look at the drive serves both, where closing or opening the
// tray on its own would take another.
enum class Tray { Stay, Move };

class IDiscRecorder {
public:
    virtual ~IDiscRecorder() = default;
    [[nodiscard]] virtual HRESULT InitializeDiscRecorder(const QString& uniqueId) = 0;
    [[nodiscard]] virtual HRESULT GetVolumePathNames(QStringList* paths) = 0;
    [[nodiscard]] virtual HRESULT GetProductId(QString* productId) = 0;
    [[nodiscard]] virtual HRESULT EjectMedia() = 0;
    [[nodiscard]] virtual HRESULT CloseTray() = 0;
    // Reserves the recorder for clientName. With Tray::Move an open tray is
    // closed first (a disc lying on it is then in the drive); with
    // Tray::Stay the tray is left as it is.
    [[nodiscard]] virtual HRESULT AcquireExclusiveAccess(bool force, const QString& clientName, Tray tray) = 0;
    [[nodiscard]] virtual HRESULT GetExclusiveAccessOwner(QString* owner) = 0;
    // Lets go of the recorder; with Tray::Move its tray opens as it is let go.
    [[nodiscard]] virtual HRESULT ReleaseExclusiveAccess(Tray tray) = 0;
};

// The arguments of one progress event. Each read may fail on its own.
class IWriteEventArgs {
public:
    virtual ~IWriteEventArgs() = default;
    [[nodiscard]] virtual HRESULT GetCurrentAction(std::int32_t* action) = 0;
    [[nodiscard]] virtual HRESULT GetElapsedTime(std::int32_t* seconds) = 0;
    [[nodiscard]] virtual HRESULT GetRemainingTime(std::int32_t* seconds) = 0;
    [[nodiscard]] virtual HRESULT GetTotalTime(std::int32_t* seconds) = 0;
    [[nodiscard]] virtual HRESULT GetStartLba(std::int32_t* lba) = 0;
    [[nodiscard]] virtual HRESULT GetSectorCount(std::int32_t* count) = 0;
    [[nodiscard]] virtual HRESULT GetLastReadLba(std::int32_t* lba) = 0;
    [[nodiscard]] virtual HRESULT GetLastWrittenLba(std::int32_t* lba) = 0;
    [[nodiscard]] virtual HRESULT GetTotalSystemBuffer(std::int32_t* bytes) = 0;
    [[nodiscard]] virtual HRESULT GetUsedSystemBuffer(std::int32_t* bytes) = 0;
    [[nodiscard]] virtual HRESULT GetFreeSystemBuffer(std::int32_t* bytes) = 0;
};

class IDataWriter;

// Receiver of the writer's progress events. Update is called during Write, on a
// thread of the writer's choosing; CancelWrite may be called from inside it.
class IWriteEvents {
public:
    virtual ~IWriteEvents() = default;
    [[nodiscard]] virtual HRESULT Update(IDataWriter* writer, IWriteEventArgs* progress) = 0;
};

class IDataWriter {
public:
    virtual ~IDataWriter() = default;
    [[nodiscard]] virtual HRESULT IsRecorderSupported(const std::shared_ptr<IDiscRecorder>& recorder,
                                        bool* supported) = 0;
    [[nodiscard]] virtual HRESULT PutRecorder(const std::shared_ptr<IDiscRecorder>& recorder) = 0;
    [[nodiscard]] virtual HRESULT PutClientName(const QString& clientName) = 0;
    [[nodiscard]] virtual HRESULT GetSupportedMediaTypes(std::vector<std::int32_t>* types) = 0;
    [[nodiscard]] virtual HRESULT GetCurrentPhysicalMediaType(std::int32_t* type) = 0;
    [[nodiscard]] virtual HRESULT PutForceMediaToBeClosed(bool close) = 0;
    // Whether Write reads the image back from the medium and compares it
    // with what it handed over before it reports success (on by default).
    [[nodiscard]] virtual HRESULT PutVerifyAfterWrite(bool verify) = 0;
    // The first bad sector (an address on the medium) of the last Write that
    // failed its check with E_VELMORA_VERIFY_FAILED; -1 after any other outcome.
    [[nodiscard]] virtual HRESULT GetLastVerifyFailure(std::int32_t* firstBadSector) = 0;
    // Whether the disc now in the recorder takes an image at once: blank, or a
    // rewritable that is written from its start (DVD+RW, BD-RE). A disc that
    // holds data, no disc and a disc that cannot be written answer false.
    [[nodiscard]] virtual HRESULT GetMediaHeuristicallyBlank(bool* blank) = 0;
    // The sectors an image may take on the disc now in the recorder.
    [[nodiscard]] virtual HRESULT GetFreeSectorsOnMedia(std::int64_t* sectors) = 0;
    // The fastest the recorder writes the disc now in it, in sectors per
    // second (0: unknown), and a limit for the next Write (0: none).
    [[nodiscard]] virtual HRESULT GetMaxWriteSpeed(std::int32_t* sectorsPerSecond) = 0;
    [[nodiscard]] virtual HRESULT SetWriteSpeed(std::int32_t sectorsPerSecond) = 0;
    [[nodiscard]] virtual HRESULT Advise(IWriteEvents* sink, std::uint32_t* cookie) = 0;
    [[nodiscard]] virtual HRESULT Unadvise(std::uint32_t cookie) = 0;
    // Returns when the write has completed, failed or been cancelled.
    [[nodiscard]] virtual HRESULT Write(const std::shared_ptr<IImageStream>& image) = 0;
    [[nodiscard]] virtual HRESULT CancelWrite() = 0;
};

class IFsiDirectoryItem {
public:
    virtual ~IFsiDirectoryItem() = default;
    // One file under the given name, read from an open stream.
    [[nodiscard]] virtual HRESULT AddFile(const QString& name, const std::shared_ptr<IFileStream>& stream) = 0;
    // A whole folder as its scan listed it, with the files as they are now: one
    // removed since the scan is left out, one that cannot be read fails the
    // call. With includeBaseDirectory the folder itself becomes an element of
    // this directory, under the name its given path ends in.
    [[nodiscard]] virtual HRESULT AddTree(const std::shared_ptr<const files::FolderTree>& tree,
                                          bool includeBaseDirectory) = 0;
};

class IFileSystemImageResult {
public:
    virtual ~IFileSystemImageResult() = default;
    [[nodiscard]] virtual HRESULT GetImageStream(std::shared_ptr<IImageStream>* stream) = 0;
    // `count` streams of the one image, to write it to `count` recorders at
    // once: the image is produced once, and each stream hands it out at its
    // writer's pace, no further than a bounded window ahead of the slowest
    // stream still being read (a stream whose write has ended, or that has
    // gone, holds no one back). Memory does not grow with `count`. Each call
    // hands out a new set with the same bytes, for a later round of copies.
    [[nodiscard]] virtual HRESULT GetImageCopies(std::uint32_t count,
                                                 std::vector<std::shared_ptr<IImageStream>>* streams) = 0;
};

class IFileSystemImage {
public:
    virtual ~IFileSystemImage() = default;
    [[nodiscard]] virtual HRESULT PutFileSystemsToCreate(std::int32_t fileSystems) = 0;
    [[nodiscard]] virtual HRESULT PutVolumeName(const QString& name) = 0;
    [[nodiscard]] virtual HRESULT ChooseImageDefaultsForMediaType(std::int32_t mediaType) = 0;
    // Whether the image carries MD5 checksums of the session and of each file,
    // so that the disc can be checked later (off by default: it costs speed).
    [[nodiscard]] virtual HRESULT PutRecordMd5(bool record) = 0;
    [[nodiscard]] virtual HRESULT GetRoot(std::shared_ptr<IFsiDirectoryItem>* root) = 0;
    // What the image holds so far, counted as files are added.
    [[nodiscard]] virtual HRESULT GetContent(ImageContent* content) = 0;
    // What the image holds differently from the disk so far, in the order found.
    [[nodiscard]] virtual HRESULT GetChanges(std::vector<ImageChange>* changes) = 0;
    [[nodiscard]] virtual HRESULT CreateResultImage(std::shared_ptr<IFileSystemImageResult>* result) = 0;
};

// The code of a call that hands out an object: a success that hands out none
// is a failure too, so that the caller has one thing to test.
template <class T>
[[nodiscard]] HRESULT Checked(HRESULT hr, const std::shared_ptr<T>& object)
{
    return SUCCEEDED(hr) && !object ? E_POINTER : hr;
}

// The factory of the service's objects.
class IDiscService {
public:
    virtual ~IDiscService() = default;
    [[nodiscard]] virtual HRESULT CreateMaster(std::shared_ptr<IDiscMaster>* master) = 0;
    [[nodiscard]] virtual HRESULT CreateRecorder(std::shared_ptr<IDiscRecorder>* recorder) = 0;
    [[nodiscard]] virtual HRESULT CreateDataWriter(std::shared_ptr<IDataWriter>* writer) = 0;
    [[nodiscard]] virtual HRESULT CreateFileSystemImage(std::shared_ptr<IFileSystemImage>* image) = 0;
    // Opens an existing file read-only.
    [[nodiscard]] virtual HRESULT OpenFileStream(const QString& path, std::shared_ptr<IFileStream>* stream) = 0;
};

// The service in use: the libburn/libisofs one unless a test installed another.
IDiscService* Service();
// Installs a service (nullptr restores the real one); returns the one before.
IDiscService* SetService(IDiscService* service);

} // namespace disc
