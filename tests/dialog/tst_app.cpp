// Start-up pieces: program folder, text table, INI reader and skin set-up.
#include <climits>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include "Fixtures.h"
#include "LogRecorder.h"
#include "MessageBoxRecorder.h"
#include "platform/AppFolder.h"
#include "app/DispatchDriver.h"
#include "platform/LangString.h"
#include "platform/TextToInt.h"
#include "platform/Profile.h"
#include "app/TessanApp.h"
#include "dialog/TessanDlg.h"
#include "partner/PartnerServer.h"

// Bytes of a file to change: offset, new value.
using Changes = QList<QPair<int, int>>;

namespace {

// Two bytes of the shipped workbook that once made FreeXL read past a buffer,
// found from the workbook's structure so that they follow it when its texts
// change: the high byte of the root entry's name length in the compound
// file's directory, and the length of the first RIGHTMARGIN record (0x0027)
// of the Workbook stream, which begins at the first sector and runs on
// sector after sector. -1 where the workbook is not laid out so.
struct WorkbookFaults {
    // Byte offset into the file of the high byte of the root entry's name length; stays -1 when
    // the directory sector the header names does not lie wholly inside the file.
    int rootNameLength = -1;
    // Byte offset of the two-byte length field of the first 0x0027 record, two bytes past the
    // record's type; stays -1 when the record walk finds no such record.
    int recordLength = -1;
};

// Reads the raw bytes alone, with no workbook library, so the offsets can be found even in a
// workbook that the reader under test would misread. The directory position comes from the
// compound file's header, and the record is found by stepping over Workbook records from the first
// sector on.
WorkbookFaults FindWorkbookFaults(const QByteArray& bytes)
{
    // The header fills the first 512 bytes, so sector n starts at byte 512 + n * 512; sector 0,
    // for example, begins at byte 512.
    constexpr int kSector = 512;
    // Reads past the end give 0 instead of touching memory outside the array. Because of this, a
    // short or cut file only ends the walk early; it never breaks it.
    const auto byteAt = [&bytes](qint64 at) { return at < bytes.size() ? int(quint8(bytes[int(at)])) : 0; };
    const auto u16 = [&byteAt](qint64 at) { return byteAt(at) | byteAt(at + 1) << 8; };
    WorkbookFaults faults;
    // Joins two little-endian 16-bit halves from header bytes 48 to 51 into the directory's sector
    // number. For example, bytes 03 00 00 00 give sector 3.
    const qint64 directory = u16(48) | qint64(u16(50)) << 16;
    // The whole directory sector must fit in the file. With directory 3 the file needs 512 + 4 *
    // 512 = 2560 bytes, and the offset becomes 512 + 1536 + 65 = 2113.
    if (kSector + (directory + 1) * kSector <= bytes.size())
        faults.rootNameLength = int(kSector + directory * kSector + 65);
    // Each record is a two-byte type, a two-byte length, then a body of that length, so a record
    // at 512 with length 10 is followed by one at 526. Each step moves at least 4 bytes, so the
    // loop ends. It stops once fewer than 4 bytes remain for a record header.
    for (int at = kSector; at + 4 <= bytes.size(); at += 4 + u16(at + 2)) {
        if (u16(at) == 0x0027) {
            // The first match is taken; later 0x0027 records are never changed.
            faults.recordLength = at + 2;
            break;
        }
    }
    // Either field may still be -1. The caller checks both before it uses them as offsets.
    return faults;
}

} // namespace

// QtTest runs each private slot in the order declared and calls cleanup after every test function
// and every data row. The tests share the global theApp, g_strAppFolder, the current folder and
// the application's style sheet, so each test sets what it needs itself.
class TestApp : public QObject {
    Q_OBJECT

private:
    // Pondel.ini in `root`: [SYSTEM] with the line `other`, then key=value
    // unless the value is null.
    static QString WriteProfile(const QTemporaryDir& root, const QByteArray& other, const QByteArray& key,
                                const QByteArray& value)
    {
        // The file always goes into the temporary root, so every test row gets its own fresh INI.
        const QString path = root.path() + "/Pondel.ini";
        // The `other` line comes right after the section header, so the key under test is never
        // the only line in [SYSTEM].
        QByteArray ini("[SYSTEM]\n" + other + "\n");
        // A null array leaves the key out entirely. An empty but non-null one, such as
        // QByteArray(""), writes `key=` with an empty value. The data rows use this to tell
        // "absent" apart from "''".
        if (!value.isNull())
            ini += key + "=" + value + "\n";
        // qFail only records the failure. Unlike QFAIL it does not return from the calling test,
        // so the path is returned anyway.
        if (!fixtures::WriteFile(path, ini))
            QTest::qFail("Pondel.ini could not be written", __FILE__, __LINE__);
        return path;
    }
    // A value not taken is told in one warning that names it; a value taken, in none.
    static void CheckWarning(const LogRecorder& log, bool warned, const QString& named)
    {
        // Any extra log line also fails the check, so a value that is accepted must log nothing at
        // all under velmora.app.
        QCOMPARE(log.Lines().size(), warned ? 1 : 0);
        // The logged line is printed on failure, so the mismatch is visible in the test output.
        if (warned)
            QVERIFY2(log.Lines().constFirst().contains(named), qPrintable(log.Lines().constFirst()));
    }

    // A program folder whose name holds spaces and non-ASCII characters.
    QString MakeProgramFolder(const QTemporaryDir& root)
    {
        // The folder keeps its trailing '/', because callers append file names directly, as in
        // folder + "Tessan.xls".
        const QString folder = root.path() + QStringLiteral("/Program Files/Velmora Ünïcode ✓/");
        // mkpath creates every missing parent as well; its result is not checked here.
        QDir().mkpath(folder);
        return folder;
    }

