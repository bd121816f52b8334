// The burn session on its own, with no window and no widget (the test runs on
// a QCoreApplication): a recording view in the window's place, the scriptable
// disc service, and partner requests given straight to the session. What a
// person sees of the same steps is tested on the window (tst_burn,
// tst_partner).
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include <QTemporaryDir>
#include <QtTest>

#include "FakeDiscService.h"
#include "Fixtures.h"
#include "burn/BurnSession.h"
#include "disc/service/ServiceCodes.h"
#include "files/Entries.h"
#include "files/Files.h"
#include "partner/Outcome.h"
#include "platform/AppFolder.h"
#include "velmora/partner_client.h"

namespace {

// In the window's place: keeps everything the session tells it, in order.
class RecordingView final : public IBurnSessionView {
public:
    struct End {
        HRESULT outcome;
        QString diagnostic;
    };

    QStringList statusTexts;
    QList<std::int32_t> writeActions;
    QList<End> ends;
    QStringList handedOverLabels;
    QList<bool> scanning;
    // Whether the session was still busy while it showed the job's end.
    QList<bool> busyAtEnd;
    // Whether each end was that of an unattended burn.
    QList<bool> unattendedAtEnd;
    // The recorder selected when each unattended burn began.
    QList<int> unattendedBurns;
    const CBurnSession* session = nullptr;

    void ShowJobStatusText(const QString& text) override { statusTexts.append(text); }
    void ShowJobCopyText(const QString&) override {}
    void ShowWriteEvent(std::int32_t action, const BurnProgressInfo&) override { writeActions.append(action); }
    void ShowJobEnd(HRESULT outcome, const QString& diagnostic) override
    {
        ends.append({outcome, diagnostic});
        busyAtEnd.append(session && session->IsBurning());
        unattendedAtEnd.append(session && session->IsUnattendedBurn());
    }
    void ShowHandedOver(const QString& volumeLabel) override { handedOverLabels.append(volumeLabel); }
    void ShowScanning(bool isScanning) override { scanning.append(isScanning); }
    BurnSettings BeginUnattendedBurn() override
    {
        unattendedBurns.append(session ? session->Devices().Selected() : -2);
        return {QStringLiteral("SHOWN"), true};
    }
};

// A partner waiting for the outcome of its folder's burn.
class RecordedOutcome final : public COutcomeReply {
public:
    void Send(const BurnOutcome& outcome) override { sent.append(outcome); }
    QList<BurnOutcome> sent;
};

// The reply a partner gets: at once, or later through the reply function;
// `dropped` once the session let the reply go unanswered.
struct Reply {
    std::optional<std::int32_t> value;
    bool dropped = false;
};

QByteArray BurnRecordOf(const QString& folder, const QString& replaceName = {})
{
    QByteArray record(VELMORA_PARTNER_RECORD_SIZE, '\0');
    velmora_partner_make_record(reinterpret_cast<unsigned char*>(record.data()), folder.toUtf8().constData(),
                                replaceName.toUtf8().constData());
    return record;
}

// A session on the scriptable service with one recorder, R1, chosen; its
// write raises the events of a whole write.
struct SessionFixture {
    SessionFixture()
    {
        service.AddRecorder(QStringLiteral("R1"), {QStringLiteral("/dev/sr7")}, QStringLiteral("Test drive"));
        for (const std::int32_t action : {disc::ActionValidatingMedia, disc::ActionWritingData, disc::ActionCompleted}) {
            fake::Event event;
            event.action = action;
            service.writer.events.push_back(event);
        }
        view.session = &session;
        session.FindRecorders();
        session.SelectRecorder(0);
    }
    ~SessionFixture()
    {
        held->store(true);
        QVERIFY(QTest::qWaitFor([this] { return !session.IsBurning(); }, 60000));
    }

    // Hands a record over as the window does, keeping the reply in `reply`.
    void Receive(const QByteArray& record, const std::shared_ptr<Reply>& reply, std::uint32_t kind = 1001,
                 std::shared_ptr<COutcomeReply> outcome = nullptr)
    {
        struct Guard {
            std::shared_ptr<Reply> reply;
            ~Guard()
            {
                if (!reply->value)
                    reply->dropped = true;
            }
        };
        auto guard = std::make_shared<Guard>(Guard{reply});
        reply->value = session.ReceivePartnerRecord(
            kind, record, [guard](std::int32_t result) { guard->reply->value = result; }, std::move(outcome));
    }

