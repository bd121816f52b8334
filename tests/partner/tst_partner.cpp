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
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Fixtures.h"
#include "LogRecorder.h"
#include "TestWindow.h"
#include "TreeFixture.h"
#include "files/Entries.h"
#include "partner/Outcome.h"
#include "partner/PartnerServer.h"
#include "files/Files.h"
#include "velmora/partner_client.h"
#include "WindowControls.h"

extern "C" int velmora_test_make_record_c(unsigned char* record, const char* folder, const char* replace_name);

namespace {

// Exact byte length of a burn record: one byte fewer or more is refused as malformed (see the
// cbData rows). The two text fields RawRecord writes end at byte 2384, so the bytes after them
// stay zero.
constexpr int kRecordSize = 2896;

// A record whose folder and replace fields are written unit by unit, so that
// a field can be filled to its end without a NUL.
QByteArray RawRecord(const QString& folder, const QString& replaceName)
{
    // Zero-filled first, so a text shorter than its field is followed by NUL units, and any byte
    // no field covers stays zero.
    QByteArray record(kRecordSize, '\0');
    // Writes each UTF-16 unit little-endian and stops at width/2 units; no terminator is added, so
    // a 512-unit text fills a 1024-byte field to its last byte, and a longer text is cut there.
    auto put = [&record](int offset, int width, const QString& text) {
        for (int i = 0; i < text.size() && 2 * i < width; ++i)
            qToLittleEndian<quint16>(text.at(i).unicode(), record.data() + offset + 2 * i);
    };
    // The folder field spans bytes 336 to 1359, and the replace field follows directly from 1360
    // to 2383.
    put(336, 1024, folder);
    put(1360, 1024, replaceName);
    return record;
}

// Builds the address of the socket PartnerServer::SocketPath names. That path follows the
// environment, so it is read at each call.
sockaddr_un SocketAddress()
{
    // Value-initialised, so sun_path is all zeros and the copy below stays NUL-terminated.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(PartnerServer::SocketPath());
    // At most sizeof sun_path - 1 bytes are copied, which keeps the last byte as the terminator
    // when the path is too long.
    std::memcpy(address.sun_path, path.constData(), std::min<std::size_t>(path.size(), sizeof address.sun_path - 1));
    return address;
}

// Connects to a socket with system calls only (usable after fork); -1 on failure.
int ConnectTo(const sockaddr_un& address)
{
    // SOCK_CLOEXEC keeps the descriptor out of the velmora-send processes the tests start later by
    // exec.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // When socket itself fails, fd is -1 and is returned as it is; only a failed connect needs the
    // close.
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

// The 8-byte frame that precedes a record on the socket: the kind (dwData) and then the record's
// byte count (cbData), each a little-endian 32-bit value. rawRequestsOverTheSocket sends it with
// sizes the server must refuse.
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
    // After 20 s the loop gives up and returns whatever was read so far.
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        char buffer[64];
        // A result of 0 is the peer's close and ends the read. Any negative result, EAGAIN
        // included, is treated as "not yet" and waited out.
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

// exitCode stays -1 when the sender did not finish within 30 s, because RunSender then returns a
// default SendResult.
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
    // The spy is made before start, so a sender that ends at once is still seen.
    QSignalSpy finished(&sender, &QProcess::finished);
    // VELMORA_SEND is a string macro with the sender's path. A relative folder argument is
    // resolved against workingFolder by the sender (see senderDeliversToTheListeningWindow).
    sender.start(QStringLiteral(VELMORA_SEND), arguments);
    // QSignalSpy::wait runs an event loop, and that loop is what lets the window and server in
    // this process answer the sender.
    if (!finished.wait(30000))
        return {};
    return {sender.exitCode(), QString::fromUtf8(sender.readAllStandardOutput()),
            QString::fromUtf8(sender.readAllStandardError())};
}

// The state a request may change.
struct Snapshot {
    // The burn list's texts, the volume label and the partner folder. The defaulted == compares
    // all three, so a test can assert that a refused request changed none of them.
    QStringList texts;
    QString label;
    QString partnerFolder;
    bool operator==(const Snapshot&) const = default;
};

Snapshot Take(CTessanDlg& dlg)
{
    return {Texts(Ctl(dlg).listBurn), dlg.GetDlgItemText(IDC_VOLUME_LABEL), dlg.Session().PartnerFolder()};
}

// One request sent from a thread of its own, as a partner program sends it:
// its answer, and its place among the answers of one test.
struct AsyncRequest {
    // Set last, after sent, reply and rank are written. As a sequentially consistent atomic, a
    // test that reads it as true also sees those results.
    std::atomic<bool> done{false};
    // Each request that shares one counter gets a distinct rank from ++answers, in the order the
    // answers came back.
    std::atomic<int> rank{0}; // 1 for the first answer that came, ...
    int sent = -1;            // velmora_partner_send's result: 0 answered, -1 not
    // Keeps its initial 1 unless velmora_partner_send writes a reply into it.
    std::int32_t reply = 1;
    std::thread thread;

    // Joins the thread, which holds this, before the members it writes are destroyed. Where the
    // AsyncRequest is declared before the window, the join happens after the window and its server
    // are gone, and that is what releases a partner still waiting.
    ~AsyncRequest()
    {
        if (thread.joinable())
            thread.join();
    }
    // Call at most once for each object: assigning to a std::thread that is still joinable
    // terminates the program. `answers` must outlive the thread. The record is copied into the
    // lambda, and an empty record is sent as a null pointer with size 0.
    void Send(std::atomic<int>& answers, quint32 kind, const QByteArray& record)
    {
        thread = std::thread([this, &answers, kind, record] {
            sent = velmora_partner_send(kind, record.isEmpty() ? nullptr : record.constData(),
                                        static_cast<std::uint32_t>(record.size()), &reply);
            // The atomic pre-increment makes ranks 1, 2, 3… unique even when two answers arrive
            // together.
            rank = ++answers;
            done = true;
        });
    }
};

// A folder of `count` empty files: enough for its scan to take a while.
bool MakeLargeFolder(const QString& folder, int count)
{
    // The folder's parents are made too when tree::MakeDir makes them. The files are named f0 …
    // f<count-1>, and exitWhileScanning looks for f0 afterwards.
    if (!tree::MakeDir(folder))
        return false;
    for (int i = 0; i < count; ++i) {
        // O_CREAT without O_EXCL: a file that is already there is opened again rather than
        // failing. Nothing is written, so every file is empty.
        const int fd = ::open(QFile::encodeName(QStringLiteral("%1/f%2").arg(folder).arg(i)).constData(),
                              O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        ::close(fd);
    }
    return true;
}

// A window on the partner channel with a small folder handed over, and then a
// large one (20,000 files) sent by a partner, to be scanned.
// Waits until the window scans a handed-over folder. The scan begins as soon
// as the window takes the request; it is looked for after every event, so
// that a quick scan is not missed.
bool WaitUntilScanning(const CTessanDlg& dlg)
{
    // Polls for at most 30 s, running events for up to 5 ms between checks, so that a scan that
    // starts and ends quickly between two checks is the only way to miss it.
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (dlg.Session().Intake().IsScanning())
            return true;
    }
    return false;
}

// Members are built in declaration order (answers, large, window, server) and destroyed in
// reverse. The server and window therefore go first, and then large's destructor joins the partner
// thread, which returns once the channel has closed.
struct ScanningWindow {
    ScanningWindow(const QString& program, const QString& earlier, const QString& largeFolder)
        : window(program), server(&window.dlg)
    {
        // Short-circuits: the socket listens only once both folders exist. The small folder is
        // delivered straight to the dialog by SendRecord (not through the socket), and it must
        // come back HANDLED before the large one is sent.
        handedOver = tree::MakeFile(earlier + QStringLiteral("/e"), 1) && MakeLargeFolder(largeFolder, 20000)
                     && server.Listen(nullptr)
                     && SendRecord(window.dlg, BurnRecord(earlier)) == VELMORA_PARTNER_HANDLED;
        // On any failure, scanning stays false, so a test's QVERIFY on both flags fails instead of
        // waiting on a request that was never sent.
        if (!handedOver)
            return;
        // The large folder goes through the socket from a thread of its own, so this thread stays
        // free to serve it.
        large.Send(answers, VELMORA_PARTNER_KIND, BurnRecord(largeFolder));
        scanning = WaitUntilScanning(window.dlg);
    }

    // The partner's thread ends before the window and its channel go (a
    // partner still waiting then learns that nothing was done).
    std::atomic<int> answers{0};
    AsyncRequest large;
    TestWindow window;
    PartnerServer server;
    bool handedOver = false; // the small folder is listed and the large one sent
    bool scanning = false;   // and the window is scanning the large one
};

} // namespace

// A partner's wish to hear the outcome, recording what it is told.
class RecordedOutcome final : public COutcomeReply {
public:
    // Each call adds to the list, so a test can count how many times the partner was told.
    // outcomeOfTheBurn requires exactly one call across two burns.
    void Send(const BurnOutcome& outcome) override { sent.append(outcome); }
    QList<BurnOutcome> sent;
};

using JobSetup = std::function<void(TestWindow&)>;
// Lets QTest::addColumn and QFETCH carry a callable and the outcome enum as column values.
Q_DECLARE_METATYPE(JobSetup)
Q_DECLARE_METATYPE(BurnOutcome::Kind)

class TestPartner : public QObject {
    Q_OBJECT

private:
    // Replaced by init for every test function and for every data row, so no row sees files
    // another row made.
    std::unique_ptr<QTemporaryDir> m_root;
    // Ends in '/', so m_program + "Lorvex/…" forms a path without another separator.
    QString m_program;

    // Path({}) yields the root followed by '/'. The '@' substitutions rely on this, so that "@x"
    // becomes root/x and "@" alone becomes the root itself.
    QString Path(const QString& relative) const { return m_root->path() + QLatin1Char('/') + relative; }

