// The burn journal on its own: where it lies, what a line holds, and that a
// journal that cannot be written never stands in a burn's way.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include <future>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "Fixtures.h"
#include "LogRecorder.h"
#include "burn/Journal.h"
#include "files/Descriptor.h"
#include "disc/service/DiscService.h"

namespace {

// Builds one job with every field the journal writes filled in. Each call draws a fresh id from
// CBurnJournal::NewJobId, so tests compare lines against the job they passed in, not against a
// fixed id.
JournalJob SomeJob()
{
    JournalJob job;
    job.id = CBurnJournal::NewJobId();
    // A time with an offset of its own, as local times have.
    job.started = QDateTime(QDate(2026, 12, 17), QTime(10, 31, 7, 250), QTimeZone(3600));
    job.recorderId = QStringLiteral("/dev/sr0");
    job.recorderProduct = QStringLiteral("DVD-RW DRU-870S");
    job.medium = QStringLiteral("DVD+R");
    job.label = QStringLiteral("202612171031");
    // The first entry's byte count needs more than 32 bits but stays below 2^53, so it survives
    // the trip through a JSON double exactly, as 1234567890123.0.
    job.entries = {{QStringLiteral("Studie 7"), QStringLiteral("/srv/exports/Studie 7"), 1234, 1234567890123},
                   {QStringLiteral("Quessa.exe"), QStringLiteral("/usr/lib/velmora/Lorvex/Quessa.exe"), 1, 4096}};
    return job;
}

} // namespace

// Each private slot is one test. A slot whose name ends in _data only adds rows, and QtTest runs
// the slot of the same name once per row, reading that row's columns with QFETCH.
class TestJournal : public QObject {
    Q_OBJECT

private slots:
    void whereTheJournalLies_data()
    {
        QTest::addColumn<QByteArray>("stateHome"); // null: unset
        QTest::addColumn<QByteArray>("home");
        QTest::addColumn<QString>("path");
        // The journal is <state>/velmora/journal.jsonl. Without the variable it falls back to
        // <HOME>/.local/state.
        QTest::newRow("XDG_STATE_HOME") << QByteArray("/s/state") << QByteArray("/h") << "/s/state/velmora/journal.jsonl";
        QTest::newRow("no XDG_STATE_HOME") << QByteArray() << QByteArray("/h") << "/h/.local/state/velmora/journal.jsonl";
        // A relative XDG_STATE_HOME is passed over as if it were unset, so "state" gives the
        // HOME-based path and not one relative to the working folder.
        QTest::newRow("relative XDG_STATE_HOME") << QByteArray("state") << QByteArray("/h")
                                                 << "/h/.local/state/velmora/journal.jsonl";
        // With neither variable set there is nowhere to put the journal, and the path is empty.
        QTest::newRow("neither") << QByteArray() << QByteArray() << "";
    }
    void whereTheJournalLies()
    {
        QFETCH(QByteArray, stateHome);
        QFETCH(QByteArray, home);
        QFETCH(QString, path);
        // DefaultPath reads these variables, so they are set before it is called.
        const fixtures::ScopedEnv state("XDG_STATE_HOME", stateHome);
        const fixtures::ScopedEnv homeFolder("HOME", home);
        QCOMPARE(CBurnJournal::DefaultPath(), path);
    }

