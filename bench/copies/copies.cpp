// Copies benchmark: one image of a generated tree (about 1 GB: four files of
// 240 MB and 2,000 files of 20 kB) written with the read-back check to N
// software DVD+R drives at once, each held to 16x (22,160 kB/s, reads at the
// same speed) and keeping its disc in a file without a name (store=file), so
// that the discs do not count as the program's memory. Rounds: the one stream
// (GetImageStream) to one drive, then GetImageCopies(N) to N drives for N = 1
// up to the count asked for. Prints per round: the wall time against the
// drives' own time (image / write speed + image / read speed; the copies run
// side by side, so the target stays at most 1.05 whatever N), the underruns of
// all drives (target: none), the peak memory of the process during the round
// (VmHWM, reset before each round; target: the same for every N, within a few
// MB) and the CPU seconds of the process per GB of image (the drive models
// included; each disc's check hashes what it reads back, the image's own
// hashes and digest are made once).
//
// Needs root (the drives' nodes are made with mknod).
//   bench_copies [--copies N] [FOLDER]    (N: 3 unless told)
#include <cstdio>
#include <future>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

#include "BenchTiming.h"
#include "Interposer.h"
#include "disc/service/DiscService.h"
#include "files/FolderTree.h"

namespace {

using bench::Clock;
using bench::Seconds;

constexpr std::uint32_t kSpeedKBs = 16 * mmcdrive::kDvdSpeed1x;
constexpr int kSmallFiles = 2000;
constexpr qint64 kSmallFileSize = 20'000;
constexpr qint64 kLargeFileSize = 240'000'000;

double CpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The peak resident memory since the last reset, in MB; the reset starts a new peak.
double PeakMemoryMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    }
    return -1;
}

bool ResetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

bool WriteFile(const QString& path, qint64 size, int seed)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(std::min<qint64>(size, 1 << 20), Qt::Uninitialized);
    for (qsizetype i = 0; i < chunk.size(); ++i)
        chunk[i] = char(i * 131 + i / 4099 + seed);
    for (qint64 written = 0; written < size; written += chunk.size())
        if (out.write(chunk.constData(), std::min<qint64>(chunk.size(), size - written)) < 0)
            return false;
    return true;
}

bool MakeTree(const QString& root)
{
    for (int i = 0; i < kSmallFiles; ++i) {
        const QString folder = QStringLiteral("%1/folder %2").arg(root).arg(i % 20);
        if (i < 20 && !QDir().mkpath(folder))
            return false;
        if (!WriteFile(QStringLiteral("%1/file %2.dat").arg(folder).arg(i), kSmallFileSize, i))
            return false;
    }
    for (int i = 0; i < 4; ++i)
        if (!WriteFile(QStringLiteral("%1/large %2.bin").arg(root).arg(i), kLargeFileSize, i))
            return false;
    return true;
}

class QuietSink final : public disc::IWriteEvents {
public:
    HRESULT Update(disc::IDataWriter*, disc::IWriteEventArgs*) override { return S_OK; }
};

// One drive reserved with its writer, as a job holds it.
struct Recorder {
    std::unique_ptr<mmcdrive::SoftDrive> drive;
    std::shared_ptr<disc::IDiscRecorder> recorder;
    std::shared_ptr<disc::IDataWriter> writer;
    QuietSink sink;

    Recorder()
    {
        mmcdrive::Config config = mmcdrive::ConfigFrom("dvd+r:blank,store=file");
        config.writeSpeedKBs = config.readSpeedKBs = kSpeedKBs;
        drive = std::make_unique<mmcdrive::SoftDrive>(config);
    }
    bool Prepare()
    {
        std::uint32_t cookie = 0;
        return drive->Ready() && SUCCEEDED(disc::Service()->CreateRecorder(&recorder))
            && SUCCEEDED(recorder->InitializeDiscRecorder(QString::fromStdString(drive->Path())))
            && SUCCEEDED(recorder->AcquireExclusiveAccess(false, QStringLiteral("bench")))
            && SUCCEEDED(disc::Service()->CreateDataWriter(&writer)) && SUCCEEDED(writer->PutRecorder(recorder))
            && SUCCEEDED(writer->Advise(&sink, &cookie));
    }
    ~Recorder()
    {
        writer.reset();
        if (recorder)
            (void)recorder->ReleaseExclusiveAccess();
    }
};

