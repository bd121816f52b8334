// Responsiveness benchmark: how long the window's thread keeps a partner
// waiting while it has heavy work on its hands. Every 50 ms a partner thread
// sends the window a record of another kind (dwData 1000, no data), which the
// window refuses at once; its round trip, socket to socket, is timed during
// three loads:
//   1. a partner hands over a tree of 300,000 files,
//   2. a burn of about 1.5 GB to an image-file recorder,
//   3. Exit, which removes the 300,000-file tree.
// Prints the maximum and the 99th percentile of the round trips of each load
// (target: the window's thread never blocked for more than 100 ms).
//
//   bench_responsive [FOLDER]   (default: a new folder under /tmp; everything
//                                made is removed at the end)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "BenchTiming.h"
#include "platform/AppFolder.h"
#include "app/TessanApp.h"
#include "dialog/TessanDlg.h"
#include "partner/PartnerServer.h"
#include "platform/MessageBox.h"
#include "velmora/partner_client.h"

namespace {

constexpr int kSmallFolders = 3000;
constexpr int kSmallFilesPerFolder = 100;
constexpr int kLargeFiles = 6;
constexpr qint64 kLargeFileSize = qint64{250} << 20;
constexpr auto kPingInterval = std::chrono::milliseconds(50);

using bench::Clock;
using bench::Seconds;

bool MakeSmallTree(const QString& root)
{
    for (int folder = 0; folder < kSmallFolders; ++folder) {
        const QString path = QStringLiteral("%1/Monat %2").arg(root).arg(folder);
        if (!QDir().mkpath(path))
            return false;
        for (int file = 0; file < kSmallFilesPerFolder; ++file) {
            const QByteArray name = QFile::encodeName(QStringLiteral("%1/Beleg %2.txt").arg(path).arg(file));
            const int fd = ::open(name.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, name.constData(), static_cast<std::size_t>(name.size())) < 0)
                return false;
            ::close(fd);
        }
    }
    return true;
}

bool MakeLargeTree(const QString& root)
{
    if (!QDir().mkpath(root))
        return false;
    QByteArray chunk(1 << 20, 'v');
    for (int large = 0; large < kLargeFiles; ++large) {
        QFile file(QStringLiteral("%1/Aufnahme %2.wav").arg(root).arg(large));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        for (qint64 written = 0; written < kLargeFileSize; written += chunk.size()) {
            chunk[0] = static_cast<char>(written >> 20); // each chunk differs
            if (file.write(chunk) != chunk.size())
                return false;
        }
    }
    return true;
}

// Sends a record of another kind every 50 ms and keeps each round trip under
// the name of the load that ran when it was sent.
class Pinger {
public:
    Pinger()
        : m_thread([this](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  const Clock::time_point sent = Clock::now();
                  std::int32_t reply = 0;
                  const bool answered = velmora_partner_send(1000, nullptr, 0, &reply) == 0;
                  const double ms = Seconds(Clock::now() - sent) * 1000;
                  {
                      const std::lock_guard lock(m_mutex);
                      if (answered && m_load >= 0)
                          m_trips[static_cast<std::size_t>(m_load)].push_back(ms);
                  }
                  std::this_thread::sleep_until(sent + kPingInterval);
              }
          })
    {
    }

    // From now on the round trips count for load `load` (-1: none).
    void During(int load)
    {
        const std::lock_guard lock(m_mutex);
        m_load = load;
    }
    std::vector<double> Trips(int load)
    {
        const std::lock_guard lock(m_mutex);
        return m_trips[static_cast<std::size_t>(load)];
    }

private:
    std::mutex m_mutex;
    int m_load = -1;
    std::vector<double> m_trips[3];
    std::jthread m_thread; // last: it starts once the members above are ready
};

// Runs the window's event loop until `done` says so.
template <class Done>
void RunUntil(Done done)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(5);
    loop.exec();
}

