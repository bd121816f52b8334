// The burn job on the scriptable disc service: every end of a job and what the
// window then shows, the three cancel points, the image step, partner requests
// during a job, the progress display and the busy look.
#include <chrono>
#include <climits>
#include <functional>
#include <thread>

#include <QCheckBox>
#include <QDir>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "FakeDiscService.h"
#include "JobWindow.h"
#include "LogRecorder.h"
#include "MessageBoxRecorder.h"
#include "TestWindow.h"
#include "app/TessanApp.h"
#include "burn/BurnJob.h"
#include "burn/DiscFormatData.h"
#include "disc/RecorderDevice.h"
#include "disc/service/ServiceCodes.h"
#include "files/Entries.h"
#include "partner/Outcome.h"
#include "WindowControls.h"

namespace {

// The unique ID of the fixture's recorder; it keys the fake service's recorders and holders and
// ends call names that are counted, such as "EjectMedia R1".
const QString kRecorder = QStringLiteral("R1");

using fake::Step;
using fake::Writing;

// What a write raises from start to end.
std::vector<fake::Event> WholeWrite()
{
    // Two writing events between setup steps and finalization and completion; the bars tests rely
    // on these events using a sector count of 1000.
    return {Step(disc::ActionValidatingMedia), Step(disc::ActionInitializingHardware), Writing(250), Writing(1000),
            Step(disc::ActionFinalization), Step(disc::ActionCompleted)};
}

// The window on the scriptable service with one recorder, R1, whose write
// raises a whole write's events.
struct JobFixture : TestWindow {
    // Every job message reaches onJobMessage; at WM_JOB_FINISHED the recorder's holder is taken
    // before the test's hook runs, so holderAtEnd shows whether the job let go before its end
    // reached the window.
    JobFixture()
    {
        service.writer.events = WholeWrite();
        dlg.onJobMessage = [this](UINT message, WPARAM wParam, LPARAM lParam) {
            if (message == WM_JOB_FINISHED)
                holderAtEnd = service.Holder(kRecorder);
            if (hook)
                hook(message, wParam, lParam);
        };
    }

    // Entries go straight into the session's list, not through the window's own adding, so the
    // Burn button is enabled here by hand.
    void Add(std::unique_ptr<CBaseObject> entry)
    {
        dlg.Session().List().Add(std::move(entry));
        Ctl(dlg).btnBurn.EnableWindow(true);
    }
    void AddFile(const QString& path) { Add(std::make_unique<CFileObject>(path)); }
    void AddFolder(const QString& path) { Add(std::make_unique<CDirObject>(path, CDirObject::Scan::None)); }

    QString holderAtEnd; // who held R1 when the job's end reached the window
    // A test's own reaction to each job message, called after holderAtEnd is taken; empty unless a
    // test sets it.
    std::function<void(UINT, WPARAM, LPARAM)> hook;
};

// Waits until the job's worker is gone and everything it posted has arrived.
// QTRY_ macros return from the caller: check QTest::currentTestFailed() after.
void WaitForJob(JobFixture& f)
{
    // Polls for up to 10 s; processEvents then delivers what the worker posted last, such as its
    // end message, before the caller checks.
    QTRY_VERIFY_WITH_TIMEOUT(!f.dlg.Session().IsBurning() && !f.dlg.Session().IsBurning(), 10000);
    QCoreApplication::processEvents();
}

// Presses Burn and waits for the job: it must end exactly once, with `outcome`.
// QCOMPARE returns from here only: check QTest::currentTestFailed() after.
void Burn(JobFixture& f, HRESULT outcome)
{
    // The count before the press, so the check below sees exactly one new end from this Burn,
    // however many earlier ends the fixture saw.
    const qsizetype ends = f.dlg.ends.size();
    f.Press();
    WaitForJob(f);
    // A timeout in WaitForJob only marks the test failed, so Burn returns here rather than compare
    // ends that are not there.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(f.dlg.ends.size(), ends + 1);
    QCOMPARE(f.dlg.ends.last().outcome, outcome);
}

// The box and progress text of a failed job; E_IMAPI_REQUEST_CANCELLED, for one, shows as "Burn
// failed! Error: 0xc0aa0002", the literal the cancel tests check.
QString FailureText(HRESULT code)
{
    return QStringLiteral("Burn failed! Error: 0x%1").arg(HexCode(code));
}

// The status text posted as each entry is added; tests match it to find the entry in progress.
QString Adding(const QString& name)
{
    return QStringLiteral("Adding \"%1\" to file system...").arg(name);
}

// Every job that held the recorder lets go of it before its end is reported.
enum Reservation {
    NeverReserved,     // the job ended before it held the recorder
    ReleasedBeforeEnd, // released, then the end reported
};

using Setup = std::function<void(JobFixture&)>;

// The BurnProgressInfo that a WM_WRITE_PROGRESS message carries in its lParam.
const BurnProgressInfo* Record(LPARAM lParam)
{
    return reinterpret_cast<const BurnProgressInfo*>(lParam);
}

} // namespace

// These let Setup, Reservation and BurnProgressInfo travel through QTest data columns and QFETCH.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(Reservation)
Q_DECLARE_METATYPE(BurnProgressInfo)

class TestBurn : public QObject {
    Q_OBJECT

    QTemporaryDir m_program; // a program folder without a viewer

private slots:
    // The program folder is this empty temporary folder for the whole run; tests that write
    // Pondel.ini there remove it again.
    void initTestCase() { QVERIFY(UseProgramFolder(m_program.path())); }

    // ---- The ends of a job ----

    void jobEnds_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("diagnostic");
        QTest::addColumn<Reservation>("reservation");