    // Hands a folder over for a partner that waits to hear how its burn ends.
    std::shared_ptr<RecordedOutcome> HandOverWaiting(const QString& folder)
    {
        auto outcome = std::make_shared<RecordedOutcome>();
        Receive(BurnRecordOf(folder), std::make_shared<Reply>(), VELMORA_PARTNER_KIND_WITH_OUTCOME, outcome);
        return outcome;
    }

    // Starts a burn that stays in its image step until `held` is set.
    void StartHeldBurn()
    {
        service.image.onCreate = [held = held] {
            while (!held->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        session.StartBurn({QStringLiteral("LABEL"), true});
    }

    fake::FakeDiscService service;
    RecordingView view;
    CBurnSession session{view};
    std::shared_ptr<std::atomic<bool>> held = std::make_shared<std::atomic<bool>>(false);
};

} // namespace

Q_DECLARE_METATYPE(BurnOutcome::Kind)

class TestSession : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;
    QString Path(const QString& relative) const { return m_root->filePath(relative); }

private slots:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        // The program folder: no viewer, no settings; the journal goes here.
        QVERIFY(QDir(m_root->path()).mkdir(QStringLiteral("program")));
        g_strAppFolder = Path(QStringLiteral("program/"));
    }
    void cleanup() { m_root.reset(); }

    // A partner's folder is scanned, then joins the burn list; the partner
    // hears that it was handled once it is listed.
    void handOverListsTheFolder()
    {
        QVERIFY(fixtures::WriteFile(Path(QStringLiteral("partner/res/a.txt")), "abc"));
        SessionFixture f;
        const auto reply = std::make_shared<Reply>();
        f.Receive(BurnRecordOf(Path(QStringLiteral("partner/res"))), reply);
        QTRY_VERIFY(reply->value.has_value());
        QCOMPARE(*reply->value, std::int32_t(VELMORA_PARTNER_HANDLED));
        QCOMPARE(f.session.List().Count(), 1);
        QCOMPARE(f.session.List().Entry(0)->GetPath(), Path(QStringLiteral("partner/res")));
        QCOMPARE(f.session.PartnerFolder(), Path(QStringLiteral("partner/res")));
        QCOMPARE(f.view.scanning, (QList<bool>{true, false}));
        QCOMPARE(f.view.handedOverLabels.size(), 1);
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{12}$")).match(f.view.handedOverLabels[0]).hasMatch());
    }

    // A record the session cannot take is refused at once and changes nothing;
    // a partner waiting for its outcome is let go.
    void refusalChangesNothing_data()
    {
        QTest::addColumn<QString>("folder"); // below the test's folder; empty: a record cut short
        QTest::newRow("cut short") << QString();
        QTest::newRow("no such folder") << QStringLiteral("missing");
    }
    void refusalChangesNothing()
    {
        QFETCH(QString, folder);
        const QByteArray record = folder.isEmpty() ? QByteArray(10, 'x') : BurnRecordOf(Path(folder));
        const std::int32_t expected = VELMORA_PARTNER_REFUSED_MALFORMED;
        SessionFixture f;
        const auto reply = std::make_shared<Reply>();
        auto outcome = std::make_shared<RecordedOutcome>();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refused a partner request")));
        f.Receive(record, reply, VELMORA_PARTNER_KIND_WITH_OUTCOME, outcome);
        QCOMPARE(reply->value, std::optional<std::int32_t>(expected));
        QCOMPARE(f.session.List().Count(), 0);
        QVERIFY(f.view.handedOverLabels.isEmpty());
        QVERIFY(f.view.scanning.isEmpty());
        QVERIFY(f.session.PartnerFolder().isEmpty());
        // The session kept nothing of the partner that waits for the outcome.
        QCOMPARE(outcome.use_count(), 1L);
        QVERIFY(outcome->sent.isEmpty());
    }