    // Points g_strAppFolder at `folder` and loads the text table. It returns every message box
    // raised during the load, in order.
    QList<RecordedBox> LoadTable(const QString& folder)
    {
        // The recorder lives only for this call, so boxes raised later, for example by SetUpSkin,
        // need a recorder of their own.
        MessageBoxRecorder boxes;
        g_strAppFolder = folder;
        theApp.InitMultiLanguage();
        return boxes.boxes;
    }

private slots:
    // This resets the texts, the skin and the style sheet. Without it, a table or sheet from one
    // row would satisfy the isEmpty and styleSheet checks of the next row.
    void cleanup()
    {
        theApp.m_mapLangText.clear();
        theApp.ReleaseSkin();
        qApp->setStyleSheet(QString());
    }

    // The current folder starts out somewhere unrelated, so only MoveToProgramFolder can bring it
    // to the executable's folder.
    void startUpFromAnotherFolderFindsTheProgramFolder()
    {
        QTemporaryDir elsewhere;
        QDir::setCurrent(elsewhere.path());
        MoveToProgramFolder();
        // canonicalFilePath resolves links in the executable's path, so the comparison holds even
        // when the build folder is reached through a link.
        QCOMPARE(QDir::currentPath(), QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath());
        const QString folder = CurrentFolderText();
        // The folder text must end in exactly one '/', so that appending a file name yields a
        // valid path.
        QVERIFY(folder.endsWith(QLatin1Char('/')));
        QVERIFY(!folder.endsWith(QStringLiteral("//")));
        // At the file-system root the text is "/" alone, not "//".
        QDir::setCurrent(QStringLiteral("/"));
        QCOMPARE(CurrentFolderText(), QStringLiteral("/"));
    }