    // The home folder of an account other than this one that exists and lies
    // in no system folder; empty when there is none.
    static QString OtherAccountsHome()
    {
        ::setpwent();
        QString found;
        while (const passwd* account = ::getpwent()) {
            const QString home = QFile::decodeName(account->pw_dir);
            // An account is taken only when files::FolderChain accepts its home with a chain of at
            // least three entries, the uid is not this process's, and the home lies outside /usr/
            // and /run/.
            const auto chain = files::FolderChain(home);
            if (account->pw_uid != ::getuid() && chain && chain->size() >= 3
                && !home.startsWith(QLatin1String("/usr/")) && !home.startsWith(QLatin1String("/run/"))) {
                found = home;
                break;
            }
        }
        ::endpwent();
        // Empty when no account qualifies, and refusedFolders then skips that row.
        return found;
    }

private slots:
    void init()
    {
        // A fresh temporary root for every row, under which the program folder, the runtime folder
        // and every test folder live.
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        m_program = Path(QStringLiteral("prog/"));
        QVERIFY(tree::MakeDir(m_program));
        // XDG_RUNTIME_DIR is pointed into the new root each time, so the partner socket of each
        // row is its own (runtime/velmora/partner.sock, as onlyOneVelmoraListens checks). Tests
        // that need another value override it with ScopedEnv.
        QVERIFY(tree::MakeDir(Path(QStringLiteral("runtime"))));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(Path(QStringLiteral("runtime"))));
    }

    // Removes the whole tree after each row, before the next init replaces m_root.
    void cleanup() { tree::RemoveTree(m_root->path()); }

    // ---- the outcome a partner waits for ----

    // The first job that burns a partner's folder tells the partner how it
    // ended, once, with the job's code and its reason in plain words.
    void outcomeOfTheBurn_data()
    {
        // A callable run on the window after the hand-over and before Burn, to make the job end in
        // the chosen way.
        QTest::addColumn<JobSetup>("setup");
        QTest::addColumn<BurnOutcome::Kind>("kind");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<QString>("reason");
        // What the image took of the folder (job/a of 3000 bytes, job/sub/b of
        // 5), counted as it was built: nothing when the job ended before.
        QTest::addColumn<quint64>("files");
        QTest::addColumn<quint64>("bytes");
        // A clean burn: both files are counted, 3000 + 5 = 3005 bytes, and no reason is given.
        QTest::newRow("burned and checked") << JobSetup([](TestWindow&) {}) << BurnOutcome::Kind::Burned << 0 << true
                                            << QString() << quint64(2) << quint64(3005);
        // The write fails after the image was built, so the files and bytes are still reported.
        QTest::newRow("write error")
            << JobSetup([](TestWindow& w) { w.service.writer.writeResult = disc::E_VELMORA_WRITE_ERROR; })
            << BurnOutcome::Kind::Failed << int(disc::E_VELMORA_WRITE_ERROR) << false
            << "the drive could not write the disc" << quint64(2) << quint64(3005);
        QTest::newRow("disc not blank")
            << JobSetup([](TestWindow& w) { w.service.writer.writeResult = disc::E_IMAPI_DF2DATA_MEDIA_NOT_BLANK; })
            << BurnOutcome::Kind::Failed << int(disc::E_IMAPI_DF2DATA_MEDIA_NOT_BLANK) << false << "the disc is not blank"
            << quint64(2) << quint64(3005);
        QTest::newRow("check failed")
            << JobSetup([](TestWindow& w) {
                   w.service.writer.writeResult = disc::E_VELMORA_VERIFY_FAILED;
                   w.service.writer.firstBadSector = 99;
               })
            << BurnOutcome::Kind::Failed << int(disc::E_VELMORA_VERIFY_FAILED) << false
            << "the disc does not read back as written" << quint64(2) << quint64(3005);
        // The drive check fails before any image is made, so files and bytes are 0.
        QTest::newRow("drive held by another program")
            << JobSetup([](TestWindow& w) { w.service.recorders[QStringLiteral("R1")].heldBy = QStringLiteral("Other"); })
            << BurnOutcome::Kind::Failed << int(disc::E_IMAPI_RECORDER_LOCKED) << false
            << "another program holds the drive" << quint64(0) << quint64(0);
        // Adding the folder's tree to the image fails, so nothing is counted, and the reason names
        // the folder by its entry text.
        QTest::newRow("image step failed")
            << JobSetup([](TestWindow& w) { w.service.image.addTree = E_OUTOFMEMORY; }) << BurnOutcome::Kind::Failed
            << int(E_OUTOFMEMORY) << false << "the folder \"job\" could not be put on the disc" << quint64(0)
            << quint64(0);
        QTest::newRow("cancelled")
            << JobSetup([](TestWindow& w) {
                   // Presses Burn again at the first status text of a running job, which asks the
                   // job to cancel. The IsCancelRequested test keeps it to one press, even though
                   // the callback runs for every message.
                   w.dlg.onJobMessage = [&w](UINT message, WPARAM, LPARAM) {
                       if (message == WM_JOB_STATUS_TEXT && w.dlg.Session().IsBurning() && !w.dlg.Session().IsCancelRequested())
                           w.dlg.OnBurnButton();
                   };
               })
            << BurnOutcome::Kind::Cancelled << int(disc::IMAPI_E_FSI_INTERNAL_ERROR) << false
            << "the burn was cancelled before the write" << quint64(2) << quint64(3005);
        // The test image service reports 1 file of 7 bytes for the folder. The outcome carries
        // what the image took, not what the earlier scan counted.
        QTest::newRow("files changed since the scan")
            << JobSetup([this](TestWindow& w) { w.service.image.treeContent[Path(QStringLiteral("job"))] = {1, 7}; })
            << BurnOutcome::Kind::Burned << 0 << true << QString() << quint64(1) << quint64(7);
    }

    void outcomeOfTheBurn()
    {
        QFETCH(JobSetup, setup);
        QVERIFY(tree::MakeFile(Path(QStringLiteral("job/a")), 3000));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("job/sub/b")), 5));
        TestWindow window(m_program);
        auto partner = std::make_shared<RecordedOutcome>();
        // Sent straight to the dialog with the kind that asks for the outcome, and a partner
        // object that records it.
        QCOMPARE(SendRecord(window.dlg, BurnRecord(Path(QStringLiteral("job"))), VELMORA_PARTNER_KIND_WITH_OUTCOME, partner),
                 LRESULT(VELMORA_PARTNER_HANDLED));
        // QTRY because the folder is taken on after the reply, once its scan has finished.
        QTRY_COMPARE(window.dlg.Session().PartnerFolder(), Path(QStringLiteral("job")));
        QVERIFY(partner->sent.isEmpty()); // nothing to tell before a burn
        setup(window);
        window.dlg.OnBurnButton();
        // Burn returns at once; the job runs on and ends later, for up to 30 s.
        QTRY_VERIFY_WITH_TIMEOUT(!window.dlg.Session().IsBurning(), 30000);

        QCOMPARE(partner->sent.size(), 1);
        const BurnOutcome& told = partner->sent[0];
        QTEST(told.kind, "kind");
        QTEST(int(told.code), "code");
        QTEST(told.checked, "checked");
        QTEST(told.reason, "reason");
        QTEST(quint64(told.files), "files");
        QTEST(quint64(told.bytes), "bytes");
        // The recorder text is the test drive's device path and name, as the test service supplies
        // them.
        QCOMPARE(told.recorder, QStringLiteral("/dev/sr7 [Test drive]"));
        QCOMPARE(told.label, window.dlg.VolumeLabel());

        // A later burn of the same entry tells no one.
        window.dlg.onJobMessage = nullptr;
        window.service.writer.writeResult = S_OK;
        window.service.recorders[QStringLiteral("R1")].heldBy.clear();
        window.service.image.addTree = S_OK;
        window.service.image.treeContent.clear();
        window.dlg.OnBurnButton();
        QTRY_VERIFY_WITH_TIMEOUT(!window.dlg.Session().IsBurning(), 30000);
        // Still one: the partner hears of its folder's first burn only.
        QCOMPARE(partner->sent.size(), 1);
    }

    // A request that waits for a burn's end and is refused then tells its
    // partner, who had its reply at once, that the folder was not burned.
    void queuedRequestRefusedLaterIsNotBurned()
    {
        QVERIFY(tree::MakeDir(Path(QStringLiteral("job"))));
        TestWindow window(m_program);
        // With the burn held, the request below is kept for the burn's end, yet it is answered
        // HANDLED at once.
        window.HoldBurn();
        auto partner = std::make_shared<RecordedOutcome>();
        QCOMPARE(SendRecord(window.dlg, BurnRecord(Path(QStringLiteral("job"))), VELMORA_PARTNER_KIND_WITH_OUTCOME, partner),
                 LRESULT(VELMORA_PARTNER_HANDLED));
        // The folder vanishes while the request waits, so taking it on at the burn's end must
        // refuse it, as a missing folder is refused.
        tree::RemoveTree(Path(QStringLiteral("job")));
        // Registered before the release, since the refusal is logged when the kept request is
        // taken on.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refused a partner request: ")));
        window.ReleaseBurn();
        // QTRY, because the kept request is taken on after the burn's end, not within ReleaseBurn
        // itself.
        QTRY_COMPARE(partner->sent.size(), 1);
        QCOMPARE(partner->sent[0].kind, BurnOutcome::Kind::NotBurned);
        QVERIFY2(partner->sent[0].reason.startsWith(QLatin1String("refused: ")), qPrintable(partner->sent[0].reason));
    }

    // ---- the record ----

    void acceptedRequestListsTheFolder()
    {
        QVERIFY(tree::MakeFile(Path(QStringLiteral("job/a")), 3000));
        TestWindow window(m_program);
        CTessanDlg& dlg = window.dlg;
        // Selects media kind 0, whose capacity reads 700MB. With the list still empty, Burn must
        // be disabled.
        dlg.Session().Devices().SelectMediaKind(0);
        QVERIFY(!Ctl(dlg).btnBurn.IsWindowEnabled());
        // The label is the local time to the minute. It is read before and after the request, and
        // either value is accepted, so a minute boundary crossed during the call does not fail the
        // test.
        const QString before = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmm"));
        QCOMPARE(SendRecord(dlg, BurnRecord(Path(QStringLiteral("job")))), LRESULT(0));
        const QString after = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmm"));

        QCOMPARE(Texts(Ctl(dlg).listBurn), QStringList{"job"});
        const CBaseObject* entry = Ctl(dlg).BurnEntry(0);
        QVERIFY(IsKindOf<CDirObject>(entry));
        QCOMPARE(entry->GetDiscSize(), 4096u);
        QCOMPARE(dlg.Session().PartnerFolder(), Path(QStringLiteral("job")));
        const QString label = dlg.GetDlgItemText(IDC_VOLUME_LABEL);
        QVERIFY2(label == before || label == after, qPrintable(label));
        // Listing the folder is what enables Burn.
        QVERIFY(Ctl(dlg).btnBurn.IsWindowEnabled());
        QCOMPARE(Ctl(dlg).stCapacityMax.GetWindowText(), QStringLiteral("700MB"));
    }

    void requestsThatChangeNothing_data()
    {
        // The kind the test puts in dwData. 1000 is a kind the window refuses (logged as "not a
        // burn", see requestDuringABurnWaitsForItsEnd).
        QTest::addColumn<quint32>("dwData");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("withData");
        QTest::addColumn<QString>("folder");
        QTest::newRow("cbData 2895") << 1001u << 2895 << true << "job";
        QTest::newRow("cbData 2897") << 1001u << 2897 << true << "job";
        QTest::newRow("dwData 1000") << 1000u << 2896 << true << "job";
        QTest::newRow("no data") << 1001u << 2896 << false << "job";
        // A folder field not starting with '/' is malformed. So is an empty folder field.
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
        // A first request lists job, so there is state that the malformed request must leave
        // untouched.
        SendRecord(dlg, BurnRecord(Path(QStringLiteral("job"))));
        const Snapshot before = Take(dlg);

        // The folder "job" is made absolute, so in those rows only the size, the kind or the
        // missing data is at fault. The replace name "job" would replace the existing entry if the
        // request were wrongly taken.
        QByteArray record = RawRecord(folder == QLatin1String("job") ? Path(folder) : folder, QStringLiteral("job"));
        // Shrinks the record by cutting bytes, or grows it with zero bytes.
        record.resize(size);
        COPYDATASTRUCT copyData;
        copyData.dwData = dwData;
        copyData.cbData = static_cast<DWORD>(size);
        // lpData is null in the "no data" row, while cbData still claims a full record.
        copyData.lpData = withData ? record.constData() : nullptr;
        // Set after the snapshot: a request that was taken would reset the label (see
        // acceptedRequestListsTheFolder), so "kept" shows that the label was left alone.
        dlg.SetDlgItemText(IDC_VOLUME_LABEL, QStringLiteral("kept"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refused a partner request: ")));
        // The message is sent by hand rather than by SendRecord, so that cbData and lpData can
        // disagree with the record.
        QCOMPARE(dlg.SendMessage(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copyData)),
                 LRESULT(VELMORA_PARTNER_REFUSED_MALFORMED));
        Snapshot expected = before;
        expected.label = QStringLiteral("kept");
        QCOMPARE(Take(dlg), expected);
        // The entry is still the first request's folder, not one built from the rejected record.
        QCOMPARE(Ctl(dlg).BurnEntry(0)->GetPath(), Path(QStringLiteral("job")));
    }

    // Folders whose removal at Exit would take more than an export, however
    // the path is spelt, and paths that name no folder.
    void refusedFolders_data()
    {
        // "@x" below stands for: the test root's x; "~" the home folder; "%" the program folder.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("reply");
        const int unsafe = VELMORA_PARTNER_REFUSED_UNSAFE_FOLDER;
        const int malformed = VELMORA_PARTNER_REFUSED_MALFORMED;
        QTest::newRow("/") << "/" << unsafe;
        QTest::newRow("/.. (canonical form /)") << "/.." << unsafe;
        QTest::newRow("a folder's .. up to /") << "/tmp/.." << unsafe;
        QTest::newRow("home folder") << "~" << unsafe;
        QTest::newRow("home folder, trailing /.") << "~/." << unsafe;
        QTest::newRow("above the home folder") << "@" << unsafe;
        // tohome is a link, made below, to the test's home folder. It is refused as the folder it
        // points to.
        QTest::newRow("link to the home folder") << "@tohome" << unsafe;
        QTest::newRow("program folder") << "%" << unsafe;
        QTest::newRow("inside the program folder") << "%inner" << unsafe;
        QTest::newRow("viewer bundle") << "%Lorvex" << unsafe;
        QTest::newRow("viewer bundle's folder") << "%Lorvex/res" << unsafe;
        // Inside the program folder, a missing folder is refused as unsafe. Elsewhere it is
        // refused as malformed (the "@missing" row), so place is judged before existence.
        QTest::newRow("missing folder in the program folder") << "%not-yet" << unsafe;
        // A link made inside the program folder and pointing to an existing folder outside it is
        // still refused.
        QTest::newRow("link placed in the program folder") << "%away" << unsafe;
        // Rows naming an absolute folder that this system lacks are skipped by refusedFolders.
        QTest::newRow("mount point") << "/proc" << unsafe;
        // Paths that exist but are not folders are malformed, not unsafe.
        QTest::newRow("a file") << "@plain.txt" << malformed;
        QTest::newRow("a link to a file") << "@tofile" << malformed;
        // The system's own folders, and every folder directly in the root folder.
        for (const char* system : {"/etc", "/usr", "/usr/share", "/usr/lib", "/var", "/home", "/tmp", "/proc/1",
                                   "/sys/kernel", "/dev/shm", "/boot", "/bin", "/lib"})
            QTest::newRow(system) << system << unsafe;
        // Replaced at run time by OtherAccountsHome, or skipped when none is found.
        QTest::newRow("another account's home folder") << "#otherhome" << unsafe;
        // Velmora's own folders, with the journal of every earlier burn.
        QTest::newRow("the journal's folder") << "~/.local/state/velmora" << unsafe;
        QTest::newRow("inside the journal's folder") << "~/.local/state/velmora/old" << unsafe;
        QTest::newRow("above the journal's folder") << "~/.local/state" << unsafe;
        QTest::newRow("two above the journal's folder") << "~/.local" << unsafe;
        QTest::newRow("the socket's folder") << "@runtime/velmora" << unsafe;
        QTest::newRow("the runtime folder") << "@runtime" << unsafe;
        QTest::newRow("the cache folder's") << "~/.cache/velmora" << unsafe;
        QTest::newRow("the cache folder") << "~/.cache" << unsafe;
        // Folders that are not there: listing them would fail every Burn, and
        // Exit would remove whatever came to be there later.
        QTest::newRow("missing folder") << "@missing" << malformed;
        // Near variants of the folder "elsewhere", which does exist: none of them may be taken for
        // it.
        QTest::newRow("missing folder, newline in its name") << "@elsewhere\n" << malformed;
        QTest::newRow("missing folder, cut-off path") << "@elsewh" << malformed;
        // A lone high surrogate after "@job". No such folder exists, and the request is refused as
        // malformed.
        QTest::newRow("missing folder, lone surrogate") << QStringLiteral("@job") + QChar(0xD800) << malformed;
        QTest::newRow("a dangling link") << "@dangling" << malformed;
    }
    void refusedFolders()
    {
        QFETCH(QString, folder);
        QFETCH(int, reply);
        // Resolved before the skip tests, so an empty result skips the row.
        if (folder == QLatin1String("#otherhome"))
            folder = OtherAccountsHome();
        if (folder.isEmpty())
            QSKIP("No other account has a home folder here.");
        // Checked only for rows that are already absolute. Rows starting with '@', '~' or '%' are
        // resolved further down.
        if (folder.startsWith(QLatin1Char('/')) && !files::FolderChain(folder))
            QSKIP("This system has no such folder.");
        // HOME is moved into the test root, and the XDG state and cache variables are cleared, so
        // that Velmora's own folders resolve to home/.local/state/velmora and home/.cache/velmora.
        // These are the folders made below.
        const fixtures::ScopedEnv home("HOME", QFile::encodeName(Path(QStringLiteral("home"))));
        const fixtures::ScopedEnv state("XDG_STATE_HOME", QByteArray());
        const fixtures::ScopedEnv cache("XDG_CACHE_HOME", QByteArray());
        // A bystander folder: Exit must leave it, even where a row names the home folder.
        QVERIFY(tree::MakeDir(Path(QStringLiteral("home/docs"))));
        // Files in Velmora's own folders, and in the socket folder below the runtime root; every
        // one must survive the refusal and Exit.
        const QStringList own{"home/.local/state/velmora/journal.jsonl", "home/.local/state/velmora/old/j",
                              "runtime/velmora/partner.lock", "home/.cache/velmora/partner.lock"};
        for (const QString& file : own)
            QVERIFY(tree::MakeFile(Path(file), 1));
        // A viewer bundle inside the program folder, with a subfolder, for the viewer rows.
        QVERIFY(tree::MakeFile(m_program + QStringLiteral("Lorvex/Quessa.exe"), 1));
        QVERIFY(tree::MakeFile(m_program + QStringLiteral("Lorvex/res/r"), 1));
        QVERIFY(tree::MakeDir(m_program + QStringLiteral("inner")));
        QVERIFY(tree::MakeDir(Path(QStringLiteral("elsewhere"))));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("plain.txt")), 1));
        QVERIFY(tree::MakeLink(Path(QStringLiteral("home")), Path(QStringLiteral("tohome"))));
        QVERIFY(tree::MakeLink(Path(QStringLiteral("plain.txt")), Path(QStringLiteral("tofile"))));
        // "away" is a link in the program folder that points outside it, to "elsewhere".
        QVERIFY(tree::MakeLink(Path(QStringLiteral("elsewhere")), m_program + QStringLiteral("away")));
        // "gone" is never made, so "dangling" points to nothing.
        QVERIFY(tree::MakeLink(Path(QStringLiteral("gone")), Path(QStringLiteral("dangling"))));
        // '@' is replaced first, by the root followed by '/'. m_program also ends in '/', so
        // "%inner" becomes program/inner and "%" the program folder itself.
        folder.replace(QLatin1Char('@'), Path({}));
        folder.replace(QLatin1Char('~'), Path(QStringLiteral("home")));
        folder.replace(QLatin1Char('%'), m_program);
        TestWindow window(m_program);
        CTessanDlg& dlg = window.dlg;
        const Snapshot before = Take(dlg);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refused a partner request: ")));
        // The raw record carries the path exactly as given, with no replace name.
        QCOMPARE(SendRecord(dlg, RawRecord(folder, {})), LRESULT(reply));
        QCOMPARE(Take(dlg), before);
        // Exit removes the partner folder, if one was taken. Here none was, so every file checked
        // below must still be there.
        dlg.OnExit();
        QVERIFY(tree::Exists(Path(QStringLiteral("home/docs"))));
        QVERIFY(tree::Exists(m_program + QStringLiteral("Lorvex/res/r")));
        QVERIFY(tree::Exists(Path(QStringLiteral("plain.txt"))));
        for (const QString& file : own)
            QVERIFY2(tree::Exists(Path(file)), qPrintable(file));
    }

    // Export folders where partners put them are taken.
    void exportFoldersAreTaken_data()
    {
        QTest::addColumn<QString>("base"); // a temporary folder is made in it; "~" the home folder
        QTest::newRow("a temporary folder") << QDir::tempPath();
        QTest::newRow("/var/tmp") << "/var/tmp";
        QTest::newRow("inside the home folder") << "~";
    }
    void exportFoldersAreTaken()
    {
        QFETCH(QString, base);
        const fixtures::ScopedEnv home("HOME", QFile::encodeName(Path(QStringLiteral("home"))));
        // HOME points into the test root, so the "~" row makes its temporary folder there.
        QVERIFY(tree::MakeDir(Path(QStringLiteral("home"))));
        if (base == QLatin1String("~"))
            base = Path(QStringLiteral("home"));
        // Made with a unique suffix in the chosen base. It removes itself at the end of scope if
        // it is still there.
        QTemporaryDir place(base + QStringLiteral("/export-XXXXXX"));
        // A base that the test cannot write to, such as a /var/tmp this account may not use, skips
        // the row.
        if (!place.isValid())
            QSKIP("The test may not make a folder there.");
        const QString folder = place.path() + QStringLiteral("/job");
        QVERIFY(tree::MakeFile(folder + QStringLiteral("/a.txt"), 1));
        TestWindow window(m_program);
        QCOMPARE(SendRecord(window.dlg, BurnRecord(folder)), LRESULT(VELMORA_PARTNER_HANDLED));
        QCOMPARE(Texts(Ctl(window.dlg).listBurn), QStringList{"job"});
        window.dlg.OnExit();
        // Exit removed the handed-over folder, with its file.
        QVERIFY(!tree::Exists(folder));
    }

    // Exit removes the folder that was handed over and nothing else: when its
    // path names something else by then, that stays whole and the log says why.
    void exitRemovesOnlyTheFolderHandedOver_data()
    {
        QTest::addColumn<QString>("swap");
        QTest::newRow("folder above swapped for a link") << "parent";
        QTest::newRow("folder swapped for a link") << "folder";
        QTest::newRow("folder swapped for another folder") << "other";
    }
    void exitRemovesOnlyTheFolderHandedOver()
    {
        QFETCH(QString, swap);
        // The folder that is handed over.
        QVERIFY(tree::MakeFile(Path(QStringLiteral("par/job/a.txt")), 1));
        // Where a link swapped in would lead: Exit must not remove anything here.
        QVERIFY(tree::MakeFile(Path(QStringLiteral("victim/job/keep.txt")), 1));
        TestWindow window(m_program);
        QCOMPARE(SendRecord(window.dlg, BurnRecord(Path(QStringLiteral("par/job")))), LRESULT(VELMORA_PARTNER_HANDLED));
        // The "parent" row moves par; the other rows move par/job. The original is kept under the
        // .old name.
        const QString moved = swap == QLatin1String("parent") ? QStringLiteral("par") : QStringLiteral("par/job");
        QVERIFY(QDir().rename(Path(moved), Path(moved + QStringLiteral(".old"))));
        // The "other" row puts a new folder at the old path. The link rows put a link there
        // instead: par leading to victim (so par/job resolves to victim/job), or par/job leading
        // to victim/job.
        if (swap == QLatin1String("other"))
            QVERIFY(tree::MakeFile(Path(QStringLiteral("par/job/b.txt")), 1));
        else
            QVERIFY(tree::MakeLink(Path(swap == QLatin1String("parent") ? QStringLiteral("victim")
                                                                         : QStringLiteral("victim/job")),
                                   Path(moved)));

        // Records the velmora.partner log category from here on, so only lines from Exit are
        // counted.
        LogRecorder log(QStringLiteral("velmora.partner"));
        window.dlg.OnExit();
        QVERIFY(tree::Exists(Path(QStringLiteral("victim/job/keep.txt"))));
        QVERIFY(tree::Exists(Path(moved + QStringLiteral(".old"))));
        // What now stands at par/job (the new folder, or the path through the link) was left in
        // place.
        QVERIFY(tree::Exists(Path(QStringLiteral("par/job"))));
        // Exactly one line explains the refusal.
        QCOMPARE(log.Lines().filter(QStringLiteral("Not removing the partner folder")).size(), 1);
    }

    void pathsAreMadeCanonical_data()
    {
        QTest::addColumn<QString>("folder");    // as sent, below the test root
        QTest::addColumn<QString>("canonical"); // the folder listed and removed at Exit
        QTest::addColumn<QString>("name");      // the entry's text
        QTest::newRow("plain") << "p/job" << "p/job" << "job";
        QTest::newRow("trailing /") << "p/job/" << "p/job" << "job";
        QTest::newRow("trailing /.") << "p/job/." << "p/job" << "job";
        // "/.." steps up to p, so p itself is listed and its entry text is "p".
        QTest::newRow("trailing /..") << "p/job/.." << "p" << "p";
        QTest::newRow("doubled / and dots inside") << "p//./x/../job//" << "p/job" << "job";
        // Includes a character outside the basic plane, which takes two UTF-16 units in the
        // record.
        QTest::newRow("non-ASCII path") << "Grüße 日本 😀" << "Grüße 日本 😀" << "Grüße 日本 😀";
        // A backslash and a newline are ordinary characters in a Linux file name and are kept as
        // they are.
        QTest::newRow("backslash and newline") << "a\\b\nc" << "a\\b\nc" << "a\\b\nc";
    }
    void pathsAreMadeCanonical()
    {
        QFETCH(QString, folder);
        QFETCH(QString, canonical);
        QFETCH(QString, name);
        // Creates the canonical folder, with one file in it. For the "/.." row, that folder is p.
        QVERIFY(tree::MakeFile(Path(canonical) + QStringLiteral("/f"), 1));
        TestWindow window(m_program);
        CTessanDlg& dlg = window.dlg;
        // The path is sent exactly as the row spells it; only the window makes it canonical.
        QCOMPARE(SendRecord(dlg, RawRecord(Path(folder), {})), LRESULT(VELMORA_PARTNER_HANDLED));
        QCOMPARE(dlg.Session().PartnerFolder(), Path(canonical));
        QCOMPARE(Texts(Ctl(dlg).listBurn), QStringList{name});
        QCOMPARE(Ctl(dlg).BurnEntry(0)->GetPath(), Path(canonical));
        // The folder holds a 1-byte file, and its entry is counted as at least 2048 bytes on the
        // disc.
        QVERIFY(Ctl(dlg).BurnEntry(0)->GetDiscSize() >= 2048u);
        // The entry can be replaced by its name, and a burn gets a proper name.
        QCOMPARE(SendRecord(dlg, RawRecord(Path(folder), name)), LRESULT(VELMORA_PARTNER_HANDLED));
        QCOMPARE(Texts(Ctl(dlg).listBurn), QStringList{name});
    }

    void fieldsWithoutNulAreCutAtTheirEnd()
    {
        // 512 characters fill both fields to the last byte: a folder of that
        // length, in parts a file system takes.
        QString folder = m_root->path();
        // Appends '/' plus a segment until the path reaches 512 characters. Segments are 200
        // characters while more than 202 remain; otherwise the last segment takes exactly what is
        // left. For example, a root of 40 characters: 40 → 241 → 442, then 70 remain and '/' plus
        // 69 'f's gives 512.
        for (qsizetype rest = 512 - folder.size(); rest > 1; rest = 512 - folder.size())
            folder += QLatin1Char('/') + QString(rest > 202 ? 200 : rest - 1, QLatin1Char('f'));
        // 512 UTF-16 units fill the 1024-byte folder field, so the record carries no NUL after the
        // path.
        QCOMPARE(folder.size(), 512);
        QVERIFY(tree::MakeDir(folder));
        QVERIFY(tree::MakeDir(Path(QStringLiteral("keep"))));
        TestWindow window(m_program);
        CTessanDlg& dlg = window.dlg;
        // Lists keep first, so there is an entry that the overlong replace name must not remove.
        SendRecord(dlg, BurnRecord(Path(QStringLiteral("keep"))));
        // 512 'r's fill the replace field with no terminator. The name matches no entry, so keep
        // stays.
        const QString replaceName = QString(512, QLatin1Char('r'));
        SendRecord(dlg, RawRecord(folder, replaceName));
        // The folder field is read to its end without a terminator: all 512 characters arrive.
        QCOMPARE(dlg.Session().PartnerFolder(), folder);
        QCOMPARE(Texts(Ctl(dlg).listBurn), (QStringList{files::BaseName(folder), "keep"}));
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
        // The replace name is compared with case: "JOB" does not remove "job".
        QTest::newRow("name differs in case")
            << QStringList{"a/job|", "b/job|JOB"} << QStringList{"job", "job"} << QStringList{"a/job", "b/job"};
        // Two entries are named job; replacing "job" removes a/job, the first in list order, and
        // b/job stays.
        QTest::newRow("two items match: the first goes")
            << QStringList{"a/job|", "b/job|", "c/new|job"} << QStringList{"job", "new"}
            << QStringList{"b/job", "c/new"};
        QTest::newRow("name that matches nothing")
            << QStringList{"a/job|", "b/new|nothing"} << QStringList{"job", "new"} << QStringList{"a/job", "b/new"};
        // The trailing '/' is dropped, so the entry's text and path are "a".
        QTest::newRow("empty name, a folder sent with a trailing /")
            << QStringList{"a/|", "b/new|"} << QStringList{"a", "new"} << QStringList{"a", "b/new"};
    }
    void replaceName()
    {
        QFETCH(QStringList, requests);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, folders);
        TestWindow window(m_program);
        CTessanDlg& dlg = window.dlg;
        for (const QString& request : requests) {
            // Every row has exactly one '|', so parts holds two items.
            const QStringList parts = request.split(QLatin1Char('|'));
            QVERIFY(tree::MakeDir(Path(parts.at(0))));
            SendRecord(dlg, BurnRecord(Path(parts.at(0)), parts.at(1)));
        }
        QCOMPARE(Texts(Ctl(dlg).listBurn), texts);
        for (int i = 0; i < folders.size(); ++i)
            QCOMPARE(Ctl(dlg).BurnEntry(i)->GetPath(), Path(folders.at(i)));
        // The partner folder is the folder of the last request.
        QCOMPARE(dlg.Session().PartnerFolder(), Path(folders.last()));
    }

    void replaceNeverTakesAViewerEntry()
    {
        // A viewer bundle in the program folder. Its Quessa.exe and res are listed by the window,
        // as the first comparison below shows.
        QVERIFY(tree::MakeFile(m_program + QStringLiteral("Lorvex/Quessa.exe"), 1));
        QVERIFY(tree::MakeFile(m_program + QStringLiteral("Lorvex/res/r"), 1));
        QVERIFY(tree::MakeDir(Path(QStringLiteral("a/res"))));
        QVERIFY(tree::MakeDir(Path(QStringLiteral("b/next"))));
        TestWindow window(m_program);
        CTessanDlg& dlg = window.dlg;
        const QString viewerRes = m_program + QStringLiteral("Lorvex/res");
        // Paths of all entries, in list order.
        const auto paths = [&dlg] {
            QStringList list;
            for (int i = 0; i < Ctl(dlg).listBurn.GetCount(); ++i)
                list << Ctl(dlg).BurnEntry(i)->GetPath();
            return list;
        };
        // The viewer's "res" sorts before the partner's of the same name.
        SendRecord(dlg, BurnRecord(Path(QStringLiteral("a/res"))));
        QCOMPARE(paths(), (QStringList{m_program + QStringLiteral("Lorvex/Quessa.exe"), viewerRes, Path(QStringLiteral("a/res"))}));
        // Replace "res" removes the partner's a/res, although the viewer's res of the same name
        // comes first. b/next is added.
        SendRecord(dlg, BurnRecord(Path(QStringLiteral("b/next")), QStringLiteral("res")));
        QCOMPARE(paths(), (QStringList{Path(QStringLiteral("b/next")), m_program + QStringLiteral("Lorvex/Quessa.exe"), viewerRes}));
        // With no partner entry of that name, nothing goes but the folder's
        // own entry, which the same folder handed over again replaces.
        SendRecord(dlg, BurnRecord(Path(QStringLiteral("b/next")), QStringLiteral("res")));
        QCOMPARE(paths(), (QStringList{Path(QStringLiteral("b/next")), m_program + QStringLiteral("Lorvex/Quessa.exe"), viewerRes}));
    }

    void requestBringsTheBurnListBack()
    {
        QVERIFY(tree::MakeFile(Path(QStringLiteral("job/sub/x")), 1));
        TestWindow window(m_program);
        CTessanDlg& dlg = window.dlg;
        SendRecord(dlg, BurnRecord(Path(QStringLiteral("job"))));
        // Opens the job entry in the browse view.
        Ctl(dlg).listBurn.SetCurSel(0);
        dlg.OnBurnListDblClk();
        QVERIFY(Ctl(dlg).listBrowse.IsWindowVisible());
        // A new request shows the burn list again.
        SendRecord(dlg, BurnRecord(Path(QStringLiteral("job")), QStringLiteral("job")));
        QVERIFY(Ctl(dlg).listBurn.IsWindowVisible());
        QVERIFY(!Ctl(dlg).listBrowse.IsWindowVisible());
        // The browse view was only hidden; its contents stay as they were.
        QCOMPARE(Texts(Ctl(dlg).listBrowse), (QStringList{"..", "sub"}));
    }

    void requestDuringABurnWaitsForItsEnd()
    {
        QVERIFY(tree::MakeDir(Path(QStringLiteral("first"))));
        QVERIFY(tree::MakeDir(Path(QStringLiteral("second"))));
        QVERIFY(tree::MakeDir(Path(QStringLiteral("third"))));
        TestWindow window(m_program);
        CTessanDlg& dlg = window.dlg;
        SendRecord(dlg, BurnRecord(Path(QStringLiteral("first"))));
        // Kept to check, below, that the entry object itself, not merely its text, survives the
        // deferred requests.
        const CBaseObject* used = Ctl(dlg).BurnEntry(0);
        const Snapshot before = Take(dlg);

        // From here on, hand-overs are kept for the burn's end, and the list must not change.
        window.HoldBurn();
        // Answered 0 at once, although nothing is applied until the burn ends.
        QCOMPARE(SendRecord(dlg, BurnRecord(Path(QStringLiteral("second")), QStringLiteral("first"))), LRESULT(0));
        SendRecord(dlg, BurnRecord(Path(QStringLiteral("third"))));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refused a partner request: not a burn")));
        // The third argument is the kind. A kind other than a burn is refused at once and is never
        // queued.
        QCOMPARE(SendRecord(dlg, BurnRecord(Path(QStringLiteral("fourth"))), 1000), // refused, not kept
                 LRESULT(VELMORA_PARTNER_REFUSED_MALFORMED));
        QCOMPARE(Take(dlg), before);
        QCOMPARE(Ctl(dlg).BurnEntry(0), used);
        // The two burn requests are waiting; the refused one is not counted.
        QCOMPARE(dlg.Session().Intake().WaitingCount(), 2);

        // Taking requests on while the job still runs does nothing.
        dlg.Session().TakeOnRequests(); // the job is still running
        QCOMPARE(Take(dlg), before);

        window.ReleaseBurn(); // the burn's end takes the requests on
        QTRY_VERIFY((dlg.Session().Intake().WaitingCount() == 0)); // the folders are scanned off the window's thread
        // second replaced first by name, and third was added after it.
        QCOMPARE(Texts(Ctl(dlg).listBurn), (QStringList{"second", "third"}));
        QCOMPARE(dlg.Session().PartnerFolder(), Path(QStringLiteral("third")));
        QVERIFY((dlg.Session().Intake().WaitingCount() == 0));
    }

    void deferredQueueHasABound()
    {
        QVERIFY(tree::MakeDir(Path(QStringLiteral("job"))));
        TestWindow window(m_program);
        CTessanDlg& dlg = window.dlg;
        window.HoldBurn();
        // The same request, repeated up to the bound; every one is answered HANDLED and queued,
        // since duplicates are not merged.
        for (int i = 0; i < VELMORA_PARTNER_QUEUE_MAX; ++i)
            QCOMPARE(SendRecord(dlg, BurnRecord(Path(QStringLiteral("job")), QStringLiteral("job"))),
                     LRESULT(VELMORA_PARTNER_HANDLED));
        QCOMPARE(dlg.Session().Intake().WaitingCount(), VELMORA_PARTNER_QUEUE_MAX);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refused a partner request: 64 requests")));
        // One more than the bound is refused as busy and is not queued.
        QCOMPARE(SendRecord(dlg, BurnRecord(Path(QStringLiteral("job")))), LRESULT(VELMORA_PARTNER_REFUSED_QUEUE_FULL));
        // A malformed or unsafe request is refused at once for what it is, not kept.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refused a partner request: ")));
        // An unsafe folder is judged before the queue's bound is tested, so it gets its own
        // refusal even while the queue is full.
        QCOMPARE(SendRecord(dlg, BurnRecord(QStringLiteral("/"))), LRESULT(VELMORA_PARTNER_REFUSED_UNSAFE_FOLDER));
        QCOMPARE(dlg.Session().Intake().WaitingCount(), VELMORA_PARTNER_QUEUE_MAX);
        // Nothing queued has been applied yet.
        QCOMPARE(Ctl(dlg).listBurn.GetCount(), 0);

        window.ReleaseBurn(); // the burn's end takes the requests on
        QTRY_VERIFY((dlg.Session().Intake().WaitingCount() == 0)); // the folders are scanned off the window's thread
        // Every queued request replaced the previous "job", so one entry is left.
        QCOMPARE(Texts(Ctl(dlg).listBurn), QStringList{"job"});
        // The queue takes requests again.
        window.HoldBurn();
        QCOMPARE(SendRecord(dlg, BurnRecord(Path(QStringLiteral("job")))), LRESULT(VELMORA_PARTNER_HANDLED));
        QCOMPARE(dlg.Session().Intake().WaitingCount(), 1);
    }

    // ---- the channel ----

    // ---- handed over while the window goes on working ----

    // A large folder is scanned off the window's thread: a request of another
    // kind is answered meanwhile, a second hand-over waits behind the first,
    // and each partner is answered once its own request has been handled.
    void handOversKeepTheirOrderWhileScanning()
    {
        // 20,000 empty files, so that its scan is still running when the next requests arrive.
        QVERIFY(MakeLargeFolder(Path(QStringLiteral("large")), 20000));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("small/s")), 1));
        // The partners' threads end after the window and its channel have gone.
        std::atomic<int> answers{0};
        AsyncRequest large;
        AsyncRequest other;
        AsyncRequest small;
        TestWindow window(m_program);
        PartnerServer server(&window.dlg);
        QVERIFY(server.Listen(nullptr));

        // Sent through the socket from its own thread, while this thread serves the window.
        large.Send(answers, VELMORA_PARTNER_KIND, BurnRecord(Path(QStringLiteral("large"))));
        QVERIFY(WaitUntilScanning(window.dlg));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refused a partner request: not a burn")));
        // Kind 1000 with no record: a null pointer and size 0.
        other.Send(answers, 1000, {});
        small.Send(answers, VELMORA_PARTNER_KIND, BurnRecord(Path(QStringLiteral("small"))));
        // All three are answered within 60 s.
        QTRY_VERIFY_WITH_TIMEOUT(large.done && other.done && small.done, 60000);

        // 0 means the call got an answer. The answer itself is the refusal.
        QCOMPARE(other.sent, 0);
        QCOMPARE(other.reply, VELMORA_PARTNER_REFUSED_MALFORMED);
        // Answered first, while the large scan was still running.
        QCOMPARE(other.rank.load(), 1); // it waited behind nothing
        QCOMPARE(large.reply, VELMORA_PARTNER_HANDLED);
        QCOMPARE(small.reply, VELMORA_PARTNER_HANDLED);
        // The small hand-over came after the large one, and it is answered after it, even though
        // its own scan is far shorter.
        QCOMPARE(large.rank.load(), 2);
        QCOMPARE(small.rank.load(), 3);
        QCOMPARE(Texts(Ctl(window.dlg).listBurn), (QStringList{"large", "small"}));
        // The large folder's files are all empty.
        QCOMPARE(Ctl(window.dlg).BurnEntry(0)->GetDiscSize(), 0u);
        QCOMPARE(window.dlg.Session().PartnerFolder(), Path(QStringLiteral("small")));
        QVERIFY((window.dlg.Session().Intake().WaitingCount() == 0));
    }

    // Exit while a folder is being scanned: the scan's folder is not taken (and
    // not removed), its partner is told nothing was done, and the folder handed
    // over before it is removed as usual.
    void exitWhileScanning()
    {
        // Starts with earlier listed and large being scanned; both flags are checked before the
        // test goes on.
        ScanningWindow scanning(m_program, Path(QStringLiteral("earlier")), Path(QStringLiteral("large")));
        QVERIFY(scanning.handedOver && scanning.scanning);
        TestWindow& window = scanning.window;
        const AsyncRequest& large = scanning.large;
        window.Button(IDC_EXIT)->click();
        QVERIFY(window.dlg.IsEnded());
        // The partner's call returns once the channel has gone.
        QTRY_VERIFY(large.done);
        QCOMPARE(large.sent, -1); // no answer: not handled
        // The folder taken before the scan is removed at Exit as usual.
        QVERIFY(!tree::Exists(Path(QStringLiteral("earlier"))));
        // The scanned folder was never taken, so Exit leaves it, down to its first file.
        QVERIFY(tree::Exists(Path(QStringLiteral("large/f0"))));
        // The entries went at Exit, the scan's with them.
        QCOMPARE(window.dlg.Session().List().Count(), 0);
        QCOMPARE(Ctl(window.dlg).listBurn.GetCount(), 0);
    }

    // Burn pressed while a handed-over folder is still being scanned: the job
    // burns the list as it is, the partner is told its request waits for the
    // job, and the folder joins the list once the job has ended.
    void burnPressedWhileScanning()
    {
        ScanningWindow scanning(m_program, Path(QStringLiteral("earlier")), Path(QStringLiteral("large")));
        QVERIFY(scanning.handedOver && scanning.scanning);
        TestWindow& window = scanning.window;
        const AsyncRequest& large = scanning.large;
        bool answeredDuringJob = false;
        // Notes whether the large request had its answer by the time the job reported its end.
        window.dlg.onJobMessage = [&](UINT message, WPARAM, LPARAM) {
            if (message == WM_JOB_FINISHED)
                answeredDuringJob = large.done.load();
        };
        window.Press();
        // The job starts while the scan is still running.
        QTRY_VERIFY_WITH_TIMEOUT(!window.dlg.Session().IsBurning() && !window.dlg.Session().IsBurning(), 30000);
        QCOMPARE(window.dlg.ends.size(), 1);
        QCOMPARE(window.dlg.ends[0].outcome, S_OK);
        // Only earlier was in the image: the large folder was not yet listed when the job began.
        QCOMPARE(window.service.LastImage().trees, QStringList{Path(QStringLiteral("earlier"))});
        // The partner was answered before the job finished; its folder was only kept.
        QVERIFY(answeredDuringJob);
        QCOMPARE(large.reply, VELMORA_PARTNER_HANDLED);
        // The large folder joins the list after the job, once its request is taken on.
        QTRY_COMPARE(Texts(Ctl(window.dlg).listBurn), (QStringList{"earlier", "large"}));
        QCOMPARE(window.dlg.Session().PartnerFolder(), Path(QStringLiteral("large")));
    }

    void senderDeliversToTheListeningWindow()
    {
        QVERIFY(tree::MakeFile(Path(QStringLiteral("job/a")), 1));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("Ünï job/b")), 1));
        TestWindow window(m_program);
        PartnerServer server(&window.dlg);
        QString error;
        // The error text is printed only when Listen fails.
        QVERIFY2(server.Listen(&error), qPrintable(error));

        // A relative folder is made absolute by the sender.
        SendResult result = RunSender({QStringLiteral("job")}, m_root->path());
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(window.dlg.Session().PartnerFolder(), Path(QStringLiteral("job")));

        // The trailing '/' is sent as typed. The replace name removes the entry "job".
        result = RunSender({Path(QStringLiteral("Ünï job/")), QStringLiteral("--replace"), QStringLiteral("job")});
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(Texts(Ctl(window.dlg).listBurn), QStringList{QStringLiteral("Ünï job")});
        QCOMPARE(window.dlg.Session().PartnerFolder(), Path(QStringLiteral("Ünï job")));
    }

    void senderArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        // Usage errors end with exit code 2.
        QTest::newRow("no folder") << QStringList{} << 2 << "Usage: velmora-send FOLDER [--replace NAME]";
        QTest::newRow("two folders") << QStringList{"a", "b"} << 2 << "Usage:";
        QTest::newRow("--replace without a name") << QStringList{"a", "--replace"} << 2 << "Usage:";
        QTest::newRow("unknown option") << QStringList{"--force", "a"} << 2 << "Usage:";
        // Help and version go to the standard output, with exit code 0.
        QTest::newRow("help") << QStringList{"--help"} << 0 << "Exit status: 0 handled";
        QTest::newRow("help names --version") << QStringList{"-h"} << 0 << "velmora-send --help | --version";
        // The whole version line must appear, built from the VELMORA_VERSION macro.
        QTest::newRow("version") << QStringList{"--version"} << 0 << "velmora-send " VELMORA_VERSION "\n";
        // --version is answered even with a folder after it, and nothing is sent.
        QTest::newRow("version before a folder") << QStringList{"--version", "/tmp/x"} << 0 << "velmora-send " VELMORA_VERSION;
        // No server is listening in this test, so the sender reports that and ends with 1.
        QTest::newRow("nobody listening") << QStringList{"/tmp/x"} << 1 << "no Velmora is listening";
        // With nobody listening, exit code 4 still comes, so the sender itself refuses the root
        // folder, before connecting.
        QTest::newRow("root folder") << QStringList{"/"} << 4 << "names the root folder /";
        QTest::newRow("a folder's .. up to /") << QStringList{"/tmp/.."} << 4 << "names the root folder /";
        // 601 characters exceed the 511 that fit in the folder field (see
        // clientRefusesTextsThatDoNotFit). The sender ends with 1.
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
        // Below the XDG_RUNTIME_DIR that init set.
        QCOMPARE(socket, Path(QStringLiteral("runtime/velmora/partner.sock")));
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(Path(QStringLiteral("runtime/velmora"))).constData(), &status), 0);
        // The socket folder is made for the owner alone.
        QCOMPARE(status.st_mode & 07777, 0700u);

        PartnerServer second(&window.dlg);
        // A second server for the same socket fails and says why, while the first keeps serving.
        QVERIFY(!second.Listen(&error));
        QVERIFY2(error.contains(QStringLiteral("already running")), qPrintable(error));
        QVERIFY(tree::MakeDir(Path(QStringLiteral("job"))));
        QCOMPARE(RunSender({Path(QStringLiteral("job"))}).exitCode, 0);
        QCOMPARE(window.dlg.Session().PartnerFolder(), Path(QStringLiteral("job")));
    }

    void leftoverSocketAndLooseFolderAreTakenOver()
    {
        // A Velmora that ended without cleaning up left its socket, and the folder is too open.
        const QString folder = Path(QStringLiteral("runtime/velmora"));
        QVERIFY(tree::MakeDir(folder));
        // Permissions 0705: the owner's plus others' read and search, which is looser than the
        // 0700 that Listen must restore.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                  | QFile::ReadOther | QFile::ExeOther));
        {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray path = QFile::encodeName(PartnerServer::SocketPath());
            // Binding creates the socket file. Closing without unlinking leaves it behind, with
            // nothing listening on it.
            std::memcpy(address.sun_path, path.constData(), path.size());
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
            ::close(fd);
        }
        TestWindow window(m_program);
        PartnerServer server(&window.dlg);
        QString error;
        // Listen replaces the leftover socket file rather than failing on it.
        QVERIFY2(server.Listen(&error), qPrintable(error));
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &status), 0);
        // The folder's mode is brought back to 0700.
        QCOMPARE(status.st_mode & 07777, 0700u);
        QVERIFY(tree::MakeDir(Path(QStringLiteral("job"))));
        QCOMPARE(RunSender({Path(QStringLiteral("job"))}).exitCode, 0);
    }

    // The socket's folder is this user's alone: a link in its place is
    // refused, never followed, and root started with another user's
    // environment makes nothing in that user's folders.
    void socketFolderMustBeOurOwn_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("why");
        QTest::newRow("a link in its place") << "link" << "a link or a file is in its place";
        QTest::newRow("a folder of another user") << "other's folder" << "velmora belongs to another user";
        QTest::newRow("a runtime folder of another user") << "other's runtime"
                                                           << "runtime belongs to another user; no folder is made in it";
    }
    void socketFolderMustBeOurOwn()
    {
        QFETCH(QString, kind);
        QFETCH(QString, why);
        const QByteArray runtime = QFile::encodeName(Path(QStringLiteral("runtime")));
        const QByteArray folder = runtime + "/velmora";
        if (kind == QLatin1String("link")) {
            QVERIFY(tree::MakeDir(Path(QStringLiteral("elsewhere"))));
            // runtime/velmora is a link to another folder.
            QVERIFY(tree::MakeLink(Path(QStringLiteral("elsewhere")), QFile::decodeName(folder)));
        } else if (::geteuid() != 0) {
            QSKIP("Needs root: a folder of another user.");
        } else if (kind == QLatin1String("other's folder")) {
            QVERIFY(tree::MakeDir(QFile::decodeName(folder)));
            // The socket folder is made and then owned by uid 65534.
            QCOMPARE(::chown(folder.constData(), 65534, 65534), 0);
        } else {
            // The runtime folder itself is owned by uid 65534, and velmora is not made in it.
            QCOMPARE(::chown(runtime.constData(), 65534, 65534), 0);
        }
        struct stat before {};
        // lstat, so that the link itself, not its target, is recorded.
        const bool existed = ::lstat(folder.constData(), &before) == 0;
        TestWindow window(m_program);
        PartnerServer server(&window.dlg);
        QString error;
        QVERIFY(!server.Listen(&error));
        QVERIFY2(error.contains(why), qPrintable(error));
        // Nothing was made or changed there.
        struct stat after {};
        // Existence is unchanged: Listen created nothing at that path.
        QCOMPARE(::lstat(folder.constData(), &after) == 0, existed);
        if (existed) {
            // Neither the mode nor the owner changed, and no lock file was made inside.
            QCOMPARE(after.st_mode, before.st_mode);
            QCOMPARE(after.st_uid, before.st_uid);
            QVERIFY(!tree::Exists(QFile::decodeName(folder) + QStringLiteral("/partner.lock")));
        }
        // Nothing was created through the link either.
        QVERIFY(!tree::Exists(Path(QStringLiteral("elsewhere/partner.lock"))));
    }

    void socketPathRule_data()
    {
        // The variables' values; "-" leaves a variable unset. The path expected
        // below the test root ("" for none).
        QTest::addColumn<QString>("runtime");
        QTest::addColumn<QString>("cache");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("socket");
        QTest::newRow("runtime folder") << "@run" << "@cache" << "@home" << "run/velmora/partner.sock";
        QTest::newRow("no runtime folder: the cache folder") << "-" << "@cache" << "@home" << "cache/velmora/partner.sock";
        // An empty runtime variable counts as unset.
        QTest::newRow("empty runtime folder") << "" << "@cache" << "@home" << "cache/velmora/partner.sock";
        // A relative runtime folder is passed over for the cache folder.
        QTest::newRow("relative runtime folder") << "run" << "@cache" << "@home" << "cache/velmora/partner.sock";
        QTest::newRow("no cache folder: ~/.cache") << "-" << "-" << "@home" << "home/.cache/velmora/partner.sock";
        // A relative cache folder is passed over for HOME's .cache.
        QTest::newRow("relative cache folder") << "-" << "cache" << "@home" << "home/.cache/velmora/partner.sock";
        QTest::newRow("no folder at all") << "-" << "-" << "-" << "";
    }
    void socketPathRule()
    {
        QFETCH(QString, runtime);
        QFETCH(QString, cache);
        QFETCH(QString, home);
        QFETCH(QString, socket);
        // "-" becomes an empty value. '@' becomes the root followed by '/', on a copy, since
        // replace changes its string.
        const auto value = [this](const QString& text) {
            return text == QLatin1String("-") ? QByteArray()
                                              : QFile::encodeName(QString(text).replace(QLatin1Char('@'), Path({})));
        };
        const fixtures::ScopedEnv runtimeVariable("XDG_RUNTIME_DIR", value(runtime));
        const fixtures::ScopedEnv cacheVariable("XDG_CACHE_HOME", value(cache));
        const fixtures::ScopedEnv homeVariable("HOME", value(home));
        const QString expected = socket.isEmpty() ? QString() : Path(socket);
        // The server's rule.
        QCOMPARE(PartnerServer::SocketPath(), expected);
        char path[VELMORA_PARTNER_PATH_MAX];
        errno = 0;
        // The client header computes the path on its own, and both must agree for every row.
        const char* client = velmora_partner_socket_path(path, sizeof path);
        QCOMPARE(client ? QString::fromUtf8(client) : QString(), expected);
        // A null result comes with errno ENOENT.
        if (!client)
            QCOMPARE(errno, ENOENT);
    }

    // Without XDG_RUNTIME_DIR the socket folder is made in the user's cache
    // folder, the folders above it included, for this user alone.
    void socketInTheCacheFolder()
    {
        const fixtures::ScopedEnv runtime("XDG_RUNTIME_DIR", QByteArray());
        const fixtures::ScopedEnv cache("XDG_CACHE_HOME", QByteArray());
        const fixtures::ScopedEnv home("HOME", QFile::encodeName(Path(QStringLiteral("home"))));
        QVERIFY(tree::MakeDir(Path(QStringLiteral("home"))));
        QVERIFY(tree::MakeDir(Path(QStringLiteral("job"))));
        TestWindow window(m_program);
        PartnerServer server(&window.dlg);
        QString error;
        QVERIFY2(server.Listen(&error), qPrintable(error));
        // lstat, so that a link in place of either folder would not pass. Each folder must be the
        // owner's alone.
        for (const char* folder : {"home/.cache", "home/.cache/velmora"}) {
            struct stat status {};
            QCOMPARE(::lstat(QFile::encodeName(Path(QString::fromLatin1(folder))).constData(), &status), 0);
            QCOMPARE(status.st_mode & 07777, 0700u);
        }
        // The sender finds the socket by the same rule.
        QCOMPARE(RunSender({Path(QStringLiteral("job"))}).exitCode, 0);
        QCOMPARE(window.dlg.Session().PartnerFolder(), Path(QStringLiteral("job")));
    }

    // What each refusal answers, and how velmora-send reports it.
    void replyCodesAndExitCodes_data()
    {
        QTest::addColumn<QString>("folder"); // below the test root; "%" the program folder
        // -1 means no burn is held; otherwise the burn is held and the queue is filled to that
        // many requests.
        QTest::addColumn<int>("waiting");    // -1 no burn runs; else requests already waiting for its end
        QTest::addColumn<int>("reply");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("handled") << "job" << -1 << VELMORA_PARTNER_HANDLED << 0 << "";
        // Held burn, empty queue: the request is kept, answered HANDLED, and the sender ends with
        // 0.
        QTest::newRow("kept for the end of a burn") << "job" << 0 << VELMORA_PARTNER_HANDLED << 0 << "";
        // Refusals map to the sender's exit codes: malformed 3, unsafe 4, busy 5.
        QTest::newRow("not a folder") << "plain.txt" << -1 << VELMORA_PARTNER_REFUSED_MALFORMED << 3
                                      << "malformed request";
        QTest::newRow("program folder") << "%" << -1 << VELMORA_PARTNER_REFUSED_UNSAFE_FOLDER << 4
                                        << "unsafe folder";
        QTest::newRow("busy") << "job" << VELMORA_PARTNER_QUEUE_MAX << VELMORA_PARTNER_REFUSED_QUEUE_FULL << 5 << "busy";
    }
    void replyCodesAndExitCodes()
    {
        QFETCH(QString, folder);
        QFETCH(int, waiting);
        QFETCH(int, reply);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        QVERIFY(tree::MakeDir(Path(QStringLiteral("job"))));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("plain.txt")), 1));
        // "%" stands for the program folder, which is refused as unsafe.
        const QString path = folder == QLatin1String("%") ? m_program : Path(folder);
        TestWindow window(m_program);
        PartnerServer server(&window.dlg);
        QVERIFY(server.Listen(nullptr));
        if (waiting >= 0)
            window.HoldBurn();
        // Filled through the dialog directly. With -1, the loop does not run.
        while (window.dlg.Session().Intake().WaitingCount() < waiting)
            QCOMPARE(SendRecord(window.dlg, BurnRecord(Path(QStringLiteral("job")))), LRESULT(VELMORA_PARTNER_HANDLED));
        // One expected warning for this request, and another is added below for the sender's
        // request.
        if (reply != VELMORA_PARTNER_HANDLED)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refused a partner request: ")));

        // The client header answers the reply as it came.
        std::int32_t answer = 1;
        std::atomic<bool> answered = false;
        const QByteArray bytes = QFile::encodeName(path);
        // A thread of its own, since the server answers on this thread, which QTRY keeps serving.
        std::thread client([&] {
            // An empty replace name. answered is set only when the call returned 0.
            if (velmora_partner_send_folder(bytes.constData(), "", &answer) == 0)
                answered = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(answered.load(), 20000);
        client.join();
        // The reply arrives unchanged, whichever code it is.
        QCOMPARE(int(answer), reply);

        if (reply != VELMORA_PARTNER_HANDLED)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refused a partner request: ")));
        // In the busy row, the queue is still full, so the sender is refused too.
        const SendResult result = RunSender({path});
        QCOMPARE(result.exitCode, exitCode);
        if (message.isEmpty())
            QCOMPARE(result.err, QString());
        else
            QVERIFY2(result.err.contains(QStringLiteral("Velmora refused ") + path + QStringLiteral(": ") + message),
                     qPrintable(result.err));
    }

    void rawRequestsOverTheSocket_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("logged");
        // The server's refusal on the socket: 4 bytes, a little-endian 32-bit code.
        QByteArray malformed(4, '\0');
        qToLittleEndian<qint32>(VELMORA_PARTNER_REFUSED_MALFORMED, malformed.data());
        // 65537 is 64 KiB plus one. Such a header is refused after its 8 bytes, without reading
        // the record.
        QTest::newRow("record over 64 KiB: refused unread") << Header(1001, 64 * 1024 + 1) << malformed
                                                            << "^Refused a partner request of 65537 bytes unread$";
        QTest::newRow("huge record: refused unread") << Header(1001, 0xFFFFFFFFu) << malformed
                                                     << "^Refused a partner request of 4294967295 bytes unread$";
        // A record size of 0 gets the malformed refusal.
        QTest::newRow("no data") << Header(1001, 0) << malformed << "^Refused a partner request: ";
        // The header promises a full record, but only 100 bytes follow before the writer shuts
        // down. The server closes with no answer.
        QTest::newRow("cut-off record") << Header(1001, kRecordSize) + QByteArray(100, 'x') << QByteArray() << "";
        // Five bytes are less than the 8-byte header.
        QTest::newRow("cut-off header") << QByteArray(5, '\1') << QByteArray() << "";
    }
    void rawRequestsOverTheSocket()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        QFETCH(QString, logged);
        TestWindow window(m_program);
        PartnerServer server(&window.dlg);
        QVERIFY(server.Listen(nullptr));
        const Snapshot before = Take(window.dlg);

        if (!logged.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(logged));
        const int fd = ConnectRaw();
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, request.constData(), request.size()), ssize_t(request.size()));
        // Only where no answer is expected is the writing side shut, so the server sees the
        // request end unfinished. In the other rows the server must answer and close on its own.
        if (reply.isEmpty())
            ::shutdown(fd, SHUT_WR);
        // Blocks on the peer's close, serving events meanwhile, so the server on this thread can
        // act.
        const QByteArray answer = ReadToEnd(fd);
        ::close(fd);
        QCOMPARE(answer, reply);
        // Nothing the request might change was changed.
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
        // Runs while the box is shown.
        window.boxes.onBox = [&](const RecordedBox&) {
            // The box's own event loop is what serves the request meanwhile.
            exitCode = RunSender({Path(QStringLiteral("job"))}).exitCode;
        };
        // Returns after the box has been shown and the callback has run.
        AppMessageBox(&window.dlg, QStringLiteral("A box"), QStringLiteral("Velmora"), MB_OK);
        QCOMPARE(exitCode, 0);
        QCOMPARE(Texts(Ctl(window.dlg).listBurn), QStringList{"job"});
    }

    void floodOfRequests()
    {
        QVERIFY(tree::MakeFile(Path(QStringLiteral("job/a")), 1));
        TestWindow window(m_program);
        PartnerServer server(&window.dlg);
        QVERIFY(server.Listen(nullptr));

        // 150 senders race while 40 idle connections take places, so some senders may be turned
        // away.
        constexpr int kSenders = 150;
        constexpr int kIdle = 40;
        std::atomic<int> delivered = 0;
        std::atomic<int> finished = 0;
        const QByteArray folder = QFile::encodeName(Path(QStringLiteral("job")));
        std::vector<int> idle;
        for (int i = 0; i < kIdle; ++i) {
            // Events are run after each connection so the server accepts it before the next one
            // comes.
            idle.push_back(ConnectRaw()); // peers that connect and say nothing
            QCoreApplication::processEvents();
        }
        std::vector<std::thread> senders;
        for (int i = 0; i < kSenders; ++i) {
            senders.emplace_back([&] {
                std::int32_t reply = -1;
                // A request counts as delivered only when the call returned 0 and the reply was 0.
                if (velmora_partner_send_folder(folder.constData(), "job", &reply) == 0 && reply == 0)
                    ++delivered;
                ++finished;
            });
        }
        // Up to 120 s for every sender to finish, whether delivered or not.
        QTRY_COMPARE_WITH_TIMEOUT(finished.load(), kSenders, 120000);
        for (std::thread& sender : senders)
            sender.join();
        for (int fd : idle)
            ::close(fd);
        // At least one delivery is enough, because turned-away senders are allowed here.
        QVERIFY(delivered.load() > 0);
        // Each delivered request replaced the one before.
        QCOMPARE(Texts(Ctl(window.dlg).listBurn), QStringList{"job"});
        // The channel still serves after the flood.
        QCOMPARE(RunSender({Path(QStringLiteral("job")), QStringLiteral("--replace"), QStringLiteral("job")}).exitCode, 0);
    }

    // Peers that take every connection and say nothing hold the channel only
    // for a moment: a partner that comes after them is served.
    void idleConnectionsDoNotHoldTheChannel()
    {
        QVERIFY(tree::MakeFile(Path(QStringLiteral("job/a")), 1));
        TestWindow window(m_program);
        PartnerServer server(&window.dlg);
        QVERIFY(server.Listen(nullptr));
        std::vector<int> idle;
        // Every place the server has is taken by a peer that says nothing.
        for (int i = 0; i < PartnerServer::kMaxConnections; ++i) {
            idle.push_back(ConnectRaw());
            QCoreApplication::processEvents();
        }
        std::atomic<int> result = 1;
        std::thread sender([&] {
            std::int32_t reply = -1;
            const QByteArray folder = QFile::encodeName(Path(QStringLiteral("job")));
            // The client tries again while the channel turns it away.
            for (int attempt = 0; attempt < 40 && result != 0; ++attempt) {
                result = velmora_partner_send_folder(folder.constData(), "", &reply) == 0 && reply == 0 ? 0 : 1;
                if (result != 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
        });
        // The wait is four request timeouts, so an idle peer may hold its place only for about the
        // server's request timeout.
        QTRY_COMPARE_WITH_TIMEOUT(result.load(), 0, 4 * PartnerServer::kRequestTimeoutMs);
        sender.join();
        for (int fd : idle)
            ::close(fd);
        QCOMPARE(Texts(Ctl(window.dlg).listBurn), QStringList{"job"});
    }

    // A program that holds 70 connections open and says nothing (more than
    // there are places) keeps nobody out: the connections that were idle
    // longest make way, one for each newcomer, and a partner gets in at its
    // first attempt. The log counts what it closed instead of a line each.
    void seventyIdleConnectionsKeepNobodyOut()
    {
        constexpr int kIdle = 70;
        static_assert(kIdle > PartnerServer::kMaxConnections);
        // How many idle connections must be closed to make room: 70 minus the server's limit.
        constexpr int kMadeWay = kIdle - PartnerServer::kMaxConnections;
        QVERIFY(tree::MakeFile(Path(QStringLiteral("job/a")), 1));
        TestWindow window(m_program);
        PartnerServer server(&window.dlg);
        QVERIFY(server.Listen(nullptr));
        LogRecorder log(QStringLiteral("velmora.partner"));
        std::vector<int> idle;
        // A one-byte peek without waiting. 0 is the server's close, and any error other than
        // EAGAIN also counts as closed. EAGAIN means open, with nothing to read.
        const auto closedByVelmora = [&idle] {
            QList<int> closed;
            for (int i = 0; i < int(idle.size()); ++i) {
                char byte = 0;
                const ssize_t n = ::recv(idle[size_t(i)], &byte, 1, MSG_PEEK | MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN))
                    closed << i;
            }
            return closed;
        };
        for (int i = 0; i < kIdle; ++i) {
            idle.push_back(ConnectRaw());
            QVERIFY(idle.back() >= 0);
            // Each is taken on before the next comes, so their idle times differ.
            QTRY_COMPARE(server.findChildren<QLocalSocket*>().size(),
                         qsizetype(std::min(i + 1, PartnerServer::kMaxConnections)));
            // Each connection beyond the limit closes exactly one other, so the closed count grows
            // by one each time.
            QTRY_COMPARE(closedByVelmora().size(), std::max(0, i + 1 - PartnerServer::kMaxConnections));
        }
        QList<int> oldest;
        for (int i = 0; i < kMadeWay; ++i)
            oldest << i;
        // The connections closed are exactly the first ones made: the oldest make way first.
        QCOMPARE(closedByVelmora(), oldest);

        std::atomic<int> result = -1;
        std::int32_t reply = -1;
        std::thread sender([&] {
            const QByteArray folder = QFile::encodeName(Path(QStringLiteral("job")));
            // A single call: it must get in at once.
            result = velmora_partner_send_folder(folder.constData(), "", &reply); // one attempt, no retry
        });
        QTRY_VERIFY_WITH_TIMEOUT(result.load() != -1, 20000);
        sender.join();
        QCOMPARE(result.load(), 0);
        QCOMPARE(reply, VELMORA_PARTNER_HANDLED);
        QCOMPARE(Texts(Ctl(window.dlg).listBurn), QStringList{"job"});
        // The partner's connection made the next oldest idle connection go.
        oldest << kMadeWay; // the next oldest made way for the partner
        QCOMPARE(closedByVelmora(), oldest);
        for (int fd : idle)
            ::close(fd);

        // Every connection closed is counted, in far fewer lines than connections.
        const QRegularExpression counted(QStringLiteral("(\\d+) idle without a whole request, to make way for a new one"));
        const auto total = [&] {
            int sum = 0;
            for (const QString& line : log.Lines())
                sum += counted.match(line).captured(1).toInt();
            return sum;
        };
        // Closures are counted and logged in batches, so the total may take up to three tally
        // intervals to appear.
        QTRY_COMPARE_WITH_TIMEOUT(total(), kMadeWay + 1, 3 * PartnerServer::kTallyIntervalMs);
        QVERIFY2(log.Lines().size() <= 3, qPrintable(log.Lines().join(QLatin1Char('\n'))));
        for (const QString& line : log.Lines())
            QVERIFY2(line.startsWith(QStringLiteral("Closed partner connections unanswered: ")), qPrintable(line));
    }

    void peerOfAnotherUserIsRefused()
    {
        int pair[2];
        // Both ends belong to this process, so the peer check must accept them.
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
        // The socket itself must be writable by the other user for connect to succeed.
        QCOMPARE(::chmod(QFile::encodeName(PartnerServer::SocketPath()).constData(), 0777), 0);
        // The request and address are built before fork, so the child needs only system calls.
        const QByteArray request = Header(1001, kRecordSize) + BurnRecord(Path(QStringLiteral("job")));
        const sockaddr_un address = SocketAddress();

        QTest::ignoreMessage(QtWarningMsg, "Closed partner connections unanswered: 1 of another user");
        // The child changes user and acts as a partner of another user.
        const pid_t child = ::fork();
        if (child == 0) {
            // Exit 0: answered; 3: closed unanswered; 4: could not connect.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(5);
            const int fd = ConnectTo(address);
            if (fd < 0)
                ::_exit(4);
            // MSG_NOSIGNAL makes a write to a closed socket fail rather than raise SIGPIPE.
            if (::send(fd, request.constData(), request.size(), MSG_NOSIGNAL) != request.size())
                ::_exit(3);
            char reply[4];
            ::_exit(::read(fd, reply, sizeof reply) == 4 ? 0 : 3);
        }
        QVERIFY(child > 0);
        int status = 0;
        QDeadlineTimer deadline(20000);
        // Polls the child without blocking, with qWait in between, so the server on this thread
        // keeps running.
        while (::waitpid(child, &status, WNOHANG) == 0 && !deadline.hasExpired())
            QTest::qWait(5);
        QVERIFY(WIFEXITED(status));
        // 3: the request was sent and the connection closed without an answer.
        QCOMPARE(WEXITSTATUS(status), 3);
        QCOMPARE(Ctl(window.dlg).listBurn.GetCount(), 0);
        QVERIFY(window.dlg.Session().PartnerFolder().isEmpty());
    }

    // ---- the client header ----

    void recordLayout()
    {
        // Pre-filled with 0x55, so any byte the C builder leaves unwritten differs from the
        // zero-filled RawRecord.
        QByteArray record(kRecordSize, '\x55');
        const QByteArray folder = QStringLiteral("/tmp/Grüße 😀").toUtf8();
        QCOMPARE(velmora_test_make_record_c(reinterpret_cast<unsigned char*>(record.data()), folder.constData(), "job"), 0);
        // The C builder, the test's raw writer and BurnRecord lay out the same bytes for a UTF-8
        // path outside the basic plane.
        QCOMPARE(record, RawRecord(QStringLiteral("/tmp/Grüße 😀"), QStringLiteral("job")));
        QCOMPARE(record, BurnRecord(QStringLiteral("/tmp/Grüße 😀"), QStringLiteral("job")));
    }

    void clientRefusesTextsThatDoNotFit_data()
    {
        QTest::addColumn<QByteArray>("folder");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("error");
        // The C builder takes at most 511 units, one fewer than RawRecord can write.
        QTest::newRow("511 characters fit") << QByteArray(511, 'a') << 0 << 0;
        QTest::newRow("512 characters do not") << QByteArray(512, 'a') << -1 << ENAMETOOLONG;
        // A character beyond the basic plane takes two of the 511 units.
        QTest::newRow("surrogate pair past the end") << QByteArray(510, 'a') + "😀" << -1 << ENAMETOOLONG;
        // 509 + 2 = 511 units: exactly full.
        QTest::newRow("surrogate pair at the end") << QByteArray(509, 'a') + "😀" << 0 << 0;
        // Invalid, overlong or cut-off UTF-8 is refused with EILSEQ.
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
        // Cleared, so a value left from earlier cannot pass the errno check.
        errno = 0;
        QCOMPARE(velmora_test_make_record_c(record, folder.constData(), ""), result);
        if (result != 0)
            QCOMPARE(errno, error);
    }
};

QTEST_MAIN(TestPartner)
#include "tst_partner.moc"
