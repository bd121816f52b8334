// The lock against sleep while burning, against a stand-in for logind on a
// private bus: taken when a job starts, held while it runs, given back at each
// end of the job (success, failure, cancel) and when its holder goes. Without a
// system bus or without logind the job burns as before and the log says why.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <functional>
#include <mutex>

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "FakeDiscService.h"
#include "Fixtures.h"
#include "MessageBoxRecorder.h"
#include "TestWindow.h"
#include "files/Entries.h"
#include "platform/SleepInhibitor.h"
#include "WindowControls.h"

namespace {

const QString kLogind = QStringLiteral("org.freedesktop.login1");

// logind's manager as far as Velmora uses it. Inhibit hands out the writing end
// of a pipe and keeps the reading end: once every copy of the writing end is
// closed, the reading end hangs up, so the test sees whether a lock is held.
class StandInLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    struct Request {
        QString what, who, why, mode;
        bool operator==(const Request&) const = default;
    };

    ~StandInLogind() override
    {
        for (int end : m_readEnds)
            ::close(end);
    }

    QList<Request> Requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // Whether the lock handed out last is still held somewhere.
    bool Held() const
    {
        std::lock_guard lock(m_mutex);
        if (m_readEnds.isEmpty())
            return false;
        pollfd end{m_readEnds.last(), POLLIN, 0};
        return ::poll(&end, 1, 0) == 0;
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return {};
        // The answer carries a copy of the writing end; this one goes at once.
        const QDBusUnixFileDescriptor lock(ends[1]);
        ::close(ends[1]);
        std::lock_guard guard(m_mutex);
        m_requests.append({what, who, why, mode});
        m_readEnds.append(ends[0]);
        return lock;
    }

private:
    mutable std::mutex m_mutex;
    QList<Request> m_requests;
    QList<int> m_readEnds;
};

// A bus of the test's own, served by a dbus-daemon that listens in a
// temporary folder, with the stand-in logind on it. The stand-in answers on a
// thread of its own, because the window asks for its lock with a blocking call.
class PrivateBus {
public:
    ~PrivateBus()
    {
        if (m_registered)
            QDBusConnection::disconnectFromBus(kConnection);
        m_thread.quit();
        m_thread.wait();
        m_daemon.terminate();
        m_daemon.waitForFinished();
    }

    // False when no dbus-daemon can be started here.
    bool Start()
    {
        const QString config = m_folder.filePath(QStringLiteral("bus.conf"));
        // Anyone may own any name and call anything: the bus serves this test only.
        const QString text = QStringLiteral("<busconfig>\n"
                                            "  <type>session</type>\n"
                                            "  <listen>unix:path=%1</listen>\n"
                                            "  <auth>EXTERNAL</auth>\n"
                                            "  <policy context=\"default\">\n"
                                            "    <allow user=\"*\"/>\n"
                                            "    <allow own=\"*\"/>\n"
                                            "    <allow receive_sender=\"*\"/>\n"
                                            "    <allow send_destination=\"*\"/>\n"
                                            "  </policy>\n"
                                            "</busconfig>\n")
                                 .arg(m_folder.filePath(QStringLiteral("bus")));
        if (!m_folder.isValid() || !fixtures::WriteFile(config, text.toUtf8()))
            return false;
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--nopidfile"), QStringLiteral("--print-address")});
        if (!m_daemon.waitForStarted())
            return false;
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(10000)) {
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        if (m_address.isEmpty())
            return false;

        m_logind.moveToThread(&m_thread);
        m_thread.start();
        QDBusConnection connection = QDBusConnection::connectToBus(m_address, kConnection);
        m_registered = connection.isConnected()
            && connection.registerObject(QStringLiteral("/org/freedesktop/login1"), &m_logind,
                                         QDBusConnection::ExportAllSlots);
        return m_registered && ServeLogind(true);
    }

