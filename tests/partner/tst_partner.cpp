// The partner's burn request: the record as the window takes it (kinds, sizes,
// fields, replacement, deferral during a burn), and the channel that carries it
// (socket, peers, size cap, velmora-send, the client header).
#include <atomic>
#include <cstring>
#include <thread>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestWindow.h"
#include "TreeFixture.h"
#include "files/Entries.h"
#include "partner/PartnerServer.h"
#include "velmora/partner_client.h"

extern "C" int velmora_test_make_record_c(unsigned char* record, const char* folder, const char* replace_name);

namespace {

constexpr int kRecordSize = 2896;

// A record whose folder and replace fields are written unit by unit, so that
// a field can be filled to its end without a NUL.
QByteArray RawRecord(const QString& folder, const QString& replaceName)
{
    QByteArray record(kRecordSize, '\0');
    auto put = [&record](int offset, int width, const QString& text) {
        for (int i = 0; i < text.size() && 2 * i < width; ++i)
            qToLittleEndian<quint16>(text.at(i).unicode(), record.data() + offset + 2 * i);
    };
    put(336, 1024, folder);
    put(1360, 1024, replaceName);
    return record;
}

sockaddr_un SocketAddress()
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(PartnerServer::SocketPath());
    std::memcpy(address.sun_path, path.constData(), std::min<std::size_t>(path.size(), sizeof address.sun_path - 1));
    return address;
}

// Connects to a socket with system calls only (usable after fork); -1 on failure.
int ConnectTo(const sockaddr_un& address)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int ConnectRaw()
{
    return ConnectTo(SocketAddress());
}

QByteArray Header(quint32 dwData, quint32 cbData)
{
    QByteArray header(8, '\0');
    qToLittleEndian(dwData, header.data());
    qToLittleEndian(cbData, header.data() + 4);
    return header;
}

// Reads until the peer closes, while the GUI thread's events are served.
QByteArray ReadToEnd(int fd)
{
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    QByteArray data;
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        char buffer[64];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n > 0)
            data.append(buffer, n);
        else
            QTest::qWait(5);
    }
    return data;
}

struct SendResult {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs velmora-send as its own process while the window keeps serving.
SendResult RunSender(const QStringList& arguments, const QString& workingFolder = {})
{
    QProcess sender;
    if (!workingFolder.isEmpty())
        sender.setWorkingDirectory(workingFolder);
    QSignalSpy finished(&sender, &QProcess::finished);
    sender.start(QStringLiteral(VELMORA_SEND), arguments);
    if (!finished.wait(30000))
        return {};
    return {sender.exitCode(), QString::fromUtf8(sender.readAllStandardOutput()),
            QString::fromUtf8(sender.readAllStandardError())};
}

// The state a request may change.
struct Snapshot {
    QStringList texts;
    QString label;
    QString partnerFolder;
    bool operator==(const Snapshot&) const = default;
};

Snapshot Take(CTessanDlg& dlg)
{
    return {Texts(dlg.m_listBurn), dlg.GetDlgItemText(IDC_VOLUME_LABEL), dlg.m_strPartnerFolder};
}

} // namespace

class TestPartner : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_program;

    QString Path(const QString& relative) const { return m_root->path() + QLatin1Char('/') + relative; }

