// Velmora on a drive, through the real window, the real disc service and
// libburn, with the software MMC drive (tests/mmcdrive) in the place of the
// hardware: the recorder list, a burn on every kind of disc with its check
// and eject, the discs that must be refused, the drive's states, and the
// faults a drive meets. What the disc holds afterwards is read back with
// xorriso from the model's sectors.
//
// The drive's node needs mknod (root); without it every test skips and says why.
#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include <QCheckBox>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include "Fixtures.h"
#include "Interposer.h"
#include "LogRecorder.h"
#include "TestWindow.h"
#include "TreeFixture.h"
#include "disc/service/DiscService.h"
#include "WindowControls.h"

namespace {

const QString kFolder = QStringLiteral("Lieferung 7");

QByteArray RandomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// Runs xorriso to its end with a UTF-8 locale; its exit code, -1 when it did not finish.
int Xorriso(const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(fixtures::ToolEnvironment());
    process.start(QStringLiteral("xorriso"), arguments);
    if (!process.waitForFinished(60000))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Makes the software drive `name` with `settings`, or skips the test with the
// reason it cannot be made.
#define SOFT_DRIVE_OR_SKIP(name, settings)                                    \
    mmcdrive::SoftDrive name(mmcdrive::ConfigFrom(QString(settings).toStdString())); \
    if (!name.Ready())                                                        \
    QSKIP(name.Why().c_str())

// The window on the real service, opened once the drive is in place, with
// the soft drive selected.
struct DriveWindow : LiveTestWindow {
    explicit DriveWindow(const std::string& path)
    {
        for (int i = 0; i < Ctl(dlg).cbDevice.GetCount(); ++i) {
            if (Ctl(dlg).cbDevice.GetLBText(i).startsWith(QString::fromStdString(path) + QLatin1Char(' '))) {
                Ctl(dlg).cbDevice.SetCurSel(i);
                dlg.OnDeviceSelChange();
                selected = true;
            }
        }
    }
    bool selected = false;
};

} // namespace

class TestDrive : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;

    QString Path(const QString& relative) const { return m_root->path() + QLatin1Char('/') + relative; }
    QString Partner() const { return Path(QStringLiteral("partner/") + kFolder); }

    // Hands the partner folder over and presses Burn; waits for the job's end
    // and its worker. Check QTest::currentTestFailed() after.
    void Burn(DriveWindow& window, HRESULT outcome)
    {
        if (Ctl(window.dlg).listBurn.GetCount() == 0)
            QCOMPARE(SendRecord(window.dlg, BurnRecord(Partner())), LRESULT(0));
        const qsizetype ends = window.dlg.ends.size();
        window.Press();
        QTRY_VERIFY_WITH_TIMEOUT(window.dlg.ends.size() > ends && !window.dlg.Session().IsBurning(), 120000);
        QCoreApplication::processEvents();
        QCOMPARE(window.dlg.ends.size(), ends + 1);
        const JobWindow::End& end = window.dlg.ends.last();
        QVERIFY2(end.outcome == outcome, qPrintable(QStringLiteral("ended with 0x%1 (%2), not 0x%3")
                                                        .arg(HexCode(end.outcome), end.diagnostic, HexCode(outcome))));
        QVERIFY(window.Idle());
    }

    // The size in sectors of the image in the disc's last session, from its
    // volume descriptor; 0 without a session.
    static std::uint32_t ImageSectors(const mmcdrive::Drive& drive)
    {
        const std::int64_t start = drive.LastSessionStart();
        if (start < 0)
            return 0;
        const std::vector<std::uint8_t> descriptor = drive.Contents(std::uint32_t(start) + 16, 1);
        return descriptor[80] | descriptor[81] << 8 | descriptor[82] << 16 | std::uint32_t(descriptor[83]) << 24;
    }

