// Burn benchmark: a generated tree of about 1.5 GB (six large files and 20,000
// small ones in 200 folders) is handed to the main window as a partner request
// and burnt by Velmora's own job (Burn pressed, the window offscreen) to an
// image-file recorder; `xorriso -as mkisofs -J -o` writes the same tree in the
// same run. Five rounds of each, alternating, each started after a sync. Prints the median times, the
// throughput ratio (target: at least 0.9), the peak memory of the job (target:
// under 150 MB) and how often progress events reached the window (target: at
// least twice a second).
//
//   bench_burn [FOLDER]   (default: a new folder under /tmp; the tree and the
//                          images are removed at the end either way)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include "HandOver.h"
#include "app/AppFolder.h"
#include "app/TessanApp.h"
#include "burn/BurnJob.h"
#include "dialog/TessanDlg.h"
#include "platform/MessageBox.h"

namespace {

constexpr int kLargeFiles = 6;
constexpr qint64 kLargeFileSize = qint64{230} << 20;
constexpr int kSmallFolders = 200;
constexpr int kSmallFilesPerFolder = 100;
constexpr int kSmallFileSizeLimit = 12289; // sizes 0 to 12,288 bytes
constexpr int kRounds = 5;

using Clock = std::chrono::steady_clock;

double SecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

double MedianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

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

bool MakeTree(const QString& root, qint64* bytes)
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

// The peak resident size of this process in kB (VmHWM), and its reset.
long PeakResidentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

void ResetPeakResident()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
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
    double seconds = 0;
    HRESULT outcome = S_OK;
    double imageSeconds = 0;    // from Burn to the first progress event: the image is built
    double eventsPerSecond = 0; // from the first progress event to the last
    double longestGap = 0;      // seconds between two progress events
    long peakKilobytes = 0;
};

// Lists the tree as the partner does, presses Burn and runs the event loop
// until the job's worker is gone.
JobRun BurnWithVelmora(const QString& tree)
{
    TimedWindow dlg;
    dlg.Create();
    HandOver(dlg, tree);

    ResetPeakResident();
    const Clock::time_point start = Clock::now();
    qobject_cast<QPushButton*>(dlg.GetDlgItem(IDC_BURN))->click();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!dlg.m_bBurning && !dlg.IsJobRunning())
            loop.quit();
    });
    poll.start(10);
    loop.exec();

    JobRun run;
    run.seconds = SecondsBetween(start, dlg.finished);
    run.outcome = dlg.outcome;
    run.peakKilobytes = PeakResidentKilobytes();
    if (dlg.progress.size() > 1) {
        run.imageSeconds = SecondsBetween(start, dlg.progress.front());
        run.eventsPerSecond =
            double(dlg.progress.size() - 1) / SecondsBetween(dlg.progress.front(), dlg.progress.back());
        for (std::size_t i = 1; i < dlg.progress.size(); ++i)
            run.longestGap = std::max(run.longestGap, SecondsBetween(dlg.progress[i - 1], dlg.progress[i]));
    }
    dlg.DeleteAllEntries();
    return run;
}

double BurnWithXorriso(const QString& tree, const QString& image)
{
    QProcess xorriso;
    xorriso.setStandardOutputFile(QProcess::nullDevice());
    xorriso.setStandardErrorFile(QProcess::nullDevice());
    const Clock::time_point start = Clock::now();
    xorriso.start(QStringLiteral("xorriso"), {"-as", "mkisofs", "-J", "-o", image, tree});
    const bool ran = xorriso.waitForFinished(-1) && xorriso.exitStatus() == QProcess::NormalExit
                     && xorriso.exitCode() == 0;
    const double seconds = SecondsBetween(start, Clock::now());
    QFile::remove(image);
    return ran ? seconds : -1;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir temporary(argc > 1 ? QString::fromLocal8Bit(argv[1]) + QStringLiteral("/bench-burn-XXXXXX")
                                     : QDir::tempPath() + QStringLiteral("/bench-burn-XXXXXX"));
    const QString tree = temporary.filePath(QStringLiteral("Auftrag"));
    const QString velmoraImage = temporary.filePath(QStringLiteral("velmora.iso"));
    const QString xorrisoImage = temporary.filePath(QStringLiteral("xorriso.iso"));

    std::printf("generating the tree under %s ...\n", qPrintable(tree));
    qint64 treeBytes = 0;
    if (!temporary.isValid() || !MakeTree(tree, &treeBytes)) {
        std::fprintf(stderr, "bench_burn: cannot make the tree under %s\n", qPrintable(tree));
        return 1;
    }
    std::printf("tree: %d large files, %d small ones, %.2f GB\n", kLargeFiles, kSmallFolders * kSmallFilesPerFolder,
                double(treeBytes) / 1e9);

    // Message boxes answered at once, the texts of the built program, a
    // program folder without a viewer, and one image-file recorder.
    SetMessageBoxFunction([](QWidget*, const QString&, const QString&, unsigned) { return IDOK; });
    g_strAppFolder = QStringLiteral(VELMORA_PROGRAM_DIR "/");
    theApp.InitMultiLanguage();
    g_strAppFolder = temporary.path() + QLatin1Char('/');
    qputenv("VELMORA_IMAGE_RECORDERS", QFile::encodeName(velmoraImage));

    std::vector<double> velmoraSeconds;
    std::vector<double> xorrisoSeconds;
    long peakKilobytes = 0;
    double slowestEventRate = 1e9;
    double longestGap = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Each side starts with nothing of the other's image left to flush.
        ::sync();
        const JobRun run = BurnWithVelmora(tree);
        const qint64 imageBytes = QFileInfo(velmoraImage).size();
        QFile::remove(velmoraImage);
        ::sync();
        const double xorriso = BurnWithXorriso(tree, xorrisoImage);
        if (FAILED(run.outcome) || xorriso < 0) {
            std::fprintf(stderr, "bench_burn: a burn failed (Velmora: 0x%08x)\n", static_cast<unsigned>(run.outcome));
            return 1;
        }
        std::printf("round %d: Velmora %.2f s (image %.2f GB, first progress after %.2f s, then %.1f events/s, "
                    "longest gap %.2f s, peak %ld kB); xorriso %.2f s\n",
                    round + 1, run.seconds, double(imageBytes) / 1e9, run.imageSeconds, run.eventsPerSecond,
                    run.longestGap, run.peakKilobytes, xorriso);
        velmoraSeconds.push_back(run.seconds);
        xorrisoSeconds.push_back(xorriso);
        peakKilobytes = std::max(peakKilobytes, run.peakKilobytes);
        slowestEventRate = std::min(slowestEventRate, run.eventsPerSecond);
        longestGap = std::max(longestGap, run.longestGap);
    }

    const double velmora = MedianOf(velmoraSeconds);
    const double xorriso = MedianOf(xorrisoSeconds);
    std::printf("median: Velmora %.2f s (%.0f MB/s), xorriso %.2f s (%.0f MB/s)\n", velmora,
                double(treeBytes) / 1e6 / velmora, xorriso, double(treeBytes) / 1e6 / xorriso);
    std::printf("throughput ratio Velmora/xorriso: %.2f (target: at least 0.9)\n", xorriso / velmora);
    std::printf("peak memory during a job: %.1f MB (target: under 150 MB)\n", double(peakKilobytes) / 1024);
    std::printf("progress events at the window during the write: at least %.1f a second, never more than "
                "%.2f s apart (target: at least 2 a second)\n",
                slowestEventRate, longestGap);
    return 0;
}
