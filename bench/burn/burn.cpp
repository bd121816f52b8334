// Burn benchmark: Velmora's whole burn job against the disk and against xorriso.
//
// Throughput (the default): a generated tree of about 1.57 GB (six large files
// and 20,000 small ones in 200 folders) is handed to the main window as a
// partner request and burnt by Velmora's own job (Burn pressed, the window
// offscreen, the completion box answered at once) to an image-file recorder,
// with the read-back check (the default) and without it (VerifyDisc=0 in the
// program folder's Pondel.ini). In the same rounds, on the same tree:
//   - the physical floor: the same bytes `cat` into one file, then fsync;
//   - `xorriso -as mkisofs -J -o`, and the same followed by an fsync of its image.
// Five rounds; in each the sides take turns in an order that moves on by one
// every round, each started after a sync. Prints the medians, the ratios, the
// phases of Velmora's job, its peak memory and how often progress events
// reached the window.
//
// Memory (--memory): trees of 20,000, 100,000 and 300,000 small files; for
// each, the peak memory of Velmora's whole job (the hand-over's scan included),
// measured in a fresh process, against xorriso's on the same tree, per file.
//
//   bench_burn [--memory] [FOLDER]   (default: a new folder under /tmp; the
//                                     trees and the images are removed at the end)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BenchTiming.h"
#include "HandOver.h"
#include "platform/AppFolder.h"
#include "app/TessanApp.h"
#include "burn/BurnJob.h"
#include "dialog/TessanDlg.h"
#include "platform/MessageBox.h"

extern char** environ;

namespace {

constexpr int kLargeFiles = 6;
constexpr qint64 kLargeFileSize = qint64{230} << 20;
constexpr int kSmallFolders = 200;
constexpr int kSmallFilesPerFolder = 100;
constexpr int kSmallFileSizeLimit = 12289; // sizes 0 to 12,288 bytes
constexpr int kRounds = 5;

// The memory trees: this many files of 100 bytes, 100 to a folder.
constexpr int kMemoryTrees[] = {20000, 100000, 300000};
constexpr int kMemoryFileSize = 100;
// The job of one file that every per-file figure is counted above: large
// enough to fill every buffer of a job (libisofs' ring, the read pieces, the
// check's reads), which a tiny image never touches whole.
constexpr qint64 kMemoryOneFileSize = qint64{64} << 20;
constexpr int kMemoryFilesPerFolder = 100;

using bench::Clock;
using bench::Median;
using bench::Seconds;

bool WriteData(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(static_cast<qsizetype>(std::min<qint64>(size, 1 << 20)), 'v');
    for (qint64 written = 0; written < size; written += chunk.size()) {
        // Each chunk differs from the others.
        const QByteArray stamp = QFile::encodeName(path) + '@' + QByteArray::number(written);
        std::copy_n(stamp.constData(), std::min(stamp.size(), chunk.size()), chunk.data());
        if (file.write(chunk.constData(), std::min<qint64>(chunk.size(), size - written)) < 0)
            return false;
    }
    return true;
}

bool MakeThroughputTree(const QString& root, qint64* bytes)
{
    *bytes = 0;
    for (int large = 0; large < kLargeFiles; ++large) {
        const QString path = QStringLiteral("%1/Aufnahmen/Sitzung %2.wav").arg(root).arg(large);
        if (!QDir().mkpath(QFileInfo(path).path()) || !WriteData(path, kLargeFileSize))
            return false;
        *bytes += kLargeFileSize;
    }
    for (int folder = 0; folder < kSmallFolders; ++folder) {
        const QString path = QStringLiteral("%1/Belege/Monat %2").arg(root).arg(folder);
        if (!QDir().mkpath(path))
            return false;
        for (int file = 0; file < kSmallFilesPerFolder; ++file) {
            const qint64 size = (qint64{folder} * 7919 + file * 104729) % kSmallFileSizeLimit;
            if (!WriteData(QStringLiteral("%1/Beleg %2.txt").arg(path).arg(file), size))
                return false;
            *bytes += size;
        }
    }
    return true;
}

bool MakeMemoryTree(const QString& root, int files)
{
    const QByteArray content(kMemoryFileSize, 'm');
    for (int file = 0; file < files; ++file) {
        const QString folder = QStringLiteral("%1/Monat %2").arg(root).arg(file / kMemoryFilesPerFolder, 4, 10, QLatin1Char('0'));
        if (file % kMemoryFilesPerFolder == 0 && !QDir().mkpath(folder))
            return false;
        const QByteArray path = QFile::encodeName(QStringLiteral("%1/Beleg %2.txt").arg(folder).arg(file, 6, 10, QLatin1Char('0')));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, content.constData(), content.size()) != content.size())
            return false;
        ::close(fd);
    }
    return true;
}

