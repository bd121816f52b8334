// The real disc service on image-file recorders (libburn's stdio drive, no
// mock): listed, media types shown, images written through CDiscFormatData
// with progress, a cancel from inside an event, faults, and the read-back
// check after each write. Images are read back with xorriso.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <linux/magic.h>

#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <future>
#include <thread>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include "Fixtures.h"
#include "LogRecorder.h"
#include "MessageBoxRecorder.h"
#include "ProgressSink.h"
#include "TreeFixture.h"
#include "platform/AppFolder.h"
#include "app/TessanApp.h"
#include "burn/DiscFormatData.h"
#include "dialog/TessanDlg.h"
#include "disc/RecorderDevice.h"
#include "disc/RecorderEnumerator.h"
#include "disc/service/DriveAccess.h"
#include "disc/service/ImageCopies.h"
#include "disc/service/ImageTemporary.h"
#include "disc/service/ServiceCodes.h"
#include "files/Entries.h"
#include "WindowControls.h"

namespace {

// A file of known content that trickles out at about 4 MB/s, so that a write
// lasts long enough to be watched and cancelled.
class SlowStream final : public disc::IFileStream {
public:
    explicit SlowStream(std::uint64_t size) : m_size(size) {}
    QString Path() const override { return QStringLiteral("slow"); }
    std::uint64_t Size() const override { return m_size; }
    HRESULT ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t* read) override
    {
        *read = static_cast<std::size_t>(std::min<std::uint64_t>(size, m_size - std::min(offset, m_size)));
        std::memset(buffer, 'S', *read);
        std::this_thread::sleep_for(std::chrono::microseconds(*read / 4));
        return S_OK;
    }

private:
    std::uint64_t m_size;
};

// Sets VELMORA_IMAGE_RECORDERS for one test.
struct ImageRecorders {
    explicit ImageRecorders(const QStringList& paths)
    {
        qputenv("VELMORA_IMAGE_RECORDERS", paths.join(QLatin1Char(':')).toLocal8Bit());
    }
    ~ImageRecorders() { qunsetenv("VELMORA_IMAGE_RECORDERS"); }
};

long RealDriveCount()
{
    ImageRecorders none({});
    CRecorderEnumerator enumerator;
    return enumerator.Initialize() ? enumerator.GetRecorderCount() : 0;
}

// Builds an image with the real service.
struct ImageBuilder {
    std::shared_ptr<disc::IFileSystemImage> image;
    std::shared_ptr<disc::IFsiDirectoryItem> root;
    bool ready = false; // every step of the set-up succeeded

    ImageBuilder(const QString& volumeName)
    {
        ready = SUCCEEDED(disc::Service()->CreateFileSystemImage(&image))
                && SUCCEEDED(image->PutFileSystemsToCreate(disc::FsiFileSystemISO9660 | disc::FsiFileSystemJoliet))
                && SUCCEEDED(image->PutVolumeName(volumeName))
                && SUCCEEDED(image->ChooseImageDefaultsForMediaType(disc::MediaDvdPlusR))
                && SUCCEEDED(image->GetRoot(&root));
    }
    std::shared_ptr<disc::IImageStream> Result()
    {
        std::shared_ptr<disc::IFileSystemImageResult> result;
        std::shared_ptr<disc::IImageStream> stream;
        if (!ready || FAILED(image->CreateResultImage(&result)) || FAILED(result->GetImageStream(&stream)))
            return nullptr;
        return stream;
    }
};

// Writes the stream through CDiscFormatData on a worker thread, as the burn
// job does, while this thread answers the progress messages.
struct WriteRun {
    CDiscFormatData formatData;
    bool started = false;

    bool Prepare(const QString& uniqueId)
    {
        CRecorderDevice device;
        return device.Initialize(uniqueId) && formatData.Initialize(&device, QStringLiteral("Velmora"));
    }
    bool Run(ProgressSink& window, const std::shared_ptr<disc::IImageStream>& stream)
    {
        auto done = std::async(std::launch::async, [&] { return formatData.WriteStream(&window, stream); });
        while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            QCoreApplication::processEvents();
        started = done.get();
        return started;
    }
};

QList<WPARAM> Actions(ProgressSink& window)
{
    QList<WPARAM> actions;
    for (const ProgressSink::Message& message : window.Messages())
        actions.append(message.action);
    return actions;
}

QString Xorriso(const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(fixtures::ToolEnvironment());
    process.start(QStringLiteral("xorriso"), arguments);
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// While it lives, files of this process cannot grow beyond `bytes`: a write
// past it fails with EFBIG. The signal such a write raises is ignored for the
// rest of the process: one left pending in a thread that blocks it must not
// end the tests later.
struct FileSizeLimit {
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, m_before.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &m_before); }
    rlimit m_before{};
};

QStringList FolderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QByteArray Content(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The temporary image that an image-file recorder is writing beside its
// target: its name, or for one without a name, this process's descriptor of
// it in /proc (which opens it as well).
QString TemporaryImage(const QString& target)
{
    const QFileInfo info(target);
    const QStringList names = QDir(info.path()).entryList({QLatin1Char('.') + info.fileName() + QStringLiteral(".velmora-*")},
                                                          QDir::Files | QDir::Hidden);
    if (names.size() == 1)
        return info.path() + QLatin1Char('/') + names[0];
    for (const QString& fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::Files)) {
        char link[4096] = {};
        const QByteArray path = QFile::encodeName(QStringLiteral("/proc/self/fd/") + fd);
        const ssize_t length = ::readlink(path.constData(), link, sizeof link - 1);
        const QString linked = QFile::decodeName(QByteArray(link, int(std::max<ssize_t>(length, 0))));
        if (linked.startsWith(info.path() + QStringLiteral("/#")) && linked.endsWith(QStringLiteral(" (deleted)")))
            return QFile::decodeName(path);
    }
    return {};
}

// While it lives, image files are written into named temporary files, as on
// a file system without nameless ones.
struct NamedTemporaries {
    NamedTemporaries() { disc::detail::ImageTemporary::UseNamelessFiles(false); }
    ~NamedTemporaries() { disc::detail::ImageTemporary::UseNamelessFiles(true); }
    NamedTemporaries(const NamedTemporaries&) = delete;
    NamedTemporaries& operator=(const NamedTemporaries&) = delete;
};

// A file system of `bytes` (tmpfs) over `folder`, for this thread and the
// threads it starts, in a mount namespace of their own; only root may make
// one.
class SmallFileSystem {
public:
    SmallFileSystem(const QString& folder, qint64 bytes) : m_folder(QFile::encodeName(folder))
    {
        const QByteArray size = "size=" + QByteArray::number(bytes);
        m_mounted = ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                    && ::mount("tmpfs", m_folder.constData(), "tmpfs", 0, size.constData()) == 0;
    }
    ~SmallFileSystem()
    {
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool Mounted() const { return m_mounted; }

private:
    QByteArray m_folder;
    bool m_mounted = false;
};

// Writes into a new file in `folder` until the file system is full.
bool FillUp(const QString& folder)
{
    QFile filler(folder + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray chunk(64 << 10, 'f');
    while (filler.write(chunk) == chunk.size()) {
    }
    return true;
}

// How many of the file's pages the page cache holds now.
long CachedPages(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        return -1;
    const auto size = static_cast<std::size_t>(file.size());
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, file.handle(), 0);
    if (map == MAP_FAILED)
        return -1;
    const long page = ::sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> resident((size + page - 1) / page);
    const int mapped = ::mincore(map, size, resident.data());
    ::munmap(map, size);
    return mapped == 0 ? std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }) : -1;
}

bool OnTmpfs(const QString& path)
{
    struct statfs status {};
    return ::statfs(QFile::encodeName(path).constData(), &status) == 0 && status.f_type == TMPFS_MAGIC;
}

// One progress event as the writer raised it: its action and figures.
using SeenEvent = ProgressSink::Message;

// Writes an image straight through the service's writer to an image-file
// recorder, keeping every event; `during` runs inside each event, where it
// may cancel or reach the temporary image.
class DirectWrite final : public disc::IWriteEvents {
public:
    std::shared_ptr<disc::IDataWriter> writer;
    QList<SeenEvent> events;
    std::function<void(const SeenEvent&)> during;

    bool Prepare(const QString& target, bool verify)
    {
        std::shared_ptr<disc::IDiscRecorder> recorder;
        std::uint32_t cookie = 0;
        return SUCCEEDED(disc::Service()->CreateRecorder(&recorder))
            && SUCCEEDED(recorder->InitializeDiscRecorder(QStringLiteral("stdio:") + target))
            && SUCCEEDED(disc::Service()->CreateDataWriter(&writer)) && SUCCEEDED(writer->PutRecorder(recorder))
            && SUCCEEDED(writer->PutVerifyAfterWrite(verify)) && SUCCEEDED(writer->Advise(this, &cookie));
    }

    HRESULT Update(disc::IDataWriter*, disc::IWriteEventArgs* args) override
    {
        // The real writer's figures always read; one that did not would show as -1.
        std::int32_t action = -1;
        SeenEvent event{WPARAM(-1), {}};
        if (SUCCEEDED(args->GetCurrentAction(&action)))
            event.action = static_cast<WPARAM>(action);
        using Figure = HRESULT (disc::IWriteEventArgs::*)(std::int32_t*);
        const std::pair<Figure, std::int32_t*> figures[] = {
            {&disc::IWriteEventArgs::GetElapsedTime, &event.info.elapsedTime},
            {&disc::IWriteEventArgs::GetRemainingTime, &event.info.remainingTime},
            {&disc::IWriteEventArgs::GetTotalTime, &event.info.totalTime},
            {&disc::IWriteEventArgs::GetStartLba, &event.info.startLba},
            {&disc::IWriteEventArgs::GetSectorCount, &event.info.sectorCount},
            {&disc::IWriteEventArgs::GetLastReadLba, &event.info.lastReadLba},
            {&disc::IWriteEventArgs::GetLastWrittenLba, &event.info.lastWrittenLba},
        };
        for (const auto& [figure, value] : figures) {
            if (FAILED((args->*figure)(value)))
                *value = -1;
        }
        events.append(event);
        if (during)
            during(event);
        return S_OK;
    }

    QList<SeenEvent> Of(WPARAM action) const
    {
        QList<SeenEvent> found;
        std::copy_if(events.begin(), events.end(), std::back_inserter(found),
                     [action](const SeenEvent& event) { return event.action == action; });
        return found;
    }

    std::int32_t FirstBadSector() const
    {
        std::int32_t sector = -2;
        return SUCCEEDED(writer->GetLastVerifyFailure(&sector)) ? sector : -2;
    }
};

// Writes what `tree` scanned into an image file as a folder of its own
// (checked), and reads the image back into `extracted` (unless empty): the
// write's result.
HRESULT WriteScannedTree(const std::shared_ptr<const files::FolderTree>& tree, const QString& image,
                         const QString& extracted)
{
    ImageRecorders recorders({image});
    ImageBuilder builder(QStringLiteral("SCANNED"));
    HRESULT hr = builder.root->AddTree(tree, true);
    if (FAILED(hr))
        return hr;
    DirectWrite write;
    if (!write.Prepare(image, true))
        return E_UNEXPECTED;
    hr = write.writer->Write(builder.Result());
    if (SUCCEEDED(hr) && !extracted.isEmpty())
        Xorriso({QStringLiteral("-osirrox"), QStringLiteral("on"), QStringLiteral("-indev"), image,
                 QStringLiteral("-extract"), QStringLiteral("/"), extracted});
    return hr;
}

// An image of `folder` (as a folder of its own on the disc) built by the real
// service, and its result: the one stream and rounds of copies.
struct CopiesImage {
    ImageBuilder builder;
    std::shared_ptr<disc::IFileSystemImageResult> result;

    CopiesImage(const QString& folder, bool md5) : builder(QStringLiteral("COPIES"))
    {
        if (builder.ready && SUCCEEDED(builder.image->PutRecordMd5(md5))
            && SUCCEEDED(builder.root->AddTree(files::FolderTree::Scan(folder), true)))
            (void)builder.image->CreateResultImage(&result);
    }
    std::vector<std::shared_ptr<disc::IImageStream>> Copies(std::uint32_t count)
    {
        std::vector<std::shared_ptr<disc::IImageStream>> streams;
        return result && SUCCEEDED(result->GetImageCopies(count, &streams)) ? streams
                                                                              : std::vector<std::shared_ptr<disc::IImageStream>>{};
    }
};

// Writes streams[i] into targets[i] (image-file recorders), all at once, each
// on a thread of its own; `during(i, event)` runs inside the events of write i.
// The writes' results.
std::vector<HRESULT> WriteAtOnce(const QStringList& targets, const std::vector<std::shared_ptr<disc::IImageStream>>& streams,
                                 std::function<void(std::size_t, DirectWrite&, const SeenEvent&)> during = {})
{
    std::vector<std::unique_ptr<DirectWrite>> writes;
    for (const QString& target : targets) {
        writes.push_back(std::make_unique<DirectWrite>());
        if (!writes.back()->Prepare(target, true))
            return {};
    }
    std::vector<std::future<HRESULT>> running;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        DirectWrite& write = *writes[i];
        if (during)
            write.during = [&write, during, i](const SeenEvent& event) { during(i, write, event); };
        running.push_back(std::async(std::launch::async, [&write, stream = streams.at(i)] { return write.writer->Write(stream); }));
    }
    std::vector<HRESULT> results;
    for (auto& result : running)
        results.push_back(result.get());
    return results;
}

QString DigestText(const std::shared_ptr<disc::IImageStream>& stream)
{
    disc::ImageDigest digest;
    if (FAILED(stream->GetDigest(&digest)))
        return QStringLiteral("<failed>");
    return QStringLiteral("%1 %2 %3").arg(digest.bytes).arg(digest.xxh128, digest.md5);
}