    // A burn runs to its end: the view hears the job's words and its one end,
    // while the session is still busy; the machine may sleep again after it.
    void burnRunsToItsEnd()
    {
        QVERIFY(fixtures::WriteFile(Path(QStringLiteral("a.txt")), "abc"));
        SessionFixture f;
        f.session.List().Add(std::make_unique<CFileObject>(Path(QStringLiteral("a.txt"))));
        f.session.StartBurn({QStringLiteral("LABEL"), true});
        QVERIFY(f.session.IsBurning());
        QTRY_VERIFY_WITH_TIMEOUT(!f.session.IsBurning(), 10000);
        QCOMPARE(f.view.ends.size(), 1);
        QCOMPARE(f.view.ends[0].outcome, S_OK);
        QCOMPARE(f.view.busyAtEnd, QList<bool>{true});
        QVERIFY(f.view.statusTexts.contains(QStringLiteral("Adding \"a.txt\" to file system...")));
        QCOMPARE(f.view.writeActions.last(), std::int32_t(disc::ActionCompleted));
        QCOMPARE(f.service.LastImage().volumeName, QStringLiteral("LABEL"));
        QCOMPARE(f.service.LastImage().files, QStringList{"a.txt"});
        QVERIFY(!f.session.SleepLock().IsHeld());
    }

    // A cancel stops the running burn: its one end says so, and the next burn
    // has a cancel request of its own.
    void cancelEndsTheBurn()
    {
        SessionFixture f;
        f.session.List().Add(std::make_unique<CFileObject>(Path(QStringLiteral("a.txt"))));
        f.StartHeldBurn();
        QVERIFY(f.session.IsBurning());
        f.session.CancelBurn();
        QVERIFY(f.session.IsCancelRequested());
        f.held->store(true);
        QTRY_VERIFY_WITH_TIMEOUT(!f.session.IsBurning(), 10000);
        QCOMPARE(f.view.ends.size(), 1);
        QVERIFY(FAILED(f.view.ends[0].outcome));
        QCOMPARE(f.view.ends[0].diagnostic, QStringLiteral("User Canceled!"));
        QCOMPARE(f.service.Count(QStringLiteral("Write")), 0);

        f.service.image.onCreate = nullptr;
        f.session.StartBurn({QStringLiteral("LABEL"), true});
        QVERIFY(!f.session.IsCancelRequested());
        QTRY_VERIFY_WITH_TIMEOUT(!f.session.IsBurning(), 10000);
        QCOMPARE(f.view.ends.size(), 2);
        QCOMPARE(f.view.ends[1].outcome, S_OK);
    }

    // A file that cannot be opened is left out of the image, and nothing is
    // kept for it: the next job tries to open it again.
    void fileThatCannotBeOpenedIsLeftOut()
    {
        SessionFixture f;
        f.session.List().Add(std::make_unique<CFileObject>(QStringLiteral("/data/gone.txt")));
        f.session.List().Add(std::make_unique<CDirObject>(QStringLiteral("/data/Partner"), CDirObject::Scan::None));
        f.service.openFileStream = disc::E_FILE_NOT_FOUND;
        f.session.StartBurn({QStringLiteral("LABEL"), true});
        QTRY_VERIFY_WITH_TIMEOUT(!f.session.IsBurning(), 10000);
        QCOMPARE(f.view.ends.size(), 1);
        QCOMPARE(f.view.ends[0].outcome, S_OK);
        QVERIFY(f.service.LastImage().files.isEmpty());
        QCOMPARE(f.service.LastImage().trees, QStringList{"/data/Partner"});

        f.service.openFileStream = S_OK;
        f.session.StartBurn({QStringLiteral("LABEL"), true});
        QTRY_VERIFY_WITH_TIMEOUT(!f.session.IsBurning(), 10000);
        QCOMPARE(f.view.ends.size(), 2);
        QCOMPARE(f.service.Count(QStringLiteral("OpenFileStream")), 2);
        QCOMPARE(f.service.LastImage().files, QStringList{"gone.txt"});
    }