// A figure of this process from /proc/self/status in kB (VmRSS, VmHWM).
long StatusKilobytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLong();
    }
    return -1;
}

void ResetPeakResident()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

// Runs a program to its end with stdout and stderr gone; its seconds, and
// its peak resident size in kB; seconds < 0 when it failed.
struct Ran {
    double seconds = -1;
    long peakKilobytes = 0;
};

Ran RunProgram(const std::vector<QByteArray>& arguments)
{
    std::vector<char*> argv;
    for (const QByteArray& argument : arguments)
        argv.push_back(const_cast<char*>(argument.constData()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    Ran ran;
    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    int status = 0;
    rusage usage{};
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0
        && ::wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        ran.seconds = Seconds(Clock::now() - start);
        ran.peakKilobytes = usage.ru_maxrss;
    }
    posix_spawn_file_actions_destroy(&actions);
    return ran;
}

// The program folder: no viewer, the texts of the built program, and the
// read-back check on or off.
bool UseProgramFolder(const QString& folder, bool verify)
{
    if (!QDir().mkpath(folder))
        return false;
    g_strAppFolder = folder + QLatin1Char('/');
    QFile ini(ProfilePath());
    return ini.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && ini.write(verify ? "[SYSTEM]\nVerifyDisc=1\n" : "[SYSTEM]\nVerifyDisc=0\n") > 0;
}

// What the disc service says of the phases of its write.
struct WritePhases {
    double written = 0;
    double flushed = 0;
    double checked = 0;
};

std::optional<WritePhases> g_phases;

void CatchPhases(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    static const QRegularExpression pattern(
        QStringLiteral("written in ([0-9.]+) s, flushed to the disk in ([0-9.]+) s, checked in ([0-9.]+) s"));
    const QRegularExpressionMatch match = pattern.match(message);
    if (match.hasMatch()) {
        g_phases = WritePhases{match.captured(1).toDouble(), match.captured(2).toDouble(), match.captured(3).toDouble()};
        return;
    }
    if (type >= QtWarningMsg)
        std::fprintf(stderr, "%s: %s\n", context.category, qPrintable(message));
}

// The main window, timing the job's messages as they arrive.
class TimedWindow : public CTessanDlg {
public:
    Clock::time_point finished;
    std::vector<Clock::time_point> progress;
    HRESULT outcome = S_OK;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_WRITE_PROGRESS)
            progress.push_back(Clock::now());
        if (message == WM_JOB_FINISHED) {
            finished = Clock::now();
            outcome = static_cast<HRESULT>(wParam);
        }
        return CTessanDlg::WindowProc(message, wParam, lParam);
    }
};

struct JobRun {
    double seconds = -1;
    HRESULT outcome = S_OK;
    double buildSeconds = 0;    // from Burn to the first progress event: the image is built
    WritePhases phases;
    double eventsPerSecond = 0; // from the first progress event to the last
    double longestGap = 0;      // seconds between two progress events
    long baselineKilobytes = 0; // the window before the hand-over
    long peakKilobytes = 0;     // from the hand-over to the job's end
};

// Hands the tree over as the partner does, presses Burn and runs the event
// loop until the job's worker is gone.
JobRun BurnWithVelmora(const QString& tree)
{
    TimedWindow dlg;
    dlg.Create();
    JobRun run;
    run.baselineKilobytes = StatusKilobytes("VmRSS:");
    ResetPeakResident();
    HandOver(dlg, tree);

    g_phases.reset();
    const Clock::time_point start = Clock::now();
    qobject_cast<QPushButton*>(dlg.GetDlgItem(IDC_BURN))->click();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!dlg.Session().IsBurning() && !dlg.Session().IsBurning())
            loop.quit();
    });
    poll.start(10);
    loop.exec();

    run.outcome = dlg.outcome;
    run.peakKilobytes = StatusKilobytes("VmHWM:");
    dlg.Session().List().Clear();
    if (!g_phases || dlg.progress.size() < 2)
        return run;
    run.seconds = Seconds(dlg.finished - start);
    run.phases = *g_phases;
    run.buildSeconds = Seconds(dlg.progress.front() - start);
    run.eventsPerSecond = double(dlg.progress.size() - 1) / Seconds(dlg.progress.back() - dlg.progress.front());
    for (std::size_t i = 1; i < dlg.progress.size(); ++i)
        run.longestGap = std::max(run.longestGap, Seconds(dlg.progress[i] - dlg.progress[i - 1]));
    return run;
}