// Reads a stream to its end in pieces of `piece` bytes on a thread of its own,
// counting what it took.
struct StreamReader {
    std::atomic<std::uint64_t> taken{0};
    QByteArray bytes;
    std::future<HRESULT> done;

    StreamReader(const std::shared_ptr<disc::IImageStream>& stream, std::size_t piece)
    {
        bytes.resize(qsizetype(stream->SizeInSectors() * 2048));
        done = std::async(std::launch::async, [this, stream, piece] {
            while (taken < std::uint64_t(bytes.size())) {
                std::size_t read = 0;
                const std::size_t size = std::min<std::size_t>(piece, std::size_t(bytes.size()) - std::size_t(taken));
                const HRESULT hr = stream->Read(bytes.data() + taken, size, &read);
                if (FAILED(hr) || read == 0)
                    return FAILED(hr) ? hr : E_FAIL;
                taken += read;
            }
            return S_OK;
        });
    }
};

// Lowers the number of files this process may hold open while it lives.
struct OpenFileLimit {
    explicit OpenFileLimit(rlim_t files)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_before);
        const rlimit limit{files, m_before.rlim_max};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &m_before); }
    rlimit m_before{};
};

using TreeChange = std::function<bool(const QString& folder)>;

// Where this process reads the file at `path` now: the position of its open
// descriptor of it, or -1 while it has none.
qint64 OpenPosition(const QString& path)
{
    struct stat file {};
    if (::stat(QFile::encodeName(path).constData(), &file) != 0)
        return -1;
    for (const QString& fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::Files)) {
        struct stat open {};
        if (::stat(QFile::encodeName(QStringLiteral("/proc/self/fd/") + fd).constData(), &open) != 0
            || open.st_dev != file.st_dev || open.st_ino != file.st_ino)
            continue;
        QFile info(QStringLiteral("/proc/self/fdinfo/") + fd);
        if (!info.open(QIODevice::ReadOnly))
            continue;
        const QRegularExpressionMatch pos =
            QRegularExpression(QStringLiteral("^pos:\\s*(\\d+)$"), QRegularExpression::MultilineOption)
                .match(QString::fromLatin1(info.readAll()));
        if (pos.hasMatch())
            return pos.captured(1).toLongLong();
    }
    return -1;
}

// A file stream that runs `between` once, before the first read at or after
// `at`, and otherwise reads the real file stream it wraps.
class InterruptedStream final : public disc::IFileStream {
public:
    InterruptedStream(std::shared_ptr<disc::IFileStream> file, std::uint64_t at, std::function<void()> between)
        : m_file(std::move(file)), m_at(at), m_between(std::move(between))
    {
    }
    QString Path() const override { return m_file->Path(); }
    std::uint64_t Size() const override { return m_file->Size(); }
    HRESULT ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t* read) override
    {
        if (offset >= m_at && m_between)
            std::exchange(m_between, nullptr)();
        return m_file->ReadAt(offset, buffer, size, read);
    }

private:
    std::shared_ptr<disc::IFileStream> m_file;
    std::uint64_t m_at;
    std::function<void()> m_between;
};

// Puts an older image at target and builds a new one of one slow file to be
// written over it.
std::shared_ptr<disc::IImageStream> ImageOverAnOlderOne(const QString& target, const QString& volumeName,
                                                       std::uint64_t fileSize)
{
    if (!fixtures::WriteFile(target, "older image"))
        return nullptr;
    ImageBuilder builder(volumeName);
    if (FAILED(builder.root->AddFile(QStringLiteral("slow.bin"), std::make_shared<SlowStream>(fileSize))))
        return nullptr;
    return builder.Result();
}

// Prepares `write` as a checked write of an image of one slow file of 1 MiB
// over an older image at `target`; the image, or null when that fails.
std::shared_ptr<disc::IImageStream> CheckedWriteOverAnOlderOne(DirectWrite& write, const QString& target,
                                                               const QString& volumeName)
{
    ImageRecorders recorders({target});
    std::shared_ptr<disc::IImageStream> stream = ImageOverAnOlderOne(target, volumeName, 1u << 20);
    return stream && write.Prepare(target, true) ? stream : nullptr;
}

// After a write that failed: the older image is as it was and nothing else,
// no temporary file either, is left beside it.
void CheckOlderImageKept(const QString& target)
{
    QCOMPARE(FolderEntries(QFileInfo(target).path()), QStringList{QFileInfo(target).fileName()});
    QCOMPARE(Content(target), QByteArray("older image"));
}

// What a fault does to the temporary image at the first verifying event, or
// at the first writing event for RemoveWhileWriting.
enum class Fault { FlipByte, CutShort, Remove, RemoveWhileWriting };

} // namespace

Q_DECLARE_METATYPE(TreeChange)

// The names and dates of the image readers see: a case for every rule.
struct NameCase {
    const char* tag;
    QByteArray disk;    // the name's bytes on the disk, below the export folder
    qint64 modified;    // seconds since 1970, UTC
    QString joliet;     // a pattern of the whole Joliet path
    QString rockRidge;  // the Rock Ridge path
    qint64 onTheDisc;   // the date readers see
};

std::vector<NameCase> NameCases()
{
    const qint64 y2020 = 1577836800, y1960 = -315619200, y2100 = 4102444800;
    const qint64 y1850 = -3786825600, y2200 = 7258118400;
    const qint64 y1900 = -2208988800, y2155end = 5869583999;
    const QByteArray longStem(116, 'x'); // with ".txt" and a letter: 121 units
    return {
        {"plain", QByteArray("plain.txt"), y2020, "plain\\.txt", "plain.txt", y2020},
        {"forbidden characters", QByteArray("a:b*c?d\\e.txt"), y2020, "a_b_c_d_e\\.txt", "a:b*c?d\\e.txt", y2020},
        {"quotes and angles", QByteArray("say \"<hi>\" | bye.txt"), y2020, "say __hi__ _ bye\\.txt", "say \"<hi>\" | bye.txt", y2020},
        {"semicolon", QByteArray("a;1.txt"), y2020, "a_1\\.txt", "a;1.txt", y2020},
        {"trailing dot", QByteArray("ends with a dot."), y2020, "ends with a dot", "ends with a dot.", y2020},
        {"trailing spaces", QByteArray("ends with spaces  "), y2020, "ends with spaces", "ends with spaces  ", y2020},
        {"device name", QByteArray("CON"), y2020, "CON_", "CON", y2020},
        {"device name, lower case, extensions", QByteArray("nul.tar.gz"), y2020, "nul_\\.tar\\.gz", "nul.tar.gz", y2020},
        {"numbered device", QByteArray("Com1.txt"), y2020, "Com1_\\.txt", "Com1.txt", y2020},
        {"case twin kept", QByteArray("README.md"), y2020, "README\\.md", "README.md", y2020},
        {"case twin tagged", QByteArray("Readme.md"), y2020, "Readme~[0-9A-F]{4}\\.md", "Readme.md", y2020},
        {"NFD twin kept", QByteArray("cafe\xcc\x81.txt"), y2020, QString::fromUtf8("cafe\xcc\x81\\.txt"), QString::fromUtf8("cafe\xcc\x81.txt"), y2020},
        {"NFC twin tagged", QByteArray("caf\xc3\xa9.txt"), y2020, QString::fromUtf8("caf\xc3\xa9~[0-9A-F]{4}\\.txt"), QString::fromUtf8("caf\xc3\xa9.txt"), y2020},
        {"Latin-1 bytes", QByteArray("Gr\xfc\xdf" "e.txt"), y2020, QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e\\.txt"), QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e.txt"), y2020},
        {"120 units, A", longStem + "A.txt", y2020, "x{94}~[0-9A-F]{4}\\.txt", QString::fromLatin1(longStem + "A.txt"), y2020},
        {"120 units, B", longStem + "B.txt", y2020, "x{94}~[0-9A-F]{4}\\.txt", QString::fromLatin1(longStem + "B.txt"), y2020},
        {"1960", QByteArray("old.txt"), y1960, "old\\.txt", "old.txt", y1960},
        {"2100", QByteArray("future.txt"), y2100, "future\\.txt", "future.txt", y2100},
        {"1850, clamped", QByteArray("ancient.txt"), y1850, "ancient\\.txt", "ancient.txt", y1900},
        {"2200, clamped", QByteArray("far.txt"), y2200, "far\\.txt", "far.txt", y2155end},
        {"in a renamed folder", QByteArray("dir: colon/inner.txt"), y2020, "dir_ colon/inner\\.txt", "dir: colon/inner.txt", y2020},
    };
}


// The relative path and modification time of every file below `folder`, and
// its content.
void ReadExtracted(const QString& folder, QHash<QString, QByteArray>* contents, QHash<QString, qint64>* dates)
{
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        contents->insert(relative, Content(path));
        struct stat status {};
        if (::stat(QFile::encodeName(path).constData(), &status) == 0)
            dates->insert(relative, status.st_mtim.tv_sec);
    }
}

// The image of NameCases(), built once, written to an image file, and read
// back by xorriso's Rock Ridge and Joliet views and by 7-Zip.
struct NamesImage {
    tree::ScratchDir work;
    QString source;
    QHash<QByteArray, qint64> modified; // as the fixture's file system holds the dates
    std::vector<disc::ImageChange> changes;
    QHash<QString, QByteArray> rockRidge, joliet; // path -> content (the row's tag)
    QHash<QString, qint64> rockRidgeDates, jolietDates, sevenZip;
    bool written = false;

    NamesImage()
    {
        source = work.filePath(QStringLiteral("export"));
        for (const NameCase& c : NameCases()) {
            // Made by their bytes: a Latin-1 name has no text of its own.
            const QByteArray path = QFile::encodeName(source) + '/' + c.disk;
            QDir().mkpath(QFile::decodeName(path.left(path.lastIndexOf('/'))));
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const bool made = fd >= 0 && ::write(fd, c.tag, std::strlen(c.tag)) == ssize_t(std::strlen(c.tag));
            if (fd >= 0)
                ::close(fd);
            if (!made)
                return;
            const timespec times[2] = {{c.modified, 0}, {c.modified, 0}};
            ::utimensat(AT_FDCWD, path.constData(), times, 0);
            struct stat status {};
            ::stat(path.constData(), &status);
            modified.insert(path, status.st_mtim.tv_sec);
        }
        const QString image = work.filePath(QStringLiteral("names.iso"));
        ImageRecorders recorders({image});
        ImageBuilder builder(QStringLiteral("NAMES"));
        DirectWrite write;
        if (FAILED(builder.root->AddTree(files::FolderTree::Scan(source), false))
            || FAILED(builder.image->GetChanges(&changes)) || !write.Prepare(image, false)
            || FAILED(write.writer->Write(builder.Result())))
            return;
        const QString rockRidgeFolder = work.filePath(QStringLiteral("rr"));
        const QString jolietFolder = work.filePath(QStringLiteral("joliet"));
        Xorriso({QStringLiteral("-osirrox"), QStringLiteral("on"), QStringLiteral("-indev"), image,
                 QStringLiteral("-extract"), QStringLiteral("/"), rockRidgeFolder});
        Xorriso({QStringLiteral("-read_fs"), QStringLiteral("norock"), QStringLiteral("-osirrox"), QStringLiteral("on"),
                 QStringLiteral("-indev"), image, QStringLiteral("-extract"), QStringLiteral("/"), jolietFolder});
        ReadExtracted(rockRidgeFolder, &rockRidge, &rockRidgeDates);
        ReadExtracted(jolietFolder, &joliet, &jolietDates);
        QProcess lister;
        QProcessEnvironment environment = fixtures::ToolEnvironment();
        environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
        lister.setProcessEnvironment(environment);
        lister.start(QStringLiteral("7z"), {QStringLiteral("l"), QStringLiteral("-slt"), image});
        lister.waitForFinished(60000);
        QString path;
        for (const QString& line : QString::fromUtf8(lister.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            if (line.startsWith(QStringLiteral("Path = ")))
                path = line.mid(7);
            else if (line.startsWith(QStringLiteral("Modified = ")) && path != image)
                sevenZip.insert(path, QDateTime::fromString(line.mid(11).left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                          .toUTC().toSecsSinceEpoch());
        }
        written = true;
    }
};

class TestDiscService : public QObject {
    Q_OBJECT

private:
    tree::ScratchDir m_dir;
    std::unique_ptr<NamesImage> m_names; // built by the first row that needs it

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        g_strAppFolder = fixtures::ProgramDir() + QLatin1Char('/');
        MessageBoxRecorder quiet;
        theApp.InitMultiLanguage();
    }


    void imageRecorderIsListedWithItsMediaTypes()
    {
        const QString target = m_dir.filePath(QStringLiteral("listed.iso"));
        ImageRecorders recorders({target});
        MessageBoxRecorder boxes;
        CTessanDlg dlg;
        dlg.Create();
        QCOMPARE(boxes.boxes.size(), 0);
        QVERIFY(!dlg.IsEnded());
        QStringList texts;
        for (int i = 0; i < Ctl(dlg).cbDevice.GetCount(); ++i)
            texts.append(Ctl(dlg).cbDevice.GetLBText(i));
        QVERIFY2(texts.contains(target + QStringLiteral(" [Image File]")), qPrintable(texts.join(QLatin1Char('|'))));
        if (Ctl(dlg).cbDevice.GetCount() == 1) {
            QCOMPARE(Ctl(dlg).stMediaTypes.GetWindowText(), QStringLiteral("CD-R, DVD+R, DVD+R Dual Layer"));
            QCOMPARE(Ctl(dlg).cbMediaKind.GetCount(), 3);
            QCOMPARE(dlg.Session().Devices().SelectedMediaKind(), 0);
        }
        dlg.Session().List().Clear();
        QVERIFY(!QFile::exists(target)); // listing writes nothing
    }

    void unusableImagePathShowsTheRecorderFailure_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("code");
        QTest::newRow("missing folder") << "missing/x.iso" << "80070003";
        QTest::newRow("file where the folder is") << "plain.txt/x.iso" << "80070003";
        QTest::newRow("target is a folder") << "folder.iso" << "80070005";
    }