    // The streams a job opened are kept with their entries: the next job
    // burns the same ones without opening the files again.
    void secondJobReusesTheFileStreams()
    {
        SessionFixture f;
        f.session.List().Add(std::make_unique<CFileObject>(QStringLiteral("/data/a.txt")));
        f.session.List().Add(std::make_unique<CFileObject>(QStringLiteral("/data/b.txt")));
        f.session.StartBurn({QStringLiteral("LABEL"), true});
        QTRY_VERIFY_WITH_TIMEOUT(!f.session.IsBurning(), 10000);
        const QList<std::shared_ptr<disc::IFileStream>> first = f.service.LastImage().streams;
        f.session.StartBurn({QStringLiteral("LABEL"), true});
        QTRY_VERIFY_WITH_TIMEOUT(!f.session.IsBurning(), 10000);
        QCOMPARE(f.view.ends.size(), 2);
        QCOMPARE(f.service.Count(QStringLiteral("OpenFileStream")), 2);
        QCOMPARE(first.size(), 2);
        QVERIFY(f.service.LastImage().streams == first);
        // A stream goes with its entry: the entry after it keeps its own.
        const std::weak_ptr<disc::IFileStream> removed = first[0];
        const long held = removed.use_count();
        f.session.List().Remove(0);
        QCOMPARE(removed.use_count(), held - 1);
        f.session.StartBurn({QStringLiteral("LABEL"), true});
        QTRY_VERIFY_WITH_TIMEOUT(!f.session.IsBurning(), 10000);
        QCOMPARE(f.service.Count(QStringLiteral("OpenFileStream")), 2);
        QVERIFY(f.service.LastImage().streams == QList<std::shared_ptr<disc::IFileStream>>{first[1]});
    }

