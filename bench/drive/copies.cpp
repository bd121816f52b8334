// Copies benchmark: Velmora's burn job writing three copies at once, against
// one drive's own time, against its job of one copy, and against xorriso
// writing the same three discs one after another (what a person does with the
// peers).
//
// Three software DVD+R drives held to 16x (22,160 kB/s; reads at the same
// speed) keep their discs in files without a name (store=file), so that the
// discs do not count as the program's memory. The tree is about 1 GB (four
// files of 240 MB and 2,000 of 20 kB). Each round runs, in alternating order:
// the whole job (scan, image, write, check, eject) with Copies=3 on the three
// drives; the same job with one copy; and xorriso writing and checking the
// three discs in turn. Prints per round: the three-copy job against one
// drive's own time (image / write speed + image / read speed; target: at most
// 1.10), the underruns of every drive (target: none), the peak memory of each
// job (VmHWM, reset before it; target: three copies within 10 % of one) and
// xorriso's time for the three discs.
//
// Needs root (the drives' nodes are made with mknod).
//   bench_copies [--rounds N] [FOLDER]
#include <cstdio>
#include <future>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include "BenchTiming.h"
#include "DriveBench.h"
#include "Interposer.h"
#include "burn/BurnJob.h"
#include "disc/service/DiscService.h"
#include "files/FolderTree.h"

namespace {

using bench::Clock;
using bench::Seconds;

constexpr std::uint32_t kSpeedKBs = 16 * mmcdrive::kDvdSpeed1x;
constexpr int kDrives = 3;
constexpr int kSmallFiles = 2000;
constexpr qint64 kSmallFileSize = 20'000;
constexpr qint64 kLargeFileSize = 240'000'000;

bool MakeTree(const QString& root)
{
    for (int i = 0; i < kSmallFiles; ++i) {
        const QString folder = QStringLiteral("%1/folder %2").arg(root).arg(i % 20);
        if (i < 20 && !QDir().mkpath(folder))
            return false;
        if (!bench::WriteFile(QStringLiteral("%1/file %2.dat").arg(folder).arg(i), kSmallFileSize, i))
            return false;
    }
    for (int i = 0; i < 4; ++i)
        if (!bench::WriteFile(QStringLiteral("%1/large %2.bin").arg(root).arg(i), kLargeFileSize, i))
            return false;
    return true;
}

// The job's words: nothing is shown; the moment the image step began (the
// recorders reserved) is kept, and the end is waited for.
class EndSink final : public IBurnJobSink {
public:
    Clock::time_point imageBegan;

