// Copies=N: one burn job writes the image to N blank discs, on several
// recorders at once, on the scriptable disc service and through the window.
// What the window shows and the box says, which recorders were written and
// ejected, the journal's lines, the wait for a blank disc and its cancel; and
// the progress of the slowest drive on its own.
#include <memory>

#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "FakeDiscService.h"
#include "Fixtures.h"
#include "JobWindow.h"
#include "LogRecorder.h"
#include "MessageBoxRecorder.h"
#include "TestWindow.h"
#include "WindowControls.h"
#include "burn/SlowestDrive.h"
#include "disc/service/ServiceCodes.h"
#include "files/Entries.h"

namespace {

using fake::Step;
using fake::Writing;

std::vector<fake::Event> WholeWrite()
{
    return {Step(disc::ActionValidatingMedia), Writing(250), Writing(1000), Step(disc::ActionFinalization),
            Step(disc::ActionVerifying), Step(disc::ActionCompleted)};
}

const QString kSuccess = QStringLiteral("Burn completed successfully");

QString FailureText(HRESULT code)
{
    return QStringLiteral("Burn failed! Error: 0x%1").arg(HexCode(code));
}

// The window on the scriptable service with R1 (chosen, listed first) and
// the given other recorders, each with a blank DVD+R; Pondel.ini asks for
// `copies` (none: the key is absent); one file in the burn list. The journal
// goes into a folder of the fixture's own.
struct CopiesFixture : TestWindow {
    // The others' volume paths, without `paths`, list them after R1's
    // /dev/sr7 in the order given.
    explicit CopiesFixture(const QByteArray& copies, const QStringList& others = {"R2", "R3"},
                           QStringList paths = {})
    {
        for (qsizetype i = paths.size(); i < others.size(); ++i)
            paths << QStringLiteral("/dev/sr%1").arg(8 + i);
        for (qsizetype i = 0; i < others.size(); ++i)
            service.AddRecorder(others[i], {paths[i]}, QStringLiteral("Drive ") + others[i]);
        service.writer.events = WholeWrite();
        QByteArray ini("[SYSTEM]\n");
        if (!copies.isNull())
            ini += "Copies=" + copies + "\n";
        QVERIFY(fixtures::WriteFile(IniPath(), ini));
        dlg.FillDeviceList();
        dlg.Session().List().Add(std::make_unique<CFileObject>(QStringLiteral("/data/readme.txt")));
        Ctl(dlg).btnBurn.EnableWindow(true);
    }
    ~CopiesFixture() { QFile::remove(IniPath()); }

    static QString IniPath() { return g_strAppFolder + QStringLiteral("Pondel.ini"); }

    // What the device list shows for a recorder.
    QString Shown(const QString& id) const
    {
        const CDeviceChoice& devices = dlg.Session().Devices();
        for (int index = 0; index < devices.Count(); ++index) {
            if (devices.Recorder(index)->GetUniqueId() == id)
                return devices.Text(index);
        }
        return {};
    }

    // How often the recorder's tray opened: by an eject, or as the job let
    // go of the recorder.
    int Ejects(const QString& id) const
    {
        return service.Count(QStringLiteral("EjectMedia ") + id)
            + service.Count(QStringLiteral("ReleaseExclusiveAccess %1 eject").arg(id));
    }

    // Presses Burn and waits for the job's one end.
    void Burn()
    {
        Press();
        QVERIFY(QTest::qWaitFor([this] { return !dlg.Session().IsBurning(); }, 20000));
        QCOMPARE(dlg.ends.size(), 1);
    }

    // The journal's lines of the last job: start, discs, end.
    QList<QJsonObject> JournalLines() const
    {
        const QList<QJsonObject> all = fixtures::JsonLines(state.filePath(QStringLiteral("velmora/journal.jsonl")));
        QList<QJsonObject> lines;
        for (const QJsonObject& line : all) {
            if (line.value("job") == all.last().value("job"))
                lines.append(line);
        }
        return lines;
    }