    QString Address() const { return m_address; }
    StandInLogind& Logind() { return m_logind; }
    // Puts the stand-in on the bus under logind's name, or takes it off.
    bool ServeLogind(bool serve)
    {
        QDBusConnection connection(kConnection);
        return serve ? connection.registerService(kLogind) : connection.unregisterService(kLogind);
    }

private:
    static inline const QString kConnection = QStringLiteral("stand-in-logind");
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
    QThread m_thread;
    StandInLogind m_logind;
    bool m_registered = false;
};

// The window on the scriptable disc service, one recorder, one file to burn,
// and a write of a few progress events.
struct JobFixture : TestWindow {
    JobFixture()
    {
        fake::Event writing;
        writing.values = {5, 10, 15, 0, 1000, 500, 500, 4096, 2048, 2048};
        service.writer.events = {writing, writing, writing};
        dlg.Session().List().Add(std::make_unique<CFileObject>(QStringLiteral("/data/readme.txt")));
        Ctl(dlg).btnBurn.EnableWindow(true);
        dlg.onJobMessage = [this](UINT message, WPARAM wParam, LPARAM lParam) {
            if (hook)
                hook(message, wParam, lParam);
        };
    }

    // Presses Burn and waits until the job has ended; its outcome, or
    // kNoEnd when it did not end.
    static constexpr HRESULT kNoEnd = 1;
    HRESULT Burn()
    {
        const qsizetype ends = dlg.ends.size();
        Press();
        if (!QTest::qWaitFor([this] { return !dlg.Session().IsBurning() && !dlg.Session().IsBurning(); }, 10000))
            return kNoEnd;
        QCoreApplication::processEvents();
        return dlg.ends.size() == ends + 1 ? dlg.ends.last().outcome : kNoEnd;
    }

    std::function<void(UINT, WPARAM, LPARAM)> hook;
};

using Setup = std::function<void(JobFixture&)>;

} // namespace

Q_DECLARE_METATYPE(Setup)

class TestPower : public QObject {
    Q_OBJECT

    QTemporaryDir m_program; // a program folder without a viewer
    std::unique_ptr<PrivateBus> m_bus;