    // The rows fix the parsing rules: leading blanks are skipped, reading stops at the first
    // non-digit ("131.0" and "\t42x"), a leading sign is taken, no digits give 0, and values
    // beyond int range clamp to INT_MAX or INT_MIN.
    void textToInt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("number");
        QTest::newRow("plain") << "131" << 131;
        QTest::newRow("leading blanks") << " 132" << 132;
        QTest::newRow("decimal part") << "131.0" << 131;
        QTest::newRow("tab and trailing text") << "\t42x" << 42;
        QTest::newRow("negative") << "-5" << -5;
        QTest::newRow("plus sign") << "+7" << 7;
        QTest::newRow("no digits") << "abc" << 0;
        QTest::newRow("empty") << "" << 0;
        // 99999999999 is above 2147483647, so the result is INT_MAX rather than a wrapped value.
        QTest::newRow("too large") << "99999999999" << INT_MAX;
        QTest::newRow("too small") << "-99999999999" << INT_MIN;
    }
    void textToInt()
    {
        QFETCH(QString, text);
        QFETCH(int, number);
        QCOMPARE(TextToInt(text), number);
    }

    // The keys of m_mapLangText are number texts such as "134", and GetLangString looks them up by
    // number.
    void textTableRows()
    {
        QTemporaryDir root;
        const QString folder = MakeProgramFolder(root);
        // The first row is a header. Later rows show that a number given as text, as padded text
        // or as a real-valued cell all become the same integer key.
        const QJsonArray rows{
            QJsonArray{"Number", "Key", "Used", "Text"},
            QJsonArray{140, "A", "", "first"},
            QJsonArray{140, "B", "", "second"},
            QJsonArray{"131.0", "", "", "from decimal text"},
            QJsonArray{" 132", "", "", "from padded text"},
            QJsonArray{133.0, "", "", "from a number cell"},
            QJsonArray{134, "", "", QJsonValue()},
            QJsonArray{"no number", "", "", "stored under zero"},
            QJsonArray{135, "", "", "  spaced  "},
        };
        // The sheet is named "English", which is the one the loader reads; unreadableWorkbooks
        // shows that another sheet name is refused.
        QVERIFY(fixtures::WriteWorkbook(folder + "Tessan.xls", "English", rows));
        QVERIFY(LoadTable(folder).isEmpty());
        // Number 140 appears twice, and the later row's text replaces the earlier one.
        QCOMPARE(GetLangString(140), QStringLiteral("second"));
        QCOMPARE(GetLangString(131), QStringLiteral("from decimal text"));
        QCOMPARE(GetLangString(132), QStringLiteral("from padded text"));
        QCOMPARE(GetLangString(133), QStringLiteral("from a number cell"));
        // A row whose text cell is null still makes an entry under "134", yet it reads back as an
        // empty text.
        QVERIFY(theApp.m_mapLangText.contains(QStringLiteral("134")));
        QCOMPARE(GetLangString(134), QString());
        // A number cell without digits parses to 0, following TextToInt, so its text lands under
        // key 0.
        QCOMPARE(GetLangString(0), QStringLiteral("stored under zero"));
        // Surrounding spaces in a text are kept as they are.
        QCOMPARE(GetLangString(135), QStringLiteral("  spaced  "));
        QCOMPARE(GetLangString(999), QString());
        // The header row never becomes an entry.
        QVERIFY(!theApp.m_mapLangText.contains(QStringLiteral("Number")));
    }

    // This pins the shipped workbook to 28 texts and to several exact wordings, including one with
    // %1 and %2 placeholders.
    void shippedWorkbookHoldsEveryText()
    {
        // ProgramDir has no trailing slash, so one is added to match the form MakeProgramFolder
        // returns.
        QCOMPARE(LoadTable(fixtures::ProgramDir() + '/').size(), 0);
        QCOMPARE(theApp.m_mapLangText.size(), 28);
        QCOMPARE(GetLangString(131), QStringLiteral("Insert"));
        QCOMPARE(GetLangString(146), QStringLiteral("Burn completed successfully"));
        QCOMPARE(GetLangString(155), QStringLiteral("Exit"));
        QCOMPARE(GetLangString(156), QStringLiteral("Verifying disc"));
        QCOMPARE(GetLangString(158), QStringLiteral("Insert a blank disc for copy %1 of %2"));
    }

    // Without Tessan.xls the table stays empty, one box explains why, and GetLangString still
    // answers for the numbers it knows.
    void missingWorkbook()
    {
        QTemporaryDir root;
        const QList<RecordedBox> boxes = LoadTable(MakeProgramFolder(root));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QStringLiteral("Failed to initialize the multilanguage support."));
        QCOMPARE(boxes[0].caption, QStringLiteral("Velmora"));
        QVERIFY(theApp.m_mapLangText.isEmpty());
        // Velmora's own English texts stand in, so that no button and no result goes without words.
        QCOMPARE(GetLangString(131), QStringLiteral("Insert"));
        QCOMPARE(GetLangString(146), QStringLiteral("Burn completed successfully"));
        // The English fallback covers only known numbers; 999 still reads as empty.
        QCOMPARE(GetLangString(999), QString());
    }

    // Program-folder files that are not what they seem: start-up never hangs
    // or runs out of memory on them, goes on with the defaults and logs why.
    void programFolderFilesThatAreNotWhatTheySeem_data()
    {
        // file: the file changed, below the program folder; kind: what it becomes
        // ("pipe", "device" a link to /dev/zero, "folder", "large" too large to be
        // read, "link" a link to a regular file elsewhere, "ini" only the INI
        // text below). Pondel.ini names night.skf unless the row's INI says otherwise.
        QTest::addColumn<QString>("file");
        // Together, "file" and "kind" say which program-folder file is replaced and by what.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("skin"); // the style sheet applied: "night", "default" or "" (none)
        QTest::addColumn<bool>("texts");   // the workbook's texts were read
        // This is the INI used by most rows. Only the "ini" rows replace it with their own text.
        const QByteArray night("[SYSTEM]\nSkinType=night.skf\n");
        // When the INI cannot be read as a normal file, its SkinType is lost and default.skf is
        // applied, while the texts still load.
        QTest::newRow("INI is a pipe") << "Pondel.ini" << "pipe" << night << "default" << true;
        QTest::newRow("INI is a device") << "Pondel.ini" << "device" << night << "default" << true;
        QTest::newRow("INI is too large") << "Pondel.ini" << "large" << night << "default" << true;
        // A link to a regular file is followed, so night.skf from the linked INI is applied.
        QTest::newRow("INI is a link to a file") << "Pondel.ini" << "link" << night << "night" << true;
        // Skin names that leave Skins/, contain a folder, or are ".." give no style sheet at all,
        // even though Skins/sub/night.skf exists.
        QTest::newRow("skin name leaves Skins/") << "" << "ini" << QByteArray("[SYSTEM]\nSkinType=../../../../dev/zero\n")
                                                 << "" << true;
        QTest::newRow("skin name with a folder") << "" << "ini" << QByteArray("[SYSTEM]\nSkinType=sub/night.skf\n")
                                                 << "" << true;
        QTest::newRow("skin name ..") << "" << "ini" << QByteArray("[SYSTEM]\nSkinType=..\n") << "" << true;
        // When the named skin file is unusable, no sheet is applied, not even default.skf.
        QTest::newRow("skin is a pipe") << "Skins/night.skf" << "pipe" << night << "" << true;
        QTest::newRow("skin is a device") << "Skins/night.skf" << "device" << night << "" << true;
        QTest::newRow("skin is too large") << "Skins/night.skf" << "large" << night << "" << true;
        // An unusable workbook drops only the texts; the skin named in the INI is still applied.
        QTest::newRow("workbook is a pipe") << "Tessan.xls" << "pipe" << night << "night" << false;
        QTest::newRow("workbook is a device") << "Tessan.xls" << "device" << night << "night" << false;
        QTest::newRow("workbook is a folder") << "Tessan.xls" << "folder" << night << "night" << false;
        QTest::newRow("workbook is too large") << "Tessan.xls" << "large" << night << "night" << false;
    }
    // Each row builds a full program folder and then swaps one file for something unusual, so any
    // change in the outcome traces back to that one file.
    void programFolderFilesThatAreNotWhatTheySeem()
    {
        QFETCH(QString, file);
        QFETCH(QString, kind);
        QFETCH(QByteArray, ini);
        QFETCH(QString, skin);
        QFETCH(bool, texts);
        QTemporaryDir root;
        const QString folder = MakeProgramFolder(root);
        // The two sheets differ only in colour, so the applied style sheet shows which skin file
        // was read.
        const QByteArray sheets[] = {"QPushButton { color: #111111; }", "QPushButton { color: #222222; }"};
        QVERIFY(QFile::copy(fixtures::ProgramDir() + "/Tessan.xls", folder + "Tessan.xls"));
        QVERIFY(QFile::copy(fixtures::ProgramDir() + "/libvelmora-skin.so", folder + "libvelmora-skin.so"));
        QVERIFY(fixtures::WriteFile(folder + "Skins/default.skf", sheets[0]));
        QVERIFY(fixtures::WriteFile(folder + "Skins/night.skf", sheets[1]));
        // The file under sub/ exists, so the "sub/night.skf" row fails on the name itself and not
        // on a missing file.
        QVERIFY(fixtures::WriteFile(folder + "Skins/sub/night.skf", sheets[1]));
        // The INI is written before any removal, so QFile::remove always finds a file, whichever
        // file the row names.
        QVERIFY(fixtures::WriteFile(folder + "Pondel.ini", ini));
        const QByteArray path = QFile::encodeName(folder + file);
        // Every kind except "ini" first removes the file, because mkfifo, link and mkpath fail
        // when something is already at the path.
        if (kind != QLatin1String("ini"))
            QVERIFY(QFile::remove(folder + file));
        // Opening a FIFO for reading blocks until a writer appears, and none ever does. Start-up
        // must avoid that open, or this row hangs.
        if (kind == QLatin1String("pipe"))
            QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        else if (kind == QLatin1String("device"))
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), folder + file));
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(folder + file));
        else if (kind == QLatin1String("link")) {
            // The link target sits outside the program folder but holds the same INI text.
            QVERIFY(fixtures::WriteFile(root.path() + "/etc/Pondel.ini", ini));
            QVERIFY(QFile::link(root.path() + "/etc/Pondel.ini", folder + file));
        } else if (kind == QLatin1String("large")) {
            // Readable and otherwise right, only far larger than any real one.
            QFile large(folder + file);
            // The INI text stays at the start of the file, and resize extends it to 80 << 20 =
            // 83,886,080 bytes.
            QVERIFY(large.open(QIODevice::WriteOnly));
            QVERIFY(large.write(ini) == ini.size() && large.resize(qint64(80) << 20));
        }

        // The recorder collects log lines of the velmora.app category, which the final check needs
        // for every row but "link".
        LogRecorder log(QStringLiteral("velmora.app"));
        // Texts load first, as at start-up. Their boxes are kept apart from any box SetUpSkin
        // might raise.
        const QList<RecordedBox> boxes = LoadTable(folder);
        MessageBoxRecorder skinBoxes;
        theApp.SetUpSkin();
        QCOMPARE(theApp.m_mapLangText.isEmpty(), !texts);
        QCOMPARE(boxes.size(), texts ? 0 : 1);
        if (!texts)
            QCOMPARE(boxes[0].text, QStringLiteral("Failed to initialize the multilanguage support."));
        // Number 134 reads "Burn" whether the workbook was read or the built-in English texts were
        // used.
        QCOMPARE(GetLangString(134), QStringLiteral("Burn"));
        // "night" maps to sheets[1], "default" to sheets[0], and an empty name means that no style
        // sheet may be set.
        QCOMPARE(qApp->styleSheet(), skin.isEmpty()                   ? QString()
                                     : skin == QLatin1String("night") ? QString::fromUtf8(sheets[1])
                                                                      : QString::fromUtf8(sheets[0]));
        // Skin set-up reports nothing in a box for any of these rows, not even when it applies no
        // sheet.
        QVERIFY(skinBoxes.boxes.isEmpty());
        // Every row but "link" hits a file that is refused, and the refusal must leave at least
        // one log line.
        if (kind != QLatin1String("link"))
            QVERIFY2(!log.Lines().isEmpty(), "the reason is logged");
    }

    // Each row is a file the reader refuses outright; the boxes checked below carry its message.
    void unreadableWorkbooks_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("sheetOther"); // a good workbook whose sheet is not "English"
        QTest::newRow("empty file") << QByteArray() << false;
        QTest::newRow("garbage") << QByteArray("this is not a workbook at all\n").repeated(50) << false;
        // 24 MiB of one repeated byte; the row must end with a box and not exhaust memory.
        QTest::newRow("huge garbage") << QByteArray(24 * 1024 * 1024, '\xAB') << false;
        // Content is unused in this row; a real workbook with another sheet name is written
        // instead.
        QTest::newRow("no English sheet") << QByteArray() << true;
    }
    void unreadableWorkbooks()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, sheetOther);
        QTemporaryDir root;
        const QString folder = MakeProgramFolder(root);
        // The Deutsch sheet holds a valid number-and-text row, so the refusal comes only from the
        // sheet's name.
        if (sheetOther)
            QVERIFY(fixtures::WriteWorkbook(folder + "Tessan.xls", "Deutsch",
                                            QJsonArray{QJsonArray{"N"}, QJsonArray{131, "", "", "Einlegen"}}));
        else
            QVERIFY(fixtures::WriteFile(folder + "Tessan.xls", content));
        const QList<RecordedBox> boxes = LoadTable(folder);
        QCOMPARE(boxes.size(), 1);
        // The caption comes from AppName(), compared here without a fixed string.
        QCOMPARE(boxes[0].caption, AppName());
        // The reader's message follows this prefix, so the box says which part of start-up failed.
        QVERIFY(boxes[0].text.startsWith(QStringLiteral("Spreadsheet reader: ")));
        // A refused workbook leaves no entries behind.
        QVERIFY(theApp.m_mapLangText.isEmpty());
    }

    // Damaged copies of the shipped workbook: whatever the reader makes of one
    // (a crash, a read past its buffers, garbage, a refusal), Velmora starts
    // with its texts: the workbook's when it was read whole, else its own
    // English ones with a box that says why; never a table read in part.
    void mutatedWorkbooks_data()
    {
        // Each row lists the single-byte changes to apply, as offset and new value pairs.
        QTest::addColumn<Changes>("changes");
        QFile shipped(fixtures::ProgramDir() + "/Tessan.xls");
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        // The shipped bytes are read here to find the two fixed offsets and to bound the random
        // ones.
        const QByteArray bytes = shipped.readAll();
        // Single bytes that made FreeXL read past a buffer (an iconv of a cut
        // string, a sector beyond the allocation table).
        const WorkbookFaults faults = FindWorkbookFaults(bytes);
        // Both offsets must be found. Otherwise the two named rows would write at -1, inside the
        // test rather than inside the workbook.
        QVERIFY(faults.rootNameLength > 0 && faults.recordLength > 0);
        QTest::newRow("string read past its buffer") << Changes{{faults.rootNameLength, 0xdb}};
        QTest::newRow("sector beyond the table") << Changes{{faults.recordLength, 0xe5}};
        // The fixed seed 25 gives the same 150 rows on every run, so a failing "random N" row can
        // be run again by its name.
        QRandomGenerator random(25);
        for (int row = 0; row < 150; ++row) {
            Changes changes;
            // bounded(1, 9) excludes 9, so each row makes from 1 to 8 changes.
            for (int change = random.bounded(1, 9); change > 0; --change)
                changes.append({random.bounded(int(bytes.size())), random.bounded(256)});
            QTest::addRow("random %d", row) << changes;
        }
    }
    // The workbook is read again for each row, so changes never build up from row to row.
    void mutatedWorkbooks()
    {
        QFETCH(Changes, changes);
        QFile shipped(fixtures::ProgramDir() + "/Tessan.xls");
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        QByteArray bytes = shipped.readAll();
        for (const auto& [offset, value] : changes)
            bytes[offset] = char(value);
        QTemporaryDir root;
        const QString folder = MakeProgramFolder(root);
        QVERIFY(fixtures::WriteFile(folder + "Tessan.xls", bytes));
        const QList<RecordedBox> boxes = LoadTable(folder);
        // One box at most, whatever the damage.
        QVERIFY(boxes.size() <= 1);
        if (!boxes.isEmpty()) {
            // A box means a refusal, and a refusal must leave the table empty, never partly
            // filled.
            QVERIFY2(boxes[0].text.startsWith(QStringLiteral("Spreadsheet reader: ")), qPrintable(boxes[0].text));
            QVERIFY(theApp.m_mapLangText.isEmpty());
        }
        // A number the workbook does not hold (or holds damaged) reads in English.
        if (!theApp.m_mapLangText.contains(QStringLiteral("134")))
            QCOMPARE(GetLangString(134), QStringLiteral("Burn"));
    }

    // 30,000 rows plus a header check that a large table loads whole, without a box.
    void bigWorkbook()
    {
        QTemporaryDir root;
        const QString folder = MakeProgramFolder(root);
        QJsonArray rows{QJsonArray{"Number", "Key", "Used", "Text"}};
        for (int i = 0; i < 30000; ++i)
            rows.append(QJsonArray{i, "", "", QStringLiteral("text %1").arg(i)});
        QVERIFY(fixtures::WriteWorkbook(folder + "Tessan.xls", "English", rows));
        QVERIFY(LoadTable(folder).isEmpty());
        // The header row is not counted, so the size equals the number of data rows.
        QCOMPARE(theApp.m_mapLangText.size(), 30000);
        QCOMPARE(GetLangString(29999), QStringLiteral("text 29999"));
    }

    // Each row gives an INI text, a section, a key and the text GetString must return when
    // "default.skf" is the default.
    void profile_data()
    {
        // For an empty "ini", no file is written at all (see profile()).
        QTest::addColumn<QByteArray>("ini"); // empty: no file
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        const QString def = QStringLiteral("default.skf");
        QTest::newRow("no file") << QByteArray() << "SYSTEM" << "SkinType" << def;
        QTest::newRow("key set") << QByteArray("[SYSTEM]\nSkinType=blue.skf\n") << "SYSTEM" << "SkinType" << "blue.skf";
        // A key that is present with an empty value returns "" and not the default.
        QTest::newRow("empty value") << QByteArray("[SYSTEM]\nSkinType=\n") << "SYSTEM" << "SkinType" << "";
        // Section and key names match regardless of case, CRLF line ends are accepted, and spaces
        // around the value are dropped.
        QTest::newRow("names ignore case") << QByteArray("[system]\r\nSKINTYPE = dark.skf \r\n") << "SYSTEM" << "SkinType" << "dark.skf";
        QTest::newRow("other section") << QByteArray("[OTHER]\nSkinType=x.skf\n") << "SYSTEM" << "SkinType" << def;
        QTest::newRow("missing key") << QByteArray("[SYSTEM]\nSkin=x.skf\n") << "SYSTEM" << "SkinType" << def;
        // When a key repeats, its first value is returned.
        QTest::newRow("first match wins") << QByteArray("[SYSTEM]\nSkinType=a\nSkinType=b\n") << "SYSTEM" << "SkinType" << "a";
        QTest::newRow("quoted") << QByteArray("[SYSTEM]\nSkinType=\"my skin.skf\"\n") << "SYSTEM" << "SkinType" << "my skin.skf";
        // A 600-character value comes back cut to its first 511 characters.
        QTest::newRow("long value") << ("[SYSTEM]\nSkinType=" + QByteArray(600, 'x') + "\n") << "SYSTEM" << "SkinType" << QString(511, 'x');
        QTest::newRow("garbage around") << QByteArray("\x01\x02garbage\n=no key\n[SYSTEM\nSkinType=g.skf\n]]]\n") << "SYSTEM" << "SkinType" << "g.skf";
        // The explicit length 20 keeps every byte after the embedded NUL, which a plain C-string
        // length would stop at.
        QTest::newRow("only garbage") << QByteArray("\xff\xfe\x00\x13 lorem\n[[[\n====\n", 20) << "SYSTEM" << "SkinType" << def;
    }

    // The encodings an INI file may come in; a byte that is no UTF-8 is read
    // as Latin-1, never dropped.
    void profileEncodings_data()
    {
        // Each row gives the INI file bytes and the SkinType value that must be read from them.
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("expected");
        const QString text = QStringLiteral("[SYSTEM]\r\nSkinType=Grün 日本.skf\r\n");
        // Writes a byte-order mark, then each UTF-16 unit low byte first or high byte first. Every
        // character here is a single unit, so 'G' (0x0047) becomes 47 00 or 00 47.
        const auto utf16 = [&text](bool littleEndian) {
            QByteArray bytes(littleEndian ? "\xFF\xFE" : "\xFE\xFF");
            for (QChar c : text) {
                const char low = char(c.unicode() & 0xFF);
                const char high = char(c.unicode() >> 8);
                bytes.append(littleEndian ? low : high).append(littleEndian ? high : low);
            }
            return bytes;
        };
        QTest::newRow("UTF-8") << text.toUtf8() << "Grün 日本.skf";
        QTest::newRow("UTF-8 with a byte-order mark") << "\xEF\xBB\xBF" + text.toUtf8() << "Grün 日本.skf";
        QTest::newRow("UTF-16LE with a byte-order mark") << utf16(true) << "Grün 日本.skf";
        QTest::newRow("UTF-16BE with a byte-order mark") << utf16(false) << "Grün 日本.skf";
        // These bytes are not valid UTF-8, so the whole value reads as Latin-1.
        QTest::newRow("Latin-1") << QByteArray("[SYSTEM]\nSkinType=Gr\xFCn \xE9t\xE9.skf\n") << "Grün été.skf";
        // A valid UTF-8 pair and a lone Latin-1 byte sit in the same value, and each is read its
        // own way. The stray byte in the comment line does not stop the key from being found.
        QTest::newRow("UTF-8 with a stray Latin-1 byte") << QByteArray("; \xA7 1\n[SYSTEM]\nSkinType=Gr\xC3\xBCn\xB0.skf\n")
                                                         << "Grün°.skf";
        // A sequence cut off at the end of the file keeps its two bytes as two Latin-1 characters.
        QTest::newRow("cut-off UTF-8 sequence at the end") << QByteArray("[SYSTEM]\nSkinType=x\xE6\x97") << "xæ\u0097";
        // The overlong pair is not accepted as UTF-8; each of its bytes is read as Latin-1.
        QTest::newRow("overlong UTF-8 form") << QByteArray("[SYSTEM]\nSkinType=a\xC0\xAF" "b\n") << "aÀ¯b";
    }
    void profileEncodings()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, expected);
        QTemporaryDir root;
        const QString path = root.path() + "/Pondel.ini";
        QVERIFY(fixtures::WriteFile(path, ini));
        // Only the section, key and default are fixed; the file's bytes alone decide the result.
        QCOMPARE(CProfile(path).GetString(QStringLiteral("SYSTEM"), QStringLiteral("SkinType"), QStringLiteral("default.skf")),
                 expected);
    }
    void profile()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QTemporaryDir root;
        const QString path = root.path() + "/Pondel.ini";
        // An empty "ini" leaves no file, which exercises the path where the file is missing.
        if (!ini.isEmpty())
            QVERIFY(fixtures::WriteFile(path, ini));
        const CProfile profile(path);
        // The name is kept exactly as given, whether or not the file exists.
        QCOMPARE(profile.m_strFileName, path);
        QCOMPARE(profile.GetString(section, key, QStringLiteral("default.skf")), expected);
    }

    // On/off settings read as a person writes them; anything else keeps the
    // default and says so, naming the key and the value.
    void profileSwitch_data()
    {
        // A null value leaves the key out of the INI, as set by WriteProfile.
        QTest::addColumn<QByteArray>("value"); // null: the key is absent
        QTest::addColumn<bool>("defaultValue");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<bool>("warned");
        QTest::newRow("absent, default on") << QByteArray() << true << true << false;
        QTest::newRow("absent, default off") << QByteArray() << false << false << false;
        // The "on" words are accepted in any case and with surrounding spaces. The default is off,
        // so only a successful parse can give true.
        for (const char* on : {"1", "yes", "YES", "true", "True", "on", "ON", " on "})
            QTest::addRow("on: '%s'", on) << QByteArray(on) << false << true << false;
        // The "off" words include a quoted value; the default is on, so false proves the value was
        // parsed.
        for (const char* off : {"0", "no", "No", "false", "FALSE", "off", "oFf", "\"off\""})
            QTest::addRow("off: '%s'", off) << QByteArray(off) << true << false << false;
        // Each unknown value is tried with both defaults, to show that the default is returned
        // unchanged and a warning is given.
        for (const char* other : {"", "2", "-1", "01", "y", "enable", "yes please", "0x1", "nein"}) {
            QTest::addRow("unknown '%s', default on", other) << QByteArray(other) << true << true << true;
            QTest::addRow("unknown '%s', default off", other) << QByteArray(other) << false << false << true;
        }
    }
    void profileSwitch()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, defaultValue);
        QTemporaryDir root;
        // The other line shares the section with the key, so the parser has to pick VerifyDisc out
        // of several entries.
        const QString path = WriteProfile(root, "SkinType=default.skf", "VerifyDisc", value);
        LogRecorder log(QStringLiteral("velmora.app"));
        // The lower-case section and key are asked of an INI written as SYSTEM and VerifyDisc, so
        // the lookup must ignore case.
        QTEST(CProfile(path).GetSwitch(QStringLiteral("system"), QStringLiteral("verifydisc"), defaultValue), "expected");
        QFETCH(bool, warned);
        // The warning must contain the key as asked, "=", the trimmed value and a space. An empty
        // value gives "verifydisc= ".
        CheckWarning(log, warned, QStringLiteral("verifydisc=%1 ").arg(QString::fromUtf8(value.trimmed())));
    }

    // Counts read as a person writes them: a whole number from 1 to the
    // maximum; anything else keeps the default and says so.
    void profileCount_data()
    {
        // A null value leaves the key absent; absent keys return the default of 1 without a
        // warning.
        QTest::addColumn<QByteArray>("value"); // null: the key is absent
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("warned");
        QTest::newRow("absent") << QByteArray() << 1 << false;
        QTest::newRow("1") << QByteArray("1") << 1 << false;
        QTest::newRow("3") << QByteArray("3") << 3 << false;
        QTest::newRow("16, the most") << QByteArray("16") << 16 << false;
        QTest::newRow("leading zero") << QByteArray("03") << 3 << false;
        QTest::newRow("spaces around") << QByteArray(" 4 ") << 4 << false;
        QTest::newRow("quoted") << QByteArray("\"5\"") << 5 << false;
        // Forms outside plain digits from 1 to 16 are refused, even ones TextToInt would accept
        // such as "+2". 4294967297 is 2^32 + 1, which would become 1 if cut to 32 bits.
        for (const char* bad : {"", "0", "17", "100", "-1", "+2", "2.0", "2,5", "two", "0x2", "1 2", "4294967297"})
            QTest::addRow("bad '%s'", bad) << QByteArray(bad) << 1 << true;
    }
    void profileCount()
    {
        QFETCH(QByteArray, value);
        QTemporaryDir root;
        // VerifyDisc shares the section, so Copies is not the only key present.
        const QString path = WriteProfile(root, "VerifyDisc=on", "Copies", value);
        LogRecorder log(QStringLiteral("velmora.app"));
        // The range is 1 to 16 with a default of 1; any refused value returns 1.
        QTEST(CProfile(path).GetCount(QStringLiteral("system"), QStringLiteral("copies"), 1, 16), "expected");
        QFETCH(bool, warned);
        CheckWarning(log, warned, QStringLiteral("copies=%1 ").arg(QString::fromUtf8(value.trimmed())));
        if (warned)
            QVERIFY2(log.Lines().constFirst().contains(QStringLiteral("from 1 to 16")), qPrintable(log.Lines().constFirst()));
    }

    // Each row gives whether the skin component is installed, the INI text, the skin file to write
    // and whether a style sheet is expected.
    void skin_data()
    {
        QTest::addColumn<bool>("component");
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("skinFile"); // written under Skins/ when not empty
        QTest::addColumn<bool>("styled");
        // Without the component, no style sheet is applied even though default.skf exists.
        QTest::newRow("component absent") << false << QByteArray() << "default.skf" << false;
        QTest::newRow("default skin") << true << QByteArray() << "default.skf" << true;
        QTest::newRow("skin named in INI") << true << QByteArray("[SYSTEM]\nSkinType=night.skf\n") << "night.skf" << true;
        QTest::newRow("skin file missing") << true << QByteArray("[SYSTEM]\nSkinType=gone.skf\n") << "" << false;
        QTest::newRow("no Skins folder") << true << QByteArray() << "" << false;
    }
    void skin()
    {
        QFETCH(bool, component);
        QFETCH(QByteArray, ini);
        QFETCH(QString, skinFile);
        QFETCH(bool, styled);
        QTemporaryDir root;
        const QString folder = MakeProgramFolder(root);
        // g_strAppFolder is set directly, since this test loads no text table.
        g_strAppFolder = folder;
        if (component)
            QVERIFY(QFile::copy(fixtures::ProgramDir() + "/libvelmora-skin.so", folder + "libvelmora-skin.so"));
        if (!ini.isEmpty())
            QVERIFY(fixtures::WriteFile(folder + "Pondel.ini", ini));
        const QByteArray sheet = "QPushButton { color: #123456; }";
        if (!skinFile.isEmpty())
            QVERIFY(fixtures::WriteFile(folder + "Skins/" + skinFile, sheet));

        MessageBoxRecorder boxes;
        theApp.SetUpSkin();
        // The INI path is derived from the program folder even in rows that write no INI.
        QCOMPARE(theApp.m_strIniPath, folder + "Pondel.ini");
        // The skin object reports itself attached exactly when libvelmora-skin.so was copied into
        // the folder.
        QCOMPARE(theApp.m_pSkin->IsAttached(), component);
        QCOMPARE(qApp->styleSheet(), styled ? QString::fromUtf8(sheet) : QString());
        QVERIFY(boxes.boxes.isEmpty());
        // ReleaseSkin leaves m_pSkin null. cleanup calls it again afterwards, on that null.
        theApp.ReleaseSkin();
        QVERIFY(!theApp.m_pSkin);
    }

    // Installed, the program folder's Pondel.ini is a link to the settings in
    // the configuration folder (/etc/velmora): the skin they name is used.
    void settingsThroughTheProgramFolderLink()
    {
        QTemporaryDir root;
        const QString folder = MakeProgramFolder(root);
        g_strAppFolder = folder;
        QVERIFY(QFile::copy(fixtures::ProgramDir() + "/libvelmora-skin.so", folder + "libvelmora-skin.so"));
        // The real settings lie outside the program folder, and only the link joins the two.
        const QString settings = root.path() + QStringLiteral("/etc/velmora/Pondel.ini");
        QVERIFY(fixtures::WriteFile(settings, "[SYSTEM]\nSkinType=night.skf\n"));
        QVERIFY(QFile::link(settings, folder + "Pondel.ini"));
        const QByteArray sheet = "QPushButton { color: #654321; }";
        QVERIFY(fixtures::WriteFile(folder + "Skins/night.skf", sheet));

        MessageBoxRecorder boxes;
        theApp.SetUpSkin();
        QCOMPARE(qApp->styleSheet(), QString::fromUtf8(sheet));
        QVERIFY(boxes.boxes.isEmpty());
    }

    void secondVelmoraLeavesTheChannelToTheFirst()
    {
        QTemporaryDir runtime;
        // A fresh runtime folder makes the listener and the second start look for the same socket
        // location, with nothing left over from earlier tests.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        CTessanDlg first;
        // The first instance's server stays listening for the rest of the test, so InitInstance
        // finds the channel taken.
        PartnerServer listening(&first);
        QString error;
        QVERIFY2(listening.Listen(&error), qPrintable(error));

        MessageBoxRecorder boxes;
        // InitInstance returns false here without opening its window, after raising the boxes
        // checked below.
        QVERIFY(!theApp.InitInstance()); // returns without running its window
        QVERIFY(!boxes.boxes.isEmpty());
        QVERIFY2(boxes.boxes.last().text.startsWith(QStringLiteral("Velmora is already running")),
                 qPrintable(boxes.boxes.last().text));
        QCOMPARE(boxes.boxes.last().caption, QStringLiteral("Velmora"));
        // The program folder is entered before the running copy is detected.
        QCOMPARE(CurrentFolderText(), g_strAppFolder); // start-up moved to the program folder first
    }

    // A partner channel that cannot be opened does not stop Velmora: one box
    // says why (with the application's name as caption), and the window runs.
    void startsWithAnUnusableSocketFolder_data()
    {
        // The names a file, a link and a folder of another user are what stand where the socket
        // folder belongs.
        QTest::addColumn<QString>("blocker"); // what stands where the socket folder belongs
        QTest::newRow("a file") << "file";
        QTest::newRow("a link") << "link";
        QTest::newRow("a folder of another user") << "foreign";
    }
    void startsWithAnUnusableSocketFolder()
    {
        QFETCH(QString, blocker);
        // Handing a folder to another user needs root, so without it the row is skipped.
        if (blocker == QLatin1String("foreign") && ::geteuid() != 0)
            QSKIP("Making a folder of another user needs root.");
        QTemporaryDir root;
        // The expected socket folder is velmora under XDG_CACHE_HOME, because XDG_RUNTIME_DIR is
        // emptied below.
        const QString folder = root.path() + QStringLiteral("/cache/velmora");
        QVERIFY(QDir().mkpath(root.path() + QStringLiteral("/cache/elsewhere")));
        if (blocker == QLatin1String("file"))
            QVERIFY(fixtures::WriteFile(folder, "x"));
        else if (blocker == QLatin1String("link"))
            QVERIFY(QFile::link(root.path() + QStringLiteral("/cache/elsewhere"), folder));
        else
            QVERIFY(QDir().mkpath(folder) && ::chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0);
        // The environment guards keep these values only until the test returns.
        const fixtures::ScopedEnv runtime("XDG_RUNTIME_DIR", QByteArray());
        const fixtures::ScopedEnv cache("XDG_CACHE_HOME", QFile::encodeName(root.path() + QStringLiteral("/cache")));
        // As in realProgramStartsAnywhere, this is set to a disc.iso path, here inside the
        // temporary root.
        const fixtures::ScopedEnv recorders("VELMORA_IMAGE_RECORDERS", QFile::encodeName(root.path() + QStringLiteral("/disc.iso")));

        MessageBoxRecorder boxes;
        bool windowRan = false;
        // The callback sees every recorded box, but acts only on the one about the partner
        // channel.
        boxes.onBox = [&windowRan](const RecordedBox& box) {
            if (!box.text.startsWith(QStringLiteral("Partner programs cannot")))
                return;
            // Once start-up goes on, the window comes up; it is ended as Exit would.
            QTimer::singleShot(0, [&windowRan] {
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    if (auto* dlg = qobject_cast<CTessanDlg*>(widget); dlg && dlg->isVisible()) {
                        windowRan = true;
                        // OnExit ends the dialog as the Exit button would, so InitInstance can
                        // return.
                        dlg->OnExit();
                    }
                }
            });
        };
        // The warning must appear exactly once. If it is missing, ignoreMessage fails the test.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^The partner channel is not open: ")));
        // InitInstance returns false even though the window ran.
        QVERIFY(!theApp.InitInstance());
        QVERIFY(windowRan);
        QList<RecordedBox> partnerBoxes;
        // Other boxes may appear; only those about partner programs are counted.
        for (const RecordedBox& box : boxes.boxes) {
            if (box.text.contains(QStringLiteral("Partner programs")))
                partnerBoxes << box;
        }
        QCOMPARE(partnerBoxes.size(), 1);
        // The box names the blocked folder's path, so the person starting the program knows which
        // folder to fix.
        QVERIFY2(partnerBoxes[0].text.contains(folder), qPrintable(partnerBoxes[0].text));
        QCOMPARE(partnerBoxes[0].caption, AppName());
        // The link's target stays empty, so no socket or folder was made through the link.
        QVERIFY(QDir(root.path() + QStringLiteral("/cache/elsewhere")).isEmpty());
    }

    // The real program, copied to a long folder with spaces and non-ASCII characters and
    // started from elsewhere, finds its files and serves the partner channel.
    void realProgramStartsAnywhere()
    {
        QTemporaryDir root;
        QTemporaryDir runtime;
        QTemporaryDir discs;
        QString folder = MakeProgramFolder(root);
        // Six levels of about 50 characters each push the path past 300 characters.
        for (int depth = 0; depth < 6; ++depth)
            folder += QStringLiteral("Ordner mit Leerzeichen und Umlauten äöü Nummer %1/").arg(depth);
        QVERIFY(folder.size() > 300);
        QVERIFY(QDir().mkpath(folder + "Skins"));
        // Only these files are copied, so the program must find everything else it needs relative
        // to its own folder.
        for (const char* file : {"velmora", "velmora-send", "Tessan.xls", "Pondel.ini", "Skins/default.skf",
                                 "libvelmora-skin.so"})
            QVERIFY(QFile::copy(fixtures::ProgramDir() + '/' + file, folder + file));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        environment.insert(QStringLiteral("VELMORA_IMAGE_RECORDERS"), discs.filePath(QStringLiteral("disc.iso")));
        QProcess velmora;
        velmora.setProcessEnvironment(environment);
        // The working folder is elsewhere; the program has to move to its own folder by itself.
        velmora.setWorkingDirectory(QDir::tempPath());
        velmora.start(folder + "velmora", {QStringLiteral("--ignored"), QStringLiteral("-style=none")});
        QVERIFY(velmora.waitForStarted());

        // It listens only after the texts and the skin were loaded without a box.
        const QString socket = runtime.path() + QStringLiteral("/velmora/partner.sock");
        // The socket appearing is the signal that start-up finished; QTRY polls for up to 30
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 30000);
        QTemporaryDir partner;
        QProcess send;
        send.setProcessEnvironment(environment);
        // The sender talks to the running program through the socket under the same runtime
        // folder.
        send.start(folder + "velmora-send", {partner.path()});
        QVERIFY(send.waitForFinished(30000));
        QCOMPARE(send.exitCode(), 0);
        // The program must survive the message and keep running.
        QCOMPARE(velmora.state(), QProcess::Running);
        // The program has no other way to end here, so it is killed.
        velmora.kill();
        velmora.waitForFinished();
    }

    // Without a display the program says in one line what is missing, instead
    // of Qt's abort that blames the installation.
    void realProgramWithoutADisplay()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // With these variables removed, no display platform can be reached.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        QProcess velmora;
        velmora.setProcessEnvironment(environment);
        velmora.start(fixtures::ProgramDir() + QStringLiteral("/velmora"), {});
        QVERIFY(velmora.waitForFinished(30000));
        QCOMPARE(velmora.exitStatus(), QProcess::NormalExit);
        // A normal exit with code 1, not an abort by signal.
        QCOMPARE(velmora.exitCode(), 1);
        const QString said = QString::fromLocal8Bit(velmora.readAllStandardError());
        // Exactly one newline in the error output, so the message is a single line.
        QCOMPARE(said.count(QLatin1Char('\n')), 1);
        // The line names both display variables and xvfb-run as a way to run without a display.
        QVERIFY2(said.startsWith(QStringLiteral("velmora: no display: ")) && said.contains(QStringLiteral("DISPLAY"))
                     && said.contains(QStringLiteral("WAYLAND_DISPLAY")) && said.contains(QStringLiteral("xvfb-run")),
                 qPrintable(said));
    }

    void unknownComponent()
    {
        COleDispatchDriver driver;
        // Creation fails for an unknown name.
        QVERIFY(!driver.CreateDispatch(QStringLiteral("No.Such.Component")));
        // The call must return without effect, since nothing is attached to the driver.
        driver.InvokeHelper(1, {1}); // does nothing on an unattached driver
        QVERIFY(!driver.IsAttached());
    }
};

// QTEST_MAIN creates the application object, runs every test slot of TestApp and returns the
// result as the exit code.
QTEST_MAIN(TestApp)
#include "tst_app.moc"
