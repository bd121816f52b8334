// Disc-write benchmark: a generated tree (4,000 files of 50 kB in 40 folders
// and four files of 200 MiB, about 1 GB) is scanned, added with AddTree and written
// through the disc service to an image-file recorder, once with the read-back
// check, once without, and once with the check and MD5 tags in the image;
// the same tree is written by
// `xorriso -as mkisofs -J -iso-level 3` in the same run; xorriso's image is
// then read back once with `dd iflag=direct bs=8M`, which is what any check
// of a fresh image costs on this disk. Five rounds, the three writers
// alternating their order, each started after a sync. Prints the median
// times, the throughput ratios against xorriso (targets: at least 0.8 with
// the check, and the figure of a write without it as before), the checked
// write against xorriso plus dd's read-back, what MD5 tags cost, the peak
// memory of the process (target: under 150 MB) and how often progress events
// arrived.
//
//   bench_discwrite [FOLDER]   (default: a new folder under /tmp; the tree and
//                              the images are removed at the end either way)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <unistd.h>

#include "BenchTiming.h"
#include "disc/service/DiscService.h"

namespace {

constexpr int kFolders = 40;
constexpr int kFilesPerFolder = 100;
constexpr int kFileSize = 50'000;
constexpr int kLargeFiles = 4;
constexpr qint64 kLargeFileSize = qint64{200} << 20;
constexpr int kRounds = 5;

using bench::Clock;
using bench::Median;
using bench::Seconds;

bool WriteFile(const QString& path, const QByteArray& content, qint64 size)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    for (qint64 written = 0; written < size; written += content.size()) {
        if (out.write(content.constData(), std::min<qint64>(content.size(), size - written)) < 0)
            return false;
    }
    return true;
}

bool MakeTree(const QString& root, qint64* bytes)
{
    const QByteArray small(kFileSize, 'v');
    for (int folder = 0; folder < kFolders; ++folder) {
        const QString path = QStringLiteral("%1/folder %2").arg(root).arg(folder);
        if (!QDir().mkpath(path))
            return false;
        for (int file = 0; file < kFilesPerFolder; ++file) {
            if (!WriteFile(QStringLiteral("%1/file %2.dat").arg(path).arg(file), small, kFileSize))
                return false;
        }
    }
    QByteArray large(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 131 + i / 4099);
    for (int file = 0; file < kLargeFiles; ++file) {
        large[0] = static_cast<char>(file); // no two files alike
        if (!WriteFile(QStringLiteral("%1/large %2.bin").arg(root).arg(file), large, kLargeFileSize))
            return false;
    }
    *bytes = qint64{kFolders} * kFilesPerFolder * kFileSize + kLargeFiles * kLargeFileSize;
    return true;
}

// Counts the events of one write, the longest wait between two of them and
// how long the check took (from its first event to its last).
class TimingSink final : public disc::IWriteEvents {
public:
    int events = 0;
    int verifying = 0;
    double longestGap = 0;
    double checkSeconds = 0;

    HRESULT Update(disc::IDataWriter*, disc::IWriteEventArgs* args) override
    {
        const Clock::time_point now = Clock::now();
        if (events++ > 0)
            longestGap = std::max(longestGap, Seconds(now - m_last));
        m_last = now;
        std::int32_t action = -1;
        if (SUCCEEDED(args->GetCurrentAction(&action)) && action == disc::ActionVerifying) {
            if (verifying++ == 0)
                m_checkStart = now;
            checkSeconds = Seconds(now - m_checkStart);
        }
        return S_OK;
    }

private:
    Clock::time_point m_last;
    Clock::time_point m_checkStart;
};

struct ServiceRun {
    HRESULT hr = E_FAIL;
    double seconds = 0;
    TimingSink sink;
};