        // The outcome goes in as int because its column is int; jobEnds reads it back and compares
        // it with the job's HRESULT.
        const auto row = [](const char* name, Setup setup, HRESULT outcome, const char* diagnostic,
                            Reservation reservation) {
            QTest::newRow(name) << setup << int(outcome) << QString::fromUtf8(diagnostic) << reservation;
        };
        // The handler is called after SetCurSel so the window takes the empty selection as its
        // device.
        row("no device selected",
            [](JobFixture& f) {
                Ctl(f.dlg).cbDevice.SetCurSel(-1);
                f.dlg.OnDeviceSelChange();
            },
            E_FAIL, "Error: No Device Selected", NeverReserved);
        row("recorder cannot be opened",
            [](JobFixture& f) { f.service.recorders[kRecorder].initialize = disc::E_FILE_NOT_FOUND; },
            disc::E_FILE_NOT_FOUND, "Failed to initialize recorder - Unique ID:R1", NeverReserved);
        row("recorder held by another application",
            [](JobFixture& f) { f.service.recorders[kRecorder].heldBy = QStringLiteral("Other Burner"); },
            disc::E_IMAPI_RECORDER_LOCKED, "Failed: Other Burner is exclusive owner", NeverReserved);
        // The owner lookup fails, so the owner's name is empty and the diagnostic keeps the two
        // spaces around it.
        row("recorder held, owner unknown",
            [](JobFixture& f) {
                f.service.recorders[kRecorder].heldBy = QStringLiteral("Other Burner");
                f.service.recorders[kRecorder].ownerCall = disc::E_ACCESSDENIED;
            },
            disc::E_IMAPI_RECORDER_LOCKED, "Failed:  is exclusive owner", NeverReserved);
        // 0x8007000e is E_OUTOFMEMORY's value; from this row on the recorder was held, so one
        // release is expected.
        row("writer cannot be made", [](JobFixture& f) { f.service.writer.create = E_OUTOFMEMORY; }, E_OUTOFMEMORY,
            "Unable to Initialize IDiscFormat2Data - Error:0x8007000e", ReleasedBeforeEnd);
        row("writer does not support the recorder",
            [](JobFixture& f) { f.service.recorders[kRecorder].supportedByWriter = false; }, E_FAIL,
            "Recorder not supported", ReleasedBeforeEnd);
        row("image cannot be made", [](JobFixture& f) { f.service.image.create = E_OUTOFMEMORY; }, E_OUTOFMEMORY,
            "Failed to create IFileSystemImage Interface", ReleasedBeforeEnd);
        row("image root missing", [](JobFixture& f) { f.service.image.root = E_UNEXPECTED; }, E_UNEXPECTED,
            "Failed IFileSystemImage->getRoot", ReleasedBeforeEnd);
        // The diagnostic names the folder by its last part, Partner, and the file below by its
        // name, readme.txt.
        row("folder cannot be added", [](JobFixture& f) { f.service.image.addTree = disc::E_FILE_NOT_FOUND; },
            disc::E_FILE_NOT_FOUND, "Failed IFsiDirectoryItem->AddTree(Partner)!", ReleasedBeforeEnd);
        row("file cannot be added", [](JobFixture& f) { f.service.image.addFile = E_OUTOFMEMORY; },
            E_OUTOFMEMORY, "Failed IFsiDirectoryItem->AddFile(readme.txt)!", ReleasedBeforeEnd);
        // A name clash gives the same diagnostic as any other AddFile failure; only the outcome
        // differs.
        row("file named like an entry before it", [](JobFixture& f) { f.service.image.addFile = disc::E_ALREADY_EXISTS; },
            disc::E_ALREADY_EXISTS,
            "Failed IFsiDirectoryItem->AddFile(readme.txt)!",
            ReleasedBeforeEnd);
        row("result image fails", [](JobFixture& f) { f.service.image.result = E_FAIL; }, E_FAIL,
            "Failed IFileSystemImage->CreateResultImage!", ReleasedBeforeEnd);
        row("image stream fails", [](JobFixture& f) { f.service.image.imageStream = E_OUTOFMEMORY; },
            E_OUTOFMEMORY, "Failed IFileSystemImageResult->get_ImageStream!", ReleasedBeforeEnd);
        row("write does not start", [](JobFixture& f) { f.service.writer.advise = E_FAIL; }, E_FAIL,
            "Unable to connect event sink with interface", ReleasedBeforeEnd);
        // Only validation runs before the write fails, and the write's code shows in hex in the
        // diagnostic.
        row("disc too small for the list",
            [](JobFixture& f) {
                f.service.writer.events = {Step(disc::ActionValidatingMedia)};
                f.service.writer.writeResult = disc::E_IMAPI_DF2DATA_STREAM_TOO_LARGE_FOR_CURRENT_MEDIA;
            },
            disc::E_IMAPI_DF2DATA_STREAM_TOO_LARGE_FOR_CURRENT_MEDIA,
            "IDiscFormat2Data->Write Failed! Error:0xc0aa0404", ReleasedBeforeEnd);
        row("recorder disappears mid-write",
            [](JobFixture& f) {
                f.service.writer.events = {Step(disc::ActionValidatingMedia), Writing(100), Writing(200)};
                f.service.writer.writeResult = E_FAIL;
            },
            E_FAIL, "IDiscFormat2Data->Write Failed! Error:0x80004005", ReleasedBeforeEnd);
        // The first bad sector of the check after the write is added to the diagnostic in words.
        row("disc does not read back as written",
            [](JobFixture& f) {
                f.service.writer.events = {Writing(1000), Step(disc::ActionVerifying)};
                f.service.writer.writeResult = disc::E_VELMORA_VERIFY_FAILED;
                f.service.writer.firstBadSector = 1234;
            },
            disc::E_VELMORA_VERIFY_FAILED,
            "IDiscFormat2Data->Write Failed! Error:0xe0aa0701 The disc does not read back as written, first at "
            "sector 1234.",
            ReleasedBeforeEnd);
        // A written disc has no diagnostic at all.
        row("disc written", [](JobFixture&) {}, S_OK, "", ReleasedBeforeEnd);
    }
    void jobEnds()
    {
        QFETCH(Setup, setup);
        QFETCH(int, outcome);
        QFETCH(QString, diagnostic);
        QFETCH(Reservation, reservation);

        // One folder then one file, so both AddTree and AddFile are reached; the setup runs after
        // both are listed.
        JobFixture f;
        f.AddFolder(QStringLiteral("/data/Partner"));
        f.AddFile(QStringLiteral("/data/readme.txt"));
        setup(f);
        // What the window shows while the box is open.
        int ejectsAtBox = -1;
        bool busyAtBox = false;
        // Records, at the moment the box appears, how many ejects were made and whether the window
        // still looks busy.
        f.boxes.onBox = [&](const RecordedBox&) {
            ejectsAtBox = f.service.Count(QStringLiteral("EjectMedia ") + kRecorder);
            busyAtBox = f.Busy();
        };

        Burn(f, outcome);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(f.dlg.ends[0].diagnostic, diagnostic);

        // In every row the recorder is free both when the end arrives and afterwards; a job that
        // held it releases it exactly once.
        QCOMPARE(f.holderAtEnd, QString());
        QCOMPARE(f.service.Holder(kRecorder), QString());
        QCOMPARE(f.service.Count(QStringLiteral("ReleaseExclusiveAccess")), reservation == NeverReserved ? 0 : 1);

        const bool written = SUCCEEDED(outcome);
        const QString shown = written ? QStringLiteral("Burn completed successfully") : FailureText(outcome);
        // Success and failure alike show one box with the information icon and the same text on
        // the progress line.
        QCOMPARE(f.boxes.boxes.size(), 1);
        QCOMPARE(f.boxes.boxes[0].text, shown);
        QCOMPARE(f.boxes.boxes[0].caption, AppName());
        QCOMPARE(f.boxes.boxes[0].type, MB_OK | MB_ICONINFORMATION);
        QCOMPARE(f.Text(IDC_PROGRESS_TEXT), shown);
        // A written disc is ejected before the box; the window unlocks after it.
        QCOMPARE(ejectsAtBox, written ? 1 : 0);
        QCOMPARE(f.service.Count(QStringLiteral("EjectMedia")), written ? 1 : 0);
        QVERIFY(busyAtBox);
        QVERIFY(f.Idle());
        // A Burn started by the button leaves both entries listed, whatever the outcome.
        QCOMPARE(Ctl(f.dlg).listBurn.GetCount(), 2);
    }

    // The second press, during the job, is Cancel and starts no second worker.
    void workerStartsOnlyOnce()
    {
        JobFixture f;
        f.AddFolder(QStringLiteral("/data/Partner"));
        f.Press();
        QVERIFY(f.dlg.Session().IsBurning());
        f.Press(); // now Cancel
        QVERIFY(f.Busy());
        QVERIFY(f.dlg.Session().IsCancelRequested());
        WaitForJob(f);
        QCOMPARE(f.dlg.ends.size(), 1); // one job, one end
    }

    // ---- Cancel ----

    void cancelBeforeTheWorkerStarts()
    {
        JobFixture f;
        f.AddFolder(QStringLiteral("/data/Partner"));
        // Counted before the press because making the window may already create recorders; the
        // cancelled job must add none.
        const int recordersBefore = f.service.Count(QStringLiteral("CreateRecorder"));
        f.Press();
        f.Press(); // before the window has answered the worker's first question
        WaitForJob(f);
        if (QTest::currentTestFailed())
            return;

        QCOMPARE(f.dlg.ends.size(), 1);
        QCOMPARE(f.dlg.ends[0].outcome, E_FAIL);
        QCOMPARE(f.dlg.ends[0].diagnostic, QStringLiteral("User Canceled!"));
        QCOMPARE(f.service.Count(QStringLiteral("CreateRecorder")), recordersBefore);
        // No status text was posted: the job stopped before its first step.
        QVERIFY(f.dlg.statusTexts.isEmpty());
        QCOMPARE(f.boxes.boxes.size(), 1);
        QCOMPARE(f.boxes.boxes[0].text, FailureText(E_FAIL));
        QVERIFY(f.Idle());
    }

    void cancelBetweenEntries_data()
    {
        QTest::addColumn<QString>("cancelAt");
        QTest::addColumn<QStringList>("added");
        QTest::newRow("first entry") << "a.txt" << QStringList{"a.txt"};
        QTest::newRow("middle entry") << "b.txt" << QStringList{"a.txt", "b.txt"};
        QTest::newRow("last entry") << "c.txt" << QStringList{"a.txt", "b.txt", "c.txt"};
    }
    // Files are listed c, a, b, yet the expected lists run a, b, c: the job adds the entries in
    // that order.
    void cancelBetweenEntries()
    {
        QFETCH(QString, cancelAt);
        QFETCH(QStringList, added);

        JobFixture f;
        for (const char* name : {"c.txt", "a.txt", "b.txt"})
            f.AddFile(QStringLiteral("/data/") + QLatin1String(name));
        // Cancel is pressed from the status text of the chosen entry, while that entry is being
        // added.
        f.hook = [&](UINT message, WPARAM, LPARAM lParam) {
            if (message == WM_JOB_STATUS_TEXT
                && QString::fromUtf16(reinterpret_cast<const char16_t*>(lParam)) == Adding(cancelAt))
                f.Press(); // Cancel, while the entry is being added
        };
        // A cancel in the image step ends as IMAPI_E_FSI_INTERNAL_ERROR, shown as 0xc0aab100,
        // while the diagnostic reads User Canceled!.
        Burn(f, disc::IMAPI_E_FSI_INTERNAL_ERROR);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(f.dlg.ends[0].diagnostic, QStringLiteral("User Canceled!"));
        // The entry in progress is finished, nothing after it is added or announced.
        QCOMPARE(f.service.LastImage().files, added);
        QCOMPARE(f.dlg.statusTexts.last(), Adding(cancelAt));
        // No result image and no write were started after the cancel.
        QCOMPARE(f.service.Count(QStringLiteral("CreateResultImage")), 0);
        QCOMPARE(f.service.Count(QStringLiteral("Write")), 0);
        QCOMPARE(f.holderAtEnd, QString()); // released before the end
        QCOMPARE(f.service.Holder(kRecorder), QString());
        QCOMPARE(f.boxes.boxes.size(), 1);
        QCOMPARE(f.boxes.boxes[0].text, QStringLiteral("Burn failed! Error: 0xc0aab100"));
        QCOMPARE(f.Text(IDC_PROGRESS_TEXT), QStringLiteral("Burn failed! Error: 0xc0aab100"));
        QVERIFY(f.Idle());
    }

    void cancelDuringTheWrite()
    {
        JobFixture f;
        f.AddFolder(QStringLiteral("/data/Partner"));
        // Validation, then four writing events at addresses 100 to 400; the cancel comes at 200.
        f.service.writer.events = {Step(disc::ActionValidatingMedia), Writing(100), Writing(200), Writing(300),
                                   Writing(400)};
        int jobsAtCancel = 0;
        bool busyAtCancel = false;
        // Three presses inside one event: the writer must still be told only once.
        f.hook = [&](UINT message, WPARAM wParam, LPARAM lParam) {
            if (message == WM_WRITE_PROGRESS && wParam == disc::ActionWritingData
                && Record(lParam)->lastWrittenLba == 200) {
                for (int press = 0; press < 3; ++press)
                    f.Press(); // a user who presses Cancel again and again
                // Cancel does not end the job at once: inside the event it is still burning and
                // the window still busy.
                jobsAtCancel = f.dlg.Session().IsBurning() ? 1 : 0;
                busyAtCancel = f.Busy();
            }
        };
        Burn(f, disc::E_IMAPI_REQUEST_CANCELLED);
        if (QTest::currentTestFailed())
            return;

        QCOMPARE(jobsAtCancel, 1);
        QVERIFY(busyAtCancel);
        // Validation and the event at 100 were answered 1, the event at 200 in which Cancel was
        // pressed was answered 0, and the events at 300 and 400 were never answered.
        QCOMPARE(f.dlg.progressReplies, (QList<LRESULT>{1, 1, 0}));
        QCOMPARE(f.service.Count(QStringLiteral("CancelWrite")), 1);
        QCOMPARE(f.dlg.ends[0].diagnostic, QStringLiteral("IDiscFormat2Data->Write Failed! Error:0xc0aa0002"));
        QCOMPARE(f.holderAtEnd, QString());
        // A cancelled write ejects nothing.
        QCOMPARE(f.service.Count(QStringLiteral("EjectMedia")), 0);
        QCOMPARE(f.boxes.boxes.size(), 1);
        QCOMPARE(f.boxes.boxes[0].text, QStringLiteral("Burn failed! Error: 0xc0aa0002"));
        QVERIFY(f.Idle());
    }

    // Pondel.ini's [SYSTEM] VerifyDisc (on unless off) and RecordMD5 (off unless
    // on), read at each Burn.
    void burnSettings_data()
    {
        // Without the keys the check after the write is on and the MD5 record off.
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("verify");
        QTest::addColumn<bool>("md5");
        QTest::newRow("no INI file") << QByteArray() << true << false;
        QTest::newRow("keys absent") << QByteArray("[SYSTEM]\nSkinType=default.skf\n") << true << false;
        // Section and key names match regardless of case.
        QTest::newRow("check off") << QByteArray("[system]\nverifydisc=0\n") << false << false;
        QTest::newRow("check on, tags on") << QByteArray("[SYSTEM]\nVerifyDisc=1\nRecordMD5=1\n") << true << true;
        // Words such as yes, On, FALSE and no are read as well as 1 and 0.
        QTest::newRow("words: check on, tags on") << QByteArray("[SYSTEM]\nVerifyDisc=yes\nRecordMD5=On\n") << true << true;
        QTest::newRow("words: check off") << QByteArray("[SYSTEM]\nVerifyDisc=FALSE\nRecordMD5=no\n") << false << false;
        // A value that is neither keeps the default: the check stays on.
        QTest::newRow("unknown values") << QByteArray("[SYSTEM]\nVerifyDisc=nope\nRecordMD5=maybe\n") << true << false;
    }
    void burnSettings()
    {
        QFETCH(QByteArray, ini);
        const QString path = g_strAppFolder + QStringLiteral("Pondel.ini");
        if (!ini.isNull())
            QVERIFY(fixtures::WriteFile(path, ini));
        JobFixture f;
        f.AddFile(QStringLiteral("/data/readme.txt"));
        Burn(f, S_OK);
        // Removed right after the burn, before the failure check, so a failed burn leaves no
        // settings for later tests.
        QFile::remove(path);
        if (QTest::currentTestFailed())
            return;
        QFETCH(bool, verify);
        // The verify setting reaches the writer exactly once per burn, as 1 or 0.
        QCOMPARE(f.service.Count(QStringLiteral("PutVerifyAfterWrite %1").arg(verify ? 1 : 0)), 1);
        QTEST(f.service.LastImage().recordMd5, "md5");
    }

    void progressAnswer_data()
    {
        QTest::addColumn<int>("action");
        // Every action from validation to one past completion, so an unknown action is covered
        // too.
        for (int action = disc::ActionValidatingMedia; action <= disc::ActionCompleted + 1; ++action)
            QTest::addRow("action %d", action) << action;
    }
    void progressAnswer()
    {
        QFETCH(int, action);
        JobFixture f;
        BurnProgressInfo info;
        const auto send = [&] {
            return f.dlg.SendMessage(WM_WRITE_PROGRESS, static_cast<WPARAM>(action), reinterpret_cast<LPARAM>(&info));
        };
        // With no job every progress event is answered 1.
        QCOMPARE(send(), 1);
        // After HoldBurn the answer is still 1; once Cancel is pressed it becomes 0 and stays 0
        // for later events.
        f.HoldBurn();
        QCOMPARE(send(), 1);
        f.dlg.OnBurnButton(); // Cancel
        QCOMPARE(send(), 0);
        QCOMPARE(send(), 0);
        f.ReleaseBurn();
    }

    // ---- The image ----

    void imageOfTheBurnList()
    {
        JobFixture f;
        // The media type comes from the recorder's current disc, not from the media-kind combo,
        // which is set to CD below.
        f.service.recorders[kRecorder].currentMediaType = disc::MediaDvdPlusRDualLayer;
        f.AddFolder(QStringLiteral("/data/Partner"));
        f.AddFile(QStringLiteral("/data/viewer/Quessa.exe"));
        f.AddFolder(QStringLiteral("/data/viewer/res"));
        // An item with no entry is skipped: only the three entries reach the image.
        Ctl(f.dlg).listBurn.AddString(QStringLiteral("no entry")); // an item without an entry
        Ctl(f.dlg).cbMediaKind.SetCurSel(0);                        // CD, which the job does not look at
        f.dlg.SetDlgItemText(IDC_VOLUME_LABEL, QStringLiteral("201704261507"));
        Burn(f, S_OK);
        if (QTest::currentTestFailed())
            return;
        const fake::ImageRecord image = f.service.LastImage();
        QCOMPARE(image.fileSystems, disc::FsiFileSystemISO9660 | disc::FsiFileSystemJoliet);
        QCOMPARE(image.volumeName, QStringLiteral("201704261507"));
        QCOMPARE(image.mediaType, disc::MediaDvdPlusRDualLayer);
        // Folders go in as trees by full path and files by name, each kept in list order.
        QCOMPARE(image.trees, (QStringList{"/data/Partner", "/data/viewer/res"}));
        QCOMPARE(image.files, QStringList{"Quessa.exe"});
        // AddTree is made for the Partner folder exactly once, with the trailing argument 1.
        QCOMPARE(f.service.Count(QStringLiteral("AddTree /data/Partner 1")), 1);
        // Two setup texts, then one Adding text per entry in list order.
        QCOMPARE(f.dlg.statusTexts,
                 (QStringList{"Initializing Disc Recorder...", "Creating File System...", Adding("Partner"),
                              Adding("Quessa.exe"), Adding("res")}));
        // The label typed before the burn is kept afterwards.
        QCOMPARE(f.dlg.VolumeLabel(), QStringLiteral("201704261507"));
        // The close-media choice, set and hidden, goes to the writer.
        QCOMPARE(f.service.Count(QStringLiteral("PutForceMediaToBeClosed 1")), 1);
    }

    // With an empty list and Burn enabled by hand, the disc gets an empty image named by the
    // volume label.
    void emptyBurnListBurnsTheLabelAlone()
    {
        JobFixture f;
        Ctl(f.dlg).btnBurn.EnableWindow(true);
        Burn(f, S_OK);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(f.service.LastImage().files.isEmpty());
        QVERIFY(f.service.LastImage().trees.isEmpty());
        QCOMPARE(f.service.LastImage().volumeName, f.dlg.VolumeLabel());
    }

    // ---- The window during a job ----

    void partnerRequestWaitsForTheJobsEnd()
    {
        // Real folders, since partner records name folders on disk.
        QTemporaryDir partner;
        const QString first = partner.filePath(QStringLiteral("First"));
        const QString second = partner.filePath(QStringLiteral("Second"));
        QVERIFY(QDir().mkpath(first) && QDir().mkpath(second));

        JobFixture f;
        // The first request comes before the job and fills the list with First.
        SendRecord(f.dlg, BurnRecord(first));
        QStringList listAtRequest;
        QStringList listAtBox;
        // At the first writing event a second request arrives; it must wait, leaving the list as
        // it is both then and when the box shows.
        f.hook = [&](UINT message, WPARAM wParam, LPARAM) {
            if (message == WM_WRITE_PROGRESS && wParam == disc::ActionWritingData && listAtRequest.isEmpty()) {
                SendRecord(f.dlg, BurnRecord(second, QStringLiteral("First")));
                listAtRequest = Texts(Ctl(f.dlg).listBurn);
            }
        };
        f.boxes.onBox = [&](const RecordedBox&) { listAtBox = Texts(Ctl(f.dlg).listBurn); };
        Burn(f, S_OK);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(f.service.LastImage().trees, QStringList{first});
        QCOMPARE(listAtRequest, QStringList{"First"});
        QCOMPARE(listAtBox, QStringList{"First"});
        // After the job the waiting request is handled: its folder is scanned off
        // the window's thread, then listed.
        QTRY_COMPARE(Texts(Ctl(f.dlg).listBurn), QStringList{"Second"});
        // The second request also makes its folder the session's partner folder, and no request is
        // left waiting.
        QCOMPARE(f.dlg.Session().PartnerFolder(), second);
        QVERIFY((f.dlg.Session().Intake().WaitingCount() == 0));
    }

    // Cancel, then the window is busy with other work: the write stops without
    // waiting for the window to answer its progress.
    void cancelReachesTheWriterWhileTheWindowIsBusy()
    {
        JobFixture f;
        f.AddFolder(QStringLiteral("/data/Partner"));
        f.service.writer.events = {Writing(100), Writing(200), Writing(300), Writing(400)};
        bool pressed = false;
        bool endedWhileBusy = false;
        // Only the first writing event acts; later ones return at once.
        f.hook = [&](UINT message, WPARAM, LPARAM) {
            if (message != WM_WRITE_PROGRESS || pressed)
                return;
            pressed = true;
            // Once this event is answered: Cancel, then busy until the write
            // has ended (five seconds at most).
            QTimer::singleShot(0, [&] {
                f.Press();
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (f.service.writesEnded == 0 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // True only when the write ended while the window thread was still blocked in this
                // callback.
                endedWhileBusy = f.service.writesEnded == 1;
            });
        };
        Burn(f, disc::E_IMAPI_REQUEST_CANCELLED);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(endedWhileBusy);
        // Only the event before the cancel was answered; the writer was told once.
        QCOMPARE(f.dlg.progressReplies, QList<LRESULT>{1});
        QCOMPARE(f.service.Count(QStringLiteral("CancelWrite")), 1);
        QCOMPARE(f.boxes.boxes.size(), 1);
        QCOMPARE(f.boxes.boxes[0].text, QStringLiteral("Burn failed! Error: 0xc0aa0002"));
        QVERIFY(f.Idle());
    }

    // The window goes while its job waits for it: the job is stopped and waited
    // for, lets the recorder go, and nothing of it outlives the window.
    void windowGoesWhileTheJobRuns_data()
    {
        // goesAt is the job message at which the window is destroyed; writes and cancels are the
        // Write and CancelWrite calls then expected.
        QTest::addColumn<UINT>("goesAt");
        QTest::addColumn<int>("writes");
        QTest::addColumn<int>("cancels");
        QTest::newRow("image step") << UINT(WM_JOB_STATUS_TEXT) << 0 << 0;
        QTest::newRow("write") << UINT(WM_WRITE_PROGRESS) << 1 << 1;
    }
    void windowGoesWhileTheJobRuns()
    {
        QFETCH(UINT, goesAt);
        MessageBoxRecorder boxes;
        // No JobFixture: the window is owned here so it can be destroyed while the job runs, and
        // the service and the box recorder outlive it.
        fake::FakeDiscService service;
        service.AddRecorder(kRecorder);
        // Fifty writing events keep the write running when the window goes.
        service.writer.events = std::vector<fake::Event>(50, Writing(100));
        auto window = std::make_unique<JobWindow>();
        window->Create();
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            window->Session().List().Add(std::make_unique<CFileObject>(QStringLiteral("/data/") + QLatin1String(name)));
        Ctl(*window).btnBurn.EnableWindow(true);
        bool going = false;
        window->onJobMessage = [&](UINT message, WPARAM, LPARAM) {
            if (message == goesAt && !going) {
                going = true;
                // The reset waits until the message handler has returned, so the window is not
                // destroyed inside its own handler.
                QTimer::singleShot(0, [&] { window.reset(); });
            }
        };
        // Going in the image step: the first entry is held until the window's
        // destructor has asked the job to stop, however slowly the window
        // thread gets to it.
        const std::stop_token stopOfTheJob = window->Session().CancelToken();
        if (goesAt == WM_JOB_STATUS_TEXT) {
            // In the image step the first file add is held until the stop is requested, at most 20
            // s; the token was copied while the window existed and stays usable after it is gone.
            service.image.onAddFile = [stopOfTheJob] {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (!stopOfTheJob.stop_requested() && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            };
        }
        qobject_cast<QPushButton*>(window->GetDlgItem(IDC_BURN))->click();
        // Waits until the queued reset has destroyed the window.
        QTRY_VERIFY(!window);
        // Image step: no write and no cancel; write step: one of each. Every write that started
        // has ended, the recorder is free and no box was shown.
        QTEST(service.Count(QStringLiteral("Write")), "writes");
        QCOMPARE(service.writesEnded.load(), service.Count(QStringLiteral("Write")));
        QTEST(service.Count(QStringLiteral("CancelWrite")), "cancels");
        QCOMPARE(service.Holder(kRecorder), QString());
        QVERIFY(boxes.boxes.isEmpty());
    }

    // OK, Escape and closing during the write must neither end nor hide the window.
    void windowOutlivesTheJob()
    {
        JobFixture f;
        f.AddFolder(QStringLiteral("/data/Partner"));
        f.dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.dlg));
        bool endedDuringJob = true;
        f.hook = [&](UINT message, WPARAM wParam, LPARAM) {
            if (message == WM_WRITE_PROGRESS && wParam == disc::ActionWritingData && endedDuringJob) {
                f.dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED));
                QTest::keyClick(&f.dlg, Qt::Key_Escape);
                f.dlg.close();
                // Checked inside the event, while the job still runs.
                endedDuringJob = f.dlg.IsEnded() || !f.dlg.isVisible();
            }
        };
        Burn(f, S_OK);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!endedDuringJob);
        // After the job the entry is still listed.
        QCOMPARE(Texts(Ctl(f.dlg).listBurn), QStringList{"Partner"});
    }

    void busyAndIdleLooks()
    {
        JobFixture f;
        QWidget* insert = f.dlg.GetDlgItem(IDC_INSERT);
        QWidget* browser = f.dlg.GetDlgItem(IDC_LIST_BROWSE);
        auto* closeMedia = qobject_cast<QCheckBox*>(f.dlg.GetDlgItem(IDC_CLOSE_MEDIA));
        insert->setEnabled(false); // disabled before the job for a reason of its own
        browser->setEnabled(true);
        Ctl(f.dlg).btnBurn.EnableWindow(true);
        // The close-media box keeps its own enabled state through both looks.
        const bool closeMediaEnabled = closeMedia->isEnabled();
        // The controls the busy look disables and the idle look enables again.
        const int locked[] = {IDC_DEVICE, IDC_LIST_BURN, IDC_MEDIA_KIND, IDC_INSERT,
                              IDC_EJECT,  IDC_ERASE,     IDC_VOLUME_LABEL, IDC_EXIT};

        // Busy: every locked control off, Burn turned into an enabled Cancel, the browser list
        // untouched, Erase hidden.
        f.dlg.EnableBurnControls(false);
        for (const int id : locked)
            QVERIFY2(!f.dlg.GetDlgItem(id)->isEnabled(), qPrintable(QString::number(id)));
        QCOMPARE(f.Text(IDC_BURN), QStringLiteral("Cancel"));
        QVERIFY(f.dlg.GetDlgItem(IDC_BURN)->isEnabled());
        QVERIFY(browser->isEnabled());
        QCOMPARE(closeMedia->isEnabled(), closeMediaEnabled);
        QVERIFY(f.dlg.GetDlgItem(IDC_ERASE)->isHidden());

        // Idle: every locked control on again, Insert included though it was off before the job.
        f.dlg.EnableBurnControls(true);
        for (const int id : locked)
            QVERIFY2(f.dlg.GetDlgItem(id)->isEnabled(), qPrintable(QString::number(id)));
        QCOMPARE(f.Text(IDC_BURN), QStringLiteral("Burn"));
        QVERIFY(browser->isEnabled());
        QVERIFY(f.dlg.GetDlgItem(IDC_ERASE)->isHidden());
    }

    // With the text table emptied the busy look still labels the button; the table is restored
    // before the check.
    void burnButtonWithoutTextTable()
    {
        JobFixture f;
        const QHash<QString, QString> texts = theApp.m_mapLangText;
        theApp.m_mapLangText.clear();
        f.dlg.EnableBurnControls(false);
        theApp.m_mapLangText = texts;
        // Velmora's own English text stands in for the workbook's.
        QCOMPARE(f.Text(IDC_BURN), QStringLiteral("Cancel"));
    }

    // ---- The progress display ----

    void statusText()
    {
        JobFixture f;
        // A text is shown as sent; a null text leaves the line as it was.
        f.dlg.SendMessage(WM_JOB_STATUS_TEXT, 0, reinterpret_cast<LPARAM>(u"Creating File System..."));
        QCOMPARE(f.Text(IDC_PROGRESS_TEXT), QStringLiteral("Creating File System..."));
        f.dlg.SendMessage(WM_JOB_STATUS_TEXT, 0, 0);
        QCOMPARE(f.Text(IDC_PROGRESS_TEXT), QStringLiteral("Creating File System..."));
    }

    // Minutes are not split into hours: 3725 s = 62 min 5 s gives 62:05, and INT_MAX = 2147483647
    // s = 35791394 × 60 + 7 gives 35791394:07; any negative time shows 0:00.
    void times_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "0:00";
        QTest::newRow("59") << 59 << "0:59";
        QTest::newRow("60") << 60 << "1:00";
        QTest::newRow("3600") << 3600 << "60:00";
        QTest::newRow("3725") << 3725 << "62:05";
        QTest::newRow("negative") << -61 << "0:00";
        QTest::newRow("lowest") << INT_MIN << "0:00";
        QTest::newRow("highest") << INT_MAX << "35791394:07";
    }
    void times()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        JobFixture f;
        // The first argument is the time left, the second the estimated time; each is checked with
        // the other at 1 s.
        f.dlg.ShowTimes(seconds, 1);
        QCOMPARE(f.Text(IDC_TIME_LEFT), text);
        QCOMPARE(f.Text(IDC_ESTIMATED_TIME), QStringLiteral("0:01"));
        f.dlg.ShowTimes(1, seconds);
        QCOMPARE(f.Text(IDC_ESTIMATED_TIME), text);
        QCOMPARE(f.Text(IDC_TIME_LEFT), QStringLiteral("0:01"));
    }

    // The buffer bar and the progress bar, each from its pair of figures. The
    // remembered progress range outlives windows, so every sector count in
    // this file is used by one test only (the jobs' events use 1000).
    void bars_data()
    {
        QTest::addColumn<int>("id");    // the text of the bar
        QTest::addColumn<int>("part");  // used buffer, or sectors written
        QTest::addColumn<int>("whole"); // buffer size, or sector count
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("position");
        // Each bar starts at 0..555, position 100.
        const int buffer = IDC_BUFFER_TEXT;
        QTest::newRow("buffer 87%") << buffer << 870 << 1000 << "Buffer: 87%" << 1000 << 870;
        // Percentages are cut, not rounded: 1 of 3 gives 33%.
        QTest::newRow("buffer a third") << buffer << 1 << 3 << "Buffer: 33%" << 3 << 1;
        // An empty buffer, or one without a size, shows Buffer Empty, moves the position to 0 and
        // keeps the range.
        QTest::newRow("buffer empty") << buffer << 0 << 1000 << "Buffer Empty" << 555 << 0;
        QTest::newRow("buffer without size") << buffer << 10 << 0 << "Buffer Empty" << 555 << 0;
        // (INT_MAX − 1) × 100 / INT_MAX is just under 100, cut to 99%.
        QTest::newRow("buffer near the 32-bit limit") << buffer << INT_MAX - 1 << INT_MAX << "Buffer: 99%" << INT_MAX
                                                      << INT_MAX - 1;
        // 30000000 × 100 = 3000000000 exceeds 2^31 − 1, so the percentage must be computed wider
        // than 32 bits to give 75%.
        QTest::newRow("buffer product beyond 32 bits") << buffer << 30000000 << 40000000 << "Buffer: 75%" << 40000000
                                                       << 30000000;
        const int progress = IDC_PROGRESS_TEXT;
        QTest::newRow("progress 42%") << progress << 42 << 100 << "Progress: 42%" << 100 << 42;
        // Nothing written shows the bare word Progress, yet the range is still set to the count.
        QTest::newRow("nothing written") << progress << 0 << 200 << "Progress" << 200 << 0;
        // A sector count of 0 shows Progress, keeps the range 0..555 and still moves the position
        // to 5.
        QTest::newRow("sector count 0") << progress << 5 << 0 << "Progress" << 555 << 5;
        QTest::newRow("progress product beyond 32 bits") << progress << 30000000 << 40000000 << "Progress: 75%"
                                                         << 40000000 << 30000000;
        // (INT_MAX − 647) × 100 / INT_MAX is just under 100, cut to 99%.
        QTest::newRow("progress near the 32-bit limit") << progress << INT_MAX - 647 << INT_MAX << "Progress: 99%"
                                                        << INT_MAX << INT_MAX - 647;
        QTest::newRow("all of the 32-bit limit") << progress << INT_MAX - 1 << INT_MAX - 1 << "Progress: 100%"
                                                 << INT_MAX - 1 << INT_MAX - 1;
    }
    void bars()
    {
        QFETCH(int, id);
        QFETCH(int, part);
        QFETCH(int, whole);
        QFETCH(QString, text);
        QFETCH(int, maximum);
        QFETCH(int, position);
        JobFixture f;
        const bool buffer = id == IDC_BUFFER_TEXT;
        WindowControls controls(f.dlg);
        CProgressCtrl& bar = buffer ? controls.pcBuffer : controls.pcProgress;
        bar.SetRange32(0, 555);
        bar.SetPos(100);
        // ShowBufferLevel takes the size first and the used part second; ShowWriteProgress takes
        // the part first.
        if (buffer)
            f.dlg.ShowBufferLevel(whole, part);
        else
            f.dlg.ShowWriteProgress(part, whole);
        QCOMPARE(f.Text(id), text);
        QCOMPARE(bar.Bar()->maximum(), maximum);
        QCOMPARE(bar.GetPos(), position);
    }

    // The range is remembered across windows by sector count: 777 again leaves the second window's
    // 0..50 alone, while 778 sets 0..778.
    void progressRangeIsRemembered()
    {
        JobFixture f;
        f.dlg.ShowWriteProgress(10, 777);
        QCOMPARE(Ctl(f.dlg).pcProgress.Bar()->maximum(), 777);
        // A second job with the same sector count leaves the bar's range alone,
        // even in another window.
        JobFixture second;
        Ctl(second.dlg).pcProgress.SetRange32(0, 50);
        second.dlg.ShowWriteProgress(20, 777);
        QCOMPARE(Ctl(second.dlg).pcProgress.Bar()->maximum(), 50);
        second.dlg.ShowWriteProgress(20, 778);
        QCOMPARE(Ctl(second.dlg).pcProgress.Bar()->maximum(), 778);
    }

    // Only actions that read no figures are listed; 8 and -1 are unknown and change nothing.
    void writeActions_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("text"); // empty: nothing changes
        QTest::newRow("0") << 0 << "Validating current media...";
        QTest::newRow("1") << 1 << "Formatting media...";
        QTest::newRow("2") << 2 << "Initializing hardware...";
        QTest::newRow("3") << 3 << "Optimizing laser intensity...";
        QTest::newRow("5") << 5 << "Finalizing writing...";
        QTest::newRow("6") << 6 << "Completed...";
        QTest::newRow("8") << 8 << "";
        QTest::newRow("negative") << -1 << "";
    }
    void writeActions()
    {
        QFETCH(int, action);
        QFETCH(QString, text);
        JobFixture f;
        const int shown[] = {IDC_PROGRESS_TEXT, IDC_BUFFER_TEXT, IDC_ESTIMATED_TIME, IDC_TIME_LEFT};
        for (const int id : shown)
            f.dlg.SetDlgItemText(id, QStringLiteral("before"));
        Ctl(f.dlg).pcProgress.SetPos(7);
        Ctl(f.dlg).pcBuffer.SetPos(9);
        // Figures that would show if the action read them.
        BurnProgressInfo info{1, 2, 3, 4, 50, 6, 30, 80, 40, 40};
        // Figures that would change the texts and bars are sent, and must not; every action, known
        // or not, is answered 1 with no job.
        QCOMPARE(f.dlg.SendMessage(WM_WRITE_PROGRESS, static_cast<WPARAM>(action), reinterpret_cast<LPARAM>(&info)), 1);

        QCOMPARE(f.Text(IDC_PROGRESS_TEXT), text.isEmpty() ? QStringLiteral("before") : text);
        for (const int id : {IDC_BUFFER_TEXT, IDC_ESTIMATED_TIME, IDC_TIME_LEFT})
            QCOMPARE(f.Text(id), QStringLiteral("before"));
        QCOMPARE(Ctl(f.dlg).pcProgress.GetPos(), 7);
        QCOMPARE(Ctl(f.dlg).pcBuffer.GetPos(), 9);
    }

    // The check after the write: its own text, and the bar and the times follow
    // the sectors read back; the buffer keeps what it showed.
    void verifyingEvent_data()
    {
        QTest::addColumn<bool>("withText"); // the workbook holds text 156
        QTest::addColumn<QString>("text");
        QTest::newRow("shipped texts") << true << "Verifying disc...";
        QTest::newRow("workbook without text 156, Velmora's own") << false << "Verifying disc...";
    }
    void verifyingEvent()
    {
        QFETCH(bool, withText);
        JobFixture f;
        // Text 156 is taken out of the table and put back only for the row with text; both rows
        // expect the same text.
        const QString saved = theApp.m_mapLangText.take(QStringLiteral("156"));
        if (withText)
            theApp.m_mapLangText.insert(QStringLiteral("156"), saved);
        f.dlg.SetDlgItemText(IDC_BUFFER_TEXT, QStringLiteral("Buffer: 87%"));
        Ctl(f.dlg).pcBuffer.SetPos(9);
        // A sector count of its own: the bar keeps the range last set in this process.
        const std::int32_t sectors = withText ? 2220 : 2224;
        // The sectors read back run sectors / 4 past the start at 100, so with 2220 the bar stands
        // at 555 of 2220; 10 s shows as the estimate and 6 s as the time left.
        BurnProgressInfo info{4, 6, 10, 100, sectors, 100 + sectors / 4, 100 + sectors / 4, 0, 0, 0};
        const LRESULT reply =
            f.dlg.SendMessage(WM_WRITE_PROGRESS, disc::ActionVerifying, reinterpret_cast<LPARAM>(&info));
        // Restored before any check, so a failed check still leaves the table whole for later
        // tests.
        theApp.m_mapLangText.insert(QStringLiteral("156"), saved);
        QCOMPARE(reply, 1);
        QTEST(f.Text(IDC_PROGRESS_TEXT), "text");
        QCOMPARE(f.Text(IDC_ESTIMATED_TIME), QStringLiteral("0:10"));
        QCOMPARE(f.Text(IDC_TIME_LEFT), QStringLiteral("0:06"));
        QCOMPARE(Ctl(f.dlg).pcProgress.GetPos(), sectors / 4);
        QCOMPARE(Ctl(f.dlg).pcProgress.Bar()->maximum(), sectors);
        QCOMPARE(f.Text(IDC_BUFFER_TEXT), QStringLiteral("Buffer: 87%"));
        QCOMPARE(Ctl(f.dlg).pcBuffer.GetPos(), 9);
    }

    void writingEvent_data()
    {
        QTest::addColumn<BurnProgressInfo>("info");
        QTest::addColumn<QStringList>("texts"); // estimated, left, buffer, progress
        QTest::addColumn<int>("position");
        // 95 s estimated shows 1:35 and 30 s left 0:30; 1024 of 4096 gives 25%; 940 − 100 = 840 of
        // 2000 sectors give 42% and position 840.
        QTest::newRow("all figures") << BurnProgressInfo{5, 30, 95, 100, 2000, 950, 940, 4096, 1024, 3072}
                                     << QStringList{"1:35", "0:30", "Buffer: 25%", "Progress: 42%"} << 840;
        // All zero: times of 0:00, an empty buffer and a bare Progress.
        QTest::newRow("figures the sink could not read") << BurnProgressInfo{}
                                                         << QStringList{"0:00", "0:00", "Buffer Empty", "Progress"} << 0;
        // From INT_MIN to INT_MAX is 2^32 − 1 sectors, far more than the count INT_MAX − 2; the
        // progress is held at the count, 100%, instead of wrapping.
        QTest::newRow("addresses far apart") << BurnProgressInfo{0, 0, 0, INT_MIN, INT_MAX - 2, 0, INT_MAX, 0, 0, 0}
                                             << QStringList{"0:00", "0:00", "Buffer Empty", "Progress: 100%"}
                                             << INT_MAX - 2;
    }
    void writingEvent()
    {
        QFETCH(BurnProgressInfo, info);
        QFETCH(QStringList, texts);
        QFETCH(int, position);
        JobFixture f;
        QCOMPARE(f.dlg.SendMessage(WM_WRITE_PROGRESS, disc::ActionWritingData, reinterpret_cast<LPARAM>(&info)), 1);
        QCOMPARE((QStringList{f.Text(IDC_ESTIMATED_TIME), f.Text(IDC_TIME_LEFT), f.Text(IDC_BUFFER_TEXT),
                              f.Text(IDC_PROGRESS_TEXT)}),
                 texts);
        QCOMPARE(Ctl(f.dlg).pcProgress.GetPos(), position);
    }

    // ---- Unattended burns (AutoBurn) ----

    // A hand-over burns by itself on the recorder that holds a blank disc,
    // which the device list then shows; the window looks busy as for Burn,
    // and the end goes to the progress line and the log, never to a box. An
    // entry burned well leaves the list, a failed one stays.
    void unattendedBurnShowsNoBox_data()
    {
        // The result the fake writer gives, so both ends of an unattended burn are covered.
        QTest::addColumn<HRESULT>("result");
        QTest::newRow("burned") << S_OK;
        QTest::newRow("failed") << disc::E_IMAPI_DF2DATA_MEDIA_NOT_BLANK;
    }
    void unattendedBurnShowsNoBox()
    {
        QFETCH(HRESULT, result);
        QTemporaryDir partner;
        const QString folder = partner.filePath(QStringLiteral("Study"));
        QVERIFY(fixtures::WriteFile(folder + QStringLiteral("/a.txt"), "abc"));
        const QString settings = m_program.filePath(QStringLiteral("Pondel.ini"));
        // AutoBurn on with a delay of 1 in the program folder's settings; the guard removes the
        // file on every return.
        QVERIFY(fixtures::WriteFile(settings, "[SYSTEM]\nAutoBurn=on\nAutoBurnDelay=1\n"));
        const auto removeSettings = qScopeGuard([&] { QFile::remove(settings); });
        // Captures the velmora.window log lines, where the end must appear exactly once.
        LogRecorder log(QStringLiteral("velmora.window"));

        JobFixture f;
        // A second recorder, after R1 in the device list; only its disc is blank.
        f.service.AddRecorder(QStringLiteral("R2"), {QStringLiteral("/dev/sr9")}, QStringLiteral("Other drive"));
        // R1 keeps a disc that is not blank, so the job must switch the device list from R1 to R2.
        f.service.recorders[kRecorder].blank = false;
        f.dlg.FillDeviceList();
        const auto shownRecorder = [&f] {
            const CRecorderDevice* device = Ctl(f.dlg).Device(Ctl(f.dlg).cbDevice.GetCurSel());
            return device ? device->GetUniqueId() : QString();
        };
        QCOMPARE(shownRecorder(), kRecorder);
        f.service.writer.writeResult = result;
        bool busyDuringTheJob = false;
        QString deviceDuringTheJob;
        // At each status text, records whether the window looks busy with the device list
        // disabled, and which recorder is shown.
        f.hook = [&](UINT message, WPARAM, LPARAM) {
            if (message == WM_JOB_STATUS_TEXT) {
                busyDuringTheJob = f.Busy() && !Ctl(f.dlg).cbDevice.GetSafeHwnd()->isEnabled();
                deviceDuringTheJob = shownRecorder();
            }
        };

        class Partner final : public COutcomeReply {
        public:
            // Collects every outcome kind sent to the partner, in order.
            void Send(const BurnOutcome& outcome) override { sent.append(outcome.kind); }
            QList<BurnOutcome::Kind> sent;
        };
        const auto waiting = std::make_shared<Partner>();
        // A request with an outcome is answered 0 and lists its folder; the outcome itself arrives
        // later through Send.
        QCOMPARE(SendRecord(f.dlg, BurnRecord(folder), VELMORA_PARTNER_KIND_WITH_OUTCOME, waiting), LRESULT(0));
        QCOMPARE(Texts(Ctl(f.dlg).listBurn), QStringList{"Study"});
        // Up to 20 s for the delay before the automatic burn and for the burn itself.
        QTRY_COMPARE_WITH_TIMEOUT(f.dlg.ends.size(), 1, 20000);
        WaitForJob(f);
        if (QTest::currentTestFailed())
            return;

        QVERIFY(f.boxes.boxes.isEmpty());
        QVERIFY(busyDuringTheJob);
        QCOMPARE(deviceDuringTheJob, QStringLiteral("R2"));
        QCOMPARE(f.service.Count(QStringLiteral("AcquireExclusiveAccess R2")), 1);
        QVERIFY(f.Idle());
        QCOMPARE(f.service.LastImage().volumeName, f.dlg.VolumeLabel());
        const QString said = SUCCEEDED(result) ? GetLangString(146) : FailureText(result);
        QCOMPARE(f.Text(IDC_PROGRESS_TEXT), said);
        // The end text is logged exactly once; when not, the whole log is printed.
        QVERIFY2(log.Lines().filter(said).size() == 1, qPrintable(log.Lines().join(QLatin1Char('\n'))));
        QCOMPARE(waiting->sent, QList{SUCCEEDED(result) ? BurnOutcome::Kind::Burned : BurnOutcome::Kind::Failed});
        QCOMPARE(f.service.Count(QStringLiteral("EjectMedia R2")), SUCCEEDED(result) ? 1 : 0);
        // A burned entry leaves the list and a failed one stays; only a burned disc is ejected.
        QCOMPARE(Texts(Ctl(f.dlg).listBurn), SUCCEEDED(result) ? QStringList{} : QStringList{"Study"});
        // The partner's folder stays on the disk until Exit.
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/a.txt")));
    }
};

// QTEST_MAIN builds the application and runs every slot; the .moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestBurn)
#include "tst_burn.moc"