    // A start line and an end line, each one JSON object with every field; the
    // journal and its folders are made for this user alone.
    void startAndEndLines_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<QString>("result");
        QTest::newRow("burned and checked") << 0 << false << true << "burned and checked";
        QTest::newRow("burned, not checked") << 0 << false << false << "burned";
        // Only code 0 leads to "burned" or "burned and checked". The cancelled row also has a
        // nonzero code, yet its result is "cancelled", so the cancelled flag decides over the
        // code.
        QTest::newRow("failed") << int(0xC0AA0405) << false << true << "failed";
        QTest::newRow("cancelled") << int(0xC0AA0002) << true << true << "cancelled";
    }
    void startAndEndLines()
    {
        QFETCH(int, code);
        QFETCH(bool, cancelled);
        QFETCH(bool, checked);
        QFETCH(QString, result);
        QTemporaryDir root;
        // Neither the state folder nor the velmora folder exists yet, so writing the first line
        // has to make both; their modes are checked at the end.
        const QString path = root.filePath(QStringLiteral("state/velmora/journal.jsonl"));
        const CBurnJournal journal(path);
        const JournalJob job = SomeJob();
        JournalEnd end;
        // 83500 ms after 10:31:07.250 is 10:32:30.750 in the same +01:00 offset. The end line must
        // show that as its time, with a duration of 83.5 seconds.
        end.ended = job.started.addMSecs(83500);
        end.code = code;
        end.cancelled = cancelled;
        end.checked = checked;
        end.reason = code == 0 ? QString() : QStringLiteral("the disc is not blank");
        end.sectors = 602880;
        // Only the hash reaches the end line: the empty third field leaves no key, so the digest
        // object holds just xxh3-128.
        end.digest = {1234688000, QStringLiteral("00112233445566778899aabbccddeeff"), QString()};
        QVERIFY(journal.Started(job));
        QVERIFY(journal.Ended(job, end));

        // Each line of the file parses as its own JSON object. Both lines repeat the job's fields,
        // so either line alone tells which job it belongs to.
        const QList<QJsonObject> lines = fixtures::JsonLines(path);
        QCOMPARE(lines.size(), 2);
        for (const QJsonObject& line : lines) {
            QCOMPARE(line["job"].toString(), job.id);
            // The start time keeps its own +01:00 offset in the text, instead of being turned into
            // UTC or the machine's zone.
            QCOMPARE(line["started"].toString(), QStringLiteral("2026-12-17T10:31:07.250+01:00"));
            QCOMPARE(line["label"].toString(), QStringLiteral("202612171031"));
            QCOMPARE(line["recorder"].toObject(), (QJsonObject{{"id", "/dev/sr0"},
                                                               {"product", "DVD-RW DRU-870S"},
                                                               {"medium", "DVD+R"}}));
            const QJsonArray entries = line["entries"].toArray();
            QCOMPARE(entries.size(), 2);
            QCOMPARE(entries[0].toObject(), (QJsonObject{{"name", "Studie 7"},
                                                         {"source", "/srv/exports/Studie 7"},
                                                         {"files", 1234},
                                                         {"bytes", 1234567890123.0}}));
        }
        QCOMPARE(lines[0]["event"].toString(), QStringLiteral("start"));
        // A start line's time is the job's start itself. It carries no result, since the job has
        // not ended.
        QCOMPARE(lines[0]["time"].toString(), lines[0]["started"].toString());
        QVERIFY(!lines[0].contains("result"));
        const QJsonObject& ended = lines[1];
        QCOMPARE(ended["event"].toString(), QStringLiteral("end"));
        QCOMPARE(ended["time"].toString(), QStringLiteral("2026-12-17T10:32:30.750+01:00"));
        QCOMPARE(ended["duration"].toDouble(), 83.5);
        QCOMPARE(ended["sectors"].toDouble(), 602880.0);
        QCOMPARE(ended["digest"].toObject(), (QJsonObject{{"xxh3-128", "00112233445566778899aabbccddeeff"}}));
        QCOMPARE(ended["checked"].toBool(), checked);
        // The code is written as eight hexadecimal digits of its unsigned value. So 0 becomes
        // "0x00000000", and a negative int keeps all its bits instead of getting a minus sign.
        QCOMPARE(ended["code"].toString(), QStringLiteral("0x%1").arg(quint32(code), 8, 16, QLatin1Char('0')));
        QCOMPARE(ended["result"].toString(), result);
        QCOMPARE(ended["reason"].toString(), end.reason);

        for (const QString& made : {path, root.filePath(QStringLiteral("state/velmora"))}) {
            struct stat status {};
            QCOMPARE(::stat(QFile::encodeName(made).constData(), &status), 0);
            // No permission bit for group or others may be set, on the journal and on the velmora
            // folder alike.
            QCOMPARE(status.st_mode & 0077, 0u);
        }
    }

    // What the image holds differently from the disk is listed in the end
    // line, one object per change with the fields that change has, and
    // counted in words for a partner that waits.
    void changesInTheEndLine_data()
    {
        using Kind = disc::ImageChange::Kind;
        QTest::addColumn<std::vector<disc::ImageChange>>("changes");
        QTest::addColumn<QJsonArray>("listed");
        QTest::addColumn<QString>("summary");
        // No changes give an empty array in the end line and an empty summary.
        QTest::newRow("none") << std::vector<disc::ImageChange>{} << QJsonArray{} << QString();
        QTest::newRow("one name for Windows")
            << std::vector<disc::ImageChange>{{Kind::Renamed, "/e/a:b.txt", {}, "a_b.txt", {}}}
            << QJsonArray{QJsonObject{{"kind", "renamed"}, {"source", "/e/a:b.txt"}, {"joliet", "a_b.txt"}}}
            << "1 name changed for Windows readers; see the journal";
        // A rename that has a rockridge name of its own counts as a name changed for every reader.
        // The two renames without one count only for Windows readers, and a count of one takes the
        // singular.
        QTest::newRow("every kind")
            << std::vector<disc::ImageChange>{{Kind::Renamed, "/e/x", {}, "x~1", {}},
                                              {Kind::Renamed, "/e/y", {}, "y~2", {}},
                                              {Kind::Renamed, "/e/Gr\u00FC\u00DFe", "Gr\u00FC\u00DFe", "Gr\u00FC\u00DFe", {}},
                                              {Kind::DateClamped, "/e/old", {}, {}, "modified 1850, on the disc 1900"},
                                              {Kind::LongPath, "/e/deep", {}, {}, "D:\\deep"},
                                              {Kind::LeftOut, "/e/gone", {}, {}, "it was removed"},
                                              {Kind::LeftOut, "/e/pipe", {}, {}, "it is a pipe"}}
            << QJsonArray{QJsonObject{{"kind", "renamed"}, {"source", "/e/x"}, {"joliet", "x~1"}},
                          QJsonObject{{"kind", "renamed"}, {"source", "/e/y"}, {"joliet", "y~2"}},
                          QJsonObject{{"kind", "renamed"}, {"source", "/e/Gr\u00FC\u00DFe"},
                                      {"rockridge", "Gr\u00FC\u00DFe"}, {"joliet", "Gr\u00FC\u00DFe"}},
                          QJsonObject{{"kind", "date"}, {"source", "/e/old"}, {"detail", "modified 1850, on the disc 1900"}},
                          QJsonObject{{"kind", "long path"}, {"source", "/e/deep"}, {"detail", "D:\\deep"}},
                          QJsonObject{{"kind", "left out"}, {"source", "/e/gone"}, {"detail", "it was removed"}},
                          QJsonObject{{"kind", "left out"}, {"source", "/e/pipe"}, {"detail", "it is a pipe"}}}
            << "2 names changed for Windows readers, 1 name changed for every reader, 1 date out of a disc's range, "
               "1 path too long for Windows, 2 items left out; see the journal";
    }
    void changesInTheEndLine()
    {
        QFETCH(std::vector<disc::ImageChange>, changes);
        QFETCH(QJsonArray, listed);
        QFETCH(QString, summary);
        QTemporaryDir root;
        const QString path = root.filePath(QStringLiteral("journal.jsonl"));
        const JournalJob job = SomeJob();
        JournalEnd end;
        end.ended = job.started.addSecs(5);
        end.changes = changes;
        // An end line can be written with no start line before it; the file then holds just that
        // one line.
        QVERIFY(CBurnJournal(path).Ended(job, end));
        const QList<QJsonObject> lines = fixtures::JsonLines(path);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0]["changes"].toArray(), listed);
        QCOMPARE(ChangeSummary(changes), summary);
    }

    // Lines are added, never rewritten: what an earlier run left, a line cut
    // short by a crash among it, stays as it was.
    void linesAreOnlyAdded()
    {
        QTemporaryDir root;
        const QString path = root.filePath(QStringLiteral("journal.jsonl"));
        // Three whole lines and a fourth cut off mid-word, with no newline at the end, as a crash
        // during a write would leave them.
        const QByteArray earlier = "{\"event\":\"start\",\"job\":\"a\"}\n{\"event\":\"end\",\"job\":\"a\"}\n"
                                   "{\"event\":\"start\",\"job\":\"b\"}\n{\"event\":\"en";
        QVERIFY(fixtures::WriteFile(path, earlier));
        const CBurnJournal journal(path);
        // Started has to end the cut line with a newline before its own text, so that its new line
        // stands apart.
        QVERIFY(journal.Started(SomeJob()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray all = file.readAll();
        QVERIFY(all.startsWith(earlier));
        // The cut-off line stays cut off, and the new line follows it on a line of its own.
        const QList<QByteArray> lines = all.split('\n');
        // Splitting at newlines gives six pieces: the three old lines, the cut one, the new start
        // line, and an empty piece after the final newline.
        QCOMPARE(lines.size(), 6);
        QVERIFY(QJsonDocument::fromJson(lines[3]).isNull());
        QCOMPARE(QJsonDocument::fromJson(lines[4]).object()["event"].toString(), QStringLiteral("start"));
        QVERIFY(lines[5].isEmpty());
    }

    // A journal that cannot be written is logged, and the call says so; the
    // burn goes on.
    void journalThatCannotBeWritten_data()
    {
        QTest::addColumn<QString>("path"); // below the test folder; "" for no path at all
        // In the first row a regular file stands where the journal's folder must be. In the second
        // the journal's own name is a folder. The third gives no path at all.
        QTest::newRow("folder is a file") << "file/journal.jsonl";
        QTest::newRow("journal is a folder") << "folder";
        QTest::newRow("no path") << "";
    }
    void journalThatCannotBeWritten()
    {
        QFETCH(QString, path);
        QTemporaryDir root;
        // The file is made in every row, so the end of the test can show that no row truncated or
        // replaced it, above all the first row.
        QVERIFY(fixtures::WriteFile(root.filePath(QStringLiteral("file")), "x"));
        QVERIFY(QDir(root.path()).mkdir(QStringLiteral("folder")));
        LogRecorder log(QStringLiteral("velmora.burn"));
        const CBurnJournal journal(path.isEmpty() ? QString() : root.filePath(path));
        // Started reports failure by returning false, which is what lets the burn go on.
        QVERIFY(!journal.Started(SomeJob()));
        // Exactly one line is logged per failed call, and it names the burn journal.
        QCOMPARE(log.Lines().size(), 1);
        QVERIFY2(log.Lines().first().contains(QStringLiteral("burn journal")), qPrintable(log.Lines().first()));
        QFile file(root.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("x"));
    }

    // The journal and its folder belong to the user alone: whatever else lies
    // at their names (a link, a pipe, a device, a file or a folder of another
    // user) is not written, nothing beyond it is touched, and the call returns
    // at once; a looser mode is set back. Rows that need another user or a
    // device node need root.
    void journalForItsUserAlone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("needsRoot");
        QTest::addColumn<bool>("written");
        QTest::addColumn<QString>("why"); // what the log says
        QTest::newRow("journal is a link") << "link" << false << false << "it is a link";
        QTest::newRow("folder is a link") << "folder link" << false << false << "(a link or a file is in its place)";
        // A write to this pipe would wait for good, so the journal has to refuse it without
        // writing, and in time.
        QTest::newRow("journal is a pipe kept full") << "pipe" << false << false << "it is a pipe";
        QTest::newRow("journal is a device") << "device" << true << false << "it is a device";
        QTest::newRow("journal of another user") << "other's journal" << true << false << "it belongs to another user";
        QTest::newRow("folder of another user") << "other's folder" << true << false << "velmora belongs to another user";
        // The state folder of another user is refused before any velmora folder is made inside it.
        QTest::newRow("state folder of another user") << "other's state" << true << false << "state belongs to another user; no folder is made in it";
        QTest::newRow("folder open to all") << "loose folder" << false << true << "";
        QTest::newRow("journal open to all") << "loose journal" << false << true << "";
    }
    void journalForItsUserAlone()
    {
        QFETCH(QString, kind);
        QFETCH(bool, needsRoot);
        QFETCH(bool, written);
        QFETCH(QString, why);
        // Rows that need root are skipped, not failed, when the test runs as another user.
        if (needsRoot && ::geteuid() != 0)
            QSKIP("Needs root: a device node, or a file of another user.");
        // The owner given by chown in the rows run as root, chosen as someone other than root.
        constexpr uid_t kOther = 65534;
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString state = root.filePath(QStringLiteral("state"));
        const QString folder = state + QStringLiteral("/velmora");
        const QString path = folder + QStringLiteral("/journal.jsonl");
        const QByteArray bytes = QFile::encodeName(path);
        const QString elsewhere = root.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(fixtures::WriteFile(elsewhere + QStringLiteral("/other.txt"), "x"));
        // In the folder link row the velmora name becomes a link, and in the other's state row
        // velmora must not exist, so in those rows only the state folder is made.
        const bool makeFolder = kind != QLatin1String("folder link") && kind != QLatin1String("other's state");
        QVERIFY(QDir().mkpath(makeFolder ? folder : state));
        if (makeFolder)
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), kind == QLatin1String("loose folder") ? 0777 : 0700), 0);
        files::Descriptor pipe;
        if (kind == QLatin1String("link")) {
            QVERIFY(QFile::link(elsewhere + QStringLiteral("/other.txt"), path));
        } else if (kind == QLatin1String("folder link")) {
            QVERIFY(QFile::link(elsewhere, folder));
        } else if (kind == QLatin1String("pipe")) {
            // Another process keeps the pipe open and full: a write would wait for good.
            QCOMPARE(::mkfifo(bytes.constData(), 0600), 0);
            // Opening the pipe for both reading and writing lets the test hold both ends without
            // waiting for a peer. O_NONBLOCK ends the fill loop with a failed write once the pipe
            // is full.
            pipe.Reset(::open(bytes.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
            QVERIFY(pipe.Get() >= 0);
            const QByteArray block(4096, 'p');
            while (::write(pipe.Get(), block.constData(), block.size()) > 0) {
            }
        } else if (kind == QLatin1String("device")) {
            // A character device node stands at the journal's name; the numbers only need to name
            // some device.
            QCOMPARE(::mknod(bytes.constData(), S_IFCHR | 0600, ::makedev(1, 3)), 0);
        } else if (kind == QLatin1String("other's journal")) {
            QVERIFY(fixtures::WriteFile(path, "x"));
            QCOMPARE(::chown(bytes.constData(), kOther, kOther), 0);
        } else if (kind == QLatin1String("other's folder")) {
            QCOMPARE(::chown(QFile::encodeName(folder).constData(), kOther, kOther), 0);
        } else if (kind == QLatin1String("other's state")) {
            QCOMPARE(::chown(QFile::encodeName(state).constData(), kOther, kOther), 0);
        } else if (kind == QLatin1String("loose journal")) {
            // An earlier line in a journal readable by all. The journal has to set the mode back
            // to 0600 and add its line after this one, two lines in all.
            QVERIFY(fixtures::WriteFile(path, "{}\n"));
            QCOMPARE(::chmod(bytes.constData(), 0644), 0);
        }
        struct stat before {};
        // lstat does not follow a link at the last name, so the link row is compared as the link
        // itself.
        const bool existed = ::lstat(bytes.constData(), &before) == 0;

        LogRecorder log(QStringLiteral("velmora.burn"));
        const CBurnJournal journal(path);
        // The call runs on its own thread, so a write that blocks on the full pipe shows up as a
        // timeout here instead of a hung test.
        std::future<bool> call = std::async(std::launch::async, [&journal] { return journal.Started(SomeJob()); });
        if (call.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Let the write go, so that the test can end, and fail.
            char drain[4096];
            while (call.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
                (void)::read(pipe.Get(), drain, sizeof drain);
            QFAIL("Writing the journal waited on the pipe.");
        }
        QCOMPARE(call.get(), written);
        // A refused journal logs one line naming it; a written one logs none.
        QCOMPARE(log.Lines().filter(QStringLiteral("burn journal")).size(), written ? 0 : 1);
        if (!written)
            QVERIFY2(log.Lines().first().endsWith(why), qPrintable(log.Lines().first()));

        struct stat after {};
        if (written) {
            QCOMPARE(::stat(QFile::encodeName(folder).constData(), &after), 0);
            // Both loose rows end with the folder at 0700 and the journal at 0600, like a journal
            // made from scratch.
            QCOMPARE(after.st_mode & 07777, 0700u);
            QCOMPARE(::stat(bytes.constData(), &after), 0);
            QCOMPARE(after.st_mode & 07777, 0600u);
            QCOMPARE(fixtures::JsonLines(path).size(), kind == QLatin1String("loose journal") ? 2 : 1);
            return;
        }
        // Nothing else was made or changed.
        QCOMPARE(::lstat(bytes.constData(), &after) == 0, existed);
        if (existed) {
            QCOMPARE(after.st_mode, before.st_mode);
            QCOMPARE(after.st_size, before.st_size);
            QCOMPARE(after.st_uid, before.st_uid);
        }
        // Nothing appeared beside the link's target, so no write went through the folder link into
        // elsewhere.
        QCOMPARE(QDir(elsewhere).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System),
                 QStringList{"other.txt"});
        QFile other(elsewhere + QStringLiteral("/other.txt"));
        QVERIFY(other.open(QIODevice::ReadOnly));
        QCOMPARE(other.readAll(), QByteArray("x"));
    }

    // A line that the disk had no room for is taken back whole: the journal
    // keeps only whole lines. A small file system of its own, filled up, in a
    // child with a mount namespace of its own.
    void lineCutShortIsTakenBack()
    {
        if (::geteuid() != 0)
            QSKIP("Needs root: a small file system of the test's own is mounted.");
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // The mount point lives in the temporary folder. The mount itself is made only in the
        // child's own mount namespace, so the parent never sees it.
        const QByteArray disk = QFile::encodeName(root.filePath(QStringLiteral("disk")));
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("disk"))));
        // 0: as expected; 2: no mount namespace here; any other: a fault.
        const int result = fixtures::InChild([&disk] {
            if (!fixtures::PrivateMountNamespace()
                || ::mount("velmora-test", disk.constData(), "tmpfs", 0, "size=16k") != 0)
                return 2;
            const QString path = QFile::decodeName(disk) + QStringLiteral("/velmora/journal.jsonl");
            // Whole lines to just below the end of a page of the file system.
            QByteArray lines;
            // 40 lines of 100 bytes are 4000 bytes in all. With 4096-byte pages, that leaves 96
            // bytes free in the journal's last page.
            for (int i = 0; i < 40; ++i)
                lines += QByteArray(99, 'a') + '\n';
            if (!QDir().mkpath(QFile::decodeName(disk) + QStringLiteral("/velmora"))
                || ::chmod((disk + "/velmora").constData(), 0700) != 0 || !fixtures::WriteFile(path, lines)
                || ::chmod(QFile::encodeName(path).constData(), 0600) != 0)
                return 2;
            // The filler takes every free page, so an append to the journal has only the room left
            // in its last page, which is less than a whole JSON line.
            const files::Descriptor filler(::open((disk + "/filler").constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
            const QByteArray block(4096, 'f');
            while (::write(filler.Get(), block.constData(), block.size()) > 0) {
            }
            // Started must fail here, and afterwards the file must hold the old lines byte for
            // byte. So the part of the new line that did fit has been cut back off.
            if (CBurnJournal(path).Started(SomeJob()))
                return 3;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly) || file.readAll() != lines)
                return 4;
            // The disk took part of a line, not all of it: what the journal met.
            const files::Descriptor probe(::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC));
            const QByteArray line(1000, 'z');
            // Made after the check, this 1000-byte append shows that the disk accepts some bytes
            // but not all. That is the case the journal met; a full refusal would not test the
            // cutting back.
            const ssize_t part = ::write(probe.Get(), line.constData(), line.size());
            return part > 0 && part < line.size() ? 0 : 5;
        });
        if (result == 2)
            QSKIP("This system gives the test no mount namespace of its own.");
        QCOMPARE(result, 0);
    }
};

// Supplies main: it makes the application object and runs every slot of TestJournal.
QTEST_MAIN(TestJournal)
#include "tst_journal.moc"
