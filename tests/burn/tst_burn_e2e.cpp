// The road of one disc with the real disc service and no double: a partner
// process hands a folder over through the partner channel, Burn is pressed in
// the window, and the image-file recorder's image is read back with xorriso.
// Then the faults a real job meets: files and folders that vanish, a recorder
// that goes away during the write, and a user who presses Cancel again and again.
#include <csignal>
#include <functional>
#include <utility>

#include <unistd.h>
#include <xxhash.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "Fixtures.h"
#include "MessageBoxRecorder.h"
#include "TestWindow.h"
#include "TreeFixture.h"
#include "platform/AppFolder.h"
#include "app/SignalWatcher.h"
#include "burn/BurnJob.h"
#include "burn/DiscFormatData.h"
#include "disc/RecorderDevice.h"
#include "disc/service/ImageTemporary.h"
#include "disc/service/ServiceCodes.h"
#include "files/Entries.h"
#include "partner/PartnerServer.h"
#include "WindowControls.h"

namespace {

const QString kPartnerName = QStringLiteral("Auftrag 2024 – Müller");
// 100 characters: Joliet keeps up to 103.
const QString kLongName = QStringLiteral("Ein sehr langer Dateiname, der weit über die vierundsechzig Zeichen "
                                         "alter Joliet-Namen hinausgeht.txt");
// Beyond the basic plane and outside Latin-1.
const QString kWideName = QStringLiteral("Größe 日本語 ñ 😀.txt");

QByteArray RandomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// Runs a program to its end, with a UTF-8 locale, while the window keeps
// serving; its exit code, or -1 when it did not finish.
int Run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess process;
    process.setProcessEnvironment(fixtures::ToolEnvironment());
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(program, arguments);
    if (!finished.wait(60000))
        return -1;
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The partner's side: velmora-send as a process of its own.
int HandOver(const QString& folder, const QString& replaceName = {})
{
    QStringList arguments{folder};
    if (!replaceName.isEmpty())
        arguments << QStringLiteral("--replace") << replaceName;
    return Run(fixtures::ProgramDir() + QStringLiteral("/velmora-send"), arguments);
}

// The window as the program runs it, on the real service, listening on the
// partner channel, with message boxes recorded.
struct LiveWindow : LiveTestWindow {
    LiveWindow() { listening = server.Listen(&error); }

    PartnerServer server{&dlg};
    bool listening = false;
    QString error;
};

// Presses Burn and waits for the job's end and its worker: the job must end
// exactly once more, with `outcome`. Check QTest::currentTestFailed() after.
void Burn(LiveWindow& window, HRESULT outcome)
{
    const qsizetype ends = window.dlg.ends.size();
    window.Press();
    QTRY_VERIFY_WITH_TIMEOUT(window.dlg.ends.size() > ends && !window.dlg.Session().IsBurning() && !window.dlg.Session().IsBurning(),
                             120000);
    QCoreApplication::processEvents();
    QCOMPARE(window.dlg.ends.size(), ends + 1);
    QCOMPARE(window.dlg.ends.last().outcome, outcome);
}

using Fault = std::function<void(LiveWindow&, const QString& partner, const QString& image)>;

enum WritePoint {
    ActionValidatingMedia, // the medium is checked, nothing written yet
    ActionAfterValidating, // the first event of the write itself
};

// Runs `fault` once, on the dialog thread, when the write reaches the point.
void OnceWritingStarts(LiveWindow& window, WritePoint point, std::function<void()> fault)
{
    window.dlg.onJobMessage = [point, fault, done = false](UINT message, WPARAM wParam, LPARAM) mutable {
        const bool validating = wParam == disc::ActionValidatingMedia;
        if (message == WM_WRITE_PROGRESS && !done && validating == (point == ActionValidatingMedia)) {
            done = true;
            fault();
        }
    };
}

// The temporary images being written into `folder`: named ones, and this
// process's descriptors of nameless ones there.
QStringList Temporaries(const QString& folder)
{
    QStringList found = QDir(folder).entryList({QStringLiteral(".*.velmora-*")}, QDir::Files | QDir::Hidden);
    for (const QString& fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::Files)) {
        const QString linked = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/") + fd);
        if (linked.startsWith(folder + QStringLiteral("/#")))
            found << linked;
    }
    found.removeDuplicates(); // the writer's descriptors of one file
    return found;
}

// The XXH3-128 of a file, as xxhsum -H2 prints it.
QString Xxh128OfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits(data.constData(), std::size_t(data.size())));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(canonical.digest), 16).toHex());
}

// The sockets a process holds open.
int OpenSockets(qint64 pid)
{
    int sockets = 0;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd : QDir(fds).entryList(QDir::System | QDir::Files))
        sockets += QFile::symLinkTarget(fds + QLatin1Char('/') + fd).contains(QLatin1String("socket:[")) ? 1 : 0;
    return sockets;
}

} // namespace

Q_DECLARE_METATYPE(Fault)

