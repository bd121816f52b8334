// Drive benchmark: Velmora's burn job on the software MMC drive held to a
// real drive's speed, against the drive's own time and against xorriso on the
// same drive.
//
// For DVD+R at 16x (22,160 kB/s) a tree of about 1 GB, for CD-R at 48x
// (7,200 kB/s) one of about 600 MB, each with 20,000 small files, is written
// through the disc service (scan, AddTree, Write with the read-back check) to
// a soft drive whose buffer drains at the write speed and whose reads run at
// the same speed. In the same run xorriso writes the same tree to the same
// kind of soft drive (the preloaded build of the model) and reads it back
// with -check_media. The rounds alternate the two writers. Prints, per disc:
// the whole job against the drive's own time (image / write speed + image /
// read speed; target: at most 1.05), the underruns (target: none), how far
// the buffer figure the window shows strayed from the drive's fill, the CPU
// seconds per GB, and xorriso's time and underruns.
//
// Needs root (the drive's node is made with mknod).
//   bench_drive [--rounds N] [--cd-only|--dvd-only] [FOLDER]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include "BenchTiming.h"
#include "DriveBench.h"
#include "Interposer.h"
#include "disc/service/DiscService.h"
#include "files/FolderTree.h"

namespace {

using bench::Clock;
using bench::Seconds;

constexpr int kSmallFiles = 20000;
constexpr int kFolders = 200;

struct DiscKind {
    const char* name;
    const char* medium;
    std::uint32_t speedKBs;
    qint64 smallFileSize;
    qint64 largeBytes; // in four large files
};

constexpr DiscKind kKinds[] = {
    {"DVD+R 16x", "dvd+r", 16 * mmcdrive::kDvdSpeed1x, 16'000, 680'000'000},
    {"CD-R 48x", "cd-r", 48 * mmcdrive::kCdSpeed1x, 10'000, 400'000'000},
};

bool MakeTree(const QString& root, const DiscKind& kind)
{
    for (int i = 0; i < kSmallFiles; ++i) {
        const QString folder = QStringLiteral("%1/folder %2").arg(root).arg(i % kFolders);
        if (i < kFolders && !QDir().mkpath(folder))
            return false;
        if (!bench::WriteFile(QStringLiteral("%1/file %2.dat").arg(folder).arg(i), kind.smallFileSize, i))
            return false;
    }
    for (int i = 0; i < 4; ++i)
        if (!bench::WriteFile(QStringLiteral("%1/large %2.bin").arg(root).arg(i), kind.largeBytes / 4, i))
            return false;
    return true;
}

// Compares the buffer figure the window shows (used / total of each event)
// with the drive's own fill at that moment.
class BufferSink final : public disc::IWriteEvents {
public:
    explicit BufferSink(const mmcdrive::Drive& drive, std::uint32_t bufferBytes) : m_drive(drive), m_bytes(bufferBytes) {}
    int samples = 0;
    double worstGap = 0; // percentage points
    double sumGap = 0;
    Clock::time_point firstWriting, firstVerifying; // when the write and the check began

    HRESULT Update(disc::IDataWriter*, disc::IWriteEventArgs* args) override
    {
        std::int32_t action = 0, total = 0, used = 0;
        (void)args->GetCurrentAction(&action);
        Clock::time_point& first = action == disc::ActionVerifying ? firstVerifying : firstWriting;
        if ((action == disc::ActionVerifying || action == disc::ActionWritingData) && first == Clock::time_point())
            first = Clock::now();
        if (action != disc::ActionWritingData
            || FAILED(args->GetTotalSystemBuffer(&total)) || FAILED(args->GetUsedSystemBuffer(&used)) || total <= 0)
            return S_OK;
        const double shown = 100.0 * used / total;
        const double drive = 100.0 * m_drive.BufferFill() / m_bytes;
        ++samples;
        sumGap += std::abs(shown - drive);
        worstGap = std::max(worstGap, std::abs(shown - drive));
        return S_OK;
    }

private:
    const mmcdrive::Drive& m_drive;
    std::uint32_t m_bytes;
};

struct Run {
    double seconds = 0;
    double cpu = 0;
    std::uint64_t sectors = 0;
    unsigned underruns = 0;
    QString underrunSectors; // where the drive's buffer ran dry
    int samples = 0;
    double meanGap = 0, worstGap = 0;
    double imageSeconds = 0, writeSeconds = 0, checkSeconds = 0; // the job's phases
    bool ok = false;
};

// Velmora's job on the drive: scan, image, write and check.
Run Velmora(mmcdrive::SoftDrive& drive, const mmcdrive::Config& disc, const QString& tree)
{
    Run run;
    drive.Model().InsertDisc(disc);
    const mmcdrive::Counters before = drive.Model().GetCounters(); // they count over the drive's life
    const double cpu = bench::CpuSeconds();
    const Clock::time_point start = Clock::now();
    disc::IDiscService* service = disc::Service();
    std::shared_ptr<disc::IDiscMaster> master;
    std::shared_ptr<disc::IDiscRecorder> recorder;
    std::shared_ptr<disc::IDataWriter> writer;
    std::shared_ptr<disc::IFileSystemImage> image;
    std::shared_ptr<disc::IFsiDirectoryItem> root;
    std::shared_ptr<disc::IFileSystemImageResult> result;
    std::shared_ptr<disc::IImageStream> stream;
    const QString path = QString::fromStdString(drive.Path());
    const auto folderTree = files::FolderTree::Scan(tree);
    if (FAILED(service->CreateMaster(&master)) || FAILED(service->CreateRecorder(&recorder))
        || FAILED(recorder->InitializeDiscRecorder(path)) || FAILED(recorder->AcquireExclusiveAccess(true, "Velmora", disc::Tray::Move))
        || FAILED(service->CreateDataWriter(&writer)) || FAILED(writer->PutRecorder(recorder))
        || FAILED(service->CreateFileSystemImage(&image)) || FAILED(image->PutFileSystemsToCreate(3))
        || FAILED(image->GetRoot(&root)) || !folderTree || FAILED(root->AddTree(folderTree, true))
        || FAILED(image->CreateResultImage(&result)) || FAILED(result->GetImageStream(&stream)))
        return run;
    BufferSink sink(drive.Model(), disc.bufferBytes);
    std::uint32_t cookie = 0;
    (void)writer->Advise(&sink, &cookie);
    const HRESULT hr = writer->Write(stream);
    (void)writer->Unadvise(cookie);
    (void)recorder->ReleaseExclusiveAccess(disc::Tray::Stay);
    run.seconds = Seconds(Clock::now() - start);
    run.cpu = bench::CpuSeconds() - cpu;
    if (sink.firstVerifying != Clock::time_point()) {
        run.imageSeconds = Seconds(sink.firstWriting - start);
        run.writeSeconds = Seconds(sink.firstVerifying - sink.firstWriting);
        run.checkSeconds = Seconds(Clock::now() - sink.firstVerifying);
    }
    const mmcdrive::Counters counters = drive.Model().GetCounters();
    run.sectors = counters.sectorsWritten - before.sectorsWritten;
    run.underruns = counters.underruns - before.underruns;
    for (std::size_t i = before.underrunSectors.size(); i < counters.underrunSectors.size(); ++i)
        run.underrunSectors += QStringLiteral(" %1").arg(counters.underrunSectors[i]);
    run.samples = sink.samples;
    run.meanGap = sink.samples ? sink.sumGap / sink.samples : 0;
    run.worstGap = sink.worstGap;
    run.ok = SUCCEEDED(hr);
    if (!run.ok)
        std::printf("  Velmora's write failed: 0x%08x\n", unsigned(hr));
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each round as it ends
    const bench::Arguments arguments =
        bench::ParseArguments(app.arguments().mid(1), {QStringLiteral("--cd-only"), QStringLiteral("--dvd-only")});
    const int rounds = arguments.rounds;
    const bool cdOnly = arguments.switches.contains(QStringLiteral("--cd-only"));
    const bool dvdOnly = arguments.switches.contains(QStringLiteral("--dvd-only"));
    QTemporaryDir scratch(arguments.folder + QStringLiteral("/bench-drive-XXXXXX"));
    if (!scratch.isValid())
        return 1;

    for (const DiscKind& kind : kKinds) {
        if ((cdOnly && kind.medium[0] != 'c') || (dvdOnly && kind.medium[0] == 'c'))
            continue;
        const QString tree = scratch.path() + QStringLiteral("/Tree");
        QDir(tree).removeRecursively();
        if (!MakeTree(tree, kind))
            return 1;
        const QString settings = QStringLiteral("%1:blank,write-speed=%2,read-speed=%2").arg(kind.medium).arg(kind.speedKBs);
        const mmcdrive::Config disc = mmcdrive::ConfigFrom(settings.toStdString());
        mmcdrive::SoftDrive drive(disc);
        if (!drive.Ready()) {
            std::printf("%s\n", drive.Why().c_str());
            return 1;
        }
        std::printf("%s: %d small files, %.0f MB in all\n", kind.name, kSmallFiles,
                    (kSmallFiles * double(kind.smallFileSize) + double(kind.largeBytes)) / 1e6);
        std::vector<Run> velmora;
        std::vector<bench::XorrisoRun> xorriso;
        for (int round = 0; round < rounds; ++round) {
            if (round % 2 == 0) {
                velmora.push_back(Velmora(drive, disc, tree));
                xorriso.push_back(bench::RunXorriso(MMCDRIVE_PRELOAD, drive.Path(), settings, tree));
            } else {
                xorriso.push_back(bench::RunXorriso(MMCDRIVE_PRELOAD, drive.Path(), settings, tree));
                velmora.push_back(Velmora(drive, disc, tree));
            }
            const Run& v = velmora.back();
            const bench::XorrisoRun& x = xorriso.back();
            const double image = double(v.sectors) * 2048 / 1000.0; // kB
            const double own = image / kind.speedKBs * 2; // written, then read back at the same speed
            std::printf("  round %d: Velmora %.1f s (scan and image %.1f s, write %.1f s, check %.1f s; drive's own "
                        "%.1f s, ratio %.3f), %u underruns, buffer figure vs drive: %.1f points on average, %.1f at "
                        "worst (%d events), CPU %.2f s/GB | xorriso %.1f s (ratio %.3f), %u underruns\n",
                        round + 1, v.seconds, v.imageSeconds, v.writeSeconds, v.checkSeconds, own, v.seconds / own,
                        v.underruns, v.meanGap, v.worstGap, v.samples,
                        v.cpu / (image / 1e6), x.seconds, x.seconds / (double(x.sectors) * 2048 / 1000.0 / kind.speedKBs * 2),
                        x.underruns);
            if (v.underruns > 0)
                std::printf("  Velmora's underruns at sectors%s\n", qPrintable(v.underrunSectors));
            if (!v.ok || !x.ok)
                return 1;
        }
    }
    return 0;
}