    QTemporaryDir state;
    fixtures::ScopedEnv stateHome{"XDG_STATE_HOME", QFile::encodeName(state.path())};
};

// The disc lines' recorders and codes, by copy.
QStringList DiscLines(const QList<QJsonObject>& lines)
{
    QStringList discs;
    for (const QJsonObject& line : lines) {
        if (line.value("event") == QLatin1String("disc"))
            discs << QStringLiteral("%1/%2 %3 %4 %5")
                         .arg(line.value("copy").toInt())
                         .arg(line.value("copies").toInt())
                         .arg(line.value("recorder").toObject().value("id").toString(),
                              line.value("code").toString(), line.value("result").toString());
    }
    return discs;
}

// In the window's place for the slowest drive's progress.
class RecordingSink final : public IBurnJobSink {
public:
    QStringList heard;
    bool answer = true;
    void JobStatusText(const QString& text) override { heard << QStringLiteral("status ") + text; }
    void JobCopyText(const QString& text) override { heard << text; }
    bool WriteEvent(std::int32_t action, const BurnProgressInfo& info) override
    {
        heard << QStringLiteral("%1:%2").arg(action).arg(info.lastWrittenLba);
        return answer;
    }
    void JobEnded(const JournalEnd&, const QString&) override {}
};

BurnProgressInfo WrittenInfo(std::int32_t written)
{
    return BurnProgressInfo{0, 0, 0, 0, 1000, written, written, 0, 0, 0};
}

} // namespace

class TestCopies : public QObject {
    Q_OBJECT

    QTemporaryDir m_program; // a program folder without a viewer

private slots:
    void initTestCase() { QVERIFY(UseProgramFolder(m_program.path())); }