struct Round {
    bool ok = false;
    double seconds = 0, cpu = 0, peakMb = 0;
    std::uint64_t bytes = 0;
    unsigned underruns = 0;
};

// Writes the tree's image to `count` drives at once: with the one stream when
// `single`, else with a round of copies.
Round WriteRound(const QString& tree, std::uint32_t count, bool single)
{
    Round round;
    std::vector<std::unique_ptr<Recorder>> recorders;
    for (std::uint32_t i = 0; i < count; ++i)
        recorders.push_back(std::make_unique<Recorder>());
    // The recorder list, as the window makes it at start: libburn finds no
    // new drive while another is held.
    std::shared_ptr<disc::IDiscMaster> master;
    if (FAILED(disc::Service()->CreateMaster(&master)))
        return round;
    for (const auto& recorder : recorders) {
        if (!recorder->Prepare())
            return round;
    }
    if (!ResetPeakMemory())
        return round;
    const double cpu = CpuSeconds();
    const Clock::time_point start = Clock::now();
    std::shared_ptr<disc::IFileSystemImage> image;
    std::shared_ptr<disc::IFsiDirectoryItem> root;
    std::shared_ptr<disc::IFileSystemImageResult> result;
    std::vector<std::shared_ptr<disc::IImageStream>> streams(1);
    if (FAILED(disc::Service()->CreateFileSystemImage(&image)) || FAILED(image->GetRoot(&root))
        || FAILED(root->AddTree(files::FolderTree::Scan(tree), true)) || FAILED(image->CreateResultImage(&result))
        || FAILED(single ? result->GetImageStream(&streams[0]) : result->GetImageCopies(count, &streams)))
        return round;
    round.bytes = streams[0]->SizeInSectors() * 2048;
    std::vector<std::future<HRESULT>> writes;
    for (std::uint32_t i = 0; i < count; ++i)
        writes.push_back(std::async(std::launch::async,
                                    [&recorders, &streams, i] { return recorders[i]->writer->Write(streams[i]); }));
    round.ok = true;
    for (auto& write : writes)
        round.ok = SUCCEEDED(write.get()) && round.ok;
    round.seconds = Seconds(Clock::now() - start);
    round.cpu = CpuSeconds() - cpu;
    round.peakMb = PeakMemoryMb();
    for (const auto& recorder : recorders)
        round.underruns += recorder->drive->Model().GetCounters().underruns;
    return round;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    std::uint32_t most = 3;
    if (arguments.size() >= 2 && arguments[0] == QLatin1String("--copies")) {
        most = std::max(1u, arguments[1].toUInt());
        arguments = arguments.mid(2);
    }
    QTemporaryDir temporary((arguments.isEmpty() ? QDir::tempPath() : arguments[0]) + QStringLiteral("/bench-copies-XXXXXX"));
    const QString tree = temporary.filePath(QStringLiteral("tree"));
    if (!temporary.isValid() || !MakeTree(tree)) {
        std::fprintf(stderr, "bench_copies: cannot make the tree under %s\n", qPrintable(tree));
        return 1;
    }
    std::printf("tree: %d files; drives: DVD+R at %u kB/s, discs kept in files\n", kSmallFiles + 4, kSpeedKBs);
    for (std::uint32_t count = 0; count <= most; ++count) {
        const bool single = count == 0;
        const Round round = WriteRound(tree, single ? 1 : count, single);
        if (!round.ok) {
            std::fprintf(stderr, "bench_copies: the round of %u failed (root is needed for the drives)\n", count);
            return 1;
        }
        const double own = 2.0 * double(round.bytes) / (kSpeedKBs * 1000.0);
        const double gb = double(round.bytes) / 1e9;
        std::printf("%-22s image %.2f GB: %.1f s, %.3f of the drives' own time (target: at most 1.05), "
                    "%u underruns (target: none), peak memory %.1f MB, CPU %.1f s per GB of image\n",
                    single ? "one stream, 1 drive:" : qPrintable(QStringLiteral("copies, %1 drive%2:").arg(count).arg(count > 1 ? "s" : "")),
                    gb, round.seconds, round.seconds / own, round.underruns, round.peakMb, round.cpu / gb);
        std::fflush(stdout);
    }
    return 0;
}