// Hands a folder over from a thread of its own, as a partner program does, and
// runs the window until the answer came.
void HandOver(const QString& folder, const QString& replaceName)
{
    std::atomic<bool> answered{false};
    std::jthread partner([&] {
        std::int32_t reply = 0;
        velmora_partner_send_folder(folder.toUtf8().constData(), replaceName.toUtf8().constData(), &reply);
        answered = true;
    });
    RunUntil([&] { return answered.load(); });
}

void Report(const char* load, std::vector<double> trips)
{
    if (trips.empty()) {
        std::printf("%-36s no round trips\n", load);
        return;
    }
    std::sort(trips.begin(), trips.end());
    const double p99 = trips[std::min(trips.size() - 1, trips.size() * 99 / 100)];
    std::printf("%-36s %4zu round trips, 99th percentile %7.1f ms, maximum %7.1f ms\n", load, trips.size(), p99,
                trips.back());
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir temporary(argc > 1 ? QString::fromLocal8Bit(argv[1]) + QStringLiteral("/bench-responsive-XXXXXX")
                                     : QDir::tempPath() + QStringLiteral("/bench-responsive-XXXXXX"));
    const QString small = temporary.filePath(QStringLiteral("Belege"));
    const QString large = temporary.filePath(QStringLiteral("Aufnahmen"));
    std::printf("generating %d small files and %.1f GB of large ones under %s ...\n",
                kSmallFolders * kSmallFilesPerFolder, double(kLargeFiles * kLargeFileSize) / 1e9,
                qPrintable(temporary.path()));
    if (!temporary.isValid() || !MakeSmallTree(small) || !MakeLargeTree(large)) {
        std::fprintf(stderr, "bench_responsive: cannot make the trees under %s\n", qPrintable(temporary.path()));
        return 1;
    }
    ::sync();

    // Message boxes answered at once, the texts of the built program, a
    // program folder without a viewer, one image-file recorder, and a partner
    // socket of this run's own.
    SetMessageBoxFunction([](QWidget*, const QString&, const QString&, unsigned) { return IDOK; });
    g_strAppFolder = QStringLiteral(VELMORA_PROGRAM_DIR "/");
    theApp.InitMultiLanguage();
    // The program folder beside the trees, never above them: Velmora takes no
    // folder that lies inside its own.
    g_strAppFolder = temporary.filePath(QStringLiteral("program/"));
    QDir().mkpath(g_strAppFolder);
    // Each record of another kind is refused, and would be logged 20 times a second.
    QLoggingCategory::setFilterRules(QStringLiteral("velmora.partner.warning=false"));
    qputenv("VELMORA_IMAGE_RECORDERS", QFile::encodeName(temporary.filePath(QStringLiteral("disc.iso"))));
    QDir().mkpath(temporary.filePath(QStringLiteral("run")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(temporary.filePath(QStringLiteral("run"))));

    CTessanDlg dlg;
    dlg.Create();
    PartnerServer server(&dlg);
    QString error;
    if (!server.Listen(&error)) {
        std::fprintf(stderr, "bench_responsive: %s\n", qPrintable(error));
        return 1;
    }
    Pinger pinger;

    pinger.During(0);
    HandOver(small, {});
    pinger.During(-1);

    HandOver(large, QStringLiteral("Belege"));
    pinger.During(1);
    qobject_cast<QPushButton*>(dlg.GetDlgItem(IDC_BURN))->click();
    RunUntil([&] { return !dlg.Session().IsBurning() && !dlg.Session().IsBurning(); });
    pinger.During(-1);

    HandOver(small, QStringLiteral("Aufnahmen"));
    pinger.During(2);
    // Exit runs the removal off the window's thread and returns when it is done.
    QTimer::singleShot(0, &dlg, [&] { qobject_cast<QPushButton*>(dlg.GetDlgItem(IDC_EXIT))->click(); });
    RunUntil([&] { return dlg.IsEnded(); });
    pinger.During(-1);

    const bool removed = !QFileInfo::exists(small);
    Report("hand-over of 300,000 files:", pinger.Trips(0));
    Report("burn of 1.5 GB:", pinger.Trips(1));
    Report(removed ? "Exit removing 300,000 files:" : "Exit (the folder was NOT removed):", pinger.Trips(2));
    return removed ? 0 : 1;
}
