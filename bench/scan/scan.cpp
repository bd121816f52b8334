// Scan benchmark: builds the folder entry of a generated tree (100,000 files in
// 1,000 folders) and sums its disc size, and times `du -s --apparent-size` on
// the same tree in the same run. Prints both medians, their ratio (target: at
// most 1.0) and the memory the entry takes per file.
//
//   bench_scan [--keep]    the tree in a new folder under /tmp, removed at the end
//                          unless --keep
//   bench_scan FOLDER      the tree in FOLDER (made there when it does not
//                          exist), which is kept
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BenchTiming.h"
#include "files/Entries.h"

extern char** environ;

namespace {

constexpr int kTopFolders = 10;
constexpr int kSubFolders = 100; // per top folder: 1,000 folders that hold files
constexpr int kFilesPerFolder = 100;
constexpr int kFiles = kTopFolders * kSubFolders * kFilesPerFolder;
constexpr int kRounds = 7;

using bench::Clock;
using bench::Median;
using bench::Seconds;

// Files of 0 to 20,000 bytes (holes, so the tree costs no disk space).
bool MakeTree(const QString& root)
{
    for (int top = 0; top < kTopFolders; ++top) {
        for (int sub = 0; sub < kSubFolders; ++sub) {
            const QString folder = QStringLiteral("%1/t%2/s%3").arg(root).arg(top, 2, 10, QLatin1Char('0')).arg(sub, 3, 10, QLatin1Char('0'));
            if (!QDir().mkpath(folder))
                return false;
            for (int file = 0; file < kFilesPerFolder; ++file) {
                const QByteArray path = QFile::encodeName(QStringLiteral("%1/file-%2.dat").arg(folder).arg(file));
                const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd < 0 || ::ftruncate(fd, (top * 7919 + sub * 104729 + file * 131) % 20001) != 0)
                    return false;
                ::close(fd);
            }
        }
    }
    return true;
}

double TimeVelmora(const QString& root, std::uint64_t* discSize)
{
    const Clock::time_point start = Clock::now();
    const CDirObject entry(root);
    *discSize = entry.GetDiscSize();
    return Seconds(Clock::now() - start);
}

double TimeDu(const QString& root)
{
    const QByteArray path = QFile::encodeName(root);
    char du[] = "du";
    char summary[] = "-s";
    char apparent[] = "--apparent-size";
    char* argv[] = {du, summary, apparent, const_cast<char*>(path.constData()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    int status = 0;
    const bool ran = posix_spawnp(&pid, "du", &actions, nullptr, argv, environ) == 0
                     && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const double seconds = Seconds(Clock::now() - start);
    posix_spawn_file_actions_destroy(&actions);
    return ran ? seconds : -1;
}

long PeakRssKiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const bool keep = arguments.removeAll(QStringLiteral("--keep")) > 0;
    // A folder of the caller's is used as it is; otherwise a new one is made.
    std::optional<QTemporaryDir> temporary;
    if (arguments.isEmpty()) {
        temporary.emplace();
        temporary->setAutoRemove(!keep);
    }
    const QString root = temporary ? temporary->path() + QStringLiteral("/tree") : arguments.first();

    if (!QDir(root).exists()) {
        std::printf("Generating %d files in %d folders under %s ...\n", kFiles, kTopFolders * kSubFolders,
                    qPrintable(root));
        if (!MakeTree(root)) {
            std::fprintf(stderr, "bench_scan: cannot build the tree under %s\n", qPrintable(root));
            return 1;
        }
    }

    // The first build measures memory and warms the cache for both sides: the
    // heap the entry holds (small blocks and mapped ones), and how far the
    // process's peak grows while it is built.
    const auto heapInUse = [] {
        const struct mallinfo2 info = mallinfo2();
        return info.uordblks + info.hblkhd;
    };
    const std::size_t heapBefore = heapInUse();
    const long peakBefore = PeakRssKiB();
    std::size_t heapHeld = 0;
    {
        const CDirObject entry(root);
        heapHeld = heapInUse() - heapBefore;
    }
    const long peakGrowth = PeakRssKiB() - peakBefore;
    if (TimeDu(root) < 0) {
        std::fprintf(stderr, "bench_scan: du failed\n");
        return 1;
    }
    std::uint64_t discSize = 0;
    std::vector<double> velmora;
    std::vector<double> du;
    for (int round = 0; round < kRounds; ++round) {
        velmora.push_back(TimeVelmora(root, &discSize));
        du.push_back(TimeDu(root));
    }

    const double ratio = Median(velmora) / Median(du);
    std::printf("Scan of %d files in %d folders (%d rounds, medians)\n", kFiles, kTopFolders * kSubFolders, kRounds);
    std::printf("  Velmora, build entry + disc size: %8.1f ms  (disc size %llu bytes)\n", Median(velmora) * 1000,
                static_cast<unsigned long long>(discSize));
    std::printf("  du -s --apparent-size:            %8.1f ms\n", Median(du) * 1000);
    std::printf("  ratio Velmora / du:               %8.2f  (target <= 1.00: %s)\n", ratio,
                ratio <= 1.0 ? "met" : "NOT met");
    std::printf("  heap held by the entry:           %8.0f bytes per file\n", double(heapHeld) / kFiles);
    std::printf("  peak resident growth:             %8.0f bytes per file\n", double(peakGrowth) * 1024 / kFiles);
    if (keep || !temporary)
        std::printf("Tree kept at %s\n", qPrintable(root));
    return 0;
}