    // The disc's last session as the model holds it, read back with xorriso:
    // the files on it, as "path sha256" lines.
    QStringList OnDisc(const mmcdrive::Drive& drive)
    {
        const std::int64_t start = drive.LastSessionStart();
        if (start < 0)
            return {};
        const std::vector<std::uint8_t> image = drive.Contents(std::uint32_t(start), ImageSectors(drive));
        const QString file = Path(QStringLiteral("session.iso"));
        const QString out = Path(QStringLiteral("extracted"));
        if (QFileInfo::exists(out))
            tree::RemoveTree(out);
        if (!fixtures::WriteFile(file, QByteArray(reinterpret_cast<const char*>(image.data()), qsizetype(image.size())))
            || Xorriso({"-read_fs", "norock", "-osirrox", "on", "-indev", file, "-extract", "/", out}) != 0)
            return {QStringLiteral("unreadable")};
        return fixtures::Checksums(out);
    }

    QStringList Expected() const { return fixtures::Checksums(Partner(), kFolder + QLatin1Char('/')); }

private slots:
    void initTestCase()
    {
        QVERIFY2(Xorriso({"-version"}) == 0, "xorriso reads the discs back");
    }

    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        QVERIFY(tree::MakeDir(Path(QStringLiteral("program"))));
        QVERIFY(UseProgramFolder(Path(QStringLiteral("program")))); // no viewer bundle
        qunsetenv("VELMORA_IMAGE_RECORDERS");
        QVERIFY(fixtures::WriteFile(Partner() + QStringLiteral("/Bericht.pdf"), RandomBytes(700000)));
        QVERIFY(fixtures::WriteFile(Partner() + QStringLiteral("/Größe ñ.txt"), "Grüße"));
        for (int i = 0; i < 12; ++i)
            QVERIFY(fixtures::WriteFile(Partner() + QStringLiteral("/Belege/Beleg %1.txt").arg(i), RandomBytes(3000 * i)));
    }

    void cleanup() { tree::RemoveTree(m_root->path()); }

    // The drive in the recorder list as the window describes recorders, with
    // the media it writes.
    void recorderList()
    {
        SOFT_DRIVE_OR_SKIP(drive, QStringLiteral("dvd+r"));
        DriveWindow window(drive.Path());
        QVERIFY(window.selected);
        const QString path = QString::fromStdString(drive.Path());
        QCOMPARE(Ctl(window.dlg).cbDevice.GetLBText(Ctl(window.dlg).cbDevice.GetCurSel()),
                 path + QStringLiteral(" [Soft MMC Drive]"));
        QStringList names;
        for (const std::int32_t type : {disc::MediaBdRe, disc::MediaBdR, disc::MediaDvdPlusRDualLayer,
                                        disc::MediaDvdPlusR, disc::MediaDvdPlusRw, disc::MediaDvdDashRw,
                                        disc::MediaDvdDashR, disc::MediaCdRw, disc::MediaCdR})
            names << CDeviceChoice().MediaTypeName(type);
        QCOMPARE(window.Text(IDC_MEDIA_TYPES), names.join(QStringLiteral(", ")));
        QVERIFY(Ctl(window.dlg).cbMediaKind.GetCount() > 0);
        QCOMPARE(mmcdrive::OpenHandles(drive.Path()), 0); // asking let go of the drive
    }

    // Every kind of disc Velmora writes: written, read back by the check,
    // identical, ejected; closed with the close-media flag, left open without.
    void burnOnEveryMedium_data()
    {
        QTest::addColumn<QString>("disc");
        QTest::addColumn<bool>("closeMedia");
        QTest::addColumn<QString>("state"); // the disc's state afterwards
        QTest::addColumn<int>("formats");   // formats the drive was asked for
        QTest::newRow("CD-R") << "cd-r" << true << "closed" << 0;
        QTest::newRow("CD-R left open") << "cd-r" << false << "appendable" << 0;
        QTest::newRow("CD-RW") << "cd-rw" << true << "closed" << 0;
        QTest::newRow("DVD-R") << "dvd-r" << true << "closed" << 0;
        QTest::newRow("DVD-R left open") << "dvd-r" << false << "appendable" << 0;
        QTest::newRow("DVD-RW") << "dvd-rw" << true << "closed" << 0;
        QTest::newRow("DVD+R") << "dvd+r" << true << "closed" << 0;
        QTest::newRow("DVD+R left open") << "dvd+r" << false << "appendable" << 0;
        QTest::newRow("DVD+R DL") << "dvd+r-dl" << true << "closed" << 0;
        QTest::newRow("BD-R") << "bd-r" << true << "closed" << 0;
        QTest::newRow("BD-R left open") << "bd-r" << false << "appendable" << 0;
        // Overwritable discs are written from their start, new ones formatted first.
        QTest::newRow("DVD+RW formatted") << "dvd+rw" << true << "written" << 0;
        QTest::newRow("DVD+RW new") << "dvd+rw:unformatted" << true << "written" << 1;
        QTest::newRow("DVD+RW used") << "dvd+rw:closed" << true << "written" << 0;
        QTest::newRow("BD-RE formatted") << "bd-re" << true << "written" << 0;
        QTest::newRow("BD-RE new") << "bd-re:unformatted" << true << "written" << 1;
        QTest::newRow("BD-RE used") << "bd-re:closed" << true << "written" << 0;
    }
    void burnOnEveryMedium()
    {
        QFETCH(QString, disc);
        QFETCH(bool, closeMedia);
        QFETCH(QString, state);
        QFETCH(int, formats);
        SOFT_DRIVE_OR_SKIP(drive, disc);
        DriveWindow window(drive.Path());
        QVERIFY(window.selected);
        qobject_cast<QCheckBox*>(window.dlg.GetDlgItem(IDC_CLOSE_MEDIA))->setChecked(closeMedia);

        Burn(window, S_OK);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(window.boxes.boxes.last().text, QStringLiteral("Burn completed successfully"));
        QCOMPARE(QString::fromStdString(drive.Model().State()), state);
        QCOMPARE(OnDisc(drive.Model()), Expected());
        const mmcdrive::Counters counters = drive.Model().GetCounters();
        QVERIFY(counters.sectorsRead >= ImageSectors(drive.Model())); // the check read it all back
        QCOMPARE(int(counters.formats), formats);
        QCOMPARE(int(counters.ejects), 1);
        QCOMPARE(drive.Model().CdromStatus(), 2); // the tray is open
        QCOMPARE(mmcdrive::OpenHandles(drive.Path()), 0);
    }

    // Discs that hold data and cannot be written over are refused before
    // anything is written: Velmora never erases a disc on its own.
    void discsHoldingDataRefused_data()
    {
        QTest::addColumn<QString>("disc");
        QTest::addColumn<QString>("state");
        QTest::newRow("DVD+R appendable") << "dvd+r:appendable" << "appendable";
        QTest::newRow("DVD+R closed") << "dvd+r:closed" << "closed";
        QTest::newRow("CD-R closed") << "cd-r:closed" << "closed";
        QTest::newRow("BD-R appendable") << "bd-r:appendable" << "appendable";
        QTest::newRow("DVD-R appendable") << "dvd-r:appendable" << "appendable";
        QTest::newRow("CD-RW holding data") << "cd-rw:appendable" << "appendable";
        QTest::newRow("DVD-RW holding data") << "dvd-rw:closed" << "closed";
    }
    void discsHoldingDataRefused()
    {
        QFETCH(QString, disc);
        QFETCH(QString, state);
        SOFT_DRIVE_OR_SKIP(drive, disc);
        const std::vector<std::uint8_t> before = drive.Model().Contents(0, 16);
        DriveWindow window(drive.Path());
        Burn(window, disc::E_IMAPI_DF2DATA_MEDIA_NOT_BLANK);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(window.boxes.boxes.last().text, QStringLiteral("Burn failed! Error: 0xc0aa0405"));
        QCOMPARE(int(drive.Model().GetCounters().sectorsWritten), 0);
        QCOMPARE(QString::fromStdString(drive.Model().State()), state);
        QVERIFY(drive.Model().Contents(0, 16) == before);
        QCOMPARE(int(drive.Model().GetCounters().ejects), 0);
    }

    // The drive's own states: Burn closes an open tray and burns the disc on
    // it, waits for a drive becoming ready, and names an empty drive.
    void driveStates_data()
    {
        QTest::addColumn<QString>("disc");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("loads");
        QTest::newRow("tray open with a disc") << "dvd+r:blank,tray-open" << int(S_OK) << 1;
        QTest::newRow("becoming ready") << "dvd+r:blank,becoming-ready=3" << int(S_OK) << 0;
        QTest::newRow("no disc") << "none" << int(disc::E_IMAPI_RECORDER_MEDIA_NO_MEDIA) << 0;
        QTest::newRow("tray open, no disc") << "none,tray-open" << int(disc::E_IMAPI_RECORDER_MEDIA_NO_MEDIA) << 1;
    }
    void driveStates()
    {
        QFETCH(QString, disc);
        QFETCH(int, outcome);
        QFETCH(int, loads);
        SOFT_DRIVE_OR_SKIP(drive, disc);
        DriveWindow window(drive.Path());
        Burn(window, HRESULT(outcome));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(int(drive.Model().GetCounters().loads), loads);
        if (outcome == S_OK)
            QCOMPARE(OnDisc(drive.Model()), Expected());
        QCOMPARE(mmcdrive::OpenHandles(drive.Path()), 0);
    }

    // A drive that another program holds: the job fails with the locked
    // code, and the failure names the program in the log.
    void driveHeldByAnotherProgram()
    {
        SOFT_DRIVE_OR_SKIP(drive, QStringLiteral("dvd+r"));
        DriveWindow window(drive.Path());
        // The other program: a process with the node open, as the kernel shows it
        // in /proc (opened past the software drive, which would serve the call).
        const int held = ::open(("/dev/../dev/" + drive.Path().substr(5)).c_str(), O_PATH);
        QVERIFY(held >= 0);
        QProcess holder;
        holder.start(QStringLiteral("sleep"), {QStringLiteral("120")});
        QVERIFY(holder.waitForStarted());
        ::close(held);
        mmcdrive::SetHeldElsewhere(drive.Path(), true);
        LogRecorder log(QStringLiteral("velmora.burn"));

        Burn(window, disc::E_IMAPI_RECORDER_LOCKED);
        holder.kill();
        holder.waitForFinished();
        mmcdrive::SetHeldElsewhere(drive.Path(), false);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(window.dlg.ends.last().diagnostic, QStringLiteral("Failed: sleep is exclusive owner"));
        QVERIFY(!log.Lines().filter(QStringLiteral("sleep is exclusive owner")).isEmpty());
        QCOMPARE(int(drive.Model().GetCounters().sectorsWritten), 0);
        Burn(window, S_OK); // once the program has let go
    }

    // An image larger than the disc is refused before anything is written.
    void imageLargerThanTheDisc()
    {
        SOFT_DRIVE_OR_SKIP(drive, QStringLiteral("dvd+r:blank,capacity=200"));
        DriveWindow window(drive.Path());
        Burn(window, disc::E_IMAPI_DF2DATA_STREAM_TOO_LARGE_FOR_CURRENT_MEDIA);
        QCOMPARE(int(drive.Model().GetCounters().sectorsWritten), 0);
        QCOMPARE(QString::fromStdString(drive.Model().State()), QStringLiteral("blank"));
    }

    // A read error that goes away when the sector is read again (libburn reads
    // a failed piece once more, sector by sector) does not fail the check.
    void passingReadErrorInTheCheck()
    {
        SOFT_DRIVE_OR_SKIP(drive, QStringLiteral("dvd+r:blank,read-error-once=120"));
        DriveWindow window(drive.Path());
        Burn(window, S_OK);
    }

    // Faults while writing and checking: the job fails with the fault's own
    // code, never reports success, unlocks the window and lets go of the
    // drive; the next burn on a fresh disc works.
    void faults_data()
    {
        QTest::addColumn<QString>("disc");
        QTest::addColumn<int>("outcome");
        QTest::newRow("write error") << "dvd+r:blank,write-error=120" << int(disc::E_VELMORA_WRITE_ERROR);
        QTest::newRow("lasting read error in the check")
            << "dvd+r:blank,read-error=120" << int(disc::E_VELMORA_VERIFY_FAILED);
        QTest::newRow("CD write error") << "cd-r:blank,write-error=120" << int(disc::E_VELMORA_WRITE_ERROR);
        QTest::newRow("write-protected disc")
            << "dvd+r:blank,write-protected" << int(disc::E_IMAPI_RECORDER_MEDIA_WRITE_PROTECTED);
        QTest::newRow("BD-R read error in the check")
            << "bd-r:blank,read-error=300" << int(disc::E_VELMORA_VERIFY_FAILED);
        QTest::newRow("disc pulled mid-write")
            << "dvd+r:blank,remove-at=120" << int(disc::E_IMAPI_RECORDER_MEDIA_NO_MEDIA);
    }
    void faults()
    {
        QFETCH(QString, disc);
        QFETCH(int, outcome);
        SOFT_DRIVE_OR_SKIP(drive, disc);
        DriveWindow window(drive.Path());
        Burn(window, HRESULT(outcome));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(window.boxes.boxes.size(), 1);
        QCOMPARE(window.boxes.boxes.last().text, QStringLiteral("Burn failed! Error: 0x%1").arg(HexCode(outcome)));
        QCOMPARE(mmcdrive::OpenHandles(drive.Path()), 0);
        QCOMPARE(int(drive.Model().GetCounters().ejects), 0);

        drive.Model().InsertDisc(mmcdrive::ConfigFrom(disc.section(QLatin1Char(','), 0, 0).toStdString()));
        Burn(window, S_OK);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(window.boxes.boxes.last().text, QStringLiteral("Burn completed successfully"));
        QCOMPARE(OnDisc(drive.Model()), Expected());
    }

    // Copies=N on several drives at once, through the window: the image
    // written to every drive with a blank disc, each disc read back
    // identical and ejected; a copy waiting for a disc put in while the job
    // waits; a drive failing its write while the others succeed; a drive
    // with a used disc left untouched.
    void copiesOnSeveralDrives_data()
    {
        QTest::addColumn<QStringList>("discs");  // one drive each, the first chosen
        QTest::addColumn<int>("copies");
        QTest::addColumn<bool>("insertWhileWaiting"); // a blank disc goes into the first drive
        QTest::addColumn<int>("outcome");
        // Each drive's disc afterwards: good (and ejected once, or "x2" twice), failed or untouched.
        QTest::addColumn<QStringList>("ends");
        QTest::newRow("3 on 3") << QStringList{"dvd+r", "dvd+r", "dvd+r"} << 3 << false << int(S_OK)
                                << QStringList{"good", "good", "good"};
        QTest::newRow("3 on 2, a disc put in") << QStringList{"dvd+r", "dvd+r"} << 3 << true << int(S_OK)
                                              << QStringList{"good x2", "good"};
        QTest::newRow("a write error") << QStringList{"dvd+r", "dvd+r:blank,write-error=120", "dvd+r"} << 3 << false
                                       << int(disc::E_VELMORA_WRITE_ERROR)
                                       << QStringList{"good", "failed", "good"};
        QTest::newRow("a used disc") << QStringList{"dvd+r", "dvd+r:closed", "dvd+r"} << 2 << false << int(S_OK)
                                     << QStringList{"good", "untouched", "good"};
    }
    void copiesOnSeveralDrives()
    {
        QFETCH(QStringList, discs);
        QFETCH(int, copies);
        QFETCH(bool, insertWhileWaiting);
        QFETCH(int, outcome);
        QFETCH(QStringList, ends);
        std::vector<std::unique_ptr<mmcdrive::SoftDrive>> drives;
        std::vector<std::vector<std::uint8_t>> before;
        for (const QString& disc : discs) {
            drives.push_back(std::make_unique<mmcdrive::SoftDrive>(mmcdrive::ConfigFrom(disc.toStdString())));
            if (!drives.back()->Ready())
                QSKIP(drives.back()->Why().c_str());
            before.push_back(drives.back()->Model().Contents(0, 64));
        }
        QVERIFY(fixtures::WriteFile(Path(QStringLiteral("program/Pondel.ini")),
                                    QStringLiteral("[SYSTEM]\nCopies=%1\n").arg(copies).toUtf8()));
        DriveWindow window(drives.front()->Path());
        QVERIFY(window.selected);
        QCOMPARE(Ctl(window.dlg).cbDevice.GetCount(), int(drives.size()));
        QCOMPARE(SendRecord(window.dlg, BurnRecord(Partner())), LRESULT(0));
        if (insertWhileWaiting) {
            window.Press();
            QTRY_COMPARE_WITH_TIMEOUT(window.Text(IDC_PROGRESS_TEXT),
                                      QStringLiteral("Insert a blank disc for copy %1 of %1").arg(copies), 120000);
            QCOMPARE(int(drives.front()->Model().GetCounters().ejects), 1);
            // While it waits the job looks at the drives, and leaves the
            // trays it opened open for the next disc.
            QTest::qWait(2500);
            QCOMPARE(drives.front()->Model().CdromStatus(), 2);
            QCOMPARE(int(drives.front()->Model().GetCounters().loads), 0);
            const std::vector<std::uint8_t> first = drives.front()->Model().Contents(
                std::uint32_t(drives.front()->Model().LastSessionStart()), ImageSectors(drives.front()->Model()));
            QCOMPARE(OnDisc(drives.front()->Model()), Expected());
            drives.front()->Model().InsertDisc(mmcdrive::ConfigFrom("dvd+r"));
            QTRY_VERIFY_WITH_TIMEOUT(!window.dlg.Session().IsBurning(), 120000);
            QCOMPARE(window.dlg.ends.size(), 1);
            QCOMPARE(window.dlg.ends.last().outcome, HRESULT(outcome));
            QVERIFY(drives.front()->Model().Contents(std::uint32_t(drives.front()->Model().LastSessionStart()),
                                                     ImageSectors(drives.front()->Model()))
                    == first);
        } else {
            Burn(window, HRESULT(outcome));
        }
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(window.boxes.boxes.size(), 1);
        QCOMPARE(window.boxes.boxes.last().text,
                 outcome == S_OK ? QStringLiteral("Burn completed successfully")
                                 : QStringLiteral("Burn failed! Error: 0x%1").arg(HexCode(outcome)));
        std::vector<std::uint8_t> image; // the first good disc's, which every good one equals
        for (std::size_t i = 0; i < drives.size(); ++i) {
            const mmcdrive::Drive& model = drives[i]->Model();
            const QString end = ends[qsizetype(i)];
            QCOMPARE(mmcdrive::OpenHandles(drives[i]->Path()), 0);
            if (end == QLatin1String("untouched")) {
                QCOMPARE(int(model.GetCounters().sectorsWritten), 0);
                QCOMPARE(int(model.GetCounters().ejects), 0);
                QVERIFY(model.Contents(0, 64) == before[i]);
                continue;
            }
            const bool good = end.startsWith(QLatin1String("good"));
            QCOMPARE(int(model.GetCounters().ejects), good ? (end.endsWith(QLatin1String("x2")) ? 2 : 1) : 0);
            if (!good)
                continue;
            const std::vector<std::uint8_t> disc =
                model.Contents(std::uint32_t(model.LastSessionStart()), ImageSectors(model));
            QVERIFY(model.GetCounters().sectorsRead >= ImageSectors(model)); // read back on its own drive
            if (image.empty()) {
                image = disc;
                QCOMPARE(OnDisc(model), Expected());
            }
            QVERIFY2(disc == image, qPrintable(QStringLiteral("drive %1 holds another image").arg(i)));
        }
    }
};

QTEST_MAIN(TestDrive)
#include "tst_drive.moc"