    void JobStatusText(const QString& text) override
    {
        if (text.startsWith(QLatin1String("Creating File System")))
            imageBegan = Clock::now();
    }
    void JobCopyText(const QString&) override {}
    bool WriteEvent(std::int32_t, const BurnProgressInfo&) override { return true; }
    void JobEnded(const JournalEnd& end, const QString& diagnostic) override
    {
        if (FAILED(end.code))
            std::printf("  the job failed: 0x%08x %s\n", unsigned(end.code), qPrintable(diagnostic));
        m_end.set_value(end);
    }
    JournalEnd Wait() { return m_ended.get(); }

private:
    std::promise<JournalEnd> m_end;
    std::future<JournalEnd> m_ended = m_end.get_future();
};

struct JobRun {
    bool ok = false;
    double seconds = 0, peakMb = 0;
    // From the start: the image step begun (the scan and the recorders before it).
    double image = 0;
    std::uint64_t bytes = 0;
    unsigned underruns = 0;
};

// One whole job of `copies` discs on the drives, each holding a blank disc.
JobRun RunJob(const std::vector<std::unique_ptr<mmcdrive::SoftDrive>>& drives, const mmcdrive::Config& disc,
              const QString& tree, std::uint32_t copies)
{
    JobRun run;
    unsigned underrunsBefore = 0;
    BurnJobInput input;
    for (const auto& drive : drives) {
        drive->Model().InsertDisc(disc);
        underrunsBefore += drive->Model().GetCounters().underruns;
        const QString path = QString::fromStdString(drive->Path());
        input.recorders.push_back({path, QStringLiteral("Soft MMC Drive"), path});
    }
    input.recorderId = input.recorders.front().id;
    input.recorderProduct = input.recorders.front().product;
    input.copies = copies;
    if (copies == 1)
        input.recorders.clear();
    input.copyText = QStringLiteral("Copy %1 of %2 on %3");
    input.waitText = QStringLiteral("Insert a blank disc for copy %1 of %2");
    input.volumeLabel = QStringLiteral("BENCH");
    if (!bench::ResetPeakMemory())
        return run;
    const Clock::time_point start = Clock::now();
    BurnJobEntry& entry = input.entries.emplace_back();
    entry.item = 0;
    entry.name = QStringLiteral("tree");
    entry.path = tree;
    entry.kind = BurnJobEntry::Kind::Folder;
    entry.tree = files::FolderTree::Scan(tree);
    EndSink sink;
    const JournalEnd end = [&] {
        CBurnJob job(sink, std::move(input), std::stop_source());
        return sink.Wait();
    }();
    run.seconds = Seconds(Clock::now() - start);
    run.image = Seconds(sink.imageBegan - start);
    run.peakMb = bench::PeakMemoryMb();
    run.bytes = end.sectors * disc::kSectorSize;
    for (const auto& drive : drives)
        run.underruns += drive->Model().GetCounters().underruns;
    run.underruns -= underrunsBefore;
    run.ok = SUCCEEDED(end.code) && end.copiesGood == copies;
    return run;
}

// xorriso writes and checks one disc on each drive, one after another.
bench::XorrisoRun RunXorriso(const std::vector<std::unique_ptr<mmcdrive::SoftDrive>>& drives, const QString& settings,
                             const QString& tree)
{
    bench::XorrisoRun all;
    all.ok = true;
    for (const auto& drive : drives) {
        const bench::XorrisoRun one = bench::RunXorriso(MMCDRIVE_PRELOAD, drive->Path(), settings, tree);
        all.ok = all.ok && one.ok;
        all.seconds += one.seconds;
        all.sectors += one.sectors;
        all.underruns += one.underruns;
    }
    return all;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each round as it ends
    const bench::Arguments arguments = bench::ParseArguments(application.arguments().mid(1));
    const int rounds = arguments.rounds;
    QTemporaryDir scratch(arguments.folder + QStringLiteral("/bench-copies-XXXXXX"));
    const QString tree = scratch.filePath(QStringLiteral("tree"));
    if (!scratch.isValid() || !MakeTree(tree)) {
        std::fprintf(stderr, "bench_copies: cannot make the tree under %s\n", qPrintable(tree));
        return 1;
    }
    // The jobs' journal goes with the scratch folder.
    qputenv("XDG_STATE_HOME", scratch.filePath(QStringLiteral("state")).toLocal8Bit());

    const QString settings = QStringLiteral("dvd+r:blank,store=file,write-speed=%1,read-speed=%1").arg(kSpeedKBs);
    const mmcdrive::Config disc = mmcdrive::ConfigFrom(settings.toStdString());
    std::vector<std::unique_ptr<mmcdrive::SoftDrive>> drives;
    for (int i = 0; i < kDrives; ++i) {
        drives.push_back(std::make_unique<mmcdrive::SoftDrive>(disc));
        if (!drives.back()->Ready()) {
            std::fprintf(stderr, "bench_copies: %s\n", drives.back()->Why().c_str());
            return 1;
        }
    }
    // The recorder list, as the window makes it at start.
    std::shared_ptr<disc::IDiscMaster> master;
    long count = 0;
    if (FAILED(disc::Service()->CreateMaster(&master)) || FAILED(master->GetCount(&count)) || count < kDrives) {
        std::fprintf(stderr, "bench_copies: the drives were not found\n");
        return 1;
    }
    std::printf("tree: %d files; %d DVD+R drives at %u kB/s, discs kept in files\n", kSmallFiles + 4, kDrives,
                kSpeedKBs);
    for (int round = 0; round < rounds; ++round) {
        JobRun three, one;
        bench::XorrisoRun xorriso;
        if (round % 2 == 0) {
            three = RunJob(drives, disc, tree, kDrives);
            one = RunJob(drives, disc, tree, 1);
            xorriso = RunXorriso(drives, settings, tree);
        } else {
            xorriso = RunXorriso(drives, settings, tree);
            one = RunJob(drives, disc, tree, 1);
            three = RunJob(drives, disc, tree, kDrives);
        }
        if (!three.ok || !one.ok || !xorriso.ok) {
            std::fprintf(stderr, "bench_copies: round %d failed\n", round + 1);
            return 1;
        }
        const double own = 2.0 * double(three.bytes) / (kSpeedKBs * 1000.0);
        std::printf("  round %d: image %.2f GB, one drive's own time %.1f s | %d copies at once: %.1f s (ratio %.3f, "
                    "target 1.10; recorders ready at %.1f s), %u underruns, peak memory %.1f MB (%.3f of one copy's, "
                    "target 1.10) | one copy: %.1f s (ratio %.3f; recorder ready at %.1f s), %u underruns, peak "
                    "memory %.1f MB | xorriso, %d discs one after another: %.1f s (%.2f times Velmora's copies), %u "
                    "underruns\n",
                    round + 1, double(three.bytes) / 1e9, own, kDrives, three.seconds, three.seconds / own,
                    three.image, three.underruns, three.peakMb, three.peakMb / one.peakMb, one.seconds,
                    one.seconds / own, one.image, one.underruns, one.peakMb, kDrives, xorriso.seconds,
                    xorriso.seconds / three.seconds, xorriso.underruns);
    }
    return 0;
}
