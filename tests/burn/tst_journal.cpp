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

#include <sys/stat.h>

#include "Fixtures.h"
#include "LogRecorder.h"
#include "burn/Journal.h"
#include "disc/service/DiscService.h"

namespace {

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
    job.entries = {{QStringLiteral("Studie 7"), QStringLiteral("/srv/exports/Studie 7"), 1234, 1234567890123},
                   {QStringLiteral("Quessa.exe"), QStringLiteral("/usr/lib/velmora/Lorvex/Quessa.exe"), 1, 4096}};
    return job;
}

} // namespace

class TestJournal : public QObject {
    Q_OBJECT

private slots:
    void whereTheJournalLies_data()
    {
        QTest::addColumn<QByteArray>("stateHome"); // null: unset
        QTest::addColumn<QByteArray>("home");
        QTest::addColumn<QString>("path");
        QTest::newRow("XDG_STATE_HOME") << QByteArray("/s/state") << QByteArray("/h") << "/s/state/velmora/journal.jsonl";
        QTest::newRow("no XDG_STATE_HOME") << QByteArray() << QByteArray("/h") << "/h/.local/state/velmora/journal.jsonl";
        QTest::newRow("relative XDG_STATE_HOME") << QByteArray("state") << QByteArray("/h")
                                                 << "/h/.local/state/velmora/journal.jsonl";
        QTest::newRow("neither") << QByteArray() << QByteArray() << "";
    }
    void whereTheJournalLies()
    {
        QFETCH(QByteArray, stateHome);
        QFETCH(QByteArray, home);
        QFETCH(QString, path);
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
        const QString path = root.filePath(QStringLiteral("state/velmora/journal.jsonl"));
        const CBurnJournal journal(path);
        const JournalJob job = SomeJob();
        JournalEnd end;
        end.ended = job.started.addMSecs(83500);
        end.code = code;
        end.cancelled = cancelled;
        end.checked = checked;
        end.reason = code == 0 ? QString() : QStringLiteral("the disc is not blank");
        end.sectors = 602880;
        end.digest = {1234688000, QStringLiteral("00112233445566778899aabbccddeeff"), QString()};
        QVERIFY(journal.Started(job));
        QVERIFY(journal.Ended(job, end));

        const QList<QJsonObject> lines = fixtures::JsonLines(path);
        QCOMPARE(lines.size(), 2);
        for (const QJsonObject& line : lines) {
            QCOMPARE(line["job"].toString(), job.id);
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
        QCOMPARE(lines[0]["time"].toString(), lines[0]["started"].toString());
        QVERIFY(!lines[0].contains("result"));
        const QJsonObject& ended = lines[1];
        QCOMPARE(ended["event"].toString(), QStringLiteral("end"));
        QCOMPARE(ended["time"].toString(), QStringLiteral("2026-12-17T10:32:30.750+01:00"));
        QCOMPARE(ended["duration"].toDouble(), 83.5);
        QCOMPARE(ended["sectors"].toDouble(), 602880.0);
        QCOMPARE(ended["digest"].toObject(), (QJsonObject{{"xxh3-128", "00112233445566778899aabbccddeeff"}}));
        QCOMPARE(ended["checked"].toBool(), checked);
        QCOMPARE(ended["code"].toString(), QStringLiteral("0x%1").arg(quint32(code), 8, 16, QLatin1Char('0')));
        QCOMPARE(ended["result"].toString(), result);
        QCOMPARE(ended["reason"].toString(), end.reason);

        for (const QString& made : {path, root.filePath(QStringLiteral("state/velmora"))}) {
            struct stat status {};
            QCOMPARE(::stat(QFile::encodeName(made).constData(), &status), 0);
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
        QTest::newRow("none") << std::vector<disc::ImageChange>{} << QJsonArray{} << QString();
        QTest::newRow("one name for Windows")
            << std::vector<disc::ImageChange>{{Kind::Renamed, "/e/a:b.txt", {}, "a_b.txt", {}}}
            << QJsonArray{QJsonObject{{"kind", "renamed"}, {"source", "/e/a:b.txt"}, {"joliet", "a_b.txt"}}}
            << "1 name changed for Windows readers; see the journal";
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
        const QByteArray earlier = "{\"event\":\"start\",\"job\":\"a\"}\n{\"event\":\"end\",\"job\":\"a\"}\n"
                                   "{\"event\":\"start\",\"job\":\"b\"}\n{\"event\":\"en";
        QVERIFY(fixtures::WriteFile(path, earlier));
        const CBurnJournal journal(path);
        QVERIFY(journal.Started(SomeJob()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray all = file.readAll();
        QVERIFY(all.startsWith(earlier));
        // The cut-off line stays cut off, and the new line follows it on a line of its own.
        const QList<QByteArray> lines = all.split('\n');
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
        QTest::newRow("folder is a file") << "file/journal.jsonl";
        QTest::newRow("journal is a folder") << "folder";
        QTest::newRow("no path") << "";
    }
    void journalThatCannotBeWritten()
    {
        QFETCH(QString, path);
        QTemporaryDir root;
        QVERIFY(fixtures::WriteFile(root.filePath(QStringLiteral("file")), "x"));
        QVERIFY(QDir(root.path()).mkdir(QStringLiteral("folder")));
        LogRecorder log(QStringLiteral("velmora.burn"));
        const CBurnJournal journal(path.isEmpty() ? QString() : root.filePath(path));
        QVERIFY(!journal.Started(SomeJob()));
        QCOMPARE(log.Lines().size(), 1);
        QVERIFY2(log.Lines().first().contains(QStringLiteral("burn journal")), qPrintable(log.Lines().first()));
        QFile file(root.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("x"));
    }
};

QTEST_MAIN(TestJournal)
#include "tst_journal.moc"