// The same bytes as the tree's files, one after another into one file, made
// durable: what writing the image cannot beat.
double Floor(const QString& tree, const QString& image)
{
    const Ran ran = RunProgram({"sh", "-c", "find \"$1\" -type f -print0 | xargs -0 cat > \"$2\" && sync \"$2\"",
                                "sh", QFile::encodeName(tree), QFile::encodeName(image)});
    QFile::remove(image);
    return ran.seconds;
}

// xorriso's image, then the same made durable: the seconds of both.
std::pair<double, double> Xorriso(const QString& tree, const QString& image)
{
    const QByteArray imagePath = QFile::encodeName(image);
    const Ran written = RunProgram({"xorriso", "-as", "mkisofs", "-J", "-o", imagePath, QFile::encodeName(tree)});
    const Ran synced = RunProgram({"sync", imagePath});
    QFile::remove(image);
    if (written.seconds < 0 || synced.seconds < 0)
        return {-1, -1};
    return {written.seconds, written.seconds + synced.seconds};
}

void PrintPhases(const char* name, const std::vector<JobRun>& runs)
{
    std::vector<double> build, write, flush, check, rest;
    for (const JobRun& run : runs) {
        build.push_back(run.buildSeconds);
        write.push_back(run.phases.written);
        flush.push_back(run.phases.flushed);
        check.push_back(run.phases.checked);
        rest.push_back(std::max(0.0, run.seconds - run.buildSeconds - run.phases.written - run.phases.flushed
                                          - run.phases.checked)); // rounding can take it below 0
    }
    std::printf("  %-22s tree building %.2f s, image writing %.2f s, final flush %.2f s, check %.2f s, "
                "the rest %.2f s\n",
                name, Median(build), Median(write), Median(flush), Median(check), Median(rest));
}

int Throughput(const QString& folder)
{
    const QString tree = folder + QStringLiteral("/Auftrag");
    const QString program = folder + QStringLiteral("/program");
    const QString velmoraImage = folder + QStringLiteral("/velmora.iso");
    const QString otherImage = folder + QStringLiteral("/other.img");

    std::printf("generating the tree under %s ...\n", qPrintable(tree));
    qint64 treeBytes = 0;
    if (!MakeThroughputTree(tree, &treeBytes)) {
        std::fprintf(stderr, "bench_burn: cannot make the tree under %s\n", qPrintable(tree));
        return 1;
    }
    std::printf("tree: %d large files, %d small ones, %.2f GB\n", kLargeFiles, kSmallFolders * kSmallFilesPerFolder,
                double(treeBytes) / 1e9);
    qputenv("VELMORA_IMAGE_RECORDERS", QFile::encodeName(velmoraImage));

    enum Side { Checked, Unchecked, CatFloor, XorrisoSide, kSides };
    std::vector<JobRun> runs[2];
    std::vector<double> floorSeconds, xorrisoSeconds, xorrisoSyncSeconds;
    long peakKilobytes = 0;
    double slowestEventRate = 1e9;
    double longestGap = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::printf("round %d:", round + 1);
        for (int turn = 0; turn < kSides; ++turn) {
            const int side = (round + turn) % kSides;
            ::sync(); // each side starts with nothing of the others left to flush
            if (side == Checked || side == Unchecked) {
                if (!UseProgramFolder(program, side == Checked))
                    return 1;
                const JobRun run = BurnWithVelmora(tree);
                QFile::remove(velmoraImage);
                if (FAILED(run.outcome) || run.seconds < 0) {
                    std::fprintf(stderr, "\nbench_burn: Velmora's burn failed (0x%08x)\n", unsigned(run.outcome));
                    return 1;
                }
                std::printf(" Velmora %s %.2f s (build %.2f, write %.2f, flush %.2f, check %.2f);",
                            side == Checked ? "checked" : "unchecked", run.seconds, run.buildSeconds,
                            run.phases.written, run.phases.flushed, run.phases.checked);
                runs[side].push_back(run);
                peakKilobytes = std::max(peakKilobytes, run.peakKilobytes - run.baselineKilobytes);
                slowestEventRate = std::min(slowestEventRate, run.eventsPerSecond);
                longestGap = std::max(longestGap, run.longestGap);
            } else if (side == CatFloor) {
                floorSeconds.push_back(Floor(tree, otherImage));
                std::printf(" floor %.2f s;", floorSeconds.back());
            } else {
                const auto [written, synced] = Xorriso(tree, otherImage);
                xorrisoSeconds.push_back(written);
                xorrisoSyncSeconds.push_back(synced);
                std::printf(" xorriso %.2f s (+fsync %.2f s);", written, synced);
            }
            std::fflush(stdout);
        }
        std::printf("\n");
        if (std::min({floorSeconds.back(), xorrisoSeconds.back()}) < 0) {
            std::fprintf(stderr, "bench_burn: the floor or xorriso failed\n");
            return 1;
        }
    }

    const auto medianJob = [&](Side side) {
        std::vector<double> seconds;
        for (const JobRun& run : runs[side])
            seconds.push_back(run.seconds);
        return Median(seconds);
    };
    const double checked = medianJob(Checked);
    const double unchecked = medianJob(Unchecked);
    const double floor = Median(floorSeconds);
    const double xorriso = Median(xorrisoSeconds);
    const double xorrisoSync = Median(xorrisoSyncSeconds);
    const auto rate = [treeBytes](double seconds) { return double(treeBytes) / 1e6 / seconds; };
    std::printf("medians: Velmora checked %.2f s (%.0f MB/s), unchecked %.2f s (%.0f MB/s); floor (cat + fsync) "
                "%.2f s (%.0f MB/s); xorriso %.2f s (%.0f MB/s), with fsync %.2f s\n",
                checked, rate(checked), unchecked, rate(unchecked), floor, rate(floor), xorriso, rate(xorriso),
                xorrisoSync);
    std::printf("Velmora unchecked / floor: %.2f (target: at most 1.25)\n", unchecked / floor);
    std::printf("Velmora checked / floor:   %.2f\n", checked / floor);
    std::printf("throughput Velmora / xorriso: unchecked %.2f, checked %.2f (target: at least 0.8)\n",
                xorriso / unchecked, xorriso / checked);
    std::printf("throughput Velmora / (xorriso + fsync): unchecked %.2f, checked %.2f\n", xorrisoSync / unchecked,
                xorrisoSync / checked);
    std::printf("the check's cost: %.2f s (checked - unchecked)\n", checked - unchecked);
    std::printf("phases (medians):\n");
    PrintPhases("checked:", runs[Checked]);
    PrintPhases("unchecked:", runs[Unchecked]);
    std::printf("peak memory of a job above the idle window: %.1f MB\n", double(peakKilobytes) / 1024);
    std::printf("progress events at the window during the write: at least %.1f a second, never more than "
                "%.2f s apart (target: at least 2 a second)\n",
                slowestEventRate, longestGap);
    return 0;
}