    // A partner that waits hears how the burn of its folder ended, once, with
    // the files and bytes that went into the image: none when the job was
    // cancelled before it built one.
    void waitingPartnerHearsTheOutcome_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<BurnOutcome::Kind>("kind");
        QTest::addColumn<unsigned>("files");
        QTest::addColumn<unsigned>("bytes");
        QTest::newRow("burned") << false << BurnOutcome::Kind::Burned << 2u << 7u;
        QTest::newRow("cancelled") << true << BurnOutcome::Kind::Cancelled << 0u << 0u;
    }
    void waitingPartnerHearsTheOutcome()
    {
        QFETCH(bool, cancel);
        QFETCH(BurnOutcome::Kind, kind);
        QFETCH(unsigned, files);
        QFETCH(unsigned, bytes);
        QVERIFY(fixtures::WriteFile(Path(QStringLiteral("partner/res/a.txt")), "abc"));
        QVERIFY(fixtures::WriteFile(Path(QStringLiteral("partner/res/b.txt")), "defg"));
        SessionFixture f;
        const auto outcome = f.HandOverWaiting(Path(QStringLiteral("partner/res")));
        QTRY_COMPARE(f.session.List().Count(), 1);
        QVERIFY(outcome->sent.isEmpty());

        f.StartHeldBurn();
        if (cancel)
            f.session.CancelBurn();
        f.held->store(true);
        QTRY_VERIFY_WITH_TIMEOUT(!f.session.IsBurning(), 10000);
        QCOMPARE(outcome->sent.size(), 1);
        QCOMPARE(outcome->sent[0].kind, kind);
        QCOMPARE(outcome->sent[0].label, QStringLiteral("LABEL"));
        QCOMPARE(outcome->sent[0].files, files);
        QCOMPARE(outcome->sent[0].bytes, bytes);
        // A second burn of the same entry tells it nothing more.
        f.service.image.onCreate = nullptr;
        f.session.StartBurn({QStringLiteral("LABEL"), true});
        QTRY_VERIFY_WITH_TIMEOUT(!f.session.IsBurning(), 10000);
        QCOMPARE(outcome->sent.size(), 1);
    }

    // Exit: waiting partners hear that nothing was burned, every entry,
    // opened file and recorder goes, and what is left to do removes the
    // partner's folder.
    void exitLetsEverythingGo()
    {
        QVERIFY(fixtures::WriteFile(Path(QStringLiteral("partner/res/a.txt")), "abc"));
        QVERIFY(fixtures::WriteFile(Path(QStringLiteral("b.txt")), "b"));
        SessionFixture f;
        const auto outcome = f.HandOverWaiting(Path(QStringLiteral("partner/res")));
        QTRY_COMPARE(f.session.List().Count(), 1);
        // A burn of a file alone opens it; the session keeps it for the next one.
        f.session.List().Add(std::make_unique<CFileObject>(Path(QStringLiteral("b.txt"))));
        f.session.StartBurn({QStringLiteral("LABEL"), true});
        QTRY_VERIFY_WITH_TIMEOUT(!f.session.IsBurning(), 10000);
        QCOMPARE(f.service.LastImage().streams.size(), 1);
        const std::weak_ptr<disc::IFileStream> opened = f.service.LastImage().streams[0];
        const long heldBySession = opened.use_count();
        // A later partner's folder is not burned before Exit.
        QVERIFY(fixtures::WriteFile(Path(QStringLiteral("later/res2/c.txt")), "c"));
        const auto later = f.HandOverWaiting(Path(QStringLiteral("later/res2")));
        QTRY_COMPARE(f.session.List().Count(), 3);

        std::function<void()> rest = f.session.Close();
        QVERIFY(f.session.IsClosed());
        QCOMPARE(f.session.List().Count(), 0);
        QVERIFY(f.session.Browser().Items().empty());
        QCOMPARE(f.session.Devices().Count(), 0);
        QCOMPARE(opened.use_count(), heldBySession - 1);
        QCOMPARE(outcome->sent.size(), 1); // the burn's
        QCOMPARE(later->sent.size(), 1);
        QCOMPARE(later->sent[0].kind, BurnOutcome::Kind::NotBurned);
        // Nothing more is taken.
        const auto closedReply = std::make_shared<Reply>();
        f.Receive(BurnRecordOf(Path(QStringLiteral("partner/res"))), closedReply);
        QVERIFY(!closedReply->value);
        f.session.StartBurn({QStringLiteral("LABEL"), true});
        QVERIFY(!f.session.IsBurning());

        // The folder handed over last goes, and only that one.
        QVERIFY(QFileInfo::exists(Path(QStringLiteral("later/res2"))));
        rest();
        QVERIFY(!QFileInfo::exists(Path(QStringLiteral("later/res2"))));
        QVERIFY(QFileInfo::exists(Path(QStringLiteral("partner/res/a.txt"))));
    }

    // ---- unattended burns (AutoBurn) ----

    // The settings: AutoBurn is read through CProfile::GetSwitch, and a delay
    // that is no number of seconds from 0 to 3600 keeps 5 with a warning that
    // names the key and the value; without AutoBurn the delay is not read.
    void autoBurnSettings_data()
    {
        QTest::addColumn<QString>("ini");
        QTest::addColumn<bool>("on");
        QTest::addColumn<int>("delay");
        QTest::addColumn<QString>("warning"); // empty: none
        QTest::newRow("no file") << QString() << false << 5 << QString();
        QTest::newRow("off, with a bad delay") << "AutoBurn=off\nAutoBurnDelay=soon" << false << 5 << QString();
        QTest::newRow("on, no delay") << "AutoBurn=on" << true << 5 << QString();
        QTest::newRow("on, one second") << "AutoBurn=yes\nAutoBurnDelay=1" << true << 1 << QString();
        QTest::newRow("spaces") << "autoburn=TRUE\nautoburndelay= 30 " << true << 30 << QString();
        QTest::newRow("none") << "AutoBurn=1\nAutoBurnDelay=0" << true << 0 << QString();
        QTest::newRow("an hour") << "AutoBurn=1\nAutoBurnDelay=3600" << true << 3600 << QString();
        QTest::newRow("over an hour") << "AutoBurn=1\nAutoBurnDelay=3601" << true << 5 << "AutoBurnDelay=3601";
        QTest::newRow("negative") << "AutoBurn=1\nAutoBurnDelay=-1" << true << 5 << "AutoBurnDelay=-1";
        QTest::newRow("a word") << "AutoBurn=1\nAutoBurnDelay=soon" << true << 5 << "AutoBurnDelay=soon";
        QTest::newRow("a fraction") << "AutoBurn=1\nAutoBurnDelay=1.5" << true << 5 << "AutoBurnDelay=1.5";
        QTest::newRow("empty") << "AutoBurn=1\nAutoBurnDelay=" << true << 5 << "AutoBurnDelay=";
        QTest::newRow("a bad switch") << "AutoBurn=sometimes\nAutoBurnDelay=1" << false << 5 << "AutoBurn=sometimes";
    }
    void autoBurnSettings()
    {
        QFETCH(QString, ini);
        QFETCH(bool, on);
        QFETCH(int, delay);
        QFETCH(QString, warning);
        if (!ini.isNull())
            QVERIFY(fixtures::WriteFile(ProfilePath(), ("[SYSTEM]\n" + ini + "\n").toUtf8()));
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        const CAutoBurn::Settings settings = CAutoBurn::ReadSettings(ProfilePath());
        QCOMPARE(settings.on, on);
        QCOMPARE(settings.delay.count(), delay);
    }

    // Two hand-overs, the second within the quiet period of the first, become
    // one job that starts by itself, with the label the view shows; the
    // partners hear their outcomes, and the entries burned leave the list.
    void handOversBecomeOneJob()
    {
        AutoBurnOn();
        SessionFixture f;
        const auto first = HandOverFolder(f, QStringLiteral("partner/one"));
        QTRY_COMPARE(f.session.List().Count(), 1);
        const auto second = HandOverFolder(f, QStringLiteral("partner/two"));
        QTRY_COMPARE(f.session.List().Count(), 2);
        QVERIFY(f.view.unattendedBurns.isEmpty());
        QVERIFY(f.session.AutoBurn().IsWaiting());

        QTRY_COMPARE_WITH_TIMEOUT(f.view.ends.size(), 1, 20000);
        QTRY_VERIFY(!f.session.IsBurning());
        QCOMPARE(f.view.unattendedBurns, QList<int>{0});
        QCOMPARE(f.view.unattendedAtEnd, QList<bool>{true});
        QCOMPARE(f.view.ends[0].outcome, S_OK);
        QCOMPARE(f.service.LastImage().trees,
                 (QStringList{Path(QStringLiteral("partner/one")), Path(QStringLiteral("partner/two"))}));
        QCOMPARE(f.service.LastImage().volumeName, QStringLiteral("SHOWN"));
        for (const auto& partner : {first, second}) {
            QCOMPARE(partner->sent.size(), 1);
            QCOMPARE(partner->sent[0].kind, BurnOutcome::Kind::Burned);
            QCOMPARE(partner->sent[0].copies, 1u);
            QCOMPARE(partner->sent[0].copiesGood, 1u);
            QCOMPARE(partner->sent[0].label, QStringLiteral("SHOWN"));
        }
        QCOMPARE(f.session.List().Count(), 0);
        QVERIFY(!f.session.AutoBurn().IsWaiting());
        // The folder handed over last stays on the disk until Exit.
        QVERIFY(QFileInfo::exists(Path(QStringLiteral("partner/two/a.txt"))));
        QCOMPARE(f.session.PartnerFolder(), Path(QStringLiteral("partner/two")));
    }

    // A hand-over during an unattended job waits for it and becomes the next
    // job, which burns that folder alone.
    void handOverDuringAJobIsTheNextJob()
    {
        AutoBurnOn();
        SessionFixture f;
        f.service.image.onCreate = [held = f.held] {
            while (!held->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        const auto first = HandOverFolder(f, QStringLiteral("partner/one"));
        QTRY_VERIFY_WITH_TIMEOUT(f.session.IsBurning(), 20000);
        const auto second = HandOverFolder(f, QStringLiteral("partner/two"));
        QTest::qWait(50);
        QCOMPARE(f.session.List().Count(), 1); // it waits for the job's end
        f.held->store(true);
        // The written disc is taken out and a blank one put in.
        QTRY_COMPARE_WITH_TIMEOUT(f.view.ends.size(), 1, 30000);
        f.service.ChangeRecorder(QStringLiteral("R1"), [](fake::RecorderKnobs& knobs) { knobs.blank = true; });

        QTRY_COMPARE_WITH_TIMEOUT(f.view.ends.size(), 2, 30000);
        QTRY_VERIFY(!f.session.IsBurning());
        QCOMPARE(f.view.unattendedBurns.size(), 2);
        QCOMPARE(f.view.unattendedAtEnd, (QList<bool>{true, true}));
        QCOMPARE(f.service.LastImage().trees, QStringList{Path(QStringLiteral("partner/two"))});
        QCOMPARE(first->sent.size(), 1);
        QCOMPARE(second->sent.size(), 1);
        QCOMPARE(second->sent[0].kind, BurnOutcome::Kind::Burned);
        QCOMPARE(f.session.List().Count(), 0);
    }

    // A failed unattended job leaves its entries for a person, and the next
    // hand-over's job burns the new folder without them; the viewer bundle's
    // entries go on every disc and stay.
    void failedEntryStaysForAPerson()
    {
        AutoBurnOn();
        QVERIFY(fixtures::WriteFile(Path(QStringLiteral("program/Lorvex/Quessa.exe")), "viewer"));
        SessionFixture f;
        f.session.AddViewerBundle();
        QCOMPARE(f.session.List().Count(), 1);
        f.service.writer.writeResult = disc::E_IMAPI_DF2DATA_MEDIA_NOT_BLANK;
        const auto failed = HandOverFolder(f, QStringLiteral("partner/one"));
        QTRY_COMPARE_WITH_TIMEOUT(f.view.ends.size(), 1, 20000);
        QTRY_VERIFY(!f.session.IsBurning());
        QCOMPARE(failed->sent.size(), 1);
        QCOMPARE(failed->sent[0].kind, BurnOutcome::Kind::Failed);
        QCOMPARE(failed->sent[0].copiesGood, 0u);
        QCOMPARE(f.session.List().Count(), 2);

        f.service.writer.writeResult = S_OK;
        f.service.ChangeRecorder(QStringLiteral("R1"), [](fake::RecorderKnobs& knobs) { knobs.blank = true; });
        const auto next = HandOverFolder(f, QStringLiteral("partner/two"));
        QTRY_COMPARE_WITH_TIMEOUT(f.view.ends.size(), 2, 20000);
        QTRY_VERIFY(!f.session.IsBurning());
        QCOMPARE(f.view.ends[1].outcome, S_OK);
        QCOMPARE(f.service.LastImage().trees, QStringList{Path(QStringLiteral("partner/two"))});
        QCOMPARE(f.service.LastImage().files, QStringList{"Quessa.exe"});
        QCOMPARE(next->sent.size(), 1);
        QCOMPARE(next->sent[0].kind, BurnOutcome::Kind::Burned);
        // The failed folder and the viewer stay; nothing starts for them by itself.
        QCOMPARE(f.session.List().Count(), 2);
        QCOMPARE(f.session.List().Entry(0)->GetPath(), Path(QStringLiteral("partner/one")));
        QVERIFY(!f.session.AutoBurn().IsWaiting());
        QCOMPARE(failed->sent.size(), 1);
    }

    // Without a blank disc nothing starts: the recorders are asked again and
    // again, off the session's thread, until one holds a blank disc: the
    // selected one first, then the others in the device list's order; the
    // burn goes to the one that holds it.
    void waitsForABlankDisc()
    {
        AutoBurnOn();
        SessionFixture f;
        // The device list sorts by text: "/dev/sr8 ..." before "/dev/sr9 ...".
        f.service.AddRecorder(QStringLiteral("R9"), {QStringLiteral("/dev/sr9")}, QStringLiteral("Nine")).blank = false;
        f.service.AddRecorder(QStringLiteral("R8"), {QStringLiteral("/dev/sr8")}, QStringLiteral("Eight")).blank = false;
        f.service.recorders[QStringLiteral("R1")].blank = false;
        f.session.FindRecorders();
        // R8 is chosen, between R1 ("/dev/sr7 ...") and R9 in the list.
        for (int index = 0; index < f.session.Devices().Count(); ++index) {
            if (f.session.Devices().Recorder(index)->GetUniqueId() == QStringLiteral("R8"))
                QVERIFY(f.session.SelectRecorder(index));
        }
        QCOMPARE(f.session.Devices().SelectedRecorder()->GetUniqueId(), QStringLiteral("R8"));

        const auto partner = HandOverFolder(f, QStringLiteral("partner/one"));
        QTRY_VERIFY_WITH_TIMEOUT(f.session.AutoBurn().QuestionsAsked() >= 6 && !f.session.AutoBurn().IsAsking(), 30000);
        QVERIFY(!f.session.IsBurning());
        QVERIFY(f.view.unattendedBurns.isEmpty());
        QCOMPARE(f.service.Count(QStringLiteral("Write")), 0);
        const QStringList asked = Asked(f.service.Calls());
        QCOMPARE(asked.mid(0, 6), (QStringList{"R8", "R1", "R9", "R8", "R1", "R9"}));

        // The asking has no question under way now: the next is asked on a timer.
        f.service.recorders[QStringLiteral("R9")].blank = true;
        QTRY_COMPARE_WITH_TIMEOUT(f.view.ends.size(), 1, 20000);
        QTRY_VERIFY(!f.session.IsBurning());
        const int nine = f.session.Devices().Selected();
        QCOMPARE(f.session.Devices().Recorder(nine)->GetUniqueId(), QStringLiteral("R9"));
        QCOMPARE(f.view.unattendedBurns, QList<int>{nine});
        QCOMPARE(f.service.Count(QStringLiteral("AcquireExclusiveAccess R9")), 1);
        QCOMPARE(f.service.Count(QStringLiteral("AcquireExclusiveAccess R1")), 0);
        QCOMPARE(f.service.Count(QStringLiteral("AcquireExclusiveAccess R8")), 0);
        QCOMPARE(partner->sent.size(), 1);
        QCOMPARE(partner->sent[0].recorder, f.session.Devices().Text(nine));
    }

    // With AutoBurn off (or unreadable) a hand-over starts nothing and asks no
    // recorder; a person's Burn takes the entries, and then nothing waits.
    void noJobStartsByItself_data()
    {
        QTest::addColumn<QString>("ini");
        QTest::newRow("no settings") << QString();
        QTest::newRow("off") << QStringLiteral("AutoBurn=off\nAutoBurnDelay=0");
        QTest::newRow("on, then Burn pressed") << QStringLiteral("AutoBurn=on\nAutoBurnDelay=1");
    }
    void noJobStartsByItself()
    {
        QFETCH(QString, ini);
        if (!ini.isNull())
            QVERIFY(fixtures::WriteFile(ProfilePath(), ("[SYSTEM]\n" + ini + "\n").toUtf8()));
        SessionFixture f;
        const auto partner = HandOverFolder(f, QStringLiteral("partner/one"));
        QTRY_COMPARE(f.session.List().Count(), 1);
        if (f.session.AutoBurn().IsWaiting()) {
            f.session.StartBurn({QStringLiteral("LABEL"), true});
            QVERIFY(!f.session.AutoBurn().IsWaiting());
            QTRY_VERIFY_WITH_TIMEOUT(!f.session.IsBurning(), 10000);
            QCOMPARE(partner->sent.size(), 1);
            QCOMPARE(f.view.unattendedAtEnd, QList<bool>{false});
        }
        QTest::qWait(1500);
        QVERIFY(f.view.unattendedBurns.isEmpty());
        QCOMPARE(f.service.Count(QStringLiteral("GetMediaHeuristicallyBlank")), 0);
        QCOMPARE(f.view.ends.size(), ini.contains(QStringLiteral("=on")) ? 1 : 0);
        QCOMPARE(f.session.List().Count(), 1); // a person's burn keeps its entries
    }

private:
    void AutoBurnOn()
    {
        QVERIFY(fixtures::WriteFile(ProfilePath(), "[SYSTEM]\nAutoBurn=on\nAutoBurnDelay=1\n"));
    }
    // A partner's folder with a file, handed over by a partner that waits.
    std::shared_ptr<RecordedOutcome> HandOverFolder(SessionFixture& f, const QString& folder)
    {
        [&] { QVERIFY(fixtures::WriteFile(Path(folder + QStringLiteral("/a.txt")), "abc")); }();
        return f.HandOverWaiting(Path(folder));
    }
    // The recorders asked whether their disc is blank, in order.
    static QStringList Asked(const QStringList& calls)
    {
        QStringList asked;
        QString recorder;
        for (const QString& call : calls) {
            if (call.startsWith(QStringLiteral("PutRecorder ")))
                recorder = call.section(QLatin1Char(' '), 1);
            else if (call == QStringLiteral("GetMediaHeuristicallyBlank"))
                asked.append(recorder);
        }
        return asked;
    }
};

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