void WriteWithService(const QString& tree, const QString& target, bool verify, bool md5, ServiceRun* run)
{
    const Clock::time_point start = Clock::now();
    disc::IDiscService* service = disc::Service();
    std::shared_ptr<disc::IFileSystemImage> image;
    std::shared_ptr<disc::IFsiDirectoryItem> root;
    std::shared_ptr<disc::IFileSystemImageResult> result;
    std::shared_ptr<disc::IImageStream> stream;
    std::shared_ptr<disc::IDiscRecorder> recorder;
    std::shared_ptr<disc::IDataWriter> writer;
    HRESULT hr = service->CreateFileSystemImage(&image);
    if (SUCCEEDED(hr))
        hr = image->PutRecordMd5(md5);
    if (SUCCEEDED(hr))
        hr = image->GetRoot(&root);
    if (SUCCEEDED(hr))
        hr = root->AddTree(files::FolderTree::Scan(tree), true); // scanned, as a folder entry is
    if (SUCCEEDED(hr))
        hr = image->CreateResultImage(&result);
    if (SUCCEEDED(hr))
        hr = result->GetImageStream(&stream);
    if (SUCCEEDED(hr))
        hr = service->CreateRecorder(&recorder);
    if (SUCCEEDED(hr))
        hr = recorder->InitializeDiscRecorder(QStringLiteral("stdio:") + target);
    if (SUCCEEDED(hr))
        hr = service->CreateDataWriter(&writer);
    if (SUCCEEDED(hr))
        hr = writer->PutRecorder(recorder);
    if (SUCCEEDED(hr))
        hr = writer->PutVerifyAfterWrite(verify);
    std::uint32_t cookie = 0;
    if (SUCCEEDED(hr))
        hr = writer->Advise(&run->sink, &cookie);
    if (SUCCEEDED(hr))
        hr = writer->Write(stream);
    run->hr = hr;
    run->seconds = Seconds(Clock::now() - start);
}