private slots:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        m_program = Path(QStringLiteral("prog/"));
        QVERIFY(tree::MakeDir(m_program));
        QVERIFY(tree::MakeDir(Path(QStringLiteral("runtime"))));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(Path(QStringLiteral("runtime"))));
    }

    void cleanup() { tree::RemoveTree(m_root->path()); }

    // ---- the record ----

    void acceptedRequestListsTheFolder()
    {
        QVERIFY(tree::MakeFile(Path(QStringLiteral("job/a")), 3000));
        TestWindow window(m_program);
        CTessanDlg& dlg = window.dlg;
        dlg.m_nMediaKind = 0;
        QVERIFY(!dlg.m_btnBurn.IsWindowEnabled());
        const QString before = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmm"));
        QCOMPARE(SendRecord(dlg, BurnRecord(Path(QStringLiteral("job")))), LRESULT(0));
        const QString after = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmm"));

        QCOMPARE(Texts(dlg.m_listBurn), QStringList{"job"});
        const CBaseObject* entry = dlg.m_listBurn.GetEntry(0);
        QVERIFY(IsKindOf<CDirObject>(entry));
        QCOMPARE(entry->GetDiscSize(), 4096u);
        QCOMPARE(dlg.m_strPartnerFolder, Path(QStringLiteral("job")));
        const QString label = dlg.GetDlgItemText(IDC_VOLUME_LABEL);
        QVERIFY2(label == before || label == after, qPrintable(label));
        QVERIFY(dlg.m_btnBurn.IsWindowEnabled());
        QCOMPARE(dlg.m_stCapacityMax.GetWindowText(), QStringLiteral("700MB"));
    }

    void requestsThatChangeNothing_data()
    {
        QTest::addColumn<quint32>("dwData");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("withData");
        QTest::addColumn<QString>("folder");
        QTest::newRow("cbData 2895") << 1001u << 2895 << true << "job";
        QTest::newRow("cbData 2897") << 1001u << 2897 << true << "job";
        QTest::newRow("dwData 1000") << 1000u << 2896 << true << "job";
        QTest::newRow("no data") << 1001u << 2896 << false << "job";
        QTest::newRow("relative folder") << 1001u << 2896 << true << "relative/job";
        QTest::newRow("empty folder") << 1001u << 2896 << true << "";
    }
    void requestsThatChangeNothing()
    {
        QFETCH(quint32, dwData);
        QFETCH(int, size);
        QFETCH(bool, withData);
        QFETCH(QString, folder);
        QVERIFY(tree::MakeDir(Path(QStringLiteral("job"))));
        TestWindow window(m_program);
        CTessanDlg& dlg = window.dlg;
        SendRecord(dlg, BurnRecord(Path(QStringLiteral("job"))));
        const Snapshot before = Take(dlg);

        QByteArray record = RawRecord(folder == QLatin1String("job") ? Path(folder) : folder, QStringLiteral("job"));
        record.resize(size);
        COPYDATASTRUCT copyData;
        copyData.dwData = dwData;
        copyData.cbData = static_cast<DWORD>(size);
        copyData.lpData = withData ? record.constData() : nullptr;
        dlg.SetDlgItemText(IDC_VOLUME_LABEL, QStringLiteral("kept"));
        QCOMPARE(dlg.SendMessage(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copyData)), LRESULT(0));
        Snapshot expected = before;
        expected.label = QStringLiteral("kept");
        QCOMPARE(Take(dlg), expected);
        QCOMPARE(dlg.m_listBurn.GetEntry(0)->GetPath(), Path(QStringLiteral("job")));
    }

    void fieldsAndNames_data()
    {
        QTest::addColumn<QString>("folder");  // below the test root
        QTest::addColumn<QString>("name");    // the entry's text
        QTest::newRow("non-ASCII path") << "Grüße 日本 😀" << "Grüße 日本 😀";
        QTest::newRow("path ending in /") << "job/" << "";
        QTest::newRow("backslash and newline") << "a\\b\nc" << "a\\b\nc";
    }
    void fieldsAndNames()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QVERIFY(tree::MakeFile(Path(folder) + QStringLiteral("/f"), 1));
        TestWindow window(m_program);
        CTessanDlg& dlg = window.dlg;
        SendRecord(dlg, BurnRecord(Path(QStringLiteral("job"))));
        SendRecord(dlg, RawRecord(Path(folder), {}));
        QCOMPARE(dlg.m_strPartnerFolder, Path(folder));
        QCOMPARE(dlg.m_listBurn.GetText(0), name); // an empty name sorts first
        QCOMPARE(dlg.m_listBurn.GetEntry(0)->GetDiscSize(), 2048u);
    }

    void fieldsWithoutNulAreCutAtTheirEnd()
    {
        TestWindow window(m_program);
        CTessanDlg& dlg = window.dlg;
        SendRecord(dlg, BurnRecord(Path(QStringLiteral("keep"))));
        // 512 characters fill both fields to the last byte.
        const QString folder = QLatin1Char('/') + QString(511, QLatin1Char('f'));
        const QString replaceName = QString(512, QLatin1Char('r'));
        SendRecord(dlg, RawRecord(folder, replaceName));
        QCOMPARE(dlg.m_strPartnerFolder, folder);
        QCOMPARE(Texts(dlg.m_listBurn), (QStringList{QString(511, QLatin1Char('f')), "keep"}));
    }

    void replaceName_data()
    {
        // Requests for folders below the test root, each "folder|replace name".
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("folders"); // the entries' paths, in list order
        QTest::newRow("same folder again, replacing itself")
            << QStringList{"a/job|", "a/job|job"} << QStringList{"job"} << QStringList{"a/job"};
        QTest::newRow("two folders, empty replace names")
            << QStringList{"a/job|", "b/other|"} << QStringList{"job", "other"} << QStringList{"a/job", "b/other"};
        QTest::newRow("name differs in case")
            << QStringList{"a/job|", "b/job|JOB"} << QStringList{"job", "job"} << QStringList{"a/job", "b/job"};
        QTest::newRow("two items match: the first goes")
            << QStringList{"a/job|", "b/job|", "c/new|job"} << QStringList{"job", "new"}
            << QStringList{"b/job", "c/new"};
        QTest::newRow("name that matches nothing")
            << QStringList{"a/job|", "b/new|nothing"} << QStringList{"job", "new"} << QStringList{"a/job", "b/new"};
        QTest::newRow("empty name beside an empty-named entry")
            << QStringList{"a/|", "b/new|"} << QStringList{"", "new"} << QStringList{"a/", "b/new"};
    }
    void replaceName()
    {
        QFETCH(QStringList, requests);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, folders);
        TestWindow window(m_program);
        CTessanDlg& dlg = window.dlg;
        for (const QString& request : requests) {
            const QStringList parts = request.split(QLatin1Char('|'));
            QVERIFY(tree::MakeDir(Path(parts.at(0))));
            SendRecord(dlg, BurnRecord(Path(parts.at(0)), parts.at(1)));
        }
        QCOMPARE(Texts(dlg.m_listBurn), texts);
        for (int i = 0; i < folders.size(); ++i)
            QCOMPARE(dlg.m_listBurn.GetEntry(i)->GetPath(), Path(folders.at(i)));
        QCOMPARE(dlg.m_strPartnerFolder, Path(requests.last().section(QLatin1Char('|'), 0, 0)));
    }

    void requestBringsTheBurnListBack()
    {
        QVERIFY(tree::MakeFile(Path(QStringLiteral("job/sub/x")), 1));
        TestWindow window(m_program);
        CTessanDlg& dlg = window.dlg;
        SendRecord(dlg, BurnRecord(Path(QStringLiteral("job"))));
        dlg.m_listBurn.SetCurSel(0);
        dlg.OnBurnListDblClk();
        QVERIFY(dlg.m_listBrowse.IsWindowVisible());
        SendRecord(dlg, BurnRecord(Path(QStringLiteral("job")), QStringLiteral("job")));
        QVERIFY(dlg.m_listBurn.IsWindowVisible());
        QVERIFY(!dlg.m_listBrowse.IsWindowVisible());
        QCOMPARE(Texts(dlg.m_listBrowse), (QStringList{"..", "sub"}));
    }

    void requestDuringABurnWaitsForItsEnd()
    {
        QVERIFY(tree::MakeDir(Path(QStringLiteral("first"))));
        QVERIFY(tree::MakeDir(Path(QStringLiteral("second"))));
        QVERIFY(tree::MakeDir(Path(QStringLiteral("third"))));
        TestWindow window(m_program);
        CTessanDlg& dlg = window.dlg;
        SendRecord(dlg, BurnRecord(Path(QStringLiteral("first"))));
        const CBaseObject* used = dlg.m_listBurn.GetEntry(0);
        const Snapshot before = Take(dlg);

        dlg.m_bBurning = true;
        QCOMPARE(SendRecord(dlg, BurnRecord(Path(QStringLiteral("second")), QStringLiteral("first"))), LRESULT(0));
        SendRecord(dlg, BurnRecord(Path(QStringLiteral("third"))));
        SendRecord(dlg, BurnRecord(Path(QStringLiteral("fourth"))), 1000); // ignored, not kept
        QCOMPARE(Take(dlg), before);
        QCOMPARE(dlg.m_listBurn.GetEntry(0), used);
        QCOMPARE(dlg.m_deferredRequests.size(), 2);

        dlg.HandleDeferredRequests(); // the job is still running
        QCOMPARE(Take(dlg), before);

        dlg.m_bBurning = false;
        dlg.HandleDeferredRequests();
        QCOMPARE(Texts(dlg.m_listBurn), (QStringList{"second", "third"}));
        QCOMPARE(dlg.m_strPartnerFolder, Path(QStringLiteral("third")));
        QVERIFY(dlg.m_deferredRequests.isEmpty());
    }

    // ---- the channel ----

    void senderDeliversToTheListeningWindow()
    {
        QVERIFY(tree::MakeFile(Path(QStringLiteral("job/a")), 1));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("Ünï job/b")), 1));
        TestWindow window(m_program);
        PartnerServer server(&window.dlg);
        QString error;
        QVERIFY2(server.Listen(&error), qPrintable(error));

        // A relative folder is made absolute by the sender.
        SendResult result = RunSender({QStringLiteral("job")}, m_root->path());
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(window.dlg.m_strPartnerFolder, Path(QStringLiteral("job")));

        result = RunSender({Path(QStringLiteral("Ünï job/")), QStringLiteral("--replace"), QStringLiteral("job")});
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(Texts(window.dlg.m_listBurn), QStringList{QStringLiteral("Ünï job")});
        QCOMPARE(window.dlg.m_strPartnerFolder, Path(QStringLiteral("Ünï job")));
    }

    void senderArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("no folder") << QStringList{} << 2 << "Usage: velmora-send FOLDER [--replace NAME]";
        QTest::newRow("two folders") << QStringList{"a", "b"} << 2 << "Usage:";
        QTest::newRow("--replace without a name") << QStringList{"a", "--replace"} << 2 << "Usage:";
        QTest::newRow("unknown option") << QStringList{"--force", "a"} << 2 << "Usage:";
        QTest::newRow("help") << QStringList{"--help"} << 0 << "Exit status: 0 delivered";
        QTest::newRow("help names --version") << QStringList{"-h"} << 0 << "velmora-send --help | --version";
        QTest::newRow("version") << QStringList{"--version"} << 0 << "velmora-send " VELMORA_VERSION "\n";
        QTest::newRow("version before a folder") << QStringList{"--version", "/tmp/x"} << 0 << "velmora-send " VELMORA_VERSION;
        QTest::newRow("nobody listening") << QStringList{"/tmp/x"} << 1 << "no Velmora is listening";
        QTest::newRow("folder path too long") << QStringList{QLatin1Char('/') + QString(600, QLatin1Char('x'))} << 1
                                              << "too long";
    }
    void senderArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        const SendResult result = RunSender(arguments);
        QCOMPARE(result.exitCode, exitCode);
        QVERIFY2((result.out + result.err).contains(message), qPrintable(result.out + result.err));
        // What was asked for goes to the standard output; complaints go to the error output.
        QVERIFY2((exitCode == 0 ? result.out : result.err).contains(message), qPrintable(result.out + result.err));
    }

    void onlyOneVelmoraListens()
    {
        TestWindow window(m_program);
        PartnerServer first(&window.dlg);
        QString error;
        QVERIFY(first.Listen(&error));
        const QString socket = PartnerServer::SocketPath();
        QCOMPARE(socket, Path(QStringLiteral("runtime/velmora/partner.sock")));
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(Path(QStringLiteral("runtime/velmora"))).constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, 0700u);

        PartnerServer second(&window.dlg);
        QVERIFY(!second.Listen(&error));
        QVERIFY2(error.contains(QStringLiteral("already running")), qPrintable(error));
        QVERIFY(tree::MakeDir(Path(QStringLiteral("job"))));
        QCOMPARE(RunSender({Path(QStringLiteral("job"))}).exitCode, 0);
        QCOMPARE(window.dlg.m_strPartnerFolder, Path(QStringLiteral("job")));
    }

    void leftoverSocketAndLooseFolderAreTakenOver()
    {
        // A Velmora that ended without cleaning up left its socket, and the folder is too open.
        const QString folder = Path(QStringLiteral("runtime/velmora"));
        QVERIFY(tree::MakeDir(folder));
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                  | QFile::ReadOther | QFile::ExeOther));
        {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray path = QFile::encodeName(PartnerServer::SocketPath());
            std::memcpy(address.sun_path, path.constData(), path.size());
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
            ::close(fd);
        }
        TestWindow window(m_program);
        PartnerServer server(&window.dlg);
        QString error;
        QVERIFY2(server.Listen(&error), qPrintable(error));
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, 0700u);
        QVERIFY(tree::MakeDir(Path(QStringLiteral("job"))));
        QCOMPARE(RunSender({Path(QStringLiteral("job"))}).exitCode, 0);
    }

    void socketFolderMustBeOurOwn()
    {
        // A link in place of the folder is refused, never followed.
        QVERIFY(tree::MakeDir(Path(QStringLiteral("elsewhere"))));
        QVERIFY(tree::MakeLink(Path(QStringLiteral("elsewhere")), Path(QStringLiteral("runtime/velmora"))));
        TestWindow window(m_program);
        PartnerServer server(&window.dlg);
        QString error;
        QVERIFY(!server.Listen(&error));
        QVERIFY(!error.isEmpty());
        QVERIFY(QDir(Path(QStringLiteral("elsewhere"))).isEmpty());
    }

    void socketWithoutRuntimeFolder()
    {
        qunsetenv("XDG_RUNTIME_DIR");
        QCOMPARE(PartnerServer::SocketPath(), QStringLiteral("/tmp/velmora-%1/partner.sock").arg(::getuid()));
        char path[VELMORA_PARTNER_PATH_MAX];
        QCOMPARE(QString::fromUtf8(velmora_partner_socket_path(path, sizeof path)), PartnerServer::SocketPath());
    }

    void rawRequestsOverTheSocket_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("answered");
        QTest::newRow("record over 64 KiB: answered unread") << Header(1001, 64 * 1024 + 1) << true;
        QTest::newRow("huge record: answered unread") << Header(1001, 0xFFFFFFFFu) << true;
        QTest::newRow("no data") << Header(1001, 0) << true;
        QTest::newRow("cut-off record") << Header(1001, kRecordSize) + QByteArray(100, 'x') << false;
        QTest::newRow("cut-off header") << QByteArray(5, '\1') << false;
    }
    void rawRequestsOverTheSocket()
    {
        QFETCH(QByteArray, request);
        QFETCH(bool, answered);
        TestWindow window(m_program);
        PartnerServer server(&window.dlg);
        QVERIFY(server.Listen(nullptr));
        const Snapshot before = Take(window.dlg);

        const int fd = ConnectRaw();
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, request.constData(), request.size()), ssize_t(request.size()));
        if (!answered)
            ::shutdown(fd, SHUT_WR);
        const QByteArray reply = ReadToEnd(fd);
        ::close(fd);
        QCOMPARE(reply, answered ? QByteArray(4, '\0') : QByteArray());
        QCOMPARE(Take(window.dlg), before);

        // The channel still serves the next peer.
        QVERIFY(tree::MakeDir(Path(QStringLiteral("job"))));
        QCOMPARE(RunSender({Path(QStringLiteral("job"))}).exitCode, 0);
    }

    void requestAnsweredWhileAModalBoxIsOpen()
    {
        QVERIFY(tree::MakeDir(Path(QStringLiteral("job"))));
        TestWindow window(m_program);
        PartnerServer server(&window.dlg);
        QVERIFY(server.Listen(nullptr));
        int exitCode = -1;
        window.boxes.onBox = [&](const RecordedBox&) {
            // The box's own event loop is what serves the request meanwhile.
            exitCode = RunSender({Path(QStringLiteral("job"))}).exitCode;
        };
        AppMessageBox(&window.dlg, QStringLiteral("A box"), QStringLiteral("Velmora"), MB_OK);
        QCOMPARE(exitCode, 0);
        QCOMPARE(Texts(window.dlg.m_listBurn), QStringList{"job"});
    }

    void floodOfRequests()
    {
        QVERIFY(tree::MakeFile(Path(QStringLiteral("job/a")), 1));
        TestWindow window(m_program);
        PartnerServer server(&window.dlg);
        QVERIFY(server.Listen(nullptr));

        constexpr int kSenders = 150;
        constexpr int kIdle = 40;
        std::atomic<int> delivered = 0;
        std::atomic<int> finished = 0;
        const QByteArray folder = QFile::encodeName(Path(QStringLiteral("job")));
        std::vector<int> idle;
        for (int i = 0; i < kIdle; ++i) {
            idle.push_back(ConnectRaw()); // peers that connect and say nothing
            QCoreApplication::processEvents();
        }
        std::vector<std::thread> senders;
        for (int i = 0; i < kSenders; ++i) {
            senders.emplace_back([&] {
                std::int32_t reply = -1;
                if (velmora_partner_send_folder(folder.constData(), "job", &reply) == 0 && reply == 0)
                    ++delivered;
                ++finished;
            });
        }
        QTRY_COMPARE_WITH_TIMEOUT(finished.load(), kSenders, 120000);
        for (std::thread& sender : senders)
            sender.join();
        for (int fd : idle)
            ::close(fd);
        QVERIFY(delivered.load() > 0);
        // Each delivered request replaced the one before.
        QCOMPARE(Texts(window.dlg.m_listBurn), QStringList{"job"});
        QCOMPARE(RunSender({Path(QStringLiteral("job")), QStringLiteral("--replace"), QStringLiteral("job")}).exitCode, 0);
    }

    void peerOfAnotherUserIsRefused()
    {
        int pair[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        QVERIFY(PartnerServer::IsSameUserPeer(pair[0]));
        ::close(pair[0]);
        ::close(pair[1]);
        if (::geteuid() != 0)
            QSKIP("Switching to another user needs root; the same-user check above ran.");

        QVERIFY(tree::MakeDir(Path(QStringLiteral("job"))));
        TestWindow window(m_program);
        PartnerServer server(&window.dlg);
        QVERIFY(server.Listen(nullptr));
        // Open the way to the socket so that the kernel lets the other user connect.
        for (const QString& folder : {m_root->path(), Path(QStringLiteral("runtime")), Path(QStringLiteral("runtime/velmora"))})
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0711), 0);
        QCOMPARE(::chmod(QFile::encodeName(PartnerServer::SocketPath()).constData(), 0777), 0);
        const QByteArray request = Header(1001, kRecordSize) + BurnRecord(Path(QStringLiteral("job")));
        const sockaddr_un address = SocketAddress();

        const pid_t child = ::fork();
        if (child == 0) {
            // Exit 0: answered; 3: closed unanswered; 4: could not connect.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(5);
            const int fd = ConnectTo(address);
            if (fd < 0)
                ::_exit(4);
            if (::send(fd, request.constData(), request.size(), MSG_NOSIGNAL) != request.size())
                ::_exit(3);
            char reply[4];
            ::_exit(::read(fd, reply, sizeof reply) == 4 ? 0 : 3);
        }
        QVERIFY(child > 0);
        int status = 0;
        QDeadlineTimer deadline(20000);
        while (::waitpid(child, &status, WNOHANG) == 0 && !deadline.hasExpired())
            QTest::qWait(5);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 3);
        QCOMPARE(window.dlg.m_listBurn.GetCount(), 0);
        QVERIFY(window.dlg.m_strPartnerFolder.isEmpty());
    }

    // ---- the client header ----

    void recordLayout()
    {
        QByteArray record(kRecordSize, '\x55');
        const QByteArray folder = QStringLiteral("/tmp/Grüße 😀").toUtf8();
        QCOMPARE(velmora_test_make_record_c(reinterpret_cast<unsigned char*>(record.data()), folder.constData(), "job"), 0);
        QCOMPARE(record, RawRecord(QStringLiteral("/tmp/Grüße 😀"), QStringLiteral("job")));
        QCOMPARE(record, BurnRecord(QStringLiteral("/tmp/Grüße 😀"), QStringLiteral("job")));
    }

    void clientRefusesTextsThatDoNotFit_data()
    {
        QTest::addColumn<QByteArray>("folder");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("error");
        QTest::newRow("511 characters fit") << QByteArray(511, 'a') << 0 << 0;
        QTest::newRow("512 characters do not") << QByteArray(512, 'a') << -1 << ENAMETOOLONG;
        // A character beyond the basic plane takes two of the 511 units.
        QTest::newRow("surrogate pair past the end") << QByteArray(510, 'a') + "😀" << -1 << ENAMETOOLONG;
        QTest::newRow("surrogate pair at the end") << QByteArray(509, 'a') + "😀" << 0 << 0;
        QTest::newRow("not UTF-8") << QByteArray("/tmp/\xff") << -1 << EILSEQ;
        QTest::newRow("overlong UTF-8") << QByteArray("/tmp/\xc0\xaf") << -1 << EILSEQ;
        QTest::newRow("cut-off UTF-8") << QByteArray("/tmp/\xe6\x97") << -1 << EILSEQ;
    }
    void clientRefusesTextsThatDoNotFit()
    {
        QFETCH(QByteArray, folder);
        QFETCH(int, result);
        QFETCH(int, error);
        unsigned char record[VELMORA_PARTNER_RECORD_SIZE];
        errno = 0;
        QCOMPARE(velmora_test_make_record_c(record, folder.constData(), ""), result);
        if (result != 0)
            QCOMPARE(errno, error);
    }
};

QTEST_MAIN(TestPartner)
#include "tst_partner.moc"