    // The system bus is the private one (false, and the test is skipped, when
    // there is none).
    bool UsePrivateBus()
    {
        if (!m_bus)
            return false;
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus->Address().toUtf8());
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(UseProgramFolder(m_program.path()));
        m_bus = std::make_unique<PrivateBus>();
        if (!m_bus->Start()) {
            qWarning("dbus-daemon could not be started: the tests that need a bus are skipped");
            m_bus.reset();
        }
    }

    void cleanupTestCase() { m_bus.reset(); }

    void init()
    {
        if (m_bus)
            QVERIFY(m_bus->ServeLogind(true));
    }

    void lockHeldWhileAJobRunsAndGivenBackAtItsEnd_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<HRESULT>("outcome");

        QTest::newRow("success") << Setup([](JobFixture&) {}) << HRESULT(S_OK);
        QTest::newRow("failed write") << Setup([](JobFixture& f) { f.service.writer.writeResult = E_FAIL; })
                                      << HRESULT(E_FAIL);
        QTest::newRow("image step failed")
            << Setup([](JobFixture& f) { f.service.image.addFile = E_OUTOFMEMORY; }) << HRESULT(E_OUTOFMEMORY);
        QTest::newRow("cancelled during the write")
            << Setup([](JobFixture& f) {
                   f.hook = [&f](UINT message, WPARAM, LPARAM) {
                       if (message == WM_WRITE_PROGRESS && !f.dlg.Session().IsCancelRequested())
                           f.Press();
                   };
               })
            << HRESULT(disc::E_IMAPI_REQUEST_CANCELLED);
    }

    void lockHeldWhileAJobRunsAndGivenBackAtItsEnd()
    {
        QFETCH(Setup, setup);
        QFETCH(HRESULT, outcome);
        if (!UsePrivateBus())
            QSKIP("no dbus-daemon");
        StandInLogind& logind = m_bus->Logind();
        const qsizetype requestsBefore = logind.Requests().size();

        JobFixture f;
        setup(f);
        // Every message of the job finds the lock held; its end comes once
        // the worker has let go of everything, the lock included.
        int messages = 0;
        QList<UINT> unheldAt;
        const auto scripted = f.hook;
        f.hook = [&](UINT message, WPARAM wParam, LPARAM lParam) {
            ++messages;
            if (!logind.Held())
                unheldAt.append(message);
            if (scripted)
                scripted(message, wParam, lParam);
        };
        QVERIFY(!logind.Held());
        QCOMPARE(f.Burn(), outcome);

        QVERIFY(messages >= 3);
        QCOMPARE(unheldAt, QList<UINT>{WM_JOB_FINISHED});
        QCOMPARE(logind.Requests().size(), requestsBefore + 1);
        const StandInLogind::Request expected{QStringLiteral("sleep:idle"), QStringLiteral("Velmora"),
                                              QStringLiteral("Burning a disc"), QStringLiteral("block")};
        QCOMPARE(logind.Requests().last(), expected);
        QTRY_VERIFY(!logind.Held());
        QCOMPARE(f.boxes.boxes.size(), 1);
    }

    // A second job asks for a lock of its own and gives it back too.
    void eachJobHoldsItsOwnLock()
    {
        if (!UsePrivateBus())
            QSKIP("no dbus-daemon");
        StandInLogind& logind = m_bus->Logind();
        const qsizetype requestsBefore = logind.Requests().size();
        JobFixture f;
        bool heldInSecondJob = false;
        QCOMPARE(f.Burn(), S_OK);
        QTRY_VERIFY(!logind.Held());
        f.hook = [&](UINT message, WPARAM, LPARAM) {
            if (message == WM_WRITE_PROGRESS)
                heldInSecondJob = logind.Held();
        };
        QCOMPARE(f.Burn(), S_OK);
        QVERIFY(heldInSecondJob);
        QCOMPARE(logind.Requests().size(), requestsBefore + 2);
        QTRY_VERIFY(!logind.Held());
    }

    void withoutLockTheJobBurnsAndTheLogSaysWhy_data()
    {
        QTest::addColumn<bool>("bus");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no system bus") << false << "org.freedesktop.DBus.Error.FileNotFound";
        QTest::newRow("no logind on the bus") << true << "org.freedesktop.DBus.Error.ServiceUnknown";
    }

    void withoutLockTheJobBurnsAndTheLogSaysWhy()
    {
        QFETCH(bool, bus);
        QFETCH(QString, reason);
        QTemporaryDir nowhere;
        qsizetype requestsBefore = 0;
        if (bus) {
            if (!UsePrivateBus())
                QSKIP("no dbus-daemon");
            QVERIFY(m_bus->ServeLogind(false));
            requestsBefore = m_bus->Logind().Requests().size();
        } else {
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + QFile::encodeName(nowhere.filePath("bus")));
        }

        JobFixture f;
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^No lock against sleep while burning .*")
                                                + QRegularExpression::escape(reason)));
        QCOMPARE(f.Burn(), S_OK);
        QCOMPARE(f.boxes.boxes.size(), 1);
        QCOMPARE(f.boxes.boxes[0].text, QStringLiteral("Burn completed successfully"));
        QVERIFY(!f.dlg.Session().SleepLock().IsHeld());
        if (bus)
            QCOMPARE(m_bus->Logind().Requests().size(), requestsBefore);
    }

    // The lock goes with the object that holds it (the window's, when the
    // window goes), and a holder asks for one lock only.
    void lockGoesWithItsHolder()
    {
        if (!UsePrivateBus())
            QSKIP("no dbus-daemon");
        StandInLogind& logind = m_bus->Logind();
        const qsizetype requestsBefore = logind.Requests().size();
        auto holder = std::make_unique<CSleepInhibitor>();
        QVERIFY(holder->Acquire());
        QVERIFY(holder->Acquire());
        QCOMPARE(logind.Requests().size(), requestsBefore + 1);
        QVERIFY(logind.Held());
        holder.reset();
        QTRY_VERIFY(!logind.Held());
    }
};

QTEST_MAIN(TestPower)
#include "tst_power.moc"
