// Disc-write benchmark: a generated tree (4,000 files of 50 kB in 40 folders,
// about 200 MB) is added with AddTree and written through the disc service to
// an image-file recorder, then the same tree is written by
// `xorriso -as mkisofs -J -iso-level 3`. Prints the seconds of each (target:
// the service within 1.5 times xorriso's time), the peak memory of the
// service's write and how many progress events arrived per second.
//
//   bench_discwrite [FOLDER]   (default: a new folder under /tmp)
#include <chrono>
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include "disc/service/DiscService.h"

namespace {

constexpr int kFolders = 40;
constexpr int kFilesPerFolder = 100;
constexpr int kFileSize = 50'000;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

long PeakKilobytes(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

bool MakeTree(const QString& root)
{
    const QByteArray content(kFileSize, 'v');
    for (int folder = 0; folder < kFolders; ++folder) {
        const QString path = QStringLiteral("%1/folder %2").arg(root).arg(folder);
        if (!QDir().mkpath(path))
            return false;
        for (int file = 0; file < kFilesPerFolder; ++file) {
            QFile out(QStringLiteral("%1/file %2.dat").arg(path).arg(file));
            if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size())
                return false;
        }
    }
    return true;
}

class CountingSink final : public disc::IWriteEvents {
public:
    int events = 0;
    HRESULT Update(disc::IDataWriter*, disc::IWriteEventArgs*) override
    {
        ++events;
        return S_OK;
    }
};

HRESULT WriteWithService(const QString& tree, const QString& target, int* events)
{
    disc::IDiscService* service = disc::Service();
    std::shared_ptr<disc::IFileSystemImage> image;
    std::shared_ptr<disc::IFsiDirectoryItem> root;
    std::shared_ptr<disc::IFileSystemImageResult> result;
    std::shared_ptr<disc::IImageStream> stream;
    std::shared_ptr<disc::IDiscRecorder> recorder;
    std::shared_ptr<disc::IDataWriter> writer;
    HRESULT hr = service->CreateFileSystemImage(&image);
    if (SUCCEEDED(hr))
        hr = image->GetRoot(&root);
    if (SUCCEEDED(hr))
        hr = root->AddTree(tree, true);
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
    CountingSink sink;
    std::uint32_t cookie = 0;
    if (SUCCEEDED(hr))
        hr = writer->Advise(&sink, &cookie);
    if (SUCCEEDED(hr))
        hr = writer->Write(stream);
    *events = sink.events;
    return hr;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QTemporaryDir temporary;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path();
    const QString tree = folder + QStringLiteral("/tree");
    if (!MakeTree(tree)) {
        std::fprintf(stderr, "cannot make the tree under %s\n", qPrintable(folder));
        return 1;
    }
    const QString serviceImage = folder + QStringLiteral("/service.iso");
    const QString xorrisoImage = folder + QStringLiteral("/xorriso.iso");
    qputenv("VELMORA_IMAGE_RECORDERS", QFile::encodeName(serviceImage));

    const long memoryBefore = PeakKilobytes(RUSAGE_SELF);
    int events = 0;
    Clock::time_point start = Clock::now();
    const HRESULT hr = WriteWithService(tree, serviceImage, &events);
    const double serviceSeconds = Seconds(Clock::now() - start);
    if (FAILED(hr)) {
        std::fprintf(stderr, "service write failed: 0x%08x\n", static_cast<unsigned>(hr));
        return 1;
    }
    const long serviceMemory = PeakKilobytes(RUSAGE_SELF);

    start = Clock::now();
    QProcess xorriso;
    xorriso.start(QStringLiteral("xorriso"), {QStringLiteral("-as"), QStringLiteral("mkisofs"), QStringLiteral("-J"),
                                               QStringLiteral("-iso-level"), QStringLiteral("3"), QStringLiteral("-quiet"),
                                               QStringLiteral("-o"), xorrisoImage, tree});
    xorriso.waitForFinished(-1);
    const double xorrisoSeconds = Seconds(Clock::now() - start);

    std::printf("tree: %d files, %.0f MB\n", kFolders * kFilesPerFolder,
                double(kFolders) * kFilesPerFolder * kFileSize / 1e6);
    std::printf("service: %.2f s, image %.0f MB, peak memory %ld kB (before the write %ld kB), %.1f events/s\n",
                serviceSeconds, double(QFileInfo(serviceImage).size()) / 1e6, serviceMemory, memoryBefore,
                events / serviceSeconds);
    // xorriso's own peak memory is not shown: a child forked from this
    // process reports this process's size as its peak.
    std::printf("xorriso: %.2f s, image %.0f MB\n", xorrisoSeconds, double(QFileInfo(xorrisoImage).size()) / 1e6);
    std::printf("ratio: %.2f (target: at most 1.5)\n", serviceSeconds / xorrisoSeconds);
    return 0;
}