// Seconds a command took, -1 when it failed.
double Run(const QString& program, const QStringList& arguments)
{
    const Clock::time_point start = Clock::now();
    QProcess process;
    process.start(program, arguments);
    const bool ran = process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    return ran ? Seconds(Clock::now() - start) : -1;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QTemporaryDir temporary(argc > 1 ? QString::fromLocal8Bit(argv[1]) + QStringLiteral("/bench-discwrite-XXXXXX")
                                     : QDir::tempPath() + QStringLiteral("/bench-discwrite-XXXXXX"));
    const QString tree = temporary.filePath(QStringLiteral("tree"));
    qint64 treeBytes = 0;
    if (!temporary.isValid() || !MakeTree(tree, &treeBytes)) {
        std::fprintf(stderr, "bench_discwrite: cannot make the tree under %s\n", qPrintable(tree));
        return 1;
    }
    const QString checkedImage = temporary.filePath(QStringLiteral("checked.iso"));
    const QString uncheckedImage = temporary.filePath(QStringLiteral("unchecked.iso"));
    const QString md5Image = temporary.filePath(QStringLiteral("md5.iso"));
    const QString xorrisoImage = temporary.filePath(QStringLiteral("xorriso.iso"));
    qputenv("VELMORA_IMAGE_RECORDERS", QFile::encodeName(QStringList{checkedImage, uncheckedImage, md5Image}.join(':')));
    std::printf("tree: %d files, %.2f GB\n", kFolders * kFilesPerFolder + kLargeFiles, double(treeBytes) / 1e9);

    std::vector<double> checkedSeconds;
    std::vector<double> uncheckedSeconds;
    std::vector<double> md5Seconds;
    std::vector<double> xorrisoSeconds;
    std::vector<double> readBackSeconds;
    double slowestEventRate = 1e9;
    double longestGap = 0;
    for (int round = 0; round < kRounds; ++round) {
        ServiceRun checked;
        ServiceRun unchecked;
        ServiceRun md5;
        double xorriso = -1;
        double readBack = -1;
        // The order turns each round, so that none of the four always
        // follows the same one; each starts with nothing left to flush.
        for (int turn = 0; turn < 4; ++turn) {
            ::sync();
            switch ((turn + round) % 4) {
            case 0:
                WriteWithService(tree, checkedImage, true, false, &checked);
                QFile::remove(checkedImage);
                break;
            case 1:
                WriteWithService(tree, uncheckedImage, false, false, &unchecked);
                QFile::remove(uncheckedImage);
                break;
            case 2:
                WriteWithService(tree, md5Image, true, true, &md5);
                QFile::remove(md5Image);
                break;
            default:
                xorriso = Run(QStringLiteral("xorriso"),
                              {QStringLiteral("-as"), QStringLiteral("mkisofs"), QStringLiteral("-J"),
                               QStringLiteral("-iso-level"), QStringLiteral("3"), QStringLiteral("-quiet"),
                               QStringLiteral("-o"), xorrisoImage, tree});
                readBack = Run(QStringLiteral("dd"), {QStringLiteral("if=") + xorrisoImage, QStringLiteral("of=/dev/null"),
                                                      QStringLiteral("bs=8M"), QStringLiteral("iflag=direct"),
                                                      QStringLiteral("status=none")});
                QFile::remove(xorrisoImage);
                break;
            }
        }
        if (FAILED(checked.hr) || FAILED(unchecked.hr) || FAILED(md5.hr) || xorriso < 0 || readBack < 0) {
            std::fprintf(stderr, "bench_discwrite: a write failed (checked 0x%08x, unchecked 0x%08x, MD5 0x%08x)\n",
                         static_cast<unsigned>(checked.hr), static_cast<unsigned>(unchecked.hr),
                         static_cast<unsigned>(md5.hr));
            return 1;
        }
        std::printf("round %d: checked %.2f s (the check %.2f s, %d events, longest gap %.2f s), "
                    "unchecked %.2f s, checked with MD5 tags %.2f s, xorriso %.2f s (dd's read-back %.2f s)\n",
                    round + 1, checked.seconds, checked.sink.checkSeconds, checked.sink.events,
                    checked.sink.longestGap, unchecked.seconds, md5.seconds, xorriso, readBack);
        checkedSeconds.push_back(checked.seconds);
        uncheckedSeconds.push_back(unchecked.seconds);
        md5Seconds.push_back(md5.seconds);
        xorrisoSeconds.push_back(xorriso);
        readBackSeconds.push_back(xorriso + readBack);
        for (const ServiceRun* run : {&checked, &unchecked, &md5}) {
            slowestEventRate = std::min(slowestEventRate, run->sink.events / run->seconds);
            longestGap = std::max(longestGap, run->sink.longestGap);
        }
    }

    const double checked = Median(checkedSeconds);
    const double unchecked = Median(uncheckedSeconds);
    const double md5 = Median(md5Seconds);
    const double xorriso = Median(xorrisoSeconds);
    const double xorrisoAndReadBack = Median(readBackSeconds);
    const auto rate = [treeBytes](double seconds) { return double(treeBytes) / 1e6 / seconds; };
    std::printf("median: checked %.2f s (%.0f MB/s), unchecked %.2f s (%.0f MB/s), xorriso %.2f s (%.0f MB/s)\n",
                checked, rate(checked), unchecked, rate(unchecked), xorriso, rate(xorriso));
    std::printf("throughput ratio against xorriso: checked %.2f (target: at least 0.8), unchecked %.2f\n",
                xorriso / checked, xorriso / unchecked);
    std::printf("checked with MD5 tags: %.2f s (%.0f MB/s), ratio against xorriso %.2f\n", md5, rate(md5),
                xorriso / md5);
    std::printf("checked against xorriso plus dd's read-back (%.2f s): %.2f\n", xorrisoAndReadBack,
                xorrisoAndReadBack / checked);
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory of the process: %.1f MB (target: under 150 MB)\n", double(usage.ru_maxrss) / 1024);
    std::printf("progress events: at least %.1f a second, never more than %.2f s apart\n", slowestEventRate,
                longestGap);
    return 0;
}