// One job for the memory figures, in a process of its own so that nothing of
// an earlier job is in its heap: prints the idle window's and the job's peak
// resident size in kB.
int MemoryJob(const QString& tree, const QString& program)
{
    if (!UseProgramFolder(program, true))
        return 1;
    const JobRun run = BurnWithVelmora(tree);
    if (FAILED(run.outcome) || run.seconds < 0)
        return 1;
    std::printf("%ld %ld\n", run.baselineKilobytes, run.peakKilobytes);
    return 0;
}

// Runs one Velmora job on `tree` in a process of its own: the idle window's
// and the job's peak resident size in kB, or nothing when it failed.
std::optional<std::pair<long, long>> VelmoraMemory(const QString& tree, const QString& program)
{
    QProcess job;
    job.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--memory-job"), tree, program});
    const bool ran = job.waitForFinished(-1) && job.exitStatus() == QProcess::NormalExit && job.exitCode() == 0;
    const QList<QByteArray> figures = job.readAllStandardOutput().trimmed().split(' ');
    if (!ran || figures.size() != 2)
        return std::nullopt;
    return std::pair{figures[0].toLong(), figures[1].toLong()};
}

int Memory(const QString& folder)
{
    const QString program = folder + QStringLiteral("/program");
    const QString image = folder + QStringLiteral("/velmora.iso");
    const QString xorrisoImage = folder + QStringLiteral("/xorriso.iso");
    const auto xorrisoPeak = [&](const QString& tree) {
        const Ran ran = RunProgram({"xorriso", "-as", "mkisofs", "-J", "-o", QFile::encodeName(xorrisoImage),
                                    QFile::encodeName(tree)});
        QFile::remove(xorrisoImage);
        return ran.seconds < 0 ? -1 : ran.peakKilobytes;
    };
    // What each side needs for a job of one large file: what a file adds is
    // counted above that.
    const QString tiny = folder + QStringLiteral("/tiny");
    const bool madeOne = MakeMemoryTree(tiny, 1)
        && QFile::resize(tiny + QStringLiteral("/Monat 0000/Beleg 000000.txt"), kMemoryOneFileSize);
    const std::optional<std::pair<long, long>> measuredOne = madeOne ? VelmoraMemory(tiny, program) : std::nullopt;
    const long xorrisoOne = xorrisoPeak(tiny);
    QFile::remove(image);
    if (!measuredOne || xorrisoOne < 0) {
        std::fprintf(stderr, "bench_burn: the job or xorriso failed on one file\n");
        return 1;
    }
    // Plain values from here on: the loop below reads them many times.
    const auto [velmoraOneIdle, velmoraOnePeak] = *measuredOne;
    std::printf("memory: peak resident size of the whole job (hand-over scan, image, write, check); per file, the "
                "peak above that of a job of one file of 64 MiB (Velmora %.1f MB, its idle window %.1f MB; xorriso %.1f MB), "
                "and the growth per file from the tree before\n",
                double(velmoraOnePeak) / 1024, double(velmoraOneIdle) / 1024, double(xorrisoOne) / 1024);
    int filesBefore = 0;
    long velmoraBefore = 0;
    long xorrisoBefore = 0;
    for (const int files : kMemoryTrees) {
        const QString tree = folder + QStringLiteral("/Auftrag");
        if (!MakeMemoryTree(tree, files)) {
            std::fprintf(stderr, "bench_burn: cannot make the tree under %s\n", qPrintable(tree));
            return 1;
        }
        const std::optional<std::pair<long, long>> velmora = VelmoraMemory(tree, program);
        QFile::remove(image);
        const long xorriso = xorrisoPeak(tree);
        QDir(tree).removeRecursively();
        if (!velmora || xorriso < 0) {
            std::fprintf(stderr, "bench_burn: the job or xorriso failed on %d files\n", files);
            return 1;
        }
        const double perFile = double(velmora->second - velmoraOnePeak) * 1024 / files;
        const double xorrisoPerFile = double(xorriso - xorrisoOne) * 1024 / files;
        std::printf("  %6d files: Velmora %6.1f MB at peak, %4.0f bytes per file; xorriso %6.1f MB, %4.0f bytes "
                    "per file; Velmora / xorriso %.2f",
                    files, double(velmora->second) / 1024, perFile, double(xorriso) / 1024, xorrisoPerFile,
                    perFile / xorrisoPerFile);
        if (filesBefore > 0) {
            const int added = files - filesBefore;
            std::printf("; growth per file: Velmora %.0f, xorriso %.0f bytes", double(velmora->second - velmoraBefore) * 1024 / added,
                        double(xorriso - xorrisoBefore) * 1024 / added);
        }
        std::printf("\n");
        std::fflush(stdout);
        filesBefore = files;
        velmoraBefore = velmora->second;
        xorrisoBefore = xorriso;
    }
    std::printf("target: at most 600 bytes per file, the 300,000-file job under 200 MB\n");
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt wants a runtime folder; one of the benchmark's own leaves nothing behind.
    const QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime.isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);

    // Message boxes answered at once, the texts of the built program, and the
    // disc service's report of its phases.
    SetMessageBoxFunction([](QWidget*, const QString&, const QString&, unsigned) { return IDOK; });
    g_strAppFolder = QStringLiteral(VELMORA_PROGRAM_DIR "/");
    theApp.InitMultiLanguage();
    // The sleep lock needs logind, which a build machine may lack.
    QLoggingCategory::setFilterRules(QStringLiteral("velmora.disc.info=true\nvelmora.power.warning=false"));
    qInstallMessageHandler(CatchPhases);

    if (arguments.size() == 3 && arguments[0] == QLatin1String("--memory-job")) {
        qputenv("VELMORA_IMAGE_RECORDERS", QFile::encodeName(QFileInfo(arguments[2]).path() + QStringLiteral("/velmora.iso")));
        return MemoryJob(arguments[1], arguments[2]);
    }
    const bool memory = arguments.removeAll(QStringLiteral("--memory")) > 0;
    QTemporaryDir temporary((arguments.isEmpty() ? QDir::tempPath() : arguments.first())
                            + QStringLiteral("/bench-burn-XXXXXX"));
    if (!temporary.isValid()) {
        std::fprintf(stderr, "bench_burn: cannot make a folder for the trees\n");
        return 1;
    }
    if (memory) {
        qputenv("VELMORA_IMAGE_RECORDERS", QFile::encodeName(temporary.filePath(QStringLiteral("velmora.iso"))));
        return Memory(temporary.path());
    }
    return Throughput(temporary.path());
}
