// The software drive's own table: medium x state x operation -> what libburn
// reports. Each disc is looked at by libburn in this process and by xorriso,
// a second client of the same model (the preloaded build), so that the model
// follows libburn and the MMC command set rather than Velmora.
#include <cstdint>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <libburn/libburn.h>

using namespace burn; // libburn.h declares its API in this namespace under C++

#include "Fixtures.h"
#include "Interposer.h"
#include "PreloadEnvironment.h"

namespace {

// xorriso with the model preloaded behind the node of `drive`; its output.
QString Xorriso(const mmcdrive::SoftDrive& drive, const QString& settings, const QStringList& arguments)
{
    QProcessEnvironment environment = fixtures::ToolEnvironment();
    mmcdrive::AddPreload(environment, MMCDRIVE_PRELOAD, drive.Path(), settings);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("xorriso"), QStringList{"-abort_on", "NEVER", "-return_with", "NEVER", "0"}
                                                 + arguments);
    if (!process.waitForFinished(120000))
        return QStringLiteral("xorriso did not finish");
    return QString::fromUtf8(process.readAll());
}

} // namespace

class TestMmcDrive : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    QString m_tree;

private slots:
    void initTestCase()
    {
        QVERIFY(burn_initialize() == 1);
        burn_msgs_set_severities(const_cast<char*>("NEVER"), const_cast<char*>("NEVER"),
                                 const_cast<char*>("test: "));
        m_tree = m_folder.path() + QStringLiteral("/tree");
        QByteArray data(3 << 20, Qt::Uninitialized);
        for (qsizetype i = 0; i < data.size(); ++i)
            data[i] = char(i * 7 + i / 4096);
        QVERIFY(fixtures::WriteFile(m_tree + QStringLiteral("/a.bin"), data));
        QVERIFY(fixtures::WriteFile(m_tree + QStringLiteral("/b/c.txt"), "c"));
    }

    void cleanupTestCase() { burn_finish(); }

    // Every medium and state as libburn sees it here, and as xorriso's -toc tells it.
    void mediaAsLibburnSeesThem_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<int>("status");   // burn_disc_status
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("toc"); // xorriso's "Media status" line
        const auto row = [](const char* settings, burn_disc_status status, const char* profile, const char* toc) {
            QTest::newRow(settings) << settings << int(status) << profile << toc;
        };
        row("cd-r", BURN_DISC_BLANK, "CD-R", "is blank");
        row("cd-r:appendable", BURN_DISC_APPENDABLE, "CD-R", "is written , is appendable");
        row("cd-r:closed", BURN_DISC_FULL, "CD-R", "is written , is closed");
        row("cd-rw:appendable", BURN_DISC_APPENDABLE, "CD-RW", "is written , is appendable");
        row("dvd-r", BURN_DISC_BLANK, "DVD-R sequential recording", "is blank");
        row("dvd-rw:closed", BURN_DISC_FULL, "DVD-RW sequential recording", "is written , is closed");
        row("dvd+r", BURN_DISC_BLANK, "DVD+R", "is blank");
        row("dvd+r:appendable", BURN_DISC_APPENDABLE, "DVD+R", "is written , is appendable");
        row("dvd+r-dl", BURN_DISC_BLANK, "DVD+R/DL", "is blank");
        row("dvd+rw:unformatted", BURN_DISC_BLANK, "DVD+RW", "is blank");
        // Overwritable: libburn calls it blank whatever it holds; xorriso looks at
        // the data, finds no image of its own and calls the disc closed.
        row("dvd+rw:closed", BURN_DISC_BLANK, "DVD+RW", "is written , is closed");
        row("bd-r:closed", BURN_DISC_FULL, "BD-R sequential recording", "is written , is closed");
        row("bd-re:unformatted", BURN_DISC_BLANK, "BD-RE", "is blank");
        row("none", BURN_DISC_EMPTY, "", "is not present");
        row("dvd+r:blank,tray-open", BURN_DISC_BLANK, "DVD+R", "is blank"); // the grab loads the tray
    }
    void mediaAsLibburnSeesThem()
    {
        QFETCH(QString, settings);
        QFETCH(int, status);
        QFETCH(QString, profile);
        QFETCH(QString, toc);
        mmcdrive::SoftDrive drive(mmcdrive::ConfigFrom(settings.toStdString()));
        if (!drive.Ready())
            QSKIP(drive.Why().c_str());

        burn_drive_info* info = nullptr;
        QByteArray address = QByteArray::fromStdString(drive.Path());
        QCOMPARE(burn_drive_scan_and_grab(&info, address.data(), 1), 1);
        QCOMPARE(QByteArray(info->product).trimmed(), QByteArray("Soft MMC Drive"));
        burn_disc_status seen = burn_disc_get_status(info->drive);
        for (int i = 0; seen == BURN_DISC_UNREADY && i < 50; ++i) {
            QTest::qWait(100);
            seen = burn_disc_get_status(info->drive);
        }
        int code = 0;
        char name[80] = {};
        burn_disc_get_profile(info->drive, &code, name);
        burn_drive_release(info->drive, 0);
        burn_drive_info_free(info);
        QCOMPARE(int(seen), status);
        QCOMPARE(QString::fromLatin1(name), profile);
        QCOMPARE(mmcdrive::OpenHandles(drive.Path()), 0);

        const QString output = Xorriso(drive, settings, {"-outdev", address, "-toc"});
        QVERIFY2(output.contains(QStringLiteral("Media status : ") + toc), qPrintable(output));
    }

    // Operations through xorriso: writes on every medium, closed or left
    // open, formatting, the faults, read back with -check_media.
    void operationsThroughXorriso_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QStringList>("arguments"); // "TREE" stands for the tree to write
        QTest::addColumn<QStringList>("expected");   // patterns the output must match
        const QStringList write = {"-map", "TREE", "/", "-commit", "-toc", "-check_media", "--"};
        const QStringList closed = QStringList{"-close", "on"} + write;
        const QString good = QStringLiteral("Media region :\\s+0 ,\\s+\\d+ , \\+ good");
        const QString appendable = QStringLiteral("Media status : is written , is appendable");
        const QString isClosed = QStringLiteral("Media status : is written , is closed");
        for (const char* medium : {"cd-r", "cd-rw", "dvd-r", "dvd-rw", "dvd+r", "dvd+r-dl", "bd-r"}) {
            QTest::addRow("%s written, left open", medium) << medium << write << QStringList{appendable, good};
            QTest::addRow("%s written, closed", medium) << medium << closed << QStringList{isClosed, good};
        }
        for (const char* medium : {"dvd+rw", "bd-re"})
            QTest::addRow("%s written", medium) << medium << write << QStringList{appendable, good};
        QTest::newRow("new BD-RE formatted, written")
            << "bd-re:unformatted" << QStringList{"-format", "as_needed"} + write
            << QStringList{"Formatting done", appendable, good};
        QTest::newRow("new DVD+RW written (libburn formats it)")
            << "dvd+rw:unformatted" << write << QStringList{appendable, good};
        QTest::newRow("closed DVD+R refuses a write")
            << "dvd+r:closed" << write << QStringList{"is written , is closed", "(?!.*Writing to .* completed)"};
        QTest::newRow("tray open: loaded and written") << "dvd+r:blank,tray-open" << write << QStringList{good};
        QTest::newRow("becoming ready") << "dvd+r:blank,becoming-ready=2" << write << QStringList{good};
        QTest::newRow("write error") << "dvd+r:blank,write-error=300" << write
                                     << QStringList{"\\[3 0C 00\\] Medium error. Write error"};
        QTest::newRow("disc pulled") << "dvd+r:blank,remove-at=300" << write
                                     << QStringList{"\\[2 3A 00\\]"};
        QTest::newRow("lasting read error") << "dvd+r:blank,read-error=300" << write
                                            << QStringList{"\\[3 11 00\\]", "- unreadable"};
        QTest::newRow("CD write error") << "cd-r:blank,write-error=300" << write
                                        << QStringList{"\\[3 0C 00\\]"};
    }
    void operationsThroughXorriso()
    {
        QFETCH(QString, settings);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, expected);
        mmcdrive::SoftDrive drive(mmcdrive::ConfigFrom(settings.toStdString()));
        if (!drive.Ready())
            QSKIP(drive.Why().c_str());
        arguments.replaceInStrings(QStringLiteral("TREE"), m_tree);
        const QString output =
            Xorriso(drive, settings, QStringList{"-outdev", QString::fromStdString(drive.Path())} + arguments);
        for (const QString& pattern : expected) {
            QVERIFY2(QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption).match(output).hasMatch(),
                     qPrintable(pattern + QStringLiteral("\n") + output));
        }
    }

    // The write speed a host sets (SET STREAMING for DVD and BD, SET CD
    // SPEED for CD): the buffer drains at the lower of the drive's own speed
    // and the one set, while GET PERFORMANCE and page 2A go on telling the
    // drive's own.
    void hostSetsTheWriteSpeed_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<bool>("streaming"); // SET STREAMING, else SET CD SPEED
        QTest::addColumn<int>("set");        // kB/s; FFFFh: the fastest (SET CD SPEED)
        QTest::addColumn<int>("reported");   // what the drive tells of itself
        QTest::addColumn<int>("drain");      // what its buffer drains at (0: at once)
        QTest::newRow("8x DVD drive told 4x") << "dvd+r:blank,write-speed=11080" << true << 5540 << 11080 << 5540;
        QTest::newRow("told more than it goes") << "dvd+r:blank,write-speed=11080" << true << 22160 << 11080 << 11080;
        QTest::newRow("told its fastest") << "dvd+r:blank,write-speed=11080" << true << 11080 << 11080 << 11080;
        QTest::newRow("a drive writing at once told 4x") << "dvd+r" << true << 5540 << 22160 << 5540;
        QTest::newRow("a drive writing at once told its fastest") << "dvd+r" << true << 22160 << 22160 << 0;
        QTest::newRow("BD drive told 2x") << "bd-r:blank,write-speed=26970" << true << 8990 << 26970 << 8990;
        QTest::newRow("CD drive told 16x") << "cd-r:blank,write-speed=7200" << false << 2400 << 7200 << 2400;
        QTest::newRow("CD drive told the fastest") << "cd-r:blank,write-speed=7200" << false << 0xFFFF << 7200 << 7200;
    }
    void hostSetsTheWriteSpeed()
    {
        QFETCH(QString, settings);
        QFETCH(bool, streaming);
        QFETCH(int, set);
        QFETCH(int, reported);
        QFETCH(int, drain);
        mmcdrive::Drive drive(mmcdrive::ConfigFrom(settings.toStdString()));
        const auto put = [](std::uint8_t* at, std::uint32_t value, int bytes) {
            for (int i = 0; i < bytes; ++i)
                at[i] = std::uint8_t(value >> (8 * (bytes - 1 - i)));
        };
        const auto get = [](const std::uint8_t* at, int bytes) {
            std::uint32_t value = 0;
            for (int i = 0; i < bytes; ++i)
                value = value << 8 | at[i];
            return int(value);
        };
        std::uint8_t descriptor[28] = {};
        std::uint8_t cdb[12] = {};
        if (streaming) {
            cdb[0] = 0xB6;
            put(cdb + 9, sizeof descriptor, 2);
            put(descriptor + 12, 22160, 4); // read size and time: the fastest reading
            put(descriptor + 16, 1000, 4);
            put(descriptor + 20, std::uint32_t(set), 4); // write size (kB) per write time (ms)
            put(descriptor + 24, 1000, 4);
        } else {
            cdb[0] = 0xBB;
            put(cdb + 2, 0xFFFF, 2);
            put(cdb + 4, std::uint32_t(set), 2);
        }
        QCOMPARE(int(drive.Execute(cdb, sizeof cdb, descriptor, sizeof descriptor).status), 0);
        QCOMPARE(int(drive.WriteSpeedKBs()), drain);
        const mmcdrive::Counters counters = drive.GetCounters();
        QCOMPARE(int(counters.speedSettings), 1);
        QCOMPARE(int(counters.hostWriteSpeedKBs), set == 0xFFFF ? 0 : set);

        std::uint8_t performance[24] = {};
        const std::uint8_t getPerformance[12] = {0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 1, 3, 0}; // write speed descriptors
        QCOMPARE(int(drive.Execute(getPerformance, sizeof getPerformance, performance, sizeof performance).status), 0);
        QCOMPARE(get(performance + 20, 4), reported);
        std::uint8_t page[44] = {};
        const std::uint8_t modeSense[10] = {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, sizeof page, 0};
        QCOMPARE(int(drive.Execute(modeSense, sizeof modeSense, page, sizeof page).status), 0);
        QCOMPARE(get(page + 8 + 28, 2), reported); // the current write speed
    }

    // store=file keeps the disc's bytes in a file without a name in TMPDIR,
    // not in the program's memory; they read back as written, what was never
    // written reads as zeros, and a new disc empties the file.
    void discKeptInAFile()
    {
        mmcdrive::Config config;
        QVERIFY(mmcdrive::ParseConfig("dvd+r:blank,store=file", &config));
        QVERIFY(config.storeInFile);
        QVERIFY(mmcdrive::ParseConfig("dvd+r:blank,store=memory", &config));
        QVERIFY(!config.storeInFile);
        QVERIFY(!mmcdrive::ParseConfig("dvd+r:blank,store=disk", &config));

        QTemporaryDir folder;
        const QByteArray before = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(folder.path()));
        mmcdrive::Drive drive(mmcdrive::ConfigFrom("dvd+r:blank,store=file"));
        qputenv("TMPDIR", before);
        if (before.isEmpty())
            qunsetenv("TMPDIR");
        std::vector<std::uint8_t> written(64 * 2048);
        for (std::size_t i = 0; i < written.size(); ++i)
            written[i] = std::uint8_t(i * 13 + i / 2048);
        const std::uint8_t write[10] = {0x2A, 0, 0, 0, 0, 0, 0, 0, 64, 0};
        QCOMPARE(int(drive.Execute(write, sizeof write, written.data(), std::uint32_t(written.size())).status), 0);
        QVERIFY(drive.Contents(0, 64) == written);
        QVERIFY(drive.Contents(64, 2) == std::vector<std::uint8_t>(2 * 2048, 0));

        // The file: open in this process, nameless, in TMPDIR, as large as what was written.
        const auto discFileSize = [&folder]() -> qint64 {
            for (const QString& fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::Files)) {
                const QString link = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/") + fd);
                if (link.startsWith(folder.path() + QLatin1Char('/')) && link.endsWith(QStringLiteral(" (deleted)")))
                    return QFileInfo(QStringLiteral("/proc/self/fd/") + fd).size();
            }
            return -1;
        };
        QCOMPARE(discFileSize(), qint64(written.size()));
        QVERIFY(QDir(folder.path()).isEmpty());
        drive.InsertDisc(mmcdrive::ConfigFrom("dvd+r"));
        QCOMPARE(discFileSize(), qint64(0));
        QVERIFY(drive.Contents(0, 1) == std::vector<std::uint8_t>(2048, 0));
    }

    // The buffer drains at the write speed: a WRITE waits while it is full,
    // and a producer that keeps up causes no underrun; one that pauses does.
    void bufferDrainsAtTheWriteSpeed()
    {
        mmcdrive::Config config = mmcdrive::ConfigFrom("dvd+r");
        config.writeSpeedKBs = 2 * mmcdrive::kDvdSpeed1x; // 2,770 kB/s: 4 MiB last 1.5 s
        config.bufferBytes = 4 << 20;
        mmcdrive::Drive drive(config);
        std::vector<std::uint8_t> block(32 * 2048, 0x5A);
        const auto write = [&](std::uint32_t lba) {
            std::uint8_t cdb[10] = {0x2A, 0, std::uint8_t(lba >> 24), std::uint8_t(lba >> 16), std::uint8_t(lba >> 8),
                                    std::uint8_t(lba), 0, 0, 32, 0};
            return drive.Execute(cdb, sizeof cdb, block.data(), std::uint32_t(block.size())).status;
        };
        QElapsedTimer timer;
        timer.start();
        std::uint32_t lba = 0;
        for (int i = 0; i < 128; ++i, lba += 32) // 8 MiB: 4 of them wait for room, about 1.5 s
            QCOMPARE(int(write(lba)), 0);
        QVERIFY(timer.elapsed() > 1200);
        QVERIFY(drive.GetCounters().maxBufferFill <= config.bufferBytes);
        QCOMPARE(int(drive.GetCounters().underruns), 0);
        QTest::qWait(2500); // the producer stalls: the buffer runs dry
        QCOMPARE(int(write(lba)), 0);
        QCOMPARE(int(drive.GetCounters().underruns), 1);
    }
};

QTEST_MAIN(TestMmcDrive)
#include "tst_mmcdrive.moc"