class TestBurnEndToEnd : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;

    QString Path(const QString& relative) const { return m_root->path() + QLatin1Char('/') + relative; }
    QString Image() const { return Path(QStringLiteral("discs/disc.iso")); }
    QString Partner() const { return Path(QStringLiteral("partner/") + kPartnerName); }

    // The partner's folder: files of all sizes, a long and a non-ASCII name, an
    // empty file and folder, and a Joliet path beyond 240 bytes.
    void MakePartnerFolder()
    {
        const QString partner = Partner();
        QVERIFY(fixtures::WriteFile(partner + QStringLiteral("/Bericht.pdf"), RandomBytes(3 << 20)));
        QVERIFY(fixtures::WriteFile(partner + QStringLiteral("/genau ein Block.bin"), RandomBytes(2048)));
        QVERIFY(fixtures::WriteFile(partner + QStringLiteral("/leer.txt"), {}));
        QVERIFY(fixtures::WriteFile(partner + QLatin1Char('/') + kLongName, RandomBytes(5000)));
        QVERIFY(fixtures::WriteFile(partner + QLatin1Char('/') + kWideName, "Grüße"));
        for (int i = 0; i < 40; ++i)
            QVERIFY(fixtures::WriteFile(partner + QStringLiteral("/Belege/Beleg %1.txt").arg(i), RandomBytes(100 * i)));
        const QString deep = QStringLiteral("/Tief/Ein Ordner mit einem Namen von ungefähr sechzig Zeichen Länge/"
                                            "Noch ein Ordner mit einem Namen von gut sechzig Zeichen Länge");
        QVERIFY(fixtures::WriteFile(partner + deep + QStringLiteral("/Daten am Ende eines langen Pfades.bin"),
                                    RandomBytes(70000)));
        QVERIFY(tree::MakeDir(partner + QStringLiteral("/Leerer Ordner")));
    }

    // The partner's folder as a folder at the root, the viewer's files and
    // folders at the root, as the files are now.
    QStringList ExpectedOnDisc() const
    {
        QStringList lines =
            fixtures::Checksums(Partner(), kPartnerName + QLatin1Char('/'))
            + fixtures::Checksums(g_strAppFolder + QStringLiteral("Lorvex"));
        lines.sort();
        return lines;
    }

    // Reads the image back through its Joliet tree into a folder.
    QString Extract()
    {
        const QString out = Path(QStringLiteral("extracted"));
        if (QFileInfo::exists(out))
            tree::RemoveTree(out);
        const int code = Run(QStringLiteral("xorriso"), {"-read_fs", "norock", "-osirrox", "on", "-indev", Image(),
                                                          "-extract", "/", out});
        return code == 0 ? out : QString();
    }

    QString VolumeId()
    {
        QByteArray output;
        if (Run(QStringLiteral("xorriso"), {"-indev", Image(), "-pvd_info"}, &output) != 0)
            return {};
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^Volume Id\\s*:\\s*(\\S*)$"), QRegularExpression::MultilineOption)
                .match(QString::fromUtf8(output));
        return match.captured(1);
    }

    // Presses Burn, which must write the disc, and reads back that the image
    // holds `expected`. Check QTest::currentTestFailed() after.
    void BurnAndReadBack(LiveWindow& window, const QStringList& expected)
    {
        Burn(window, S_OK);
        if (QTest::currentTestFailed())
            return;
        const QString extracted = Extract();
        QVERIFY(!extracted.isEmpty());
        QCOMPARE(fixtures::Checksums(extracted), expected);
    }

    // No job holds the recorder: another client can reserve it.
    bool RecorderFree()
    {
        CRecorderDevice probe;
        if (!probe.Initialize(QStringLiteral("stdio:") + Image()) || !probe.AcquireExclusiveAccess(QStringLiteral("Probe")))
            return false;
        probe.ReleaseExclusiveAccess();
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(Run(QStringLiteral("xorriso"), {"-version"}) == 0, "xorriso reads the images back");
    }

    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        // A program folder of its own, with the viewer bundle.
        const QString program = Path(QStringLiteral("program/"));
        QVERIFY(fixtures::WriteFile(program + QStringLiteral("Lorvex/Quessa.exe"), RandomBytes(200000)));
        QVERIFY(fixtures::WriteFile(program + QStringLiteral("Lorvex/Hilfe.txt"), "Hilfe"));
        QVERIFY(fixtures::WriteFile(program + QStringLiteral("Lorvex/res/Symbole/logo.png"), RandomBytes(9000)));
        QVERIFY(UseProgramFolder(Path(QStringLiteral("program"))));
        QVERIFY(tree::MakeDir(Path(QStringLiteral("discs"))));
        QVERIFY(tree::MakeDir(Path(QStringLiteral("runtime"))));
        qputenv("VELMORA_IMAGE_RECORDERS", QFile::encodeName(Image()));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(Path(QStringLiteral("runtime"))));
        MakePartnerFolder();
    }

    void cleanup() { tree::RemoveTree(m_root->path()); }

    void partnerFolderOnDisc()
    {
        const QStringList expected = ExpectedOnDisc();
        LiveWindow window;
        QVERIFY2(window.listening, qPrintable(window.error));
        QCOMPARE(HandOver(Partner()), 0);
        QVERIFY(Texts(Ctl(window.dlg).listBurn).contains(kPartnerName));
        const QString label = window.dlg.GetDlgItemText(IDC_VOLUME_LABEL);
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{12}$")).match(label).hasMatch());

        Burn(window, S_OK);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(window.boxes.boxes.size(), 1);
        QCOMPARE(window.boxes.boxes[0].text, QStringLiteral("Burn completed successfully"));
        QVERIFY(window.dlg.progressReplies.size() > 0);

        QCOMPARE(VolumeId(), label);
        const QString extracted = Extract();
        QVERIFY(!extracted.isEmpty());
        QVERIFY(QFileInfo(extracted + QLatin1Char('/') + kPartnerName).isDir());
        QVERIFY(QFileInfo(extracted + QLatin1Char('/') + kPartnerName + QStringLiteral("/Leerer Ordner")).isDir());
        QVERIFY(QFileInfo(extracted + QStringLiteral("/Quessa.exe")).isFile());
        QVERIFY(QFileInfo(extracted + QStringLiteral("/res")).isDir());
        QCOMPARE(fixtures::Checksums(extracted), expected);
        QVERIFY(RecorderFree());

        window.Button(IDC_EXIT)->click();
        QVERIFY(window.dlg.IsEnded());
        QVERIFY(!QFileInfo::exists(Partner()));
        QVERIFY(QFileInfo::exists(Image()));
    }

    // What is gone when Burn is pressed is not on the disc; the rest is.
    void filesGoneBeforeBurn()
    {
        LiveWindow window;
        QVERIFY2(window.listening, qPrintable(window.error));
        QCOMPARE(HandOver(Partner()), 0);
        QVERIFY(QFile::remove(Partner() + QStringLiteral("/Bericht.pdf")));
        QVERIFY(QFile::remove(g_strAppFolder + QStringLiteral("Lorvex/Hilfe.txt")));
        BurnAndReadBack(window, ExpectedOnDisc());
    }

    // The forms a partner may send its folder in, and links inside it: the
    // entry is named by the canonical folder, the disc holds what the scan
    // counted (so the gauge measured what is burned), and Exit removes the
    // canonical folder, or only the link that named it.
    void partnerPathFormsOnDisc_data()
    {
        QTest::addColumn<QString>("sent");    // "@" the partner folder
        QTest::addColumn<QString>("name");    // the entry, and the folder on the disc
        QTest::addColumn<QString>("removed"); // what Exit takes, below the test root
        QTest::newRow("plain") << "@" << kPartnerName << "partner/" + kPartnerName;
        QTest::newRow("trailing /") << "@/" << kPartnerName << "partner/" + kPartnerName;
        QTest::newRow("trailing /.") << "@/." << kPartnerName << "partner/" + kPartnerName;
        QTest::newRow("trailing /..") << "@/.." << "partner" << "partner";
        QTest::newRow("link to the folder") << "linked" << "linked" << "linked";
    }
    void partnerPathFormsOnDisc()
    {
        QFETCH(QString, sent);
        QFETCH(QString, name);
        QFETCH(QString, removed);
        // Links inside: to a file, to a folder inside, round in a circle, dangling.
        QVERIFY(tree::MakeLink(QStringLiteral("Bericht.pdf"), Partner() + QStringLiteral("/Verweis.pdf")));
        QVERIFY(tree::MakeLink(QStringLiteral("Belege"), Partner() + QStringLiteral("/Belege-Kopie")));
        QVERIFY(tree::MakeLink(QStringLiteral(".."), Partner() + QStringLiteral("/Belege/Schleife")));
        QVERIFY(tree::MakeLink(QStringLiteral("fehlt.txt"), Partner() + QStringLiteral("/Tot.txt")));
        QVERIFY(tree::MakeLink(Partner(), Path(QStringLiteral("linked"))));
        const QString folder = sent.startsWith(QLatin1Char('@')) ? Partner() + sent.mid(1) : Path(sent);

        LiveWindow window;
        QVERIFY2(window.listening, qPrintable(window.error));
        QCOMPARE(SendRecord(window.dlg, BurnRecord(folder)), LRESULT(0));
        const int index = static_cast<int>(Texts(Ctl(window.dlg).listBurn).indexOf(name));
        QVERIFY(index >= 0);
        const auto* entry = dynamic_cast<const CDirObject*>(Ctl(window.dlg).BurnEntry(index));
        QVERIFY(entry);
        QStringList expected = fixtures::ScannedChecksums(*entry, name)
                               + fixtures::Checksums(g_strAppFolder + QStringLiteral("Lorvex"));
        expected.sort();
        QVERIFY(!expected.filter(QStringLiteral("Verweis.pdf")).isEmpty());
        QVERIFY(!expected.filter(QStringLiteral("Belege-Kopie/Beleg 1.txt")).isEmpty());

        BurnAndReadBack(window, expected);
        if (QTest::currentTestFailed())
            return;

        window.Button(IDC_EXIT)->click();
        QVERIFY(!tree::Exists(Path(removed)));
        QVERIFY(tree::Exists(Path(QStringLiteral("program/Lorvex/Quessa.exe"))));
        if (sent == QLatin1String("linked"))
            QVERIFY(tree::Exists(Partner() + QStringLiteral("/Bericht.pdf")));
    }

    // A partner folder named like a viewer folder: both go on the disc, the
    // partner's under a name of its own, and the journal tells the change.
    void duplicateNameAtTheDiscRoot()
    {
        const fixtures::ScopedEnv state("XDG_STATE_HOME", QFile::encodeName(Path(QStringLiteral("state"))));
        QVERIFY(fixtures::WriteFile(Path(QStringLiteral("partner/res/eigen.txt")), "eigen"));
        LiveWindow window;
        QVERIFY2(window.listening, qPrintable(window.error));
        QCOMPARE(HandOver(Path(QStringLiteral("partner/res"))), 0);
        Burn(window, S_OK);
        if (QTest::currentTestFailed())
            return;
        const QList<QJsonObject> lines = fixtures::JsonLines(Path(QStringLiteral("state/velmora/journal.jsonl")));
        QVERIFY(!lines.isEmpty());
        const QJsonArray changes = lines.last()[QLatin1String("changes")].toArray();
        QCOMPARE(changes.size(), 1);
        const QJsonObject change = changes[0].toObject();
        QCOMPARE(change[QLatin1String("source")].toString(), Path(QStringLiteral("partner/res")));
        const QString renamed = change[QLatin1String("joliet")].toString();
        QVERIFY2(QRegularExpression(QStringLiteral("^res~[0-9A-F]{4}$")).match(renamed).hasMatch(), qPrintable(renamed));
        const QString extracted = Path(QStringLiteral("extracted"));
        QVERIFY(Run(QStringLiteral("xorriso"), {QStringLiteral("-osirrox"), QStringLiteral("on"), QStringLiteral("-indev"),
                                                Image(), QStringLiteral("-extract"), QStringLiteral("/"), extracted}) == 0);
        QFile eigen(extracted + u'/' + renamed + QStringLiteral("/eigen.txt"));
        QVERIFY(eigen.open(QIODevice::ReadOnly));
        QCOMPARE(eigen.readAll(), QByteArray("eigen"));
        QVERIFY(QFileInfo(extracted + QStringLiteral("/res")).isDir()); // the viewer's stays
    }

    // The same folder handed over twice, by partners that both wait, the
    // second time through a link: the list holds it once (under the later
    // name), the burn goes through, and both partners hear it.
    void sameFolderHandedOverTwice()
    {
        LiveWindow window;
        QVERIFY2(window.listening, qPrintable(window.error));
        const int entriesBefore = Texts(Ctl(window.dlg).listBurn).size();
        QProcess first;
        first.start(fixtures::ProgramDir() + QStringLiteral("/velmora-send"), {Partner(), QStringLiteral("--wait")});
        QVERIFY(first.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(window.dlg.Session().PartnerFolder(), Partner(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(Texts(Ctl(window.dlg).listBurn).size(), entriesBefore + 1, 30000);
        QVERIFY(tree::MakeLink(Partner(), Path(QStringLiteral("linked"))));
        QProcess second;
        second.start(fixtures::ProgramDir() + QStringLiteral("/velmora-send"),
                     {Path(QStringLiteral("linked")), QStringLiteral("--wait")});
        QVERIFY(second.waitForStarted());
        // The same folder under its other name takes the first one's entry.
        QTRY_VERIFY_WITH_TIMEOUT(Texts(Ctl(window.dlg).listBurn).contains(QStringLiteral("linked")), 30000);
        QVERIFY(fixtures::WriteFile(Path(QStringLiteral("later/x.txt")), "x"));
        QCOMPARE(HandOver(Path(QStringLiteral("later"))), 0);
        QTRY_COMPARE_WITH_TIMEOUT(window.dlg.Session().PartnerFolder(), Path(QStringLiteral("later")), 30000);
        const QStringList listed = Texts(Ctl(window.dlg).listBurn);
        QCOMPARE(listed.size(), entriesBefore + 2);
        QVERIFY(!listed.contains(kPartnerName));
        QVERIFY(listed.contains(QStringLiteral("linked")));
        QCOMPARE(first.state(), QProcess::Running); // still waiting for the burn
        Burn(window, S_OK);
        if (QTest::currentTestFailed())
            return;
        for (QProcess* partner : {&first, &second}) {
            QTRY_VERIFY_WITH_TIMEOUT(partner->state() == QProcess::NotRunning, 60000);
            QCOMPARE(partner->exitCode(), 0);
            const QString said = QString::fromUtf8(partner->readAllStandardOutput()).trimmed();
            QVERIFY2(said.startsWith(QStringLiteral("burned and checked on ")), qPrintable(said));
        }
    }

    // A termination signal during the write, as the program handles it: the
    // job is cancelled and, as the window goes, waited for; its temporary
    // image is gone, the recorder is free, no box waits for anyone, and the
    // partner's folder stays (the user did not press Exit).
    void terminationSignalDuringTheWrite_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("nameless"); // the temporary image: without a name, or named
        QTest::newRow("SIGTERM") << int(SIGTERM) << true;
        QTest::newRow("SIGINT") << int(SIGINT) << true;
        QTest::newRow("SIGHUP") << int(SIGHUP) << true;
        QTest::newRow("SIGTERM, named temporary") << int(SIGTERM) << false;
    }
    void terminationSignalDuringTheWrite()
    {
        QFETCH(int, signal);
        QFETCH(bool, nameless);
        disc::detail::ImageTemporary::UseNamelessFiles(nameless);
        const auto restore = qScopeGuard([] { disc::detail::ImageTemporary::UseNamelessFiles(true); });
        MessageBoxRecorder boxes;
        auto dlg = std::make_unique<JobWindow>();
        dlg->Create();
        QCOMPARE(SendRecord(*dlg, BurnRecord(Partner())), LRESULT(0));
        const CSignalWatcher watcher([&dlg](int) { dlg->EndOnSignal(); });
        const QString discs = Path(QStringLiteral("discs"));
        QStringList during;
        dlg->onJobMessage = [&](UINT message, WPARAM wParam, LPARAM) {
            if (message != WM_WRITE_PROGRESS || wParam == disc::ActionValidatingMedia || !during.isEmpty())
                return;
            during = Temporaries(discs);
            // The signal comes while the writer waits for the window's answer,
            // so that the write cannot be over before the window hears it.
            ::kill(::getpid(), signal);
            QTRY_VERIFY(watcher.Received() != 0);
        };
        qobject_cast<QPushButton*>(dlg->GetDlgItem(IDC_BURN))->click();
        QTRY_VERIFY_WITH_TIMEOUT(dlg->IsEnded(), 60000);
        QCOMPARE(watcher.Received(), signal);
        dlg.reset(); // as the program lets the window go
        QCOMPARE(during.size(), 1);
        QCOMPARE(Temporaries(discs), QStringList());
        QCOMPARE(QDir(discs).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QVERIFY(RecorderFree());
        QVERIFY(QFileInfo::exists(Partner() + QStringLiteral("/Bericht.pdf")));
        QVERIFY(boxes.boxes.isEmpty());
    }

    // A termination signal during the write or during the check, while a
    // partner waits for the outcome: the program ends the window, then waits
    // for the cancelled job before its channel closes, so the partner and the
    // journal both hear "cancelled" (not checked); a check cut short keeps the
    // digest of the whole image written. Files and bytes are those of the
    // image, not of the hand-over scan: a file removed before Burn is not counted.
    void signalWhileAPartnerWaits_data()
    {
        QTest::addColumn<bool>("check"); // the signal comes during the check, else during the write
        QTest::newRow("during the write") << false;
        QTest::newRow("during the check") << true;
    }
    void signalWhileAPartnerWaits()
    {
        QFETCH(bool, check);
        const fixtures::ScopedEnv state("XDG_STATE_HOME", QFile::encodeName(Path(QStringLiteral("state"))));
        const qsizetype scanned = fixtures::Checksums(Partner()).size();
        LiveWindow window;
        QVERIFY2(window.listening, qPrintable(window.error));
        const CSignalWatcher watcher([&window](int) { window.dlg.EndOnSignal(); });
        QProcess partner;
        partner.start(fixtures::ProgramDir() + QStringLiteral("/velmora-send"),
                      {Partner(), QStringLiteral("--wait"), QStringLiteral("--timeout"), QStringLiteral("300")});
        QVERIFY(partner.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(window.dlg.Session().PartnerFolder(), Partner(), 30000);
        const qint64 removedBytes = QFileInfo(Partner() + QStringLiteral("/Bericht.pdf")).size();
        QVERIFY(QFile::remove(Partner() + QStringLiteral("/Bericht.pdf")));
        bool signalled = false;
        window.dlg.onJobMessage = [&](UINT message, WPARAM wParam, LPARAM) {
            // The write's own events come after the medium's validation, the check's after them.
            const bool checking = wParam == disc::ActionVerifying;
            if (message != WM_WRITE_PROGRESS || wParam == disc::ActionValidatingMedia || checking != check
                || std::exchange(signalled, true))
                return;
            ::kill(::getpid(), SIGTERM);
            QTRY_VERIFY(watcher.Received() != 0);
        };
        window.Press();
        QTRY_VERIFY_WITH_TIMEOUT(window.dlg.IsEnded(), 60000);
        window.dlg.Session().StopJob(); // as the program does once the window has ended
        QVERIFY(signalled);
        QVERIFY(!window.dlg.Session().IsBurning());

        QTRY_VERIFY_WITH_TIMEOUT(partner.state() == QProcess::NotRunning, 60000);
        const QString said = QString::fromUtf8(partner.readAllStandardOutput()).trimmed();
        QCOMPARE(partner.exitCode(), 7);
        QVERIFY2(QRegularExpression(QStringLiteral("^burn cancelled on .+ \\[Image File\\]$")).match(said).hasMatch(),
                 qPrintable(said));

        const QList<QJsonObject> lines = fixtures::JsonLines(Path(QStringLiteral("state/velmora/journal.jsonl")));
        QCOMPARE(lines.size(), 2);
        const QJsonObject end = lines[1];
        QCOMPARE(end[QLatin1String("result")].toString(), QStringLiteral("cancelled"));
        QCOMPARE(end[QLatin1String("code")].toString(), QStringLiteral("0xc0aa0002"));
        QVERIFY(!end[QLatin1String("checked")].toBool());
        const QString written = end[QLatin1String("digest")].toObject()[QLatin1String("xxh3-128")].toString();
        QCOMPARE(written.size(), check ? 32 : 0);
        const auto partnerEntry = [](const QJsonObject& line) {
            for (const QJsonValue& entry : line[QLatin1String("entries")].toArray()) {
                if (entry.toObject()[QLatin1String("name")].toString() == kPartnerName)
                    return entry.toObject();
            }
            return QJsonObject();
        };
        const QJsonObject asked = partnerEntry(lines[0]);
        const QJsonObject imaged = partnerEntry(end);
        QCOMPARE(asked[QLatin1String("files")].toInteger(), qint64(scanned));
        QCOMPARE(imaged[QLatin1String("files")].toInteger(), qint64(scanned - 1));
        QCOMPARE(imaged[QLatin1String("bytes")].toInteger(), asked[QLatin1String("bytes")].toInteger() - removedBytes);
    }

    // The program itself, idle with a folder handed over: a termination
    // signal ends it at once and cleanly (its partner channel closed, the
    // partner's folder left as it is), and whoever started it learns which
    // signal ended it.
    void terminationSignalEndsTheProgram_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void terminationSignalEndsTheProgram()
    {
        QFETCH(int, signal);
        QProcess velmora;
        velmora.start(fixtures::ProgramDir() + QStringLiteral("/velmora"), QStringList());
        QVERIFY(velmora.waitForStarted());
        const QString socket = Path(QStringLiteral("runtime/velmora/partner.sock"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 30000);
        QCOMPARE(HandOver(Partner()), 0);
        QCOMPARE(::kill(pid_t(velmora.processId()), signal), 0);
        QVERIFY(velmora.waitForFinished(30000));
        QCOMPARE(velmora.exitStatus(), QProcess::CrashExit);
        QCOMPARE(velmora.exitCode(), signal);
        QVERIFY(!QFileInfo::exists(socket));
        QVERIFY(QFileInfo::exists(Partner() + QStringLiteral("/Bericht.pdf")));
    }

    // A partner that waits for the outcome of its folder's burn (velmora-send
    // --wait, a process of its own) hears how it ended, and its exit code says it.
    void outcomeOfAWaitingPartner_data()
    {
        QTest::addColumn<Fault>("step");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("line");
        QTest::newRow("burned and checked")
            << Fault([](LiveWindow& window, const QString&, const QString&) { Burn(window, S_OK); }) << 0
            << "^burned and checked on .+ \\[Image File\\], label \\d{12}, \\d+ files, [\\d.]+ [kM]?B$";
        QTest::newRow("failed: the recorder's folder gone during the write")
            << Fault([](LiveWindow& window, const QString&, const QString& image) {
                   OnceWritingStarts(window, ActionAfterValidating,
                                     [image] { tree::RemoveTree(QFileInfo(image).path()); });
                   Burn(window, disc::E_FILE_NOT_FOUND);
               })
            << 6 << "^burn failed: 0x80070002: the drive or a file went away$";
        QTest::newRow("failed: the partner's files gone before the write")
            << Fault([](LiveWindow& window, const QString& partner, const QString&) {
                   OnceWritingStarts(window, ActionValidatingMedia, [partner] { tree::RemoveTree(partner); });
                   Burn(window, E_FAIL);
               })
            << 6 << "^burn failed: 0x80004005: .+$";
        QTest::newRow("cancelled")
            << Fault([](LiveWindow& window, const QString&, const QString&) {
                   OnceWritingStarts(window, ActionAfterValidating, [&window] { window.Press(); });
                   Burn(window, disc::E_IMAPI_REQUEST_CANCELLED);
               })
            << 7 << "^burn cancelled on .+ \\[Image File\\]$";
        QTest::newRow("replaced before a burn")
            << Fault([](LiveWindow&, const QString& partner, const QString&) {
                   const QString newer = QFileInfo(partner).path() + QStringLiteral("/Neu");
                   QVERIFY(fixtures::WriteFile(newer + QStringLiteral("/neu.txt"), "neu"));
                   QCOMPARE(HandOver(newer, QFileInfo(partner).fileName()), 0);
               })
            << 8 << "^not burned: replaced by a newer folder before a burn$";
        QTest::newRow("Exit before a burn")
            << Fault([](LiveWindow& window, const QString&, const QString&) { window.dlg.OnExit(); }) << 8
            << "^not burned: Velmora was closed before a burn of the folder$";
    }
    void outcomeOfAWaitingPartner()
    {
        QFETCH(Fault, step);
        LiveWindow window;
        QVERIFY2(window.listening, qPrintable(window.error));
        QProcess partner;
        partner.start(fixtures::ProgramDir() + QStringLiteral("/velmora-send"),
                      {Partner(), QStringLiteral("--wait"), QStringLiteral("--timeout"), QStringLiteral("300")});
        QVERIFY(partner.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(window.dlg.Session().PartnerFolder(), Partner(), 30000);
        step(window, Partner(), Image());
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(partner.state() == QProcess::NotRunning, 60000);
        const QString said = QString::fromUtf8(partner.readAllStandardOutput()).trimmed();
        QTEST(partner.exitCode(), "exitCode");
        QFETCH(QString, line);
        QVERIFY2(QRegularExpression(line).match(said).hasMatch(), qPrintable(said));
    }

    // AutoBurn on the real service: a partner's velmora-send --wait hands a
    // folder over and nobody presses Burn. The blank image recorder is found
    // off the window's thread and let go before the job reserves it; the
    // partner is told the burn in today's words, no box waits, the disc holds
    // the folder and the viewer, and the entry has left the list.
    void unattendedBurnForAWaitingPartner()
    {
        {
            CRecorderDevice recorder;
            CDiscFormatData writer;
            bool blank = false;
            QVERIFY(recorder.Initialize(QStringLiteral("stdio:") + Image()));
            QVERIFY(writer.Initialize(&recorder, CRecorderDevice::ClientName()));
            if (writer.GetComObject()->GetMediaHeuristicallyBlank(&blank) == E_NOTIMPL)
                QSKIP("this disc service cannot tell a blank disc yet");
        }
        QVERIFY(fixtures::WriteFile(g_strAppFolder + QStringLiteral("Pondel.ini"),
                                    "[SYSTEM]\nAutoBurn=on\nAutoBurnDelay=1\n"));
        const QStringList expected = ExpectedOnDisc();
        LiveWindow window;
        QVERIFY2(window.listening, qPrintable(window.error));
        const QStringList viewer = Texts(Ctl(window.dlg).listBurn);
        QProcess partner;
        partner.start(fixtures::ProgramDir() + QStringLiteral("/velmora-send"),
                      {Partner(), QStringLiteral("--wait"), QStringLiteral("--timeout"), QStringLiteral("300")});
        QVERIFY(partner.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(partner.state() == QProcess::NotRunning, 120000);
        QTRY_VERIFY_WITH_TIMEOUT(!window.dlg.Session().IsBurning(), 30000);
        const QString said = QString::fromUtf8(partner.readAllStandardOutput()).trimmed();
        QCOMPARE(partner.exitCode(), 0);
        QVERIFY2(QRegularExpression(QStringLiteral("^burned and checked on .+ \\[Image File\\], label \\d{12}, 46 files, [\\d.]+ [kM]?B$"))
                     .match(said)
                     .hasMatch(),
                 qPrintable(said));
        QCOMPARE(window.dlg.ends.size(), 1);
        QCOMPARE(window.dlg.ends[0].outcome, S_OK);
        QVERIFY(window.boxes.boxes.isEmpty());
        QCOMPARE(Texts(Ctl(window.dlg).listBurn), viewer);
        const QString extracted = Extract();
        QVERIFY(!extracted.isEmpty());
        QCOMPARE(fixtures::Checksums(extracted), expected);
        QVERIFY(RecorderFree());

        window.Button(IDC_EXIT)->click();
        QVERIFY(window.dlg.IsEnded());
        QVERIFY(!QFileInfo::exists(Partner()));
    }

    // Velmora killed while a partner waits: the partner learns that no outcome
    // will come.
    void waitingPartnerSeesVelmoraKilled()
    {
        QProcess velmora;
        velmora.start(fixtures::ProgramDir() + QStringLiteral("/velmora"), QStringList());
        QVERIFY(velmora.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(Path(QStringLiteral("runtime/velmora/partner.sock"))), 30000);
        const int socketsBefore = OpenSockets(velmora.processId());
        QProcess partner;
        partner.start(fixtures::ProgramDir() + QStringLiteral("/velmora-send"), {Partner(), QStringLiteral("--wait")});
        QVERIFY(partner.waitForStarted());
        // Velmora holds the partner's connection once it has taken the request.
        QTRY_VERIFY_WITH_TIMEOUT(OpenSockets(velmora.processId()) > socketsBefore, 30000);
        // Requests are handled in their order: once a later one is answered,
        // the waiting partner has had its reply.
        QVERIFY(fixtures::WriteFile(Path(QStringLiteral("partner/Neu/neu.txt")), "neu"));
        QCOMPARE(HandOver(Path(QStringLiteral("partner/Neu"))), 0);
        QCOMPARE(::kill(pid_t(velmora.processId()), SIGKILL), 0);
        QVERIFY(velmora.waitForFinished(30000));
        QVERIFY(partner.waitForFinished(30000));
        QCOMPARE(partner.exitCode(), 8);
        QCOMPARE(QString::fromUtf8(partner.readAllStandardOutput()).trimmed(),
                 QStringLiteral("not burned: Velmora ended without saying how (it was stopped or it crashed)"));
    }

    // Every job leaves a start line and an end line in the burn journal, each
    // on the disk before the next step: a good disc with the digest of the
    // image, a failure with its code and reason, and a job caught in its write
    // (what a crash would leave: its start line alone after every earlier line).
    void journalKeepsEveryJob()
    {
        const fixtures::ScopedEnv state("XDG_STATE_HOME", QFile::encodeName(Path(QStringLiteral("state"))));
        const QString journal = Path(QStringLiteral("state/velmora/journal.jsonl"));
        LiveWindow window;
        QVERIFY2(window.listening, qPrintable(window.error));
        QCOMPARE(HandOver(Partner()), 0);
        QTRY_COMPARE(window.dlg.Session().PartnerFolder(), Partner());
        Burn(window, S_OK);
        if (QTest::currentTestFailed())
            return;
        const QString digest = Xxh128OfFile(Image());

        OnceWritingStarts(window, ActionAfterValidating, [this] { tree::RemoveTree(Path(QStringLiteral("discs"))); });
        Burn(window, disc::E_FILE_NOT_FOUND);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(tree::MakeDir(Path(QStringLiteral("discs"))));

        QList<QJsonObject> during;
        OnceWritingStarts(window, ActionAfterValidating, [&] { during = fixtures::JsonLines(journal); });
        Burn(window, S_OK);
        if (QTest::currentTestFailed())
            return;

        const QList<QJsonObject> lines = fixtures::JsonLines(journal);
        QCOMPARE(lines.size(), 6);
        for (const QJsonObject& line : lines)
            QVERIFY(!line.isEmpty()); // every line is a JSON object
        const QJsonObject start = lines[0];
        const QJsonObject good = lines[1];
        QCOMPARE(start[QLatin1String("event")].toString(), QStringLiteral("start"));
        QCOMPARE(good[QLatin1String("event")].toString(), QStringLiteral("end"));
        QCOMPARE(good[QLatin1String("job")], start[QLatin1String("job")]);
        QCOMPARE(good[QLatin1String("result")].toString(), QStringLiteral("burned and checked"));
        QCOMPARE(good[QLatin1String("code")].toString(), QStringLiteral("0x00000000"));
        QVERIFY(good[QLatin1String("checked")].toBool());
        QCOMPARE(good[QLatin1String("digest")].toObject()[QLatin1String("xxh3-128")].toString(), digest);
        QCOMPARE(good[QLatin1String("sectors")].toInteger() * 2048, QFileInfo(Image()).size());
        const QJsonObject recorder = start[QLatin1String("recorder")].toObject();
        QCOMPARE(recorder[QLatin1String("id")].toString(), QStringLiteral("stdio:") + Image());
        QCOMPARE(recorder[QLatin1String("product")].toString(), QStringLiteral("Image File"));
        QVERIFY(!recorder[QLatin1String("medium")].toString().isEmpty());
        qint64 partnerFiles = -1;
        for (const QJsonValue& entry : start[QLatin1String("entries")].toArray()) {
            if (entry.toObject()[QLatin1String("name")].toString() == kPartnerName)
                partnerFiles = entry.toObject()[QLatin1String("files")].toInteger();
        }
        QCOMPARE(partnerFiles, qint64(fixtures::Checksums(Partner()).size()));

        const QJsonObject failed = lines[3];
        QCOMPARE(failed[QLatin1String("job")], lines[2][QLatin1String("job")]);
        QVERIFY(failed[QLatin1String("job")] != start[QLatin1String("job")]);
        QCOMPARE(failed[QLatin1String("result")].toString(), QStringLiteral("failed"));
        QCOMPARE(failed[QLatin1String("code")].toString(), QStringLiteral("0x80070002"));
        QCOMPARE(failed[QLatin1String("reason")].toString(), QStringLiteral("the drive or a file went away"));
        QVERIFY(failed[QLatin1String("digest")].toObject()[QLatin1String("xxh3-128")].toString().isEmpty());

        // Caught in its write: the earlier lines as they were, and its start line alone.
        QCOMPARE(during.size(), 5);
        QCOMPARE(during.mid(0, 4), lines.mid(0, 4));
        QCOMPARE(during[4][QLatin1String("event")].toString(), QStringLiteral("start"));
        QCOMPARE(during[4][QLatin1String("job")], lines[5][QLatin1String("job")]);
    }

    void faultsEndTheJobOnce_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("outcome");

        QTest::newRow("partner folder gone before Burn")
            << Fault([](LiveWindow&, const QString& partner, const QString&) { tree::RemoveTree(partner); })
            << int(disc::E_FILE_NOT_FOUND);
        QTest::newRow("unreadable partner file")
            << Fault([](LiveWindow&, const QString& partner, const QString&) {
                   QFile::setPermissions(partner + QStringLiteral("/Bericht.pdf"), {});
               })
            << int(E_FAIL);
        // The image is built, the files are read while it is written.
        QTest::newRow("partner files gone before the write")
            << Fault([](LiveWindow& window, const QString& partner, const QString&) {
                   OnceWritingStarts(window, ActionValidatingMedia, [partner] { tree::RemoveTree(partner); });
               })
            << int(E_FAIL);
        QTest::newRow("recorder's folder gone during the write")
            << Fault([](LiveWindow& window, const QString&, const QString& image) {
                   OnceWritingStarts(window, ActionAfterValidating,
                                     [image] { tree::RemoveTree(QFileInfo(image).path()); });
               })
            << int(disc::E_FILE_NOT_FOUND);
        QTest::newRow("Cancel pressed again and again")
            << Fault([](LiveWindow& window, const QString&, const QString&) {
                   OnceWritingStarts(window, ActionAfterValidating, [&window] {
                       for (int press = 0; press < 3; ++press)
                           window.Press();
                   });
               })
            << int(disc::E_IMAPI_REQUEST_CANCELLED);
    }
    void faultsEndTheJobOnce()
    {
        QFETCH(Fault, fault);
        QFETCH(int, outcome);
        if (::geteuid() == 0 && QByteArray(QTest::currentDataTag()) == "unreadable partner file")
            QSKIP("root reads every file");

        LiveWindow window;
        QVERIFY2(window.listening, qPrintable(window.error));
        QCOMPARE(HandOver(Partner()), 0);
        fault(window, Partner(), Image());
        Burn(window, outcome);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(window.boxes.boxes.size(), 1);
        QCOMPARE(window.boxes.boxes[0].text, QStringLiteral("Burn failed! Error: 0x%1").arg(HexCode(outcome)));
        // No image that looks written, and nothing half-written beside it.
        QVERIFY(!QFileInfo::exists(Image()));
        QVERIFY(QDir(Path(QStringLiteral("discs")))
                    .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty());
        QVERIFY(tree::MakeDir(Path(QStringLiteral("discs"))));
        QVERIFY(RecorderFree());

        // The window is as usable as before: a fresh folder burns.
        window.dlg.onJobMessage = nullptr;
        QVERIFY(fixtures::WriteFile(Path(QStringLiteral("partner/Neu/neu.txt")), "neu"));
        QCOMPARE(HandOver(Path(QStringLiteral("partner/Neu")), kPartnerName), 0);
        Burn(window, S_OK);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(QFileInfo(Image()).size() > 0);
    }
};

QTEST_MAIN(TestBurnEndToEnd)
#include "tst_burn_e2e.moc"