    void unusableImagePathShowsTheRecorderFailure()
    {
        QFETCH(QString, relative);
        QFETCH(QString, code);
        if (RealDriveCount() > 0)
            QSKIP("an optical drive is present: a failing recorder is then left out silently");
        QVERIFY(fixtures::WriteFile(m_dir.filePath(QStringLiteral("plain.txt")), "x"));
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("folder.iso")));
        const QString target = m_dir.filePath(relative);
        ImageRecorders recorders({target});
        MessageBoxRecorder boxes;
        CTessanDlg dlg;
        dlg.Create();
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].text, QStringLiteral("Failed to initialize recorder - Error:0x%1\n\nRecorder Unique ID:stdio:%2")
                                          .arg(code, target));
        QCOMPARE(Ctl(dlg).cbDevice.GetCount(), 0);
    }

    void noRecordersAtAll()
    {
        if (RealDriveCount() > 0)
            QSKIP("an optical drive is present");
        ImageRecorders none({});
        MessageBoxRecorder boxes;
        CTessanDlg dlg;
        dlg.Create();
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].text, QStringLiteral("There were no writable devices detected!"));
        QVERIFY(dlg.IsEnded());
    }

    void unlistedImagePathIsNoRecorder()
    {
        ImageRecorders recorders({m_dir.filePath(QStringLiteral("listed.iso"))});
        CRecorderDevice device;
        QVERIFY(!device.Initialize(QStringLiteral("stdio:") + m_dir.filePath(QStringLiteral("other.iso"))));
        QCOMPARE(device.GetHResult(), E_INVALIDARG);
    }

    void writeAnImageAndReadItBack()
    {
        const QString target = m_dir.filePath(QStringLiteral("out/disc.iso"));
        QVERIFY(QDir().mkpath(QFileInfo(target).path()));
        const QString source = m_dir.filePath(QStringLiteral("Partner Folder"));
        const QString longName = QStringLiteral("Ein sehr langer Dateiname mit Umlauten äöü und mehr als vierundsechzig Zeichen.txt");
        QVERIFY(fixtures::WriteFile(source + QStringLiteral("/readme.txt"), "partner file\n"));
        QVERIFY(fixtures::WriteFile(source + QStringLiteral("/sub/deeper/") + longName, "long name\n"));
        QVERIFY(QFile::link(source + QStringLiteral("/readme.txt"), source + QStringLiteral("/link to readme.txt")));
        QVERIFY(QFile::link(source, source + QStringLiteral("/sub/loop"))); // a cycle if it were followed
        const QString single = m_dir.filePath(QStringLiteral("single.bin"));
        QVERIFY(fixtures::WriteFile(single, "single file content\n"));

        ImageRecorders recorders({target});
        ImageBuilder builder(QStringLiteral("VELMORA_TEST"));
        QVERIFY(builder.ready);
        std::shared_ptr<disc::IFileStream> file;
        QCOMPARE(disc::Service()->OpenFileStream(single, &file), S_OK);
        QCOMPARE(builder.root->AddFile(QStringLiteral("Renamed ✓.bin"), file), S_OK);
        QCOMPARE(builder.root->AddFile(QStringLiteral("slow.bin"), std::make_shared<SlowStream>(6u << 20)), S_OK);
        QCOMPARE(builder.root->AddTree(files::FolderTree::Scan(source), true), S_OK);
        const std::shared_ptr<disc::IImageStream> stream = builder.Result();
        QVERIFY(stream);

        WriteRun run;
        QVERIFY(run.Prepare(QStringLiteral("stdio:") + target));
        ProgressSink window;
        QVERIFY(run.Run(window, stream));
        QCOMPARE(run.formatData.GetHResult(), S_OK);
        QCOMPARE(run.formatData.GetErrorMessage(), QString());

        const QList<WPARAM> actions = Actions(window);
        QVERIFY(actions.size() >= 5);
        QCOMPARE(actions.first(), WPARAM(disc::ActionValidatingMedia));
        QCOMPARE(actions.last(), WPARAM(disc::ActionCompleted));
        QVERIFY(actions.contains(WPARAM(disc::ActionWritingData)));
        QVERIFY(actions.indexOf(WPARAM(disc::ActionVerifying)) > actions.lastIndexOf(WPARAM(disc::ActionWritingData)));
        for (const ProgressSink::Message& message : window.Messages()) {
            if (message.action != disc::ActionWritingData || message.info.sectorCount == 0)
                continue;
            QVERIFY(message.info.lastWrittenLba <= message.info.startLba + message.info.sectorCount);
            QVERIFY(message.info.lastReadLba >= message.info.lastWrittenLba);
            QVERIFY(message.info.totalSystemBuffer > 0);
            QCOMPARE(message.info.usedSystemBuffer + message.info.freeSystemBuffer, message.info.totalSystemBuffer);
        }
        QCOMPARE(FolderEntries(QFileInfo(target).path()), QStringList{QStringLiteral("disc.iso")});

        const QString info = Xorriso({QStringLiteral("-indev"), target, QStringLiteral("-pvd_info")});
        QVERIFY2(info.contains(QStringLiteral("VELMORA_TEST")), qPrintable(info));
        const QString extracted = m_dir.filePath(QStringLiteral("extracted"));
        Xorriso({QStringLiteral("-osirrox"), QStringLiteral("on"), QStringLiteral("-indev"), target,
                 QStringLiteral("-extract"), QStringLiteral("/"), extracted});
        const auto content = [&](const QString& path) { return Content(extracted + QLatin1Char('/') + path); };
        QCOMPARE(content(QStringLiteral("Renamed ✓.bin")), QByteArray("single file content\n"));
        QCOMPARE(content(QStringLiteral("slow.bin")), QByteArray(6 << 20, 'S'));
        QCOMPARE(content(QStringLiteral("Partner Folder/readme.txt")), QByteArray("partner file\n"));
        QCOMPARE(content(QStringLiteral("Partner Folder/link to readme.txt")), QByteArray("partner file\n"));
        QCOMPARE(content(QStringLiteral("Partner Folder/sub/deeper/") + longName), QByteArray("long name\n"));
        QVERIFY(!QFileInfo::exists(extracted + QStringLiteral("/Partner Folder/sub/loop")));
    }

    // Two entries of one name at the disc root both go on the disc: the later
    // one under a name of its own, told as a change.
    void duplicateRootNamesBothGoOn_data()
    {
        QTest::addColumn<QStringList>("adds"); // "file" or a folder below dup/, each named "same"
        QTest::newRow("two files") << QStringList{"file", "file"};
        QTest::newRow("two folders") << QStringList{"a/same", "b/same"};
        QTest::newRow("a file, then a folder") << QStringList{"file", "b/same"};
        QTest::newRow("a folder, then a file") << QStringList{"a/same", "file"};
    }
    void duplicateRootNamesBothGoOn()
    {
        QFETCH(QStringList, adds);
        tree::ScratchDir work;
        const QString dup = work.filePath(QStringLiteral("dup"));
        QVERIFY(fixtures::WriteFile(dup + QStringLiteral("/a/same/x.txt"), "a"));
        QVERIFY(fixtures::WriteFile(dup + QStringLiteral("/b/same/y.txt"), "b"));
        const QString image = work.filePath(QStringLiteral("dup.iso"));
        ImageRecorders recorders({image});
        ImageBuilder builder(QStringLiteral("DUP"));
        const auto add = [&](const QString& what) {
            if (what != QLatin1String("file"))
                return builder.root->AddTree(files::FolderTree::Scan(dup + QLatin1Char('/') + what), true);
            std::shared_ptr<disc::IFileStream> file;
            const HRESULT opened = disc::Service()->OpenFileStream(dup + QStringLiteral("/a/same/x.txt"), &file);
            return FAILED(opened) ? opened : builder.root->AddFile(QStringLiteral("same"), file);
        };
        QCOMPARE(add(adds[0]), S_OK);
        QCOMPARE(add(adds[1]), S_OK);
        std::vector<disc::ImageChange> changes;
        QCOMPARE(builder.image->GetChanges(&changes), S_OK);
        QCOMPARE(changes.size(), std::size_t(1));
        QCOMPARE(changes[0].kind, disc::ImageChange::Kind::Renamed);
        QVERIFY(QRegularExpression(QStringLiteral("^same~[0-9A-F]{4}$")).match(changes[0].rockRidge).hasMatch());
        QCOMPARE(changes[0].joliet, changes[0].rockRidge);
        DirectWrite write;
        QVERIFY(write.Prepare(image, false));
        QCOMPARE(write.writer->Write(builder.Result()), S_OK);
        for (const QString& view : {QStringLiteral("any"), QStringLiteral("norock")}) {
            const QString extracted = work.filePath(view);
            Xorriso({QStringLiteral("-read_fs"), view, QStringLiteral("-osirrox"), QStringLiteral("on"),
                     QStringLiteral("-indev"), image, QStringLiteral("-extract"), QStringLiteral("/"), extracted});
            QCOMPARE(FolderEntries(extracted), (QStringList{QStringLiteral("same"), changes[0].rockRidge}));
        }
    }

    // One folder of the names and dates real exports hold, through the real
    // image writer, read back by xorriso's Rock Ridge and Joliet views and by
    // 7-Zip (which reads the Joliet tree): each Joliet name is one Windows can
    // open, unique as Windows compares names, and as the rules make it; the
    // Rock Ridge name is the real one; the dates are the files' own; and every
    // change is told.
    void readersSeeEveryNameAndDate_data()
    {
        QTest::addColumn<QByteArray>("disk");
        QTest::addColumn<qint64>("modified");
        QTest::addColumn<QString>("joliet");
        QTest::addColumn<QString>("rockRidge");
        QTest::addColumn<qint64>("onTheDisc");
        for (const NameCase& c : NameCases())
            QTest::newRow(c.tag) << c.disk << c.modified << c.joliet << c.rockRidge << c.onTheDisc;
    }
    void readersSeeEveryNameAndDate()
    {
        QFETCH(QByteArray, disk);
        QFETCH(qint64, modified);
        QFETCH(QString, joliet);
        QFETCH(QString, rockRidge);
        QFETCH(qint64, onTheDisc);
        if (!m_names)
            m_names = std::make_unique<NamesImage>();
        NamesImage& names = *m_names;
        QVERIFY(names.written);
        const QByteArray path = QFile::encodeName(names.source) + '/' + disk;
        if (names.modified.value(path) != modified)
            QSKIP("the file system of the fixture cannot hold this date");

        // Each file's content is the name of its row.
        const QByteArray tag = QTest::currentDataTag();
        const QString jolietName = names.joliet.key(tag);
        const QString rockRidgeName = names.rockRidge.key(tag);
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(joliet)).match(jolietName).hasMatch(),
                 qPrintable(jolietName));
        QCOMPARE(rockRidgeName, rockRidge);
        QCOMPARE(names.sevenZip.value(jolietName, -1), onTheDisc);
        QCOMPARE(names.jolietDates.value(jolietName, -1), onTheDisc);
        QCOMPARE(names.rockRidgeDates.value(rockRidgeName, -1), onTheDisc);

        // Every name of the Joliet tree can be opened on Windows and told apart there.
        for (const QString& name : names.sevenZip.keys()) {
            for (const QString& part : name.split(QLatin1Char('/'))) {
                QVERIFY2(!part.contains(QRegularExpression(QStringLiteral("[\"<>|\\\\:*?;\\x00-\\x1f]"))), qPrintable(part));
                QVERIFY2(!part.endsWith(QLatin1Char('.')) && !part.endsWith(QLatin1Char(' ')), qPrintable(part));
                QVERIFY2(!QRegularExpression(QStringLiteral("^(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9]) *(\\..*)?$"),
                                             QRegularExpression::CaseInsensitiveOption).match(part).hasMatch(),
                         qPrintable(part));
                QVERIFY2(part.size() <= 103, qPrintable(part));
            }
        }
        QSet<QString> folded;
        for (const QString& name : names.sevenZip.keys())
            folded.insert(name.normalized(QString::NormalizationForm_C).toCaseFolded());
        QCOMPARE(folded.size(), names.sevenZip.size());

        // The change is told: the names that differ, and a date moved.
        const QString source = QFile::decodeName(path);
        const QString diskName = QFileInfo(QString::fromUtf8(QByteArray(disk).replace("\xfc\xdf", "\xc3\xbc\xc3\x9f"))).fileName();
        const bool renamed = jolietName.section(QLatin1Char('/'), -1) != diskName || rockRidgeName.section(QLatin1Char('/'), -1) != diskName;
        const auto told = [&](disc::ImageChange::Kind kind) {
            return std::count_if(names.changes.begin(), names.changes.end(), [&](const disc::ImageChange& change) {
                return change.kind == kind && QFile::encodeName(change.source) == path;
            });
        };
        QCOMPARE(told(disc::ImageChange::Kind::Renamed), renamed ? 1 : 0);
        QCOMPARE(told(disc::ImageChange::Kind::DateClamped), onTheDisc != modified ? 1 : 0);
    }

    // A path Windows cannot open (260 characters or more with "D:\\") is told,
    // once for the first folder on it, and left as it is.
    void longPathIsTold()
    {
        tree::ScratchDir work;
        const QString top = work.filePath(QStringLiteral("deep"));
        const QString level(100, QLatin1Char('d'));
        QVERIFY(fixtures::WriteFile(top + u'/' + level + u'/' + level + u'/' + level + QStringLiteral("/f.txt"), "f"));
        ImageBuilder builder(QStringLiteral("DEEP"));
        QCOMPARE(builder.root->AddTree(files::FolderTree::Scan(top), true), S_OK);
        std::vector<disc::ImageChange> changes;
        QCOMPARE(builder.image->GetChanges(&changes), S_OK);
        QCOMPARE(changes.size(), std::size_t(1));
        QCOMPARE(changes[0].kind, disc::ImageChange::Kind::LongPath);
        QCOMPARE(changes[0].source, top + u'/' + level + u'/' + level + u'/' + level);
        QCOMPARE(changes[0].detail, QStringLiteral("D:\\deep\\") + level + u'\\' + level + u'\\' + level);
    }

    // Links inside a tree go onto the image exactly as the folder entry's scan
    // counts them (so the gauge measures what is burned); a tree named by a
    // link is read through it.
    void linksInATreeOnTheImage_data()
    {
        QTest::addColumn<QString>("link");   // below c
        QTest::addColumn<QString>("target"); // as written into the link
        QTest::addColumn<int>("added");      // files the link adds to each tree
        QTest::newRow("to a file") << "alias.txt" << "data.txt" << 1;
        QTest::newRow("to a folder inside") << "again" << "sub" << 2;
        QTest::newRow("to the top folder (circle)") << "loop" << "." << 0;
        QTest::newRow("to an ancestor (circle)") << "sub/deeper/up" << "../.." << 0;
        QTest::newRow("to a folder outside") << "away" << "../outside" << 0;
        QTest::newRow("dangling") << "gone" << "missing" << 0;
    }
    void linksInATreeOnTheImage()
    {
        QFETCH(QString, link);
        QFETCH(QString, target);
        QFETCH(int, added);
        // Names with an extension: the image writes "name." for a name without one.
        tree::ScratchDir work;
        const QString c = work.filePath(QStringLiteral("c"));
        QVERIFY(fixtures::WriteFile(c + QStringLiteral("/data.txt"), "data content"));
        QVERIFY(fixtures::WriteFile(c + QStringLiteral("/sub/x.txt"), "x"));
        QVERIFY(fixtures::WriteFile(c + QStringLiteral("/sub/deeper/y.txt"), "y"));
        QVERIFY(fixtures::WriteFile(work.filePath(QStringLiteral("outside/o.txt")), "o"));
        QVERIFY(QFile::link(target, c + QLatin1Char('/') + link));
        QVERIFY(QFile::link(c, work.filePath(QStringLiteral("named"))));

        const QString image = work.filePath(QStringLiteral("links.iso"));
        ImageRecorders recorders({image});
        ImageBuilder builder(QStringLiteral("LINKS"));
        QCOMPARE(builder.root->AddTree(files::FolderTree::Scan(c), true), S_OK);
        QCOMPARE(builder.root->AddTree(files::FolderTree::Scan(work.filePath(QStringLiteral("named"))), true), S_OK);
        // A link that adds nothing is told as left out, under each path it was found by.
        std::vector<disc::ImageChange> changes;
        QCOMPARE(builder.image->GetChanges(&changes), S_OK);
        QStringList leftOut;
        for (const disc::ImageChange& change : changes) {
            if (change.kind == disc::ImageChange::Kind::LeftOut) {
                QVERIFY2(change.detail.contains(QLatin1String("link")), qPrintable(change.detail));
                leftOut << change.source;
            }
        }
        const QStringList expected = added == 0 ? QStringList{c + QLatin1Char('/') + link,
                                                              work.filePath(QStringLiteral("named/")) + link}
                                                : QStringList{};
        QCOMPARE(leftOut, expected);
        WriteRun run;
        QVERIFY(run.Prepare(QStringLiteral("stdio:") + image));
        ProgressSink window;
        QVERIFY(run.Run(window, builder.Result()));
        QCOMPARE(run.formatData.GetHResult(), S_OK);
        const QString extracted = work.filePath(QStringLiteral("extracted"));
        Xorriso({QStringLiteral("-read_fs"), QStringLiteral("norock"), QStringLiteral("-osirrox"), QStringLiteral("on"),
                 QStringLiteral("-indev"), image, QStringLiteral("-extract"), QStringLiteral("/"), extracted});

        QStringList scanned = fixtures::ScannedChecksums(CDirObject(c), QStringLiteral("c"))
                              + fixtures::ScannedChecksums(CDirObject(work.filePath(QStringLiteral("named"))),
                                                           QStringLiteral("named"));
        scanned.sort();
        QCOMPARE(fixtures::Checksums(extracted), scanned);
        QCOMPARE(scanned.size(), 2 * (3 + added));
    }

    // A folder entry's files are read in large pieces while the image is
    // written: sizes on both sides of a sector, of a file's read buffer and of
    // the writer's piece of the image (both 256 KiB), and beyond, come back whole, and
    // files of one size with different content each keep their own (libisofs
    // writes two streams it takes for one file only once).
    void scannedFilesOnTheImage()
    {
        tree::ScratchDir work;
        const QString folder = work.filePath(QStringLiteral("sizes"));
        const QList<int> sizes{0, 1, 2047, 2048, 2049, (256 << 10) - 1, 256 << 10, (256 << 10) + 1,
                               (3 << 20) + 12345};
        quint32 seed = 0;
        for (const int size : sizes)
            QVERIFY(fixtures::WriteFile(folder + QStringLiteral("/size %1.bin").arg(size), fixtures::PatternedBytes(size, ++seed)));
        for (const QString& name : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})
            QVERIFY(fixtures::WriteFile(folder + QStringLiteral("/same size/") + name + QStringLiteral(".bin"),
                                        fixtures::PatternedBytes(5000, ++seed)));
        const QString extracted = work.filePath(QStringLiteral("extracted"));
        QCOMPARE(WriteScannedTree(files::FolderTree::Scan(folder), work.filePath(QStringLiteral("sizes.iso")), extracted),
                 S_OK);
        const QStringList expected = fixtures::Checksums(folder, QStringLiteral("sizes/"));
        QCOMPARE(expected.size(), sizes.size() + 3);
        QCOMPARE(fixtures::Checksums(extracted), expected);
    }

    // The image holds what the scan listed, as the files are when it is
    // built: gone is left out, a changed file goes in as it is now, and one
    // that cannot be read fails the tree as before.
    void changesBetweenTheScanAndTheImage_data()
    {
        QTest::addColumn<TreeChange>("change");
        QTest::addColumn<HRESULT>("code"); // of AddTree
        const auto resize = [](qint64 size) {
            return TreeChange([size](const QString& folder) {
                return fixtures::WriteFile(folder + QStringLiteral("/a.txt"), fixtures::PatternedBytes(int(size), 99));
            });
        };
        QTest::newRow("nothing") << TreeChange([](const QString&) { return true; }) << S_OK;
        QTest::newRow("file removed") << TreeChange([](const QString& folder) {
            return QFile::remove(folder + QStringLiteral("/a.txt"));
        }) << S_OK;
        QTest::newRow("file grown") << resize(9000) << S_OK;
        QTest::newRow("file shrunk") << resize(10) << S_OK;
        QTest::newRow("file replaced by a folder") << TreeChange([](const QString& folder) {
            return QFile::remove(folder + QStringLiteral("/a.txt")) && tree::MakeDir(folder + QStringLiteral("/a.txt"));
        }) << S_OK;
        QTest::newRow("folder removed") << TreeChange([](const QString& folder) {
            return QDir(folder + QStringLiteral("/sub")).removeRecursively();
        }) << S_OK;
        QTest::newRow("file made unreadable") << TreeChange([](const QString& folder) {
            return QFile::setPermissions(folder + QStringLiteral("/sub/b.txt"), {});
        }) << HRESULT(E_FAIL);
        QTest::newRow("folder made unreadable") << TreeChange([](const QString& folder) {
            return QFile::setPermissions(folder + QStringLiteral("/sub"), {});
        }) << HRESULT(E_FAIL);
        QTest::newRow("top folder removed") << TreeChange([](const QString& folder) {
            return QDir(folder).removeRecursively();
        }) << disc::E_FILE_NOT_FOUND;
    }
    void changesBetweenTheScanAndTheImage()
    {
        QFETCH(TreeChange, change);
        QFETCH(HRESULT, code);
        tree::ScratchDir work;
        const QString folder = work.filePath(QStringLiteral("job"));
        QVERIFY(fixtures::WriteFile(folder + QStringLiteral("/a.txt"), fixtures::PatternedBytes(3000, 1)));
        QVERIFY(fixtures::WriteFile(folder + QStringLiteral("/sub/b.txt"), fixtures::PatternedBytes(4000, 2)));
        QVERIFY(fixtures::WriteFile(folder + QStringLiteral("/sub/deeper/c.txt"), fixtures::PatternedBytes(5000, 3)));
        // Everybody may read it, so that what is taken away below holds for an
        // unprivileged user too.
        QCOMPARE(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rX"), work.path()}), 0);
        const std::shared_ptr<const files::FolderTree> scan = files::FolderTree::Scan(folder);
        QVERIFY(change(folder));

        ImageBuilder builder(QStringLiteral("CHANGED"));
        {
            const tree::Unprivileged unprivileged; // root would read anything
            QCOMPARE(builder.root->AddTree(scan, true), code);
        }
        if (FAILED(code))
            return;
        const QString image = work.filePath(QStringLiteral("changed.iso"));
        const QString extracted = work.filePath(QStringLiteral("extracted"));
        QCOMPARE(WriteScannedTree(scan, image, extracted), S_OK);
        QCOMPARE(fixtures::Checksums(extracted), fixtures::Checksums(folder, QStringLiteral("job/")));
    }

    // A file that is no longer as the image took it when it was built (the
    // image's generator reads files from its start, ahead of the write) fails
    // the write: never zeros or a cut file on the disc, and nothing is published.
    void changesAfterTheImageWasBuiltFailTheWrite_data()
    {
        QTest::addColumn<TreeChange>("change");
        QTest::addColumn<QString>("said"); // by the log, after the file's path
        QTest::newRow("file removed") << TreeChange([](const QString& folder) {
            return QFile::remove(folder + QStringLiteral("/sub/b.txt"));
        }) << " for the disc: No such file or directory";
        QTest::newRow("file shrunk") << TreeChange([](const QString& folder) {
            return fixtures::WriteFile(folder + QStringLiteral("/sub/b.txt"), "short");
        }) << " changed its size while the disc was made: 5 bytes now, 200000 in the image";
        QTest::newRow("file grown") << TreeChange([](const QString& folder) {
            return fixtures::WriteFile(folder + QStringLiteral("/sub/b.txt"), fixtures::PatternedBytes(300000, 7));
        }) << " changed its size while the disc was made: 300000 bytes now, 200000 in the image";
        QTest::newRow("file replaced by a named pipe") << TreeChange([](const QString& folder) {
            const QByteArray path = QFile::encodeName(folder + QStringLiteral("/sub/b.txt"));
            return ::unlink(path.constData()) == 0 && ::mkfifo(path.constData(), 0644) == 0;
        }) << " for the disc: it is no longer a file but a named pipe";
    }
    // What the image holds is counted as it is built, with the files as they
    // are then: a file grown or shrunk since the scan counts with its new size,
    // one removed is left out; a single file counts its stream's size; a tree
    // that fails adds nothing.
    void contentIsCountedAsTheImageIsBuilt()
    {
        tree::ScratchDir work;
        const QString folder = work.filePath(QStringLiteral("job"));
        QVERIFY(fixtures::WriteFile(folder + QStringLiteral("/a.txt"), fixtures::PatternedBytes(3000, 1)));
        QVERIFY(fixtures::WriteFile(folder + QStringLiteral("/sub/b.txt"), fixtures::PatternedBytes(200, 2)));
        QVERIFY(fixtures::WriteFile(folder + QStringLiteral("/sub/c.txt"), fixtures::PatternedBytes(50, 3)));
        QVERIFY(fixtures::WriteFile(work.filePath(QStringLiteral("single.bin")), fixtures::PatternedBytes(777, 4)));
        const std::shared_ptr<const files::FolderTree> scan = files::FolderTree::Scan(folder);
        QVERIFY(fixtures::WriteFile(folder + QStringLiteral("/a.txt"), fixtures::PatternedBytes(10, 1)));
        QVERIFY(fixtures::WriteFile(folder + QStringLiteral("/sub/b.txt"), fixtures::PatternedBytes(5000, 2)));
        QVERIFY(QFile::remove(folder + QStringLiteral("/sub/c.txt")));

        ImageBuilder builder(QStringLiteral("COUNTED"));
        QVERIFY(builder.ready);
        disc::ImageContent content{99, 99};
        QCOMPARE(builder.image->GetContent(&content), S_OK);
        QCOMPARE(content.files, 0u);
        QCOMPARE(content.bytes, 0u);
        QCOMPARE(builder.root->AddTree(scan, true), S_OK);
        QCOMPARE(builder.image->GetContent(&content), S_OK);
        QCOMPARE(content.files, 2u);
        QCOMPARE(content.bytes, 5010u);

        std::shared_ptr<disc::IFileStream> single;
        QCOMPARE(disc::Service()->OpenFileStream(work.filePath(QStringLiteral("single.bin")), &single), S_OK);
        QCOMPARE(builder.root->AddFile(QStringLiteral("single.bin"), single), S_OK);
        QCOMPARE(builder.image->GetContent(&content), S_OK);
        QCOMPARE(content.files, 3u);
        QCOMPARE(content.bytes, 5787u);

        // A tree that fails adds nothing: its folder is gone since the scan.
        const QString gone = work.filePath(QStringLiteral("gone"));
        QVERIFY(fixtures::WriteFile(gone + QStringLiteral("/d.txt"), fixtures::PatternedBytes(40, 5)));
        const std::shared_ptr<const files::FolderTree> goneScan = files::FolderTree::Scan(gone);
        QVERIFY(QDir(gone).removeRecursively());
        QVERIFY(FAILED(builder.root->AddTree(goneScan, true)));
        QCOMPARE(builder.image->GetContent(&content), S_OK);
        QCOMPARE(content.files, 3u);
        QCOMPARE(content.bytes, 5787u);
        QCOMPARE(builder.image->GetContent(nullptr), E_POINTER);
    }

    // A volume counts its 2 KiB blocks in 32 bits. Files that would take it past
    // 8 TiB (sparse ones take no room on the disk) are refused with the
    // too-large code instead of leaving libisofs to wrap its block addresses
    // into a small image without them.
    void contentBeyondWhatAVolumeAddressesIsRefused()
    {
        tree::ScratchDir work;
        const QString folder = work.filePath(QStringLiteral("huge"));
        QVERIFY(fixtures::WriteFile(folder + QStringLiteral("/small.txt"), fixtures::PatternedBytes(100, 1)));
        QVERIFY(fixtures::WriteFile(folder + QStringLiteral("/big.bin"), QByteArray()));
        const QString single = work.filePath(QStringLiteral("half.bin"));
        QVERIFY(fixtures::WriteFile(single, QByteArray()));
        const std::uint64_t tib = std::uint64_t{1} << 40;
        if (::truncate(QFile::encodeName(folder + QStringLiteral("/big.bin")).constData(), 8 * tib) != 0
            || ::truncate(QFile::encodeName(single).constData(), 5 * tib) != 0)
            QSKIP("this file system holds no sparse file of 8 TiB");

        ImageBuilder builder(QStringLiteral("HUGE"));
        QVERIFY(builder.ready);
        QCOMPARE(builder.root->AddTree(files::FolderTree::Scan(folder), true),
                 disc::E_IMAPI_DF2DATA_STREAM_TOO_LARGE_FOR_CURRENT_MEDIA);
        // Within the bound alone, but not together with what the image holds.
        std::shared_ptr<disc::IFileStream> half;
        QCOMPARE(disc::Service()->OpenFileStream(single, &half), S_OK);
        QCOMPARE(builder.root->AddFile(QStringLiteral("one.bin"), half), S_OK);
        QCOMPARE(builder.root->AddFile(QStringLiteral("two.bin"), half),
                 disc::E_IMAPI_DF2DATA_STREAM_TOO_LARGE_FOR_CURRENT_MEDIA);
        disc::ImageContent content;
        QCOMPARE(builder.image->GetContent(&content), S_OK);
        QCOMPARE(content.files, 1u);
        QCOMPARE(content.bytes, 5 * tib);
    }

    void changesAfterTheImageWasBuiltFailTheWrite()
    {
        QFETCH(TreeChange, change);
        QFETCH(QString, said);
        tree::ScratchDir work;
        const QString folder = work.filePath(QStringLiteral("job"));
        QVERIFY(fixtures::WriteFile(folder + QStringLiteral("/a.txt"), fixtures::PatternedBytes(3000, 1)));
        QVERIFY(fixtures::WriteFile(folder + QStringLiteral("/sub/b.txt"), fixtures::PatternedBytes(200000, 2)));
        const QString image = work.filePath(QStringLiteral("out/disc.iso"));
        QVERIFY(tree::MakeDir(QFileInfo(image).path()));
        ImageRecorders recorders({image});
        ImageBuilder builder(QStringLiteral("CHANGED"));
        QCOMPARE(builder.root->AddTree(files::FolderTree::Scan(folder), true), S_OK);
        QVERIFY(change(folder));
        const LogRecorder log(QStringLiteral("velmora.disc"));
        const std::shared_ptr<disc::IImageStream> stream = builder.Result();
        DirectWrite write;
        QVERIFY(write.Prepare(image, false));
        QCOMPARE(write.writer->Write(stream), E_FAIL);
        QVERIFY(FolderEntries(QFileInfo(image).path()).isEmpty());
        const QString file = folder + QStringLiteral("/sub/b.txt");
        const QStringList named = log.Lines().filter(file);
        QCOMPARE(named.size(), 1);
        QVERIFY2(named[0].endsWith(file + said), qPrintable(named[0]));
    }

    // A file that gives fewer or more bytes than the size the image gave it,
    // found between two reads of the file while the image is written: the
    // write fails, nothing is published, and the log names the file once.
    // libisofs itself would write zeros for the missing part and ignore the
    // rest; the writer does not take its word for it.
    void fileChangedWhileItIsReadFailsTheWrite_data()
    {
        QTest::addColumn<bool>("scanned"); // in a folder entry's tree, or as a file stream
        QTest::addColumn<qint64>("newSize");
        QTest::addColumn<QString>("said");
        const qint64 cut = 9 << 20;
        const qint64 grown = (16 << 20) + 4096;
        QTest::newRow("tree file shrunk") << true << cut << "became shorter while the disc was made: it ended after "
                                                            "9437184 of the 16777216 bytes";
        QTest::newRow("tree file grown") << true << grown << "grew while the disc was made: it holds more than the "
                                                             "16777216 bytes";
        QTest::newRow("file stream shrunk") << false << cut << "became shorter while the disc was made: it ended "
                                                               "after 9437184 of the 16777216 bytes";
        QTest::newRow("file stream grown") << false << grown << "grew while the disc was made: it holds more than "
                                                                "the 16777216 bytes";
    }
    void fileChangedWhileItIsReadFailsTheWrite()
    {
        QFETCH(bool, scanned);
        QFETCH(qint64, newSize);
        QFETCH(QString, said);
        tree::ScratchDir work;
        const QString data = work.filePath(QStringLiteral("job/data.bin"));
        QVERIFY(fixtures::WriteFile(data, fixtures::PatternedBytes(16 << 20)));
        const auto change = [&data, newSize] {
            QFile file(data);
            if (newSize < file.size())
                return file.resize(newSize);
            return file.open(QIODevice::Append) && file.write(fixtures::PatternedBytes(int(newSize - file.size()), 5)) > 0;
        };
        const QString image = work.filePath(QStringLiteral("out/disc.iso"));
        QVERIFY(tree::MakeDir(QFileInfo(image).path()));
        ImageRecorders recorders({image});
        ImageBuilder builder(QStringLiteral("CHANGING"));
        bool changed = false;
        if (scanned) {
            QCOMPARE(builder.root->AddTree(files::FolderTree::Scan(QFileInfo(data).path()), true), S_OK);
        } else {
            std::shared_ptr<disc::IFileStream> file;
            QCOMPARE(disc::Service()->OpenFileStream(data, &file), S_OK);
            QCOMPARE(builder.root->AddFile(QStringLiteral("data.bin"),
                                           std::make_shared<InterruptedStream>(file, 1 << 20, [&] { changed = change(); })),
                     S_OK);
        }
        const LogRecorder log(QStringLiteral("velmora.disc"));
        const std::shared_ptr<disc::IImageStream> stream = builder.Result();
        QVERIFY(stream);
        if (scanned) {
            // The image's generator has read the start of the file into its
            // ring and waits, the file open, for the write to take it.
            QTRY_VERIFY(OpenPosition(data) > 0);
            QVERIFY(OpenPosition(data) < newSize);
            changed = change();
        }
        DirectWrite write;
        QVERIFY(write.Prepare(image, true));
        QCOMPARE(write.writer->Write(stream), E_FAIL);
        QVERIFY(changed);
        QVERIFY(write.Of(disc::ActionCompleted).isEmpty());
        QVERIFY(FolderEntries(QFileInfo(image).path()).isEmpty());
        const QStringList named = log.Lines().filter(data);
        QCOMPARE(named.size(), 1);
        QVERIFY2(named[0].contains(said), qPrintable(named[0]));
    }

    // Folders deeper than eight levels, on a path of far more than 255
    // characters, are in both trees of the image: the plain ISO 9660 tree
    // (what a reader without Joliet sees) and the Joliet tree.
    void deepFoldersInBothTrees_data()
    {
        QTest::addColumn<QString>("tree"); // xorriso's -read_fs
        QTest::newRow("ISO 9660") << "ecma119";
        QTest::newRow("Joliet") << "norock";
    }
    void deepFoldersInBothTrees()
    {
        QFETCH(QString, tree);
        tree::ScratchDir work; // what xorriso extracts is read-only, as on the disc
        QString deep = work.filePath(QStringLiteral("deep"));
        for (int level = 1; level <= 12; ++level)
            deep += QStringLiteral("/level%1 of a deep folder chain").arg(level, 2, 10, QLatin1Char('0'));
        QVERIFY(fixtures::WriteFile(deep + QStringLiteral("/bottom.txt"), "at the bottom"));
        QVERIFY(fixtures::WriteFile(work.filePath(QStringLiteral("deep/top.txt")), "at the top"));
        const QString image = work.filePath(QStringLiteral("deep.iso"));
        const LogRecorder log(QStringLiteral("velmora.disc"));
        QCOMPARE(WriteScannedTree(files::FolderTree::Scan(work.filePath(QStringLiteral("deep"))), image, QString()), S_OK);
        QVERIFY2(log.Lines().filter(QStringLiteral("can't be added")).isEmpty(), qPrintable(log.Lines().join('\n')));
        const QString extracted = work.filePath(QStringLiteral("extracted"));
        Xorriso({QStringLiteral("-read_fs"), tree, QStringLiteral("-osirrox"), QStringLiteral("on"), QStringLiteral("-indev"),
                 image, QStringLiteral("-extract"), QStringLiteral("/"), extracted});
        QStringList contents;
        QDirIterator files(extracted, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext())
            contents << QString::fromUtf8(Content(files.next()));
        contents.sort();
        QCOMPARE(contents, (QStringList{QStringLiteral("at the bottom"), QStringLiteral("at the top")}));
    }

    // Files are opened one at a time while they are written, and the scan and
    // the image hold one folder open at a time: a job of far more files and
    // far deeper folders than the process may hold open burns.
    void moreFilesThanTheOpenFileLimit()
    {
        tree::ScratchDir work;
        const QString folder = work.filePath(QStringLiteral("many"));
        constexpr int kLimit = 64;
        for (int i = 0; i < 5 * kLimit; ++i)
            QVERIFY(fixtures::WriteFile(folder + QStringLiteral("/f%1/file %2.txt").arg(i % 3).arg(i),
                                        fixtures::PatternedBytes(100 + i, quint32(i))));
        QString deep = folder;
        for (int level = 0; level < 2 * kLimit; ++level)
            deep += QStringLiteral("/d");
        QVERIFY(fixtures::WriteFile(deep + QStringLiteral("/bottom.txt"), "bottom"));
        const QString extracted = work.filePath(QStringLiteral("extracted"));
        HRESULT hr = E_FAIL;
        {
            const OpenFileLimit limit(kLimit);
            hr = WriteScannedTree(files::FolderTree::Scan(folder), work.filePath(QStringLiteral("many.iso")), QString());
        }
        QCOMPARE(hr, S_OK);
        Xorriso({QStringLiteral("-osirrox"), QStringLiteral("on"), QStringLiteral("-indev"),
                 work.filePath(QStringLiteral("many.iso")), QStringLiteral("-extract"), QStringLiteral("/"), extracted});
        const QStringList expected = fixtures::Checksums(folder, QStringLiteral("many/"));
        QCOMPARE(expected.size(), 5 * kLimit + 1);
        QCOMPARE(fixtures::Checksums(extracted), expected);
    }

    void cancelFromInsideAnEventKeepsTheOlderImage()
    {
        const QString target = m_dir.filePath(QStringLiteral("cancel/disc.iso"));
        ImageRecorders recorders({target});
        const std::shared_ptr<disc::IImageStream> stream = ImageOverAnOlderOne(target, QStringLiteral("CANCELLED"), 16u << 20);
        QVERIFY(stream);
        WriteRun run;
        QVERIFY(run.Prepare(QStringLiteral("stdio:") + target));
        ProgressSink window;
        int cancels = 0;
        window.reply = [&cancels](const ProgressSink::Message& message) -> LRESULT {
            if (message.action != disc::ActionWritingData)
                return 1;
            ++cancels;
            return 0;
        };
        QVERIFY(run.Run(window, stream));
        QCOMPARE(run.formatData.GetHResult(), disc::E_IMAPI_REQUEST_CANCELLED);
        QCOMPARE(run.formatData.GetErrorMessage(), QStringLiteral("IDiscFormat2Data->Write Failed! Error:0xc0aa0002"));
        QVERIFY(cancels >= 1);
        QVERIFY(!Actions(window).contains(WPARAM(disc::ActionCompleted)));
        CheckOlderImageKept(target);
    }

    void checkedWriteReadsTheImageBackFromTheDisk()
    {
        const QString target = m_dir.filePath(QStringLiteral("checked/disc.iso"));
        const QByteArray data = fixtures::PatternedBytes(3 << 20);
        QVERIFY(fixtures::WriteFile(m_dir.filePath(QStringLiteral("checked/data.bin")), data));
        ImageRecorders recorders({target});
        ImageBuilder builder(QStringLiteral("CHECKED"));
        std::shared_ptr<disc::IFileStream> file;
        QCOMPARE(disc::Service()->OpenFileStream(m_dir.filePath(QStringLiteral("checked/data.bin")), &file), S_OK);
        QCOMPARE(builder.root->AddFile(QStringLiteral("data.bin"), file), S_OK);
        const std::shared_ptr<disc::IImageStream> stream = builder.Result();
        QVERIFY(stream);
        const auto sectors = static_cast<std::int32_t>(stream->SizeInSectors());

        DirectWrite write;
        QVERIFY(write.Prepare(target, true));
        long cachedAtTheCheck = -1;
        write.during = [&](const SeenEvent& event) {
            if (event.action == disc::ActionVerifying && write.Of(disc::ActionVerifying).size() == 1)
                cachedAtTheCheck = CachedPages(TemporaryImage(target));
        };
        QCOMPARE(write.writer->Write(stream), S_OK);
        QCOMPARE(write.FirstBadSector(), -1);

        // Validating, writing, then the check, then completed, never mixed.
        QList<WPARAM> order;
        for (const SeenEvent& event : write.events) {
            if (order.isEmpty() || order.last() != event.action)
                order.append(event.action);
        }
        QCOMPARE(order.first(), WPARAM(disc::ActionValidatingMedia));
        QCOMPARE(order.mid(order.size() - 2), (QList<WPARAM>{disc::ActionVerifying, disc::ActionCompleted}));
        QCOMPARE(order.count(disc::ActionVerifying), 1);

        const QList<SeenEvent> checks = write.Of(disc::ActionVerifying);
        QVERIFY(checks.size() >= 2);
        QCOMPARE(checks.first().info.lastReadLba, 0); // raised before the first read
        QCOMPARE(checks.last().info.lastReadLba, sectors);
        for (qsizetype i = 0; i < checks.size(); ++i) {
            const BurnProgressInfo& info = checks[i].info;
            QCOMPARE(info.startLba, 0);
            QCOMPARE(info.sectorCount, sectors);
            QCOMPARE(info.lastWrittenLba, info.lastReadLba);
            QVERIFY(i == 0 || info.lastReadLba >= checks[i - 1].info.lastReadLba);
            QCOMPARE(info.remainingTime, std::max(0, info.totalTime - info.elapsedTime));
        }
        // The check reads what the disk holds, not what the cache remembers:
        // the image's pages are dropped before, and not read into it either.
        if (!OnTmpfs(target)) {
            QCOMPARE(cachedAtTheCheck, 0L);
            QCOMPARE(CachedPages(target), 0L);
        }

        QCOMPARE(FolderEntries(QFileInfo(target).path()), (QStringList{QStringLiteral("data.bin"), QStringLiteral("disc.iso")}));
        QCOMPARE(QFileInfo(target).size(), qint64(sectors) * 2048);
        const QString extracted = m_dir.filePath(QStringLiteral("checked/extracted"));
        Xorriso({QStringLiteral("-osirrox"), QStringLiteral("on"), QStringLiteral("-indev"), target,
                 QStringLiteral("-extract"), QStringLiteral("/"), extracted});
        QCOMPARE(Content(extracted + QStringLiteral("/data.bin")), data);
    }

    void faultFoundByTheCheckFailsTheWrite_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<qint64>("offset"); // of the changed byte or the cut; negative: from the end
        QTest::addColumn<HRESULT>("code");
        QTest::addColumn<qint64>("badSector"); // -1: none
        // A change is found in its 16-sector block; a cut at the first missing sector.
        const qint64 lastByte = -1;
        const qint64 blockOfTheLastByte = -100;
        QTest::newRow("first byte changed") << Fault::FlipByte << qint64(0) << disc::E_VELMORA_VERIFY_FAILED << qint64(0);
        QTest::newRow("byte of sector 37 changed") << Fault::FlipByte << qint64(37 * 2048 + 1000)
                                                   << disc::E_VELMORA_VERIFY_FAILED << qint64(32);
        QTest::newRow("byte of the last block changed") << Fault::FlipByte << lastByte << disc::E_VELMORA_VERIFY_FAILED
                                                        << blockOfTheLastByte;
        QTest::newRow("cut short after 40 sectors") << Fault::CutShort << qint64(40 * 2048)
                                                    << disc::E_VELMORA_VERIFY_FAILED << qint64(40);
        QTest::newRow("cut inside sector 50") << Fault::CutShort << qint64(50 * 2048 + 7)
                                              << disc::E_VELMORA_VERIFY_FAILED << qint64(50);
        QTest::newRow("removed") << Fault::Remove << qint64(0) << MakeHResult(0x80070002u) << qint64(-1);
        QTest::newRow("removed while written") << Fault::RemoveWhileWriting << qint64(0) << MakeHResult(0x80070002u)
                                               << qint64(-1);
    }

    void faultFoundByTheCheckFailsTheWrite()
    {
        QFETCH(Fault, fault);
        QFETCH(qint64, offset);
        QFETCH(HRESULT, code);
        QFETCH(qint64, badSector);
        // Only a temporary file with a name can be removed.
        std::optional<NamedTemporaries> named;
        if (fault == Fault::Remove || fault == Fault::RemoveWhileWriting)
            named.emplace();
        const QString target = m_dir.filePath(QStringLiteral("fault/disc.iso"));
        DirectWrite write;
        const std::shared_ptr<disc::IImageStream> stream = CheckedWriteOverAnOlderOne(write, target, QStringLiteral("FAULT"));
        QVERIFY(stream);
        const auto imageBytes = static_cast<qint64>(stream->SizeInSectors()) * 2048;
        if (offset < 0)
            offset += imageBytes; // the last byte
        if (badSector < -1)
            badSector = offset / 2048 / 16 * 16; // its block

        bool done = false;
        const WPARAM moment = fault == Fault::RemoveWhileWriting ? disc::ActionWritingData : disc::ActionVerifying;
        write.during = [&](const SeenEvent& event) {
            if (event.action != moment || done)
                return;
            done = true;
            const QString temporary = TemporaryImage(target);
            QFile file(temporary);
            switch (fault) {
            case Fault::FlipByte: {
                QVERIFY(file.open(QIODevice::ReadWrite) && file.seek(offset));
                const char byte = file.read(1).at(0);
                QVERIFY(file.seek(offset) && file.putChar(static_cast<char>(~byte)));
                break;
            }
            case Fault::CutShort:
                QVERIFY(file.resize(offset));
                break;
            case Fault::Remove:
            case Fault::RemoveWhileWriting:
                QVERIFY(file.remove());
                break;
            }
        };
        QCOMPARE(write.writer->Write(stream), code);
        QVERIFY(done);
        QCOMPARE(write.FirstBadSector(), std::int32_t(badSector));
        QVERIFY(write.Of(disc::ActionCompleted).isEmpty());
        CheckOlderImageKept(target);
    }

    void cancelDuringTheCheckPublishesNothing()
    {
        const QString target = m_dir.filePath(QStringLiteral("cancel-check/disc.iso"));
        DirectWrite write;
        const std::shared_ptr<disc::IImageStream> stream = CheckedWriteOverAnOlderOne(write, target, QStringLiteral("CANCEL_CHECK"));
        QVERIFY(stream);
        int cancels = 0;
        write.during = [&](const SeenEvent& event) {
            if (event.action == disc::ActionVerifying && SUCCEEDED(write.writer->CancelWrite()))
                ++cancels;
        };
        QCOMPARE(write.writer->Write(stream), disc::E_IMAPI_REQUEST_CANCELLED);
        QCOMPARE(cancels, 1); // the check stops at the event it was cancelled in
        QCOMPARE(write.writer->CancelWrite(), disc::E_IMAPI_DF2DATA_WRITE_NOT_IN_PROGRESS);
        QCOMPARE(write.FirstBadSector(), -1);
        QVERIFY(write.Of(disc::ActionCompleted).isEmpty());
        CheckOlderImageKept(target);
    }

    // While the image is written, its file has no name where the file system
    // allows (so that nothing stays behind whatever ends the process), or the
    // temporary name beside the target; either way only the image is there
    // at the end.
    void temporaryImageFile_data()
    {
        QTest::addColumn<bool>("nameless");
        QTest::newRow("nameless") << true;
        QTest::newRow("named") << false;
    }
    void temporaryImageFile()
    {
        QFETCH(bool, nameless);
        std::optional<NamedTemporaries> named;
        if (!nameless)
            named.emplace();
        const QString target = m_dir.filePath(QStringLiteral("temporary/disc.iso"));
        DirectWrite write;
        const std::shared_ptr<disc::IImageStream> stream = CheckedWriteOverAnOlderOne(write, target, QStringLiteral("TEMPORARY"));
        QVERIFY(stream);
        QStringList during;
        QString temporary;
        write.during = [&](const SeenEvent& event) {
            if (event.action == disc::ActionWritingData && temporary.isEmpty()) {
                during = FolderEntries(QFileInfo(target).path());
                temporary = TemporaryImage(target);
            }
        };
        QCOMPARE(write.writer->Write(stream), S_OK);
        QCOMPARE(temporary.startsWith(QStringLiteral("/proc/self/fd/")), nameless);
        if (nameless)
            QCOMPARE(during, QStringList{QStringLiteral("disc.iso")});
        else
            QCOMPARE(during, (QStringList{QFileInfo(temporary).fileName(), QStringLiteral("disc.iso")}));
        QCOMPARE(FolderEntries(QFileInfo(target).path()), QStringList{QStringLiteral("disc.iso")});
        QVERIFY(Content(target) != QByteArray("older image"));
    }

    // Temporary files that a killed write left beside the target go when the
    // next write there starts, unless a live process holds them; files of
    // another name, another target or another user stay.
    void staleTemporariesGoAtTheNextWrite()
    {
        const QString folder = m_dir.filePath(QStringLiteral("stale"));
        const QString target = folder + QStringLiteral("/disc.iso");
        const QString stale = QStringLiteral(".disc.iso.velmora-Ab3xY9");
        const QString held = QStringLiteral(".disc.iso.velmora-Held01");
        QStringList kept{QStringLiteral(".disc.iso.velmora-abc"), QStringLiteral(".disc.iso.velmora-Ab3xY9.part"),
                         QStringLiteral(".other.iso.velmora-Zz9zZ9"), QStringLiteral("disc.iso.velmora-Qq1qQ1")};
        if (::geteuid() == 0)
            kept << QStringLiteral(".disc.iso.velmora-Nobody");
        for (const QString& name : kept + QStringList{stale, held})
            QVERIFY(fixtures::WriteFile(folder + QLatin1Char('/') + name, "left behind"));
        if (::geteuid() == 0)
            QCOMPARE(::chown(QFile::encodeName(folder + QStringLiteral("/.disc.iso.velmora-Nobody")).constData(), 65534, 65534), 0);
        QProcess holder;
        holder.setStandardInputFile(folder + QLatin1Char('/') + held);
        holder.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        QVERIFY(holder.waitForStarted());
        QTRY_VERIFY(QFile::exists(QStringLiteral("/proc/%1/fd/0").arg(holder.processId())));

        ImageRecorders recorders({target});
        const auto writeImage = [&target] {
            ImageBuilder builder(QStringLiteral("STALE"));
            DirectWrite write;
            return write.Prepare(target, false) ? write.writer->Write(builder.Result()) : E_UNEXPECTED;
        };
        const auto sorted = [](QStringList names) {
            names.sort();
            return names;
        };
        QCOMPARE(writeImage(), S_OK);
        QStringList expected = sorted(kept + QStringList{held, QStringLiteral("disc.iso")});
        QCOMPARE(sorted(FolderEntries(folder)), expected);

        holder.kill();
        QVERIFY(holder.waitForFinished());
        QCOMPARE(writeImage(), S_OK);
        expected.removeOne(held);
        QCOMPARE(sorted(FolderEntries(folder)), expected);
    }

    // The file system fills up while the image is written: the write ends
    // with the code for a full disk, and nothing of it is left.
    void fullDiskDuringTheWrite()
    {
        if (::geteuid() != 0)
            QSKIP("a small file system for the image can only be mounted by root");
        tree::ScratchDir work;
        const QString folder = work.filePath(QStringLiteral("small"));
        QVERIFY(tree::MakeDir(folder));
        const SmallFileSystem small(folder, 8 << 20);
        if (!small.Mounted())
            QSKIP("no mount namespace of its own for a small file system here");
        const QString target = folder + QStringLiteral("/disc.iso");
        ImageRecorders recorders({target});
        ImageBuilder builder(QStringLiteral("FULL"));
        QCOMPARE(builder.root->AddFile(QStringLiteral("slow.bin"), std::make_shared<SlowStream>(4u << 20)), S_OK);
        DirectWrite write;
        QVERIFY(write.Prepare(target, true));
        bool filled = false;
        write.during = [&](const SeenEvent& event) {
            if (event.action == disc::ActionWritingData && !filled)
                filled = FillUp(folder);
        };
        QCOMPARE(write.writer->Write(builder.Result()), disc::E_DISK_FULL);
        QVERIFY(filled);
        QCOMPARE(FolderEntries(folder), QStringList{QStringLiteral("filler")});
    }

    void checkSwitchedOffWritesTheSameImage()
    {
        const QString checked = m_dir.filePath(QStringLiteral("switch/checked.iso"));
        const QString unchecked = m_dir.filePath(QStringLiteral("switch/unchecked.iso"));
        const QString data = m_dir.filePath(QStringLiteral("switch/data.bin"));
        QVERIFY(fixtures::WriteFile(data, fixtures::PatternedBytes(256 << 10)));
        ImageRecorders recorders({checked, unchecked});
        // Two results of one image, written once with the check and once
        // without. Every directory record carries the second its result was
        // made in, so the pair is written again until both fall in one second.
        ImageBuilder builder(QStringLiteral("SWITCH"));
        std::shared_ptr<disc::IFileStream> file;
        QCOMPARE(disc::Service()->OpenFileStream(data, &file), S_OK);
        QCOMPARE(builder.root->AddFile(QStringLiteral("data.bin"), file), S_OK);
        bool oneSecond = false;
        for (int attempt = 0; attempt < 5 && !oneSecond; ++attempt) {
            const std::time_t before = std::time(nullptr);
            DirectWrite on;
            QVERIFY(on.Prepare(checked, true));
            QCOMPARE(on.writer->Write(builder.Result()), S_OK);
            QVERIFY(!on.Of(disc::ActionVerifying).isEmpty());
            DirectWrite off;
            QVERIFY(off.Prepare(unchecked, false));
            QCOMPARE(off.writer->Write(builder.Result()), S_OK);
            QVERIFY(off.Of(disc::ActionVerifying).isEmpty());
            QCOMPARE(off.events.last().action, WPARAM(disc::ActionCompleted));
            QCOMPARE(off.FirstBadSector(), -1);
            oneSecond = std::time(nullptr) == before;
        }
        QVERIFY(oneSecond);
        QVERIFY(Content(checked) == Content(unchecked));
    }

    void md5TagsLetXorrisoCheckTheImageLater_data()
    {
        QTest::addColumn<bool>("record");
        QTest::addColumn<bool>("damage"); // a byte of the file changed after the write
        QTest::addColumn<int>("exitCode"); // xorriso's: 5 when it met a FAILURE event
        QTest::newRow("tags, intact") << true << false << 0;
        QTest::newRow("tags, damaged") << true << true << 5;
        QTest::newRow("no tags") << false << false << 5;
    }

    void md5TagsLetXorrisoCheckTheImageLater()
    {
        QFETCH(bool, record);
        QFETCH(bool, damage);
        QFETCH(int, exitCode);
        const QString target = m_dir.filePath(QStringLiteral("md5/disc.iso"));
        QVERIFY(QDir().mkpath(QFileInfo(target).path()));
        ImageRecorders recorders({target});
        ImageBuilder builder(QStringLiteral("MD5"));
        QCOMPARE(builder.image->PutRecordMd5(record), S_OK);
        const QByteArray data = fixtures::PatternedBytes(300000);
        QVERIFY(fixtures::WriteFile(m_dir.filePath(QStringLiteral("md5/data.bin")), data));
        std::shared_ptr<disc::IFileStream> file;
        QCOMPARE(disc::Service()->OpenFileStream(m_dir.filePath(QStringLiteral("md5/data.bin")), &file), S_OK);
        QCOMPARE(builder.root->AddFile(QStringLiteral("data.bin"), file), S_OK);
        DirectWrite write;
        QVERIFY(write.Prepare(target, true));
        QCOMPARE(write.writer->Write(builder.Result()), S_OK);
        if (damage) {
            QFile image(target);
            QVERIFY(image.open(QIODevice::ReadWrite));
            const qint64 start = image.readAll().indexOf(data.left(64));
            QVERIFY(start > 0 && image.seek(start + 1000) && image.putChar(static_cast<char>(data.at(1000) ^ 1)));
        }
        QProcess xorriso;
        // xorriso looks at recorded checksums only with -md5 on.
        xorriso.start(QStringLiteral("xorriso"), {QStringLiteral("-md5"), QStringLiteral("on"), QStringLiteral("-indev"), target,
                                                  QStringLiteral("-check_md5"), QStringLiteral("FAILURE"), QStringLiteral("--")});
        QVERIFY(xorriso.waitForFinished(60000));
        const QString output = QString::fromUtf8(xorriso.readAllStandardOutput() + xorriso.readAllStandardError());
        QVERIFY2(xorriso.exitCode() == exitCode, qPrintable(output));
    }

    void targetFolderThatVanishesFailsTheWrite()
    {
        const QString folder = m_dir.filePath(QStringLiteral("vanishing"));
        const QString target = folder + QStringLiteral("/disc.iso");
        QVERIFY(QDir().mkpath(folder));
        ImageRecorders recorders({target});
        WriteRun run;
        QVERIFY(run.Prepare(QStringLiteral("stdio:") + target));
        QVERIFY(QDir(folder).removeRecursively());
        ImageBuilder builder(QStringLiteral("GONE"));
        QVERIFY(builder.ready);
        ProgressSink window;
        QVERIFY(run.Run(window, builder.Result()));
        QCOMPARE(run.formatData.GetHResult(), MakeHResult(0x80070002u));
        QVERIFY(!QFileInfo::exists(folder));
    }

    // A target that takes no more than 256 KiB: libburn's own reason for the
    // failed write reaches the disc log.
    void libraryReasonForAnUnwritableTargetIsLogged()
    {
        const QString target = m_dir.filePath(QStringLiteral("limited.iso"));
        ImageRecorders recorders({target});
        ImageBuilder builder(QStringLiteral("LIMITED"));
        QVERIFY(builder.ready);
        QCOMPARE(builder.root->AddFile(QStringLiteral("slow.bin"), std::make_shared<SlowStream>(1u << 20)), S_OK);
        WriteRun run;
        QVERIFY(run.Prepare(QStringLiteral("stdio:") + target));
        ProgressSink window;
        const LogRecorder log(QStringLiteral("velmora.disc"));
        {
            const FileSizeLimit limit(256 << 10);
            QVERIFY(run.Run(window, builder.Result()));
        }
        QVERIFY(FAILED(run.formatData.GetHResult()));
        QVERIFY(!QFileInfo::exists(target));
        const QStringList lines = log.Lines();
        QVERIFY2(std::any_of(lines.begin(), lines.end(),
                             [](const QString& line) { return line.startsWith(QLatin1String("libburn ")); }),
                 qPrintable(lines.join(QLatin1Char('\n'))));
    }

    void recorderHeldByAnotherOwner()
    {
        const QString target = m_dir.filePath(QStringLiteral("held.iso"));
        ImageRecorders recorders({target});
        CRecorderDevice holder;
        CRecorderDevice other;
        QVERIFY(holder.Initialize(QStringLiteral("stdio:") + target));
        QVERIFY(other.Initialize(QStringLiteral("stdio:") + target));
        QVERIFY(holder.AcquireExclusiveAccess(QStringLiteral("Brenner")));
        QVERIFY(!other.AcquireExclusiveAccess(QStringLiteral("Velmora")));
        QCOMPARE(other.GetHResult(), disc::E_IMAPI_RECORDER_LOCKED);
        QCOMPARE(other.GetExclusiveAccessOwner(), QStringLiteral("Brenner"));
        holder.ReleaseExclusiveAccess();
        QVERIFY(other.AcquireExclusiveAccess(QStringLiteral("Velmora")));
        other.ReleaseExclusiveAccess();
    }

    void filesOfFourGibibytesAndMore_data()
    {
        QTest::addColumn<bool>("scanned"); // in a folder entry's tree, or as a file stream
        QTest::newRow("file stream") << false;
        QTest::newRow("scanned tree") << true;
    }
    void filesOfFourGibibytesAndMore()
    {
        QFETCH(bool, scanned);
        const QString big = m_dir.filePath(QStringLiteral("big/big.bin"));
        QVERIFY(fixtures::WriteFile(big, QByteArray()));
        QVERIFY(::truncate(QFile::encodeName(big).constData(), (4ll << 30) + 1) == 0); // sparse
        ImageBuilder builder(QStringLiteral("BIG"));
        QVERIFY(builder.ready);
        if (scanned) {
            QCOMPARE(builder.root->AddTree(files::FolderTree::Scan(QFileInfo(big).path()), true), S_OK);
        } else {
            std::shared_ptr<disc::IFileStream> file;
            QCOMPARE(disc::Service()->OpenFileStream(big, &file), S_OK);
            QCOMPARE(file->Size(), (4ull << 30) + 1);
            QCOMPARE(builder.root->AddFile(QStringLiteral("big.bin"), file), S_OK);
        }
        const std::shared_ptr<disc::IImageStream> stream = builder.Result();
        QVERIFY(stream);
        QVERIFY(stream->SizeInSectors() > (4ull << 30) / 2048);
        // Dropped unread: the generator stops and nothing is written.
    }

    void openFileStreamRefusals_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<HRESULT>("code");
        QTest::newRow("missing") << "nothing-here" << MakeHResult(0x80070002u);
        QTest::newRow("folder") << "." << MakeHResult(0x80070005u);
    }

    void openFileStreamRefusals()
    {
        QFETCH(QString, relative);
        std::shared_ptr<disc::IFileStream> file;
        QTEST(disc::Service()->OpenFileStream(m_dir.filePath(relative), &file), "code");
        QVERIFY(!file);
    }

    // The nodes a user may not open are named with the group that would let
    // them in. Run as root, the check is made as nobody (whose groups are still
    // root's), with the nodes in the group cdrom; run as another user, the nodes
    // are the user's own, in the user's group, without the owner's permissions.
    void deniedDrivesNameTheGroupThatGrantsAccess()
    {
        tree::ScratchDir dev;
        QVERIFY(dev.isValid());
        QVERIFY(QFile::setPermissions(dev.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                      | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                      | QFile::ExeOther));
        const bool root = ::geteuid() == 0;
        const group* cdrom = ::getgrnam("cdrom");
        if (root && !cdrom)
            QSKIP("no group cdrom to give the nodes to");
        const gid_t gid = root ? cdrom->gr_gid : ::getegid();
        const QString groupName = QString::fromLocal8Bit(::getgrgid(gid)->gr_name);
        const QString owner = QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);

        const struct {
            const char* name;
            mode_t mode;
        } nodes[] = {
            {"sr0", 0060},  // the group may read and write: it grants access
            {"sr1", 0666},  // anyone may open it
            {"sr10", 0040}, // the group may only read: nobody but root gets in
            {"sr", 0}, {"srx", 0}, {"sr0p1", 0}, {"sg0", 0}, {"sda", 0}, // not optical drives
        };
        for (const auto& node : nodes) {
            const QByteArray path = QFile::encodeName(dev.filePath(QString::fromLatin1(node.name)));
            QVERIFY(fixtures::WriteFile(QFile::decodeName(path), {}));
            QCOMPARE(::chown(path.constData(), ::geteuid(), gid), 0);
            QCOMPARE(::chmod(path.constData(), node.mode), 0);
        }

        std::vector<disc::detail::DeniedDrive> denied;
        {
            tree::Unprivileged asNobody;
            denied = disc::detail::DeniedDrives(dev.path());
        }
        QStringList found;
        for (const disc::detail::DeniedDrive& drive : denied)
            found << drive.device + QLatin1Char(' ') + drive.owner + QLatin1Char(' ') + drive.group;
        QCOMPARE(found, QStringList({dev.filePath("sr0") + QLatin1Char(' ') + owner + QLatin1Char(' ') + groupName,
                                     dev.filePath("sr10") + QLatin1Char(' ') + owner + QLatin1Char(' ')}));

        const QString user = QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("No drive found: %1 is there, but the user %2 may not open it "
                                                       "for reading and writing; members of the group \"%3\" may "
                                                       "(sudo adduser %2 %3, then log in again)")
                                            .arg(dev.filePath("sr0"), user, groupName)));
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("No drive found: %1 is there, but only its owner %2 may open "
                                                       "it for reading and writing")
                                            .arg(dev.filePath("sr10"), owner)));
        tree::Unprivileged asNobody;
        disc::detail::LogDeniedDrives(dev.path());
    }

    // The advice for a node the user may not open never has the user join a
    // group that holds the whole machine.
    void deniedDriveAdvice_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("advice");
        const QString root = QString::fromLocal8Bit(::getgrgid(0)->gr_name);
        const QString denied =
            QStringLiteral("No drive found: /dev/sr0 is there, but the user anna may not open it for reading and writing; ");
        const QString udev = QStringLiteral(
            "which gives power over the whole machine: give optical drives to the group \"cdrom\" with a udev rule "
            "(a line SUBSYSTEM==\"block\", KERNEL==\"sr[0-9]*\", GROUP=\"cdrom\", MODE=\"0660\" in "
            "/etc/udev/rules.d/60-optical-drives.rules), then sudo adduser anna cdrom and log in again");
        QTest::newRow("cdrom") << "cdrom"
                               << denied + "members of the group \"cdrom\" may (sudo adduser anna cdrom, then log in again)";
        QTest::newRow("another plain group") << "optical"
                                             << denied + "members of the group \"optical\" may (sudo adduser anna optical, "
                                                         "then log in again)";
        QTest::newRow("root's group") << root << denied + "it belongs to the group \"" + root + "\", " + udev;
        QTest::newRow("disk") << "disk" << denied + "it belongs to the group \"disk\", " + udev;
        QTest::newRow("no group grants it") << ""
                                            << "No drive found: /dev/sr0 is there, but only its owner root may open it "
                                               "for reading and writing";
    }
    void deniedDriveAdvice()
    {
        QFETCH(QString, group);
        const QString advice = disc::detail::DeniedDriveAdvice({QStringLiteral("/dev/sr0"), QStringLiteral("root"), group},
                                                               QStringLiteral("anna"));
        QTEST(advice, "advice");
        QVERIFY(!advice.contains(QStringLiteral("adduser anna ") + QString::fromLocal8Bit(::getgrgid(0)->gr_name)));
    }

    void noDeniedDrivesWithoutNodes()
    {
        tree::ScratchDir dev;
        QVERIFY(dev.isValid());
        QVERIFY(disc::detail::DeniedDrives(dev.path()).empty());
        QVERIFY(disc::detail::DeniedDrives(dev.filePath(QStringLiteral("missing"))).empty());
    }

    void realDriveMediaTypes()
    {
        if (RealDriveCount() == 0)
            QSKIP("no optical drive on this machine");
        ImageRecorders none({});
        CRecorderEnumerator enumerator;
        QVERIFY(enumerator.Initialize());
        CRecorderDevice device;
        QVERIFY(device.Initialize(enumerator.GetUniqueId(0)));
        QCOMPARE(device.GetVolumePath(0), enumerator.GetUniqueId(0));
        CDiscFormatData formatData;
        if (!formatData.Initialize(&device, QStringLiteral("Velmora")))
            QSKIP("the drive is held by another program");
        QVERIFY(formatData.GetSupportedMediaTypes());
    }

    // One image written to three image files at once from its copies: each
    // file is the image the one stream writes, byte for byte, a second round
    // gives the same bytes again, and every stream's digest is the image's.
    void copiesAreTheImageEveryRound_data()
    {
        QTest::addColumn<bool>("md5");
        QTest::newRow("plain") << false;
        QTest::newRow("with MD5 tags") << true;
    }
    void copiesAreTheImageEveryRound()
    {
        QFETCH(bool, md5);
        tree::ScratchDir work;
        const QString folder = work.filePath(QStringLiteral("job"));
        // Larger than the window, so that every copy wraps round it.
        QVERIFY(fixtures::WriteFile(folder + QStringLiteral("/a.bin"), fixtures::PatternedBytes(int(disc::detail::ImageCopies::kWindowBytes) + (5 << 20), 3)));
        QVERIFY(fixtures::WriteFile(folder + QStringLiteral("/sub/b.txt"), "b"));
        QStringList targets;
        for (const char* name : {"one.iso", "a.iso", "b.iso", "c.iso"})
            targets << work.filePath(QLatin1String(name));
        ImageRecorders recorders(targets);
        CopiesImage image(folder, md5);
        QVERIFY(image.result);
        std::shared_ptr<disc::IImageStream> one;
        QCOMPARE(image.result->GetImageStream(&one), S_OK);
        const std::uint64_t size = one->SizeInSectors() * 2048;
        DirectWrite single;
        QVERIFY(single.Prepare(targets[0], true));
        QCOMPARE(single.writer->Write(one), S_OK);
        const QByteArray expected = Content(targets[0]);
        QCOMPARE(std::uint64_t(expected.size()), size);

        for (int round = 1; round <= 2; ++round) {
            const std::vector<std::shared_ptr<disc::IImageStream>> copies = image.Copies(3);
            QCOMPARE(copies.size(), std::size_t(3));
            const std::vector<HRESULT> results = WriteAtOnce(targets.mid(1), copies);
            QCOMPARE(results, (std::vector<HRESULT>{S_OK, S_OK, S_OK}));
            for (int i = 1; i <= 3; ++i)
                QVERIFY2(Content(targets[i]) == expected, qPrintable(QStringLiteral("round %1, %2").arg(round).arg(targets[i])));
            for (const auto& copy : copies)
                QCOMPARE(DigestText(copy), DigestText(one));
        }
        // The one stream went with the first round of copies.
        DirectWrite late;
        QVERIFY(late.Prepare(targets[0], true));
        QCOMPARE(late.writer->Write(one), E_INVALIDARG);
    }

    // The image runs no further ahead than the window of the slowest stream
    // still being read: a copy never read holds the others there; let go of,
    // it holds no one back, and neither does one let go of half-way.
    void copiesAreHeldAtTheWindowOfTheSlowest()
    {
        tree::ScratchDir work;
        const QString folder = work.filePath(QStringLiteral("job"));
        constexpr std::uint64_t kWindow = disc::detail::ImageCopies::kWindowBytes;
        QVERIFY(fixtures::WriteFile(folder + QStringLiteral("/a.bin"), fixtures::PatternedBytes(int(3 * kWindow), 4)));
        CopiesImage image(folder, false);
        QVERIFY(image.result);
        std::vector<std::shared_ptr<disc::IImageStream>> copies = image.Copies(3);
        QCOMPARE(copies.size(), std::size_t(3));
        const std::uint64_t size = copies[0]->SizeInSectors() * 2048;
        QVERIFY(size > 3 * kWindow);

        StreamReader fast(copies[0], 1 << 20);
        // copies[1] is not read yet: the fast one gets exactly the window.
        QTRY_COMPARE(std::uint64_t(fast.taken), kWindow);
        QTest::qWait(200);
        QCOMPARE(std::uint64_t(fast.taken), kWindow);
        QCOMPARE(fast.done.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

        // One never read let go of: the other unread one still holds it there.
        copies[2].reset();
        QTest::qWait(200);
        QCOMPARE(std::uint64_t(fast.taken), kWindow);

        // The slow one reads a part: the fast one stays within the window of it.
        std::vector<char> part(3 << 20);
        std::size_t read = 0;
        QCOMPARE(copies[1]->Read(part.data(), part.size(), &read), S_OK);
        QCOMPARE(read, part.size());
        QTRY_COMPARE(std::uint64_t(fast.taken), kWindow + part.size());
        QTest::qWait(200);
        QCOMPARE(std::uint64_t(fast.taken), kWindow + part.size());

        // Let go of half-way: nothing holds the fast one back.
        copies[1].reset();
        QCOMPARE(fast.done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        QCOMPARE(fast.done.get(), S_OK);
        QCOMPARE(std::uint64_t(fast.taken), size);
        XXH128_canonical_t expected;
        XXH128_canonicalFromHash(&expected, XXH3_128bits(fast.bytes.constData(), std::size_t(fast.bytes.size())));
        disc::ImageDigest digest;
        QCOMPARE(copies[0]->GetDigest(&digest), S_OK);
        QCOMPARE(digest.xxh128, QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(expected.digest), 16).toHex()));
        // What the fast copy read is the image: its volume name is where ISO 9660 puts it.
        QCOMPARE(fast.bytes.mid(16 * 2048 + 40, 6), QByteArray("COPIES"));
    }

    // Copies whose writes are cancelled (before they took anything, and
    // while they wait for a copy not yet taken), and that copy let go of,
    // stall none of the others, which end well with the whole image.
    void cancelledCopiesStallNoOther()
    {
        tree::ScratchDir work;
        const QString folder = work.filePath(QStringLiteral("job"));
        constexpr std::uint64_t kWindow = disc::detail::ImageCopies::kWindowBytes;
        QVERIFY(fixtures::WriteFile(folder + QStringLiteral("/a.bin"), fixtures::PatternedBytes(int(2 * kWindow), 5)));
        QStringList targets;
        for (const char* name : {"a.iso", "b.iso", "c.iso"})
            targets << work.filePath(QLatin1String(name));
        ImageRecorders recorders(targets);
        CopiesImage image(folder, false);
        QVERIFY(image.result);
        std::vector<std::shared_ptr<disc::IImageStream>> copies = image.Copies(4);
        QCOMPARE(copies.size(), std::size_t(4));
        std::shared_ptr<disc::IImageStream> unread = copies.back(); // let go of by the third write's event
        copies.pop_back();
        const std::uint64_t size = copies[0]->SizeInSectors() * 2048;
        const std::vector<HRESULT> results =
            WriteAtOnce(targets, copies, [&unread](std::size_t i, DirectWrite& write, const SeenEvent& event) {
                // Past its validation the third write waits: no writer is
                // handed a byte while the fourth copy is not taken.
                const bool held = event.action != disc::ActionValidatingMedia;
                if ((i == 1 && event.action == disc::ActionValidatingMedia) || (i == 2 && held && unread)) {
                    (void)write.writer->CancelWrite();
                    if (i == 2)
                        unread.reset();
                }
            });
        QCOMPARE(results, (std::vector<HRESULT>{S_OK, disc::E_IMAPI_REQUEST_CANCELLED, disc::E_IMAPI_REQUEST_CANCELLED}));
        QVERIFY(!QFileInfo::exists(targets[1]));
        QVERIFY(!QFileInfo::exists(targets[2]));
        QCOMPARE(std::uint64_t(Content(targets[0]).size()), size);
        QCOMPARE(DigestText(copies[0]).section(QLatin1Char(' '), 0, 0), QString::number(size));
        // The cancelled copies never took the whole image: their digests tell only how much they took.
        for (std::size_t i = 1; i <= 2; ++i) {
            disc::ImageDigest cancelled;
            QCOMPARE(copies[i]->GetDigest(&cancelled), S_OK);
            QVERIFY(cancelled.bytes < size);
            QVERIFY(cancelled.xxh128.isEmpty());
        }
    }

    // A file cut short while the copies are written fails every copy: no
    // image is published, the older images stay.
    void fileCutShortFailsEveryCopy()
    {
        tree::ScratchDir work;
        const QString data = work.filePath(QStringLiteral("data.bin"));
        QVERIFY(fixtures::WriteFile(data, fixtures::PatternedBytes(4 << 20, 7)));
        QStringList targets;
        for (const char* name : {"a/disc.iso", "b/disc.iso", "c/disc.iso"}) {
            targets << work.filePath(QLatin1String(name));
            QVERIFY(fixtures::WriteFile(targets.last(), "older image"));
        }
        ImageRecorders recorders(targets);
        ImageBuilder builder(QStringLiteral("CUT"));
        std::shared_ptr<disc::IFileStream> file;
        QCOMPARE(disc::Service()->OpenFileStream(data, &file), S_OK);
        const auto cut = std::make_shared<InterruptedStream>(file, 1u << 20, [data] { QFile::resize(data, 2 << 20); });
        QCOMPARE(builder.root->AddFile(QStringLiteral("data.bin"), cut), S_OK);
        std::shared_ptr<disc::IFileSystemImageResult> result;
        QCOMPARE(builder.image->CreateResultImage(&result), S_OK);
        std::vector<std::shared_ptr<disc::IImageStream>> copies;
        QCOMPARE(result->GetImageCopies(3, &copies), S_OK);
        const std::vector<HRESULT> results = WriteAtOnce(targets, copies);
        QCOMPARE(results, (std::vector<HRESULT>{E_FAIL, E_FAIL, E_FAIL}));
        for (const QString& target : targets)
            CheckOlderImageKept(target);
    }

    // Copies are refused while the one stream is being taken (two libisofs
    // sources of one tree would read the same files at once), and a count of
    // none is no round.
    void copiesRefusedWhileTheStreamIsTaken()
    {
        tree::ScratchDir work;
        const QString folder = work.filePath(QStringLiteral("job"));
        QVERIFY(fixtures::WriteFile(folder + QStringLiteral("/a.bin"), fixtures::PatternedBytes(1 << 20, 6)));
        CopiesImage image(folder, false);
        QVERIFY(image.result);
        std::vector<std::shared_ptr<disc::IImageStream>> streams;
        QCOMPARE(image.result->GetImageCopies(0, &streams), E_INVALIDARG);
        std::shared_ptr<disc::IImageStream> one;
        QCOMPARE(image.result->GetImageStream(&one), S_OK);
        std::vector<char> part(64 << 10);
        std::size_t read = 0;
        QCOMPARE(one->Read(part.data(), part.size(), &read), S_OK);
        QCOMPARE(image.result->GetImageCopies(2, &streams), disc::E_IMAPI_DF2DATA_WRITE_IN_PROGRESS);
        QVERIFY(streams.empty());
    }

    // The digest of an image stream is that of the bytes it gave, whoever took
    // them: a checked or unchecked write (what the image file holds, byte for
    // byte) or Read; MD5 too only when the image carries MD5 tags.
    void digestOfTheImageStream_data()
    {
        QTest::addColumn<QString>("taker"); // "checked write", "write", "read"
        QTest::addColumn<bool>("md5");
        QTest::newRow("checked write") << "checked write" << false;
        QTest::newRow("unchecked write") << "write" << false;
        QTest::newRow("checked write with MD5 tags") << "checked write" << true;
        QTest::newRow("read") << "read" << false;
        QTest::newRow("read with MD5 tags") << "read" << true;
    }
    void digestOfTheImageStream()
    {
        QFETCH(QString, taker);
        QFETCH(bool, md5);
        tree::ScratchDir work;
        const QString folder = work.filePath(QStringLiteral("job"));
        QVERIFY(fixtures::WriteFile(folder + QStringLiteral("/a.bin"), fixtures::PatternedBytes(3 << 20, 1)));
        QVERIFY(fixtures::WriteFile(folder + QStringLiteral("/sub/b.txt"), "b"));
        const QString image = work.filePath(QStringLiteral("disc.iso"));
        ImageRecorders recorders({image});
        ImageBuilder builder(QStringLiteral("DIGEST"));
        QVERIFY(SUCCEEDED(builder.image->PutRecordMd5(md5)));
        QCOMPARE(builder.root->AddTree(files::FolderTree::Scan(folder), true), S_OK);
        const std::shared_ptr<disc::IImageStream> stream = builder.Result();
        QVERIFY(stream);
        const std::uint64_t size = stream->SizeInSectors() * 2048;

        QByteArray taken;
        if (taker == QLatin1String("read")) {
            taken.resize(qsizetype(size));
            std::size_t read = 0;
            QCOMPARE(stream->Read(taken.data(), std::size_t(taken.size()), &read), S_OK);
            QCOMPARE(read, std::size_t(taken.size()));
        } else {
            DirectWrite write;
            QVERIFY(write.Prepare(image, taker == QLatin1String("checked write")));
            QCOMPARE(write.writer->Write(stream), S_OK);
            taken = Content(image);
        }
        disc::ImageDigest digest;
        QCOMPARE(stream->GetDigest(&digest), S_OK);
        QCOMPARE(digest.bytes, std::uint64_t(taken.size()));
        QCOMPARE(digest.bytes, size);
        XXH128_canonical_t expected;
        XXH128_canonicalFromHash(&expected, XXH3_128bits(taken.constData(), std::size_t(taken.size())));
        QCOMPARE(digest.xxh128, QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(expected.digest), 16).toHex()));
        QCOMPARE(digest.md5, md5 ? QString::fromLatin1(QCryptographicHash::hash(taken, QCryptographicHash::Md5).toHex())
                                 : QString());
    }
};

QTEST_MAIN(TestDiscService)
#include "tst_discservice.moc"