    // Three copies on three recorders: one image, three streams of it, the
    // three discs written at once and ejected, one box, a journal line for
    // each disc between the job's start and end lines.
    void threeCopiesOnThreeRecorders()
    {
        CopiesFixture f("3");
        f.service.ChangeRecorder(QStringLiteral("R2"), [](fake::RecorderKnobs& knobs) { knobs.maxWriteSpeed = 2000; });
        f.service.ChangeRecorder(QStringLiteral("R3"), [](fake::RecorderKnobs& knobs) { knobs.maxWriteSpeed = 800; });
        f.Burn();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(f.dlg.ends[0].outcome, S_OK);
        QCOMPARE(f.service.Count(QStringLiteral("CreateFileSystemImage")), 1);
        QCOMPARE(f.service.Count(QStringLiteral("CreateResultImage")), 1);
        QCOMPARE(f.service.Count(QStringLiteral("GetImageCopies")), 1);
        QCOMPARE(f.service.Count(QStringLiteral("GetImageCopies 3")), 1);
        QCOMPARE(f.service.Count(QStringLiteral("GetImageStream")), 0);
        QStringList written = f.service.Written();
        written.sort();
        QCOMPARE(written, (QStringList{"R1", "R2", "R3"}));
        // The slowest known speed for every writer, as the speeds differ.
        QCOMPARE(f.service.Count(QStringLiteral("SetWriteSpeed 800")), 3);
        QCOMPARE(f.service.Count(QStringLiteral("SetWriteSpeed")), 3);
        // Each recorder reserved as its tray is, and its disc ejected as it
        // is let go; the window ejects nothing more.
        for (const char* id : {"R1", "R2", "R3"}) {
            QCOMPARE(f.service.Count(QStringLiteral("AcquireExclusiveAccess %1 1 Velmora (tray stays)").arg(id)), 1);
            QCOMPARE(f.Ejects(id), 1);
        }
        QCOMPARE(f.service.Count(QStringLiteral("EjectMedia")), 0);
        QCOMPARE(f.boxes.boxes.size(), 1);
        QCOMPARE(f.boxes.boxes[0].text, kSuccess);
        QCOMPARE(f.Text(IDC_PROGRESS_TEXT), kSuccess);
        QVERIFY(f.Idle());
        // The copy texts name copies on recorders the window lists, and each
        // progress line of the write begins with the copy it follows.
        QVERIFY(!f.dlg.copyTexts.isEmpty());
        const QRegularExpression copyText(QStringLiteral("^Copy \\d of 3 on (.+)$"));
        for (const QString& text : f.dlg.copyTexts) {
            const QRegularExpressionMatch match = copyText.match(text);
            QVERIFY2(match.hasMatch(), qPrintable(text));
            QVERIFY2((QStringList{f.Shown("R1"), f.Shown("R2"), f.Shown("R3")}).contains(match.captured(1)),
                     qPrintable(text));
        }
        QVERIFY(!f.dlg.progressLines.isEmpty());
        for (const QString& line : f.dlg.progressLines)
            QVERIFY2(f.dlg.copyTexts.contains(line.section(QStringLiteral(": "), 0, 0)), qPrintable(line));
        QVERIFY(f.dlg.progressLines.contains(f.dlg.copyTexts.last() + QStringLiteral(": Progress: 100%")));

        const QList<QJsonObject> lines = f.JournalLines();
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines.first().value("event").toString(), QStringLiteral("start"));
        QCOMPARE(DiscLines(lines), (QStringList{"1/3 R1 0x00000000 burned and checked",
                                                "2/3 R2 0x00000000 burned and checked",
                                                "3/3 R3 0x00000000 burned and checked"}));
        const QJsonObject disc = lines[1];
        QCOMPARE(disc.value("recorder").toObject().value("product").toString(), f.dlg.Session().Devices().Product(0));
        QCOMPARE(disc.value("recorder").toObject().value("medium").toString(), QStringLiteral("DVD+R"));
        QVERIFY(disc.value("checked").toBool());
        const QJsonObject end = lines.last();
        QCOMPARE(end.value("event").toString(), QStringLiteral("end"));
        QCOMPARE(end.value("code").toString(), QStringLiteral("0x00000000"));
        QCOMPARE(end.value("copies").toInt(), 3);
        QCOMPARE(end.value("copiesGood").toInt(), 3);
        QVERIFY(end.value("checked").toBool());
    }

    // Copies=1 (or none) is the job of one disc: the chosen recorder alone,
    // no look at the others' discs, the window's eject, two journal lines
    // without the copies' fields.
    void oneCopyIsTheJobOfOneDisc_data()
    {
        QTest::addColumn<QByteArray>("copies");
        QTest::newRow("absent") << QByteArray();
        QTest::newRow("1") << QByteArray("1");
    }
    void oneCopyIsTheJobOfOneDisc()
    {
        QFETCH(QByteArray, copies);
        CopiesFixture f(copies);
        f.Burn();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(f.dlg.ends[0].outcome, S_OK);
        QCOMPARE(f.service.Written(), QStringList{"R1"});
        QCOMPARE(f.service.Count(QStringLiteral("GetImageStream")), 1);
        QCOMPARE(f.service.Count(QStringLiteral("GetImageCopies")), 0);
        QCOMPARE(f.service.Count(QStringLiteral("GetMediaHeuristicallyBlank")), 0);
        QCOMPARE(f.service.Count(QStringLiteral("InitializeDiscRecorder R2")), 1); // the device list's look only
        QCOMPARE(f.Ejects(QStringLiteral("R1")), 1);
        QCOMPARE(f.service.Count(QStringLiteral("EjectMedia")), 1);
        // The progress line as for one disc: no copy heads it.
        QVERIFY(f.dlg.copyTexts.isEmpty());
        QVERIFY(f.dlg.progressLines.contains(QStringLiteral("Progress: 100%")));
        const QList<QJsonObject> lines = f.JournalLines();
        QCOMPARE(lines.size(), 2);
        QVERIFY(!lines.last().contains("copies"));
        QVERIFY(!lines.last().contains("copiesGood"));
    }

    // Pondel.ini's Copies: a whole number from 1 to 16; anything else keeps
    // one disc, with a warning that names the key and the value.
    void copiesSetting_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("discs");
        QTest::addColumn<bool>("warned");
        QTest::newRow("2") << QByteArray("2") << 2 << false;
        QTest::newRow("3") << QByteArray("3") << 3 << false;
        QTest::newRow("quoted 2") << QByteArray("\"2\"") << 2 << false;
        for (const char* bad : {"0", "17", "-2", "+2", "two", "2.5", "0x2", "", "99999999999"})
            QTest::addRow("bad '%s'", bad) << QByteArray(bad) << 1 << true;
    }
    void copiesSetting()
    {
        QFETCH(QByteArray, value);
        CopiesFixture f(value);
        LogRecorder log(QStringLiteral("velmora.app"));
        f.Burn();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(f.dlg.ends[0].outcome, S_OK);
        QTEST(int(f.service.Written().size()), "discs");
        QFETCH(bool, warned);
        const QStringList warnings = log.Lines().filter(QStringLiteral("Copies="));
        QCOMPARE(warnings.size(), warned ? 1 : 0);
        if (warned)
            QVERIFY2(warnings[0].contains(QStringLiteral("Copies=%1 ").arg(QString::fromUtf8(value))),
                     qPrintable(warnings[0]));
    }

    // Three copies on two recorders: the third waits for a blank disc with
    // the progress line saying so; a blank disc put into a recorder lets it
    // finish, a cancel ends the job as cancelled with two good discs.
    void threeCopiesOnTwoRecorders_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("a blank disc comes") << false;
        QTest::newRow("cancelled while waiting") << true;
    }
    void threeCopiesOnTwoRecorders()
    {
        QFETCH(bool, cancel);
        CopiesFixture f("3", {"R2"});
        f.Press();
        const QString waiting = QStringLiteral("Insert a blank disc for copy 3 of 3");
        QTRY_COMPARE_WITH_TIMEOUT(f.Text(IDC_PROGRESS_TEXT), waiting, 10000);
        QVERIFY(f.dlg.Session().IsBurning());
        QCOMPARE(f.service.Written().size(), 2);
        QVERIFY(f.boxes.boxes.isEmpty());
        // It keeps looking while it waits.
        const int looks = f.service.Count(QStringLiteral("GetMediaHeuristicallyBlank"));
        QTRY_VERIFY_WITH_TIMEOUT(f.service.Count(QStringLiteral("GetMediaHeuristicallyBlank")) > looks, 5000);
        if (cancel)
            f.Press();
        else
            f.service.ChangeRecorder(QStringLiteral("R2"), [](fake::RecorderKnobs& knobs) { knobs.blank = true; });
        QTRY_VERIFY_WITH_TIMEOUT(!f.dlg.Session().IsBurning(), 10000);
        QCOMPARE(f.dlg.ends.size(), 1);
        QCOMPARE(f.dlg.statusTexts.count(waiting), 1);
        QCOMPARE(f.service.Count(QStringLiteral("CreateFileSystemImage")), 1);
        QCOMPARE(f.service.Count(QStringLiteral("GetImageCopies 2")), 1);
        QCOMPARE(f.boxes.boxes.size(), 1);
        const QList<QJsonObject> lines = f.JournalLines();
        if (cancel) {
            QCOMPARE(f.dlg.ends[0].outcome, disc::E_IMAPI_REQUEST_CANCELLED);
            QCOMPARE(f.boxes.boxes[0].text, FailureText(disc::E_IMAPI_REQUEST_CANCELLED));
            QCOMPARE(f.service.Written().size(), 2);
            QCOMPARE(DiscLines(lines).size(), 2);
            QCOMPARE(lines.last().value("result").toString(), QStringLiteral("cancelled"));
            QCOMPARE(lines.last().value("copiesGood").toInt(), 2);
        } else {
            QCOMPARE(f.dlg.ends[0].outcome, S_OK);
            QCOMPARE(f.boxes.boxes[0].text, kSuccess);
            QCOMPARE(f.service.Written().last(), QStringLiteral("R2"));
            QCOMPARE(f.service.Count(QStringLiteral("GetImageCopies 1")), 1);
            QCOMPARE(f.Ejects(QStringLiteral("R2")), 2);
            QCOMPARE(DiscLines(lines).last(), QStringLiteral("3/3 R2 0x00000000 burned and checked"));
            QCOMPARE(lines.last().value("copiesGood").toInt(), 3);
        }
        QVERIFY(f.Idle());
    }

    // One recorder fails its write (or its check): the others go on and are
    // ejected, the failed disc stays, the box has the failure with its code,
    // and the log and the journal tell which copy failed.
    void oneRecorderFails_data()
    {
        QTest::addColumn<HRESULT>("code");
        QTest::newRow("write error") << disc::E_VELMORA_WRITE_ERROR;
        QTest::newRow("disc pulled") << disc::E_IMAPI_RECORDER_MEDIA_NO_MEDIA;
        QTest::newRow("check failed") << disc::E_VELMORA_VERIFY_FAILED;
    }
    void oneRecorderFails()
    {
        QFETCH(HRESULT, code);
        CopiesFixture f("3");
        f.service.ChangeRecorder(QStringLiteral("R2"), [code](fake::RecorderKnobs& knobs) { knobs.writeResult = code; });
        LogRecorder log(QStringLiteral("velmora.burn"));
        f.Burn();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(f.dlg.ends[0].outcome, code);
        QCOMPARE(f.service.Written().size(), 3);
        QCOMPARE(f.Ejects(QStringLiteral("R1")), 1);
        QCOMPARE(f.Ejects(QStringLiteral("R2")), 0);
        QCOMPARE(f.Ejects(QStringLiteral("R3")), 1);
        QCOMPARE(f.boxes.boxes.size(), 1);
        QCOMPARE(f.boxes.boxes[0].text, FailureText(code));
        QCOMPARE(f.Text(IDC_PROGRESS_TEXT), FailureText(code));
        QCOMPARE(log.Lines().filter(QStringLiteral("Copy 2 of 3 on ")).filter(QStringLiteral(" failed: 0x%1").arg(HexCode(code))).size(), 1);
        const QList<QJsonObject> lines = f.JournalLines();
        const QStringList discs = DiscLines(lines);
        QCOMPARE(discs.size(), 3);
        QVERIFY2(discs[1].startsWith(QStringLiteral("2/3 R2 0x%1 failed").arg(HexCode(code))), qPrintable(discs[1]));
        QCOMPARE(lines.last().value("code").toString(), QStringLiteral("0x%1").arg(HexCode(code)));
        QCOMPARE(lines.last().value("result").toString(), QStringLiteral("failed"));
        QCOMPARE(lines.last().value("copies").toInt(), 3);
        QCOMPARE(lines.last().value("copiesGood").toInt(), 2);
    }

    // A recorder that cannot take a copy (a used disc, none, another
    // program holding it, too little room) is skipped, never written nor
    // ejected, and the log says why; the others write the copies.
    void recorderSkipped_data()
    {
        using Change = std::function<void(fake::RecorderKnobs&)>;
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("why");
        QTest::newRow("used disc") << Change([](fake::RecorderKnobs& k) { k.blank = false; }) << "it holds no blank disc";
        QTest::newRow("held") << Change([](fake::RecorderKnobs& k) { k.heldBy = QStringLiteral("Other"); })
                              << "Other holds it";
        QTest::newRow("no room") << Change([](fake::RecorderKnobs& k) { k.freeSectors = 8; })
                                 << "its disc has room for 8 sectors, the image takes 16";
    }
    void recorderSkipped()
    {
        QFETCH(std::function<void(fake::RecorderKnobs&)>, change);
        QFETCH(QString, why);
        CopiesFixture f("2");
        f.service.ChangeRecorder(QStringLiteral("R2"), change);
        LogRecorder log(QStringLiteral("velmora.burn"));
        f.Burn();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(f.dlg.ends[0].outcome, S_OK);
        QStringList written = f.service.Written();
        written.sort();
        QCOMPARE(written, (QStringList{"R1", "R3"}));
        QCOMPARE(f.Ejects(QStringLiteral("R2")), 0);
        QCOMPARE(log.Lines().filter(QStringLiteral("No copy on %1 (R2): %2").arg(f.Shown("R2"), why)).size(), 1);
        QCOMPARE(DiscLines(f.JournalLines()), (QStringList{"1/2 R1 0x00000000 burned and checked",
                                                           "2/2 R3 0x00000000 burned and checked"}));
    }

    // The copies go to the chosen recorder first, then to the others in the
    // order the (sorted) device list shows them.
    void recorderOrder_data()
    {
        QTest::addColumn<QStringList>("paths"); // of R2 and R3
        QTest::addColumn<int>("chosen");        // the device list's entry
        QTest::addColumn<QStringList>("discs"); // the recorders of copies 1 and 2
        QTest::newRow("R1 chosen") << QStringList{"/dev/sr8", "/dev/sr9"} << 0 << QStringList{"R1", "R2"};
        QTest::newRow("listed R1, R3, R2") << QStringList{"/dev/sr9", "/dev/sr8"} << 0 << QStringList{"R1", "R3"};
        QTest::newRow("R3 chosen") << QStringList{"/dev/sr8", "/dev/sr9"} << 2 << QStringList{"R3", "R1"};
        QTest::newRow("R2 chosen, listed first") << QStringList{"/dev/sr0", "/dev/sr9"} << 0 << QStringList{"R2", "R1"};
    }
    void recorderOrder()
    {
        QFETCH(QStringList, paths);
        QFETCH(int, chosen);
        QFETCH(QStringList, discs);
        CopiesFixture f("2", {"R2", "R3"}, paths);
        Ctl(f.dlg).cbDevice.SetCurSel(chosen);
        f.dlg.OnDeviceSelChange();
        f.Burn();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(f.dlg.ends[0].outcome, S_OK);
        QStringList recorders;
        for (const QString& line : DiscLines(f.JournalLines()))
            recorders << line.section(QLatin1Char(' '), 1, 1);
        QCOMPARE(recorders, discs);
    }

    // The sink hears the drive that has done the least, and a text naming
    // it whenever that drive changes; a drive that has ended holds no one
    // back; the others are answered at once, "stop" once cancelled.
    void slowestDriveSpeaks()
    {
        RecordingSink sink;
        std::stop_source cancel;
        CSlowestDrive progress(sink, cancel.get_token(), {QStringLiteral("A"), QStringLiteral("B")});
        IBurnJobSink& a = progress.Lane(0);
        IBurnJobSink& b = progress.Lane(1);
        QVERIFY(a.WriteEvent(disc::ActionWritingData, WrittenInfo(500))); // B has not begun
        QVERIFY(b.WriteEvent(disc::ActionValidatingMedia, WrittenInfo(0)));
        QVERIFY(b.WriteEvent(disc::ActionWritingData, WrittenInfo(600))); // A is behind now
        QVERIFY(a.WriteEvent(disc::ActionWritingData, WrittenInfo(550)));
        QVERIFY(b.WriteEvent(disc::ActionVerifying, WrittenInfo(0))); // the check comes after the write
        QVERIFY(a.WriteEvent(disc::ActionWritingData, WrittenInfo(1000)));
        QVERIFY(a.WriteEvent(disc::ActionVerifying, WrittenInfo(0)));
        QVERIFY(b.WriteEvent(disc::ActionCompleted, WrittenInfo(0))); // A is still checking
        progress.Ended(0);
        QVERIFY(b.WriteEvent(disc::ActionCompleted, WrittenInfo(0)));
        QCOMPARE(sink.heard, (QStringList{"B", "0:0", "A", "4:550", "4:1000", "7:0", "B", "6:0"}));

        // Once cancelled: the drive the sink hears gets its answer, the others "stop".
        cancel.request_stop();
        sink.answer = false;
        sink.heard.clear();
        CSlowestDrive cancelled(sink, cancel.get_token(), {QStringLiteral("A"), QStringLiteral("B")});
        QVERIFY(!cancelled.Lane(0).WriteEvent(disc::ActionWritingData, WrittenInfo(500)));
        QVERIFY(sink.heard.isEmpty());
        QVERIFY(!cancelled.Lane(1).WriteEvent(disc::ActionWritingData, WrittenInfo(100)));
        QCOMPARE(sink.heard, (QStringList{"B", "4:100"}));
    }
};

Q_DECLARE_METATYPE(std::function<void(fake::RecorderKnobs&)>)

QTEST_MAIN(TestCopies)
#include "tst_copies.moc"
