// The viewer bundle, the folder browser and the burn-list actions, Exit with
// the partner folder's removal, and the capacity gauge, on the main window.
#include <climits>
#include <cstdio>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "Fixtures.h"
#include "LogRecorder.h"
#include "TestWindow.h"
#include "TreeFixture.h"
#include "platform/AppFolder.h"
#include "files/Entries.h"
#include "files/PartnerFolder.h"
#include "files/Files.h"
#include "WindowControls.h"

namespace {

// An entry of a given disc size, for the gauge's exact figures.
class FixedEntry : public CBaseObject {
public:
    // The path is never read. The size is returned unchanged, so the gauge tests fix the total of
    // the burn list to the byte.
    explicit FixedEntry(std::uint64_t size) : CBaseObject(QStringLiteral("/fixed")), m_size(size) {}
    std::uint64_t GetDiscSize() const override { return m_size; }

private:
    std::uint64_t m_size;
};

// Moves this (child) process into a user namespace of its own, with `more`
// namespaces besides, as the same user and group inside as outside, so that
// it may mount and still make files.
bool OwnUserNamespace(int more)
{
    // The ids are read before unshare, because inside a new user namespace that has no map yet
    // they no longer read as the outside ones.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | more) != 0)
        return false;
    const auto write = [](const char* file, const QByteArray& text) {
        const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
        const bool written = fd >= 0 && ::write(fd, text.constData(), text.size()) == text.size();
        if (fd >= 0)
            ::close(fd);
        return written;
    };
    // The kernel lets an unprivileged process write gid_map only after setgroups is "deny". Each
    // map line "id id 1" maps exactly one id to itself.
    return write("/proc/self/setgroups", "deny")
           && write("/proc/self/uid_map", QByteArray::number(uid) + ' ' + QByteArray::number(uid) + " 1")
           && write("/proc/self/gid_map", QByteArray::number(gid) + ' ' + QByteArray::number(gid) + " 1");
}

} // namespace

// Each test gets a new temporary root in init, with a program folder below it. cleanup removes the
// root with RemoveTree because several tests leave read-only or deep trees behind.
class TestCollection : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_program; // the program folder, with a trailing "/"

    // Joins with "/", so callers pass paths without a leading separator.
    QString Path(const QString& relative) const { return m_root->path() + QLatin1Char('/') + relative; }

    // The viewer: Quessa.exe, data.bin and res/{a.txt, sub/{b.txt, deeper/}}.
    void MakeViewer(bool withProgram = true)
    {
        // The expected disc sizes follow from 2048-byte blocks. a.txt (5000 bytes) takes 3 blocks,
        // or 6144. b.txt (1 byte) and data.bin (10 bytes) take 2048 each. So res comes to 6144 +
        // 2048.
        if (withProgram)
            QVERIFY(tree::MakeFile(m_program + QStringLiteral("Lorvex/Quessa.exe"), 3000));
        QVERIFY(tree::MakeFile(m_program + QStringLiteral("Lorvex/data.bin"), 10));
        QVERIFY(tree::MakeFile(m_program + QStringLiteral("Lorvex/res/a.txt"), 5000));
        QVERIFY(tree::MakeFile(m_program + QStringLiteral("Lorvex/res/sub/b.txt"), 1));
        QVERIFY(tree::MakeDir(m_program + QStringLiteral("Lorvex/res/sub/deeper")));
    }

    // Looks the text up among the items shown and selects that index; a text that is missing fails
    // the test with the text as the message.
    static void Select(CListBox& list, const QString& text)
    {
        const int index = static_cast<int>(Texts(list).indexOf(text));
        QVERIFY2(index >= 0, qPrintable(text));
        list.SetCurSel(index);
    }

    // Selects the item and then calls the double-click handler directly, which is the order a real
    // double click produces.
    static void OpenInBurnList(CTessanDlg& dlg, const QString& text)
    {
        WindowControls controls(dlg);
        Select(controls.listBurn, text);
        dlg.OnBurnListDblClk();
    }

    static void OpenInBrowser(CTessanDlg& dlg, const QString& text)
    {
        WindowControls controls(dlg);
        Select(controls.listBrowse, text);
        dlg.OnBrowseListDblClk();
    }

    // Requires exactly one of the two lists to be visible; this and BurnListShown can both be
    // false, but never both true.
    static bool BrowserShown(CTessanDlg& dlg)
    {
        return Ctl(dlg).listBrowse.IsWindowVisible() && !Ctl(dlg).listBurn.IsWindowVisible();
    }

    static bool BurnListShown(CTessanDlg& dlg)
    {
        return Ctl(dlg).listBurn.IsWindowVisible() && !Ctl(dlg).listBrowse.IsWindowVisible();
    }

    // The names of the browser's items, sorted as its list shows them.
    static QStringList BrowserNames(const CFolderBrowser& browser)
    {
        // Sorting makes the comparison independent of the order of Items.
        QStringList names;
        for (const std::unique_ptr<CBaseObject>& item : browser.Items())
            names.append(item->GetName());
        std::sort(names.begin(), names.end());
        return names;
    }

private slots:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        // The space and the "Ü" in the program folder's name exercise encoding through every path
        // built from it. The trailing "/" is the form TestWindow expects.
        m_program = Path(QStringLiteral("Prog Ü/"));
        QVERIFY(tree::MakeDir(m_program));
    }

    // RemoveTree also removes the read-only files and folders that a QTemporaryDir would leave
    // behind.
    void cleanup() { tree::RemoveTree(m_root->path()); }

    // ---- viewer bundle ----

    void viewerBundleFillsTheBurnList()
    {
        MakeViewer();
        // A hidden file and a read-only file are both expected in the list below.
        QVERIFY(tree::MakeFile(m_program + QStringLiteral("Lorvex/.hidden"), 1));
        QVERIFY(tree::MakeFile(m_program + QStringLiteral("Lorvex/readonly.txt"), 1));
        QVERIFY(tree::MakeReadOnly(m_program + QStringLiteral("Lorvex/readonly.txt")));
        // Links: to a folder of the bundle, to a file, and three that are left
        // out: out of the bundle, to the bundle itself (a circle), dangling.
        QVERIFY(tree::MakeLink(QStringLiteral("res"), m_program + QStringLiteral("Lorvex/loop")));
        QVERIFY(tree::MakeLink(QStringLiteral("data.bin"), m_program + QStringLiteral("Lorvex/readme")));
        // The links "up", "self" and "dangling" must not appear in the list; "loop" (to res) and
        // "readme" (to data.bin) must.
        QVERIFY(tree::MakeLink(QStringLiteral(".."), m_program + QStringLiteral("Lorvex/up")));
        QVERIFY(tree::MakeLink(QStringLiteral("."), m_program + QStringLiteral("Lorvex/self")));
        QVERIFY(tree::MakeLink(QStringLiteral("gone"), m_program + QStringLiteral("Lorvex/dangling")));
        TestWindow window(m_program);
        CTessanDlg& dlg = window.dlg;

        QCOMPARE(dlg.Session().ViewerFolder(), m_program + QStringLiteral("Lorvex/"));
        // Every file counts (on Linux every file carries the archive bit, read-only ones too).
        QCOMPARE(Texts(Ctl(dlg).listBurn),
                 (QStringList{".hidden", "data.bin", "loop", "Quessa.exe", "readme", "readonly.txt", "res"}));
        // Index 6 is "res" in the sorted list above. BurnEntry(1) is data.bin, 2 is loop and 4 is
        // readme.
        const CBaseObject* res = Ctl(dlg).BurnEntry(6);
        QVERIFY(IsKindOf<CDirObject>(res));
        QCOMPARE(res->GetPath(), m_program + QStringLiteral("Lorvex/res"));
        QCOMPARE(res->GetDiscSize(), 6144u + 2048u);
        QVERIFY(IsKindOf<CFileObject>(Ctl(dlg).BurnEntry(1)));
        // The link to a folder of the bundle is a folder entry read through the link.
        const CBaseObject* loop = Ctl(dlg).BurnEntry(2);
        QVERIFY(IsKindOf<CDirObject>(loop));
        // loop is read through the link, so it sums the same files as res.
        QCOMPARE(loop->GetDiscSize(), res->GetDiscSize());
        QVERIFY(IsKindOf<CFileObject>(Ctl(dlg).BurnEntry(4)));
        // readme resolves to data.bin, whose 10 bytes still take one whole 2048-byte block.
        QCOMPARE(Ctl(dlg).BurnEntry(4)->GetDiscSize(), 2048u);
        QVERIFY(window.boxes.boxes.isEmpty());
    }

    // Installers may put the viewer elsewhere and link it in.
    void viewerFolderThroughALink()
    {
        // The viewer lies outside the program folder and is reached only through the link
        // "Lorvex".
        QVERIFY(tree::MakeFile(Path(QStringLiteral("viewer/Quessa.exe")), 3000));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("viewer/res/a.txt")), 5000));
        QVERIFY(tree::MakeLink(Path(QStringLiteral("viewer")), m_program + QStringLiteral("Lorvex")));
        TestWindow window(m_program);
        CTessanDlg& dlg = window.dlg;
        QCOMPARE(Texts(Ctl(dlg).listBurn), (QStringList{"Quessa.exe", "res"}));
        // The entry keeps the spelling through the link rather than the resolved path below
        // "viewer".
        QCOMPARE(Ctl(dlg).BurnEntry(1)->GetPath(), m_program + QStringLiteral("Lorvex/res"));
        // Only a.txt (5000 bytes, 3 blocks) is inside res here, so the size is 6144.
        QCOMPARE(Ctl(dlg).BurnEntry(1)->GetDiscSize(), 6144u);
        OpenInBurnList(dlg, QStringLiteral("res"));
        QCOMPARE(Texts(Ctl(dlg).listBrowse), (QStringList{"..", "a.txt"}));
        // ".." in a folder opened from the burn list leads back to the burn list, not to the
        // viewer folder's contents.
        OpenInBrowser(dlg, QStringLiteral(".."));
        QVERIFY(BurnListShown(dlg));
    }

    void viewerBundleNeedsTheViewerProgram_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("folder without Quessa.exe") << true;
        QTest::newRow("no viewer folder") << false;
    }
    void viewerBundleNeedsTheViewerProgram()
    {
        QFETCH(bool, folder);
        if (folder)
            MakeViewer(false);
        TestWindow window(m_program);
        // Without the viewer program nothing is listed and the gauge stays at 0, yet the viewer
        // folder is still recorded. No message box is raised in either row.
        QCOMPARE(Ctl(window.dlg).listBurn.GetCount(), 0);
        QCOMPARE(window.dlg.Session().ViewerFolder(), m_program + QStringLiteral("Lorvex/"));
        QCOMPARE(Ctl(window.dlg).pcCapacity.GetPos(), 0);
        QVERIFY(window.boxes.boxes.isEmpty());
    }

    // ---- folder browser ----

    void openingAFolderShowsItsContent()
    {
        MakeViewer();
        TestWindow window(m_program);
        CTessanDlg& dlg = window.dlg;
        QVERIFY(BurnListShown(dlg));
        OpenInBurnList(dlg, QStringLiteral("res"));
        QVERIFY(BrowserShown(dlg));
        // The folder is recorded with a trailing "/", and the browser puts ".." first as a folder
        // entry.
        QCOMPARE(dlg.Session().Browser().Folder(), m_program + QStringLiteral("Lorvex/res/"));
        QCOMPARE(Texts(Ctl(dlg).listBrowse), (QStringList{"..", "a.txt", "sub"}));
        QVERIFY(IsKindOf<CDirObject>(Ctl(dlg).BrowseEntry(0)));
        QVERIFY(IsKindOf<CFileObject>(Ctl(dlg).BrowseEntry(1)));
        QVERIFY(IsKindOf<CDirObject>(Ctl(dlg).BrowseEntry(2)));
        QCOMPARE(Ctl(dlg).BrowseEntry(2)->GetPath(), m_program + QStringLiteral("Lorvex/res/sub"));
    }

    void goingDownAndBackUpToTheBurnList()
    {
        MakeViewer();
        TestWindow window(m_program);
        CTessanDlg& dlg = window.dlg;
        OpenInBurnList(dlg, QStringLiteral("res"));
        OpenInBrowser(dlg, QStringLiteral("sub"));
        QCOMPARE(dlg.Session().Browser().Folder(), m_program + QStringLiteral("Lorvex/res/sub/"));
        QCOMPARE(Texts(Ctl(dlg).listBrowse), (QStringList{"..", "b.txt", "deeper"}));

        OpenInBrowser(dlg, QStringLiteral(".."));
        QVERIFY(BrowserShown(dlg));
        QCOMPARE(Texts(Ctl(dlg).listBrowse), (QStringList{"..", "a.txt", "sub"}));

        // Up from a folder directly under the viewer folder: the burn list again.
        OpenInBrowser(dlg, QStringLiteral(".."));
        QVERIFY(BurnListShown(dlg));
        QCOMPARE(dlg.Session().Browser().Folder(), m_program + QStringLiteral("Lorvex/"));
        // Going back to the burn list resets the browser's folder to the viewer folder, but the
        // hidden browser list keeps the last items it showed.
        QCOMPARE(Texts(Ctl(dlg).listBrowse), (QStringList{"..", "a.txt", "sub"}));
    }

    // ".." at the top of the folder opened from the burn list returns to the
    // burn list; above it lies nothing that is burned. Each step is a double
    // click (the first in the burn list), each state what is shown after it:
    // the browser's items joined by "|", or "burn list".
    void upFromTheOpenedFolderReturnsToTheBurnList_data()
    {
        // When the partner value is not empty, it replaces the burn list's content with one
        // folder. The rows therefore start from that folder's name instead of "res".
        QTest::addColumn<QString>("partner"); // handed over, below the test root; empty for none
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("states");
        QTest::newRow("viewer bundle folder") << "" << QStringList{"res", "sub", "..", ".."}
                                              << QStringList{"..|a.txt|sub", "..|b.txt|deeper", "..|a.txt|sub", "burn list"};
        QTest::newRow("partner folder elsewhere") << "elsewhere/job" << QStringList{"job", "inner", "..", ".."}
                                                  << QStringList{"..|c.txt|inner", "..|d.txt", "..|c.txt|inner", "burn list"};
        QTest::newRow("partner folder named by a link") << "linked" << QStringList{"linked", "inner", "..", ".."}
                                                        << QStringList{"..|c.txt|inner", "..|d.txt", "..|c.txt|inner", "burn list"};
        // The link "again" is followed like a folder, so its target sub appears again one level
        // down.
        QTest::newRow("a link the burn follows") << "" << QStringList{"res", "again", "..", ".."}
                                                 << QStringList{"..|a.txt|again|sub", "..|b.txt|deeper", "..|a.txt|again|sub", "burn list"};
    }
    void upFromTheOpenedFolderReturnsToTheBurnList()
    {
        QFETCH(QString, partner);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, states);
        MakeViewer();
        QVERIFY(tree::MakeFile(Path(QStringLiteral("elsewhere/job/c.txt")), 1));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("elsewhere/job/inner/d.txt")), 1));
        QVERIFY(tree::MakeLink(Path(QStringLiteral("elsewhere/job")), Path(QStringLiteral("linked"))));
        // The extra link is made only for this row, since the other rows expect res without it.
        if (QByteArray(QTest::currentDataTag()) == "a link the burn follows")
            QVERIFY(tree::MakeLink(QStringLiteral("sub"), m_program + QStringLiteral("Lorvex/res/again")));
        TestWindow window(m_program);
        CTessanDlg& dlg = window.dlg;
        if (!partner.isEmpty())
            QCOMPARE(SendRecord(dlg, BurnRecord(Path(partner))), LRESULT(0));
        for (int i = 0; i < steps.size(); ++i) {
            if (i == 0)
                OpenInBurnList(dlg, steps[i]);
            else
                OpenInBrowser(dlg, steps[i]);
            // The state is recorded after each step and compared with the row's list, and the step
            // number and shown text go into the failure message.
            const QString shown = BurnListShown(dlg) ? QStringLiteral("burn list") : Texts(Ctl(dlg).listBrowse).join(QLatin1Char('|'));
            QVERIFY2(shown == states[i], qPrintable(QStringLiteral("step %1: %2").arg(i).arg(shown)));
        }
    }

    // The browser opens a folder link only when the burn follows it, so that it
    // shows what goes onto the disc.
    void browserOpensWhatTheBurnFollows_data()
    {
        QTest::addColumn<QString>("name");   // a name in Lorvex/res
        QTest::addColumn<QStringList>("shown"); // the browser after the double click
        // res with its own files and the four links of this test, in the order the browser lists
        // them.
        const QStringList res{"..", "a.txt", "again", "gone", "self", "sub", "up"};
        QTest::newRow("file") << "a.txt" << res;
        QTest::newRow("link to a folder inside") << "again" << QStringList{"..", "b.txt", "deeper"};
        // Links that lead out of the opened folder, back to it, or nowhere leave the browser where
        // it was.
        QTest::newRow("link out of the opened folder") << "up" << res;
        QTest::newRow("link to the opened folder (circle)") << "self" << res;
        QTest::newRow("dangling link") << "gone" << res;
    }
    void browserOpensWhatTheBurnFollows()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, shown);
        MakeViewer();
        QVERIFY(tree::MakeLink(QStringLiteral("sub"), m_program + QStringLiteral("Lorvex/res/again")));
        QVERIFY(tree::MakeLink(QStringLiteral(".."), m_program + QStringLiteral("Lorvex/res/up")));
        QVERIFY(tree::MakeLink(QStringLiteral("."), m_program + QStringLiteral("Lorvex/res/self")));
        QVERIFY(tree::MakeLink(QStringLiteral("missing"), m_program + QStringLiteral("Lorvex/res/gone")));
        TestWindow window(m_program);
        CTessanDlg& dlg = window.dlg;
        // A double click on a file in the burn list opens nothing and leaves the browser's folder
        // empty.
        OpenInBurnList(dlg, QStringLiteral("data.bin"));
        QVERIFY(BurnListShown(dlg));
        QVERIFY(dlg.Session().Browser().Folder().isEmpty());

        OpenInBurnList(dlg, QStringLiteral("res"));
        OpenInBrowser(dlg, name);
        QCOMPARE(Texts(Ctl(dlg).listBrowse), shown);
    }

    void doubledSeparatorsAreRememberedSingle()
    {
        MakeViewer();
        TestWindow window(m_program);
        CTessanDlg& dlg = window.dlg;
        const QString doubled = m_program + QStringLiteral("Lorvex//res//");
        CFolderBrowser& browser = dlg.Session().Browser();
        // The remembered folder has single separators. The items' paths, checked below, keep the
        // spelling that was passed in.
        browser.FillBrowseList(doubled);
        QCOMPARE(browser.Folder(), m_program + QStringLiteral("Lorvex/res/"));
        QCOMPARE(BrowserNames(browser), (QStringList{"..", "a.txt", "sub"}));
        for (const std::unique_ptr<CBaseObject>& item : browser.Items()) {
            if (item->GetName() == QLatin1String("a.txt"))
                QCOMPARE(item->GetPath(), doubled + QStringLiteral("a.txt"));
        }
    }

    void unreadableFolderGivesAnEmptyBrowser()
    {
        TestWindow window(m_program);
        // An unreadable folder yields no items at all, not even "..".
        window.dlg.Session().Browser().FillBrowseList(Path(QStringLiteral("missing/")));
        QVERIFY(window.dlg.Session().Browser().Items().empty());
    }

    void burnListButtons()
    {
        MakeViewer();
        TestWindow window(m_program);
        CTessanDlg& dlg = window.dlg;
        QWidget* remove = dlg.GetDlgItem(IDC_REMOVE_FILES);
        // Remove follows the selection: it is enabled with an item selected and disabled with
        // none.
        Ctl(dlg).listBurn.SetCurSel(1);
        QVERIFY(remove->isEnabled());
        Ctl(dlg).listBurn.SetCurSel(-1);
        QVERIFY(!remove->isEnabled());

        // Add Files, Add Folder and Remove do nothing.
        const QStringList before = Texts(Ctl(dlg).listBurn);
        Ctl(dlg).listBurn.SetCurSel(0);
        // The clicks go through WM_COMMAND, the same route a button press takes. The list must
        // stay the same, and its first entry must still be valid afterwards.
        for (int id : {IDC_ADD_FILES, IDC_ADD_FOLDER, IDC_REMOVE_FILES})
            dlg.SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(id), BN_CLICKED), 0);
        QCOMPARE(Texts(Ctl(dlg).listBurn), before);
        QVERIFY(Ctl(dlg).BurnEntry(0));
        QVERIFY(window.boxes.boxes.isEmpty());
    }

    // ---- removal of the partner folder ----

    void removeFolderTree_data()
    {
        // Layout lines: "f NAME" file, "r NAME" read-only file, "d NAME" folder,
        // "w NAME" read-only folder, "l NAME TARGET" link (TARGET relative to the test root).
        QTest::addColumn<QStringList>("layout");
        QTest::addColumn<int>("result");
        // Kept lists relative paths that must survive. Files not listed may or may not remain.
        QTest::addColumn<QStringList>("kept");
        // The one line Exit logs when the folder stays (after "was not removed whole at Exit: ").
        QTest::addColumn<QString>("said");
        const QString readOnly = QStringLiteral("read-only files, which the removal rules keep: ");
        const QString keptWhole = QStringLiteral("hidden or read-only folders, kept whole by the removal rules: ");
        // result is 0 when the folder went whole and -1 when something stayed.
        QTest::newRow("plain tree") << QStringList{"f a.txt", "d s", "f s/b.txt"} << 0 << QStringList{} << QString();
        QTest::newRow("read-only file") << QStringList{"f a.txt", "r ro.txt", "f s/b.txt"} << -1
                                        << QStringList{"ro.txt"} << "1 entry stayed: " + readOnly + "1";
        QTest::newRow("read-only file deeper down") << QStringList{"f a.txt", "r s/t/ro"} << -1
                                                    << QStringList{"s/t/ro"} << "1 entry stayed: " + readOnly + "1";
        QTest::newRow("hidden sub-folder") << QStringList{"f a.txt", "f .hid/x", "f s/y"} << -1
                                           << QStringList{".hid/x"} << "1 entry stayed: " + keptWhole + "1";
        // "f s/x" comes before "w s" because a file cannot be made in the folder once it is
        // read-only.
        QTest::newRow("read-only sub-folder") << QStringList{"f a.txt", "f s/x", "w s"} << -1
                                              << QStringList{"s/x"} << "1 entry stayed: " + keptWhole + "1";
        // Five entries stay: the read-only files r1, s/r2 and s/t/r3 (3), and the hidden folders
        // .h and s/.g, each counted once (2). z is removed.
        QTest::newRow("several kept") << QStringList{"r r1", "r s/r2", "r s/t/r3", "f .h/x", "f s/.g/y", "f z"} << -1
                                      << QStringList{"s/t/r3", "s/.g/y"}
                                      << "5 entries stayed: " + readOnly + "3; " + keptWhole + "2";
        QTest::newRow("link to a folder outside") << QStringList{"f a.txt", "l away outside"} << 0
                                                  << QStringList{} << QString();
        QTest::newRow("link to a file outside") << QStringList{"l k outside/keep.txt"} << 0 << QStringList{} << QString();
        // The link s/up points back at job itself; the removal must finish and remove only the
        // link.
        QTest::newRow("link back into the tree") << QStringList{"f s/a", "l s/up job"} << 0 << QStringList{} << QString();
        QTest::newRow("odd names") << QStringList{"f back\\slash", "f new\nline", "f Ünï"} << 0 << QStringList{} << QString();
        // "d ." makes only job itself, so the removal gets an empty folder.
        QTest::newRow("empty folder") << QStringList{"d ."} << 0 << QStringList{} << QString();
    }
    void removeFolderTree()
    {
        QFETCH(QStringList, layout);
        QFETCH(int, result);
        QFETCH(QStringList, kept);
        QVERIFY(tree::MakeFile(Path(QStringLiteral("outside/keep.txt")), 1));
        const QString job = Path(QStringLiteral("job"));
        for (const QString& line : layout) {
            // Fields are split on single spaces, so the odd names may hold a backslash, a line
            // break or non-ASCII letters but no space.
            const QStringList parts = line.split(QLatin1Char(' '));
            const QString target = job + QLatin1Char('/') + parts.at(1);
            const QChar kind = parts.at(0).at(0);
            if (kind == QLatin1Char('f') || kind == QLatin1Char('r'))
                QVERIFY(tree::MakeFile(target, 1));
            else if (kind == QLatin1Char('l'))
                QVERIFY(tree::MakeDir(QFileInfo(target).path()) && tree::MakeLink(Path(parts.at(2)), target));
            else
                QVERIFY(tree::MakeDir(target));
            if (kind == QLatin1Char('r') || kind == QLatin1Char('w'))
                QVERIFY(tree::MakeReadOnly(target));
        }

        // Records the lines logged under this category while the recorder lives.
        LogRecorder log(QStringLiteral("velmora.partner"));
        QCOMPARE(RemoveFolderTree(job), result);
        // job stays exactly when the removal reports -1.
        QCOMPARE(tree::Exists(job), result != 0);
        QFETCH(QString, said);
        QCOMPARE(log.Lines(), said.isEmpty() ? QStringList()
                                             : QStringList{QStringLiteral("The partner folder %1 was not removed whole at Exit: %2")
                                                               .arg(job, said)});
        for (const QString& name : kept)
            QVERIFY2(tree::Exists(job + QLatin1Char('/') + name), qPrintable(name));
        // Even when some entries stay, the removal goes on past them, so plain files such as a.txt
        // are gone.
        if (result != 0)
            QVERIFY(!tree::Exists(job + QStringLiteral("/a.txt")));
        // Nothing outside the partner's folder is touched.
        QVERIFY(tree::Exists(Path(QStringLiteral("outside/keep.txt"))));
    }

    void removeFolderTreeRemovesNothingItCannotList_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::newRow("missing folder") << "missing";
        QTest::newRow("a file") << "outside/keep.txt";
        QTest::newRow("a folder's ..") << "outside/..";
        QTest::newRow("a folder's .") << "outside/.";
    }
    void removeFolderTreeRemovesNothingItCannotList()
    {
        QFETCH(QString, relative);
        QVERIFY(tree::MakeFile(Path(QStringLiteral("outside/keep.txt")), 1));
        // A missing path, a file, an empty string, and paths ending in "." or ".." (which name the
        // test root itself) are all refused with -1, and nothing is removed.
        QCOMPARE(RemoveFolderTree(Path(relative)), -1);
        QVERIFY(tree::Exists(Path(QStringLiteral("outside/keep.txt"))));
        QCOMPARE(RemoveFolderTree(QString()), -1);
    }

    // A partner folder that is a link: only the link goes, never what it points to.
    void removeFolderTreeRemovesALinkOnly_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::newRow("link to a folder") << "link";
        QTest::newRow("link to a folder, trailing /") << "link/";
    }
    void removeFolderTreeRemovesALinkOnly()
    {
        QFETCH(QString, relative);
        QVERIFY(tree::MakeFile(Path(QStringLiteral("outside/keep.txt")), 1));
        QVERIFY(tree::MakeLink(Path(QStringLiteral("outside")), Path(QStringLiteral("link"))));
        // With or without the trailing "/", the link itself goes and outside/keep.txt stays.
        QCOMPARE(RemoveFolderTree(Path(relative)), 0);
        QVERIFY(!tree::Exists(Path(QStringLiteral("link"))));
        QVERIFY(tree::Exists(Path(QStringLiteral("outside/keep.txt"))));
    }

    // Exit never empties what is not an export, whatever it was told at the
    // request: each row names a folder that must stay whole.
    void removeFolderTreeRefusesUnsafeFolders_data()
    {
        // "@" the test root, "~" the home folder, "%" the program folder.
        QTest::addColumn<QString>("folder");
        QTest::newRow("home folder") << "~";
        QTest::newRow("home folder, other spelling") << "@/./home/../home/";
        QTest::newRow("above the home folder") << "@";
        QTest::newRow("link to the home folder") << "@/tohome";
        QTest::newRow("program folder") << "%";
        QTest::newRow("inside the program folder") << "%inner";
        QTest::newRow("viewer bundle") << "%Lorvex";
        QTest::newRow("link placed in the program folder") << "%away";
        QTest::newRow("viewer bundle through a link elsewhere") << "@/state/viewer";
        QTest::newRow("above the viewer bundle linked from elsewhere") << "@/state";
    }
    void removeFolderTreeRefusesUnsafeFolders()
    {
        QFETCH(QString, folder);
        // HOME points to the test root's home folder while the test runs, so the home rows can use
        // a folder the test owns.
        const fixtures::ScopedEnv home("HOME", QFile::encodeName(Path(QStringLiteral("home"))));
        const QStringList kept{"home/docs/d.txt", "state/viewer/Quessa.exe", "elsewhere/e.txt"};
        for (const QString& file : kept)
            QVERIFY(tree::MakeFile(Path(file), 1));
        QVERIFY(tree::MakeFile(m_program + QStringLiteral("inner/i.txt"), 1));
        // These links make the viewer, the home folder and an outside folder reachable under other
        // names. Each row then checks that a spelling through a link is refused too.
        QVERIFY(tree::MakeLink(Path(QStringLiteral("state/viewer")), m_program + QStringLiteral("Lorvex")));
        QVERIFY(tree::MakeLink(Path(QStringLiteral("home")), Path(QStringLiteral("tohome"))));
        QVERIFY(tree::MakeLink(Path(QStringLiteral("elsewhere")), m_program + QStringLiteral("away")));
        // Set directly because this test makes no window, and the refusal depends on the program
        // folder.
        g_strAppFolder = m_program;
        folder.replace(QLatin1Char('@'), m_root->path());
        folder.replace(QLatin1Char('~'), Path(QStringLiteral("home")));
        folder.replace(QLatin1Char('%'), m_program);

        // ignoreMessage also makes the test fail when no such warning arrives, so every row must
        // log its refusal.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Not removing the partner folder ")));
        QCOMPARE(RemoveFolderTree(folder), -1);
        for (const QString& file : kept)
            QVERIFY2(tree::Exists(Path(file)), qPrintable(file));
        QVERIFY(tree::Exists(m_program + QStringLiteral("inner/i.txt")));
        QVERIFY(tree::Exists(m_program + QStringLiteral("Lorvex")));
        QVERIFY(tree::Exists(m_program + QStringLiteral("away")));
        QVERIFY(tree::Exists(Path(QStringLiteral("tohome"))));
    }

    // A sub-folder swapped for a link to another folder while the removal runs,
    // again and again: the removal never leaves the handed-over folder. The
    // folder outside holds files of the same names as the swapped sub-folder.
    void removalRaceWithASwappedSubFolder()
    {
        const QString job = Path(QStringLiteral("job"));
        const QString outside = Path(QStringLiteral("outside"));
        QStringList names;
        // Forty names at the top and forty in "deep" give 80 files, each named like a file in the
        // swapped sub-folder.
        for (int i = 0; i < 40; ++i)
            names << QStringLiteral("f%1").arg(i) << QStringLiteral("deep/g%1").arg(i);
        for (const QString& name : names)
            QVERIFY(tree::MakeFile(outside + QLatin1Char('/') + name, 1));
        const QByteArray sub = QFile::encodeName(job + QStringLiteral("/sub"));
        const QByteArray held = QFile::encodeName(Path(QStringLiteral("held")));
        const QByteArray target = QFile::encodeName(outside);

        for (int round = 0; round < 60; ++round) {
            for (const QString& name : names)
                QVERIFY(tree::MakeFile(job + QStringLiteral("/sub/") + name, 1));
            std::atomic<bool> stop = false;
            // The swapper repeatedly moves sub aside, puts a link to outside in its place, and
            // then puts sub back. A removal that followed the link would delete the outside files
            // checked after each round.
            std::thread swapper([&] {
                while (!stop) {
                    // The rename fails once the removal has taken sub, and the loop keeps trying
                    // until it is stopped.
                    if (::rename(sub.constData(), held.constData()) != 0)
                        continue;
                    [[maybe_unused]] const int linked = ::symlink(target.constData(), sub.constData());
                    std::this_thread::yield();
                    ::unlink(sub.constData());
                    ::rename(held.constData(), sub.constData());
                }
            });
            RemoveFolderTree(job);
            stop = true;
            swapper.join();
            for (const QString& name : names)
                QVERIFY2(tree::Exists(outside + QLatin1Char('/') + name), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(name)));
            // The removal may have taken job while sub was moved aside, which leaves "held"
            // behind. Whatever is left is removed before the next round rebuilds the tree.
            for (const QString& left : {job, Path(QStringLiteral("held"))}) {
                if (tree::Exists(left))
                    tree::RemoveTree(left);
            }
        }
    }

    // Mounts inside the partner's folder are never entered, and a mount point
    // is never removed. Runs in a child with a mount namespace of its own.
    void removalStaysOnItsFileSystem()
    {
        const QString job = Path(QStringLiteral("job"));
        QVERIFY(tree::MakeFile(job + QStringLiteral("/a.txt"), 1));
        QVERIFY(tree::MakeDir(job + QStringLiteral("/mnt")));
        QVERIFY(tree::MakeDir(job + QStringLiteral("/bind")));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("outside/keep.txt")), 1));
        const QByteArray mnt = QFile::encodeName(job + QStringLiteral("/mnt"));
        const QByteArray bind = QFile::encodeName(job + QStringLiteral("/bind"));
        const QByteArray outside = QFile::encodeName(Path(QStringLiteral("outside")));
        // 0: as expected; 1: a fault; 2: no mount namespace here.
        const int result = fixtures::InChild([&] {
            // As root a mount namespace is enough; otherwise a user namespace of its own grants
            // the right to mount.
            if (::unshare(CLONE_NEWNS) != 0 && !OwnUserNamespace(CLONE_NEWNS))
                return 2;
            // Making "/" private first keeps the tmpfs and the bind mount inside this child's
            // namespace.
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || ::mount("velmora-test", mnt.constData(), "tmpfs", 0, nullptr) != 0
                || ::mount(outside.constData(), bind.constData(), nullptr, MS_BIND, nullptr) != 0)
                return 2;
            if (!tree::MakeFile(QFile::decodeName(mnt) + QStringLiteral("/m.txt"), 1))
                return 1;
            // The mount point mnt is refused outright and its m.txt stays.
            const bool refused = RemoveFolderTree(QFile::decodeName(mnt)) == -1;
            // chopped(5) drops "/bind", so this is job. job must come back as -1 because the bind
            // mount point inside stays.
            const bool partly = RemoveFolderTree(QFile::decodeName(bind).chopped(5)) == -1;
            const bool kept = tree::Exists(QFile::decodeName(mnt) + QStringLiteral("/m.txt"))
                              && tree::Exists(QFile::decodeName(bind) + QStringLiteral("/keep.txt"));
            // chopped(4) drops "/mnt", so a.txt here is job's own plain file, which must be gone.
            return refused && partly && kept && !tree::Exists(QFile::decodeName(mnt).chopped(4) + QStringLiteral("/a.txt")) ? 0 : 1;
        });
        if (result == 2)
            QSKIP("This system gives the test no mount namespace of its own.");
        QCOMPARE(result, 0);
        QVERIFY(tree::Exists(Path(QStringLiteral("outside/keep.txt"))));
    }

    // A bind mount shows a folder at a second place, where ".." leads elsewhere:
    // a folder is judged where it really lies too. Each row runs in a child
    // with a mount namespace of its own; probe folders made in /etc, /usr and
    // / for the test stand for the system's own. "@" is the test root, "$" the
    // probe's name; "tmpfs" mounts a file system of its own (a removable
    // medium). A row that names a real system folder is only judged, never
    // removed.
    void bindMountsAreJudgedWhereTheyReallyLie_data()
    {
        // After substitution, "/etc/$" is a probe folder in /etc. "@/bind" is a folder below the
        // test root.
        QTest::addColumn<QString>("source");  // what is mounted; "" nothing
        QTest::addColumn<QString>("target");  // where
        QTest::addColumn<QString>("handed");  // the folder handed over
        QTest::addColumn<QString>("kept");    // a file that must stay
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("remove");     // Exit's removal is tried
        QTest::newRow("sub-folder of /etc") << "/etc/$" << "@/bind" << "@/bind/sub" << "/etc/$/sub/keep.txt" << false << true;
        QTest::newRow("sub-folder of /usr") << "/usr/$" << "@/bind" << "@/bind/sub" << "/usr/$/sub/keep.txt" << false << true;
        QTest::newRow("/etc bound, a folder inside") << "/etc" << "@/bind" << "@/bind/$/sub" << "/etc/$/sub/keep.txt"
                                                     << false << true;
        QTest::newRow("home folder through the folder above it") << "@/outer" << "@/bind" << "@/bind/home"
                                                                 << "@/outer/home/docs/d.txt" << false << true;
        QTest::newRow("system tree bound below /run/media") << "/etc" << "/run/media/root/STICK"
                                                            << "/run/media/root/STICK/$/sub" << "/etc/$/sub/keep.txt"
                                                            << false << true;
        QTest::newRow("/run/media") << "" << "" << "/run/media" << "/run/media/root/keep.txt" << false << true;
        QTest::newRow("/run/media/root") << "" << "" << "/run/media/root" << "/run/media/root/keep.txt" << false
                                         << true;
        QTest::newRow("/ bound elsewhere, a folder made in /") << "/" << "@/rootb" << "@/rootb/$" << "/$/keep.txt"
                                                               << false << true;
        QTest::newRow("/ bound elsewhere, /etc") << "/" << "@/rootb" << "@/rootb/etc" << "" << false << false;
        QTest::newRow("/ bound elsewhere, /usr") << "/" << "@/rootb" << "@/rootb/usr" << "" << false << false;
        QTest::newRow("/ bound elsewhere, /var") << "/" << "@/rootb" << "@/rootb/var" << "" << false << false;
        QTest::newRow("harmless folder bound") << "@/src" << "@/bind" << "@/bind/job" << "@/src/other.txt" << true << true;
        QTest::newRow("removable medium below /run/media") << "tmpfs" << "/run/media/root/DISK"
                                                           << "/run/media/root/DISK/job" << "" << true << true;
    }
    void bindMountsAreJudgedWhereTheyReallyLie()
    {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(QString, handed);
        QFETCH(QString, kept);
        QFETCH(bool, accepted);
        QFETCH(bool, remove);
        if (::geteuid() != 0)
            QSKIP("Needs root: the probe folders are made in /etc, /usr and /.");
        // The process id keeps the probe names from clashing with other runs.
        const QString probe = QStringLiteral("velmora-test-%1").arg(::getpid());
        const QStringList probes{QStringLiteral("/etc/") + probe, QStringLiteral("/usr/") + probe,
                                 QLatin1Char('/') + probe};
        // The guard removes the probe folders when the test ends, including when a QSKIP or a
        // failed QVERIFY returns early.
        struct Probes {
            QStringList folders;
            ~Probes()
            {
                for (const QString& folder : folders)
                    tree::RemoveTree(folder);
            }
        } guard{probes};
        if (!tree::MakeFile(probes[0] + QStringLiteral("/sub/keep.txt"), 1)
            || !tree::MakeFile(probes[1] + QStringLiteral("/sub/keep.txt"), 1)
            || !tree::MakeFile(probes[2] + QStringLiteral("/keep.txt"), 1))
            QSKIP("The test may not make its probe folders in /etc, /usr and /.");
        QVERIFY(tree::MakeFile(Path(QStringLiteral("outer/home/docs/d.txt")), 1));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("src/job/a.txt")), 1));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("src/other.txt")), 1));
        const fixtures::ScopedEnv home("HOME", QFile::encodeName(Path(QStringLiteral("outer/home"))));
        g_strAppFolder = m_program;
        for (QString* text : {&source, &target, &handed, &kept}) {
            text->replace(QLatin1Char('@'), m_root->path());
            text->replace(QLatin1Char('$'), probe);
        }
        // Rows under /run get a tmpfs on /run in the child, so nothing is made in the system's
        // real /run.
        const bool media = target.startsWith(QLatin1String("/run/")) || handed.startsWith(QLatin1String("/run/"));

        // 0: as expected; 2: no mount namespace here; any other: a fault.
        const int result = fixtures::InChild([&] {
            if (!fixtures::PrivateMountNamespace())
                return 2;
            // /run of this namespace alone, with the media folders in it.
            if (media && (::mount("velmora-test", "/run", "tmpfs", 0, "mode=0755") != 0
                          || !tree::MakeFile(QStringLiteral("/run/media/root/keep.txt"), 1)))
                return 2;
            const QByteArray to = QFile::encodeName(target);
            if (!source.isEmpty()) {
                const bool mounted = tree::MakeDir(target)
                                     && (source == QLatin1String("tmpfs")
                                             ? ::mount("velmora-test", to.constData(), "tmpfs", 0, nullptr) == 0
                                             : ::mount(QFile::encodeName(source).constData(), to.constData(),
                                                       nullptr, MS_BIND, nullptr) == 0);
                if (!mounted)
                    return 2;
                // The tmpfs starts empty, so the job folder that is handed over is made in it.
                if (source == QLatin1String("tmpfs") && !tree::MakeFile(target + QStringLiteral("/job/a.txt"), 1))
                    return 2;
            }
            // An empty reason means the folder is accepted. The verdict goes to stderr so that a
            // failing row shows what was decided.
            const QString why = UnsafeFolderReason(handed);
            std::fprintf(stderr, "%s: %s\n", qPrintable(handed), why.isEmpty() ? "accepted" : qPrintable(why));
            if (why.isEmpty() != accepted)
                return 3;
            // The removal must succeed exactly when the folder was accepted. The exit codes 3, 4
            // and 5 tell which check failed.
            if (remove && (RemoveFolderTree(handed) == 0) != accepted)
                return 4;
            if ((!kept.isEmpty() && !tree::Exists(kept)) || (accepted && tree::Exists(handed)))
                return 5;
            return 0;
        });
        if (result == 2)
            QSKIP("This system gives the test no mount namespace of its own, or no bind mount in it.");
        QCOMPARE(result, 0);
        // The probes and the home file must survive in the parent too, whatever happened through
        // the child's mounts.
        QVERIFY(tree::Exists(probes[0] + QStringLiteral("/sub/keep.txt")));
        QVERIFY(tree::Exists(probes[1] + QStringLiteral("/sub/keep.txt")));
        QVERIFY(tree::Exists(probes[2] + QStringLiteral("/keep.txt")));
        QVERIFY(tree::Exists(Path(QStringLiteral("outer/home/docs/d.txt"))));
        // Only the harmless bind row removes src/job/a.txt, reached through the bind of src,
        // because a bind mount shows the same files.
        QCOMPARE(tree::Exists(Path(QStringLiteral("src/job/a.txt"))), !(accepted && source == Path(QStringLiteral("src"))));
    }

    void removeFolderTreeLeavesTheRootAlone_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("/") << "/";
        QTest::newRow("//") << "//";
        QTest::newRow("/.") << "/.";
        QTest::newRow("a folder's ..") << "/job/..";
        // ".." at the root stays at the root, so this path names "/" as well.
        QTest::newRow(".. beyond the root") << "/job/../..";
    }
    void removeFolderTreeLeavesTheRootAlone()
    {
        // The removal runs in a child whose root folder is the test folder, so
        // that a fault could only ever reach the test's own files.
        QFETCH(QString, path);
        const QStringList names{QStringLiteral("a.txt"), QStringLiteral("job/b.txt"), QStringLiteral("s/c.txt")};
        for (const QString& name : names)
            QVERIFY(tree::MakeFile(Path(name), 1));
        const QByteArray root = QFile::encodeName(m_root->path());
        // Inside the chroot, "/" is the test root, so a wrong removal could reach only the test's
        // own files.
        const int result = fixtures::InChild([&] {
            // Without the right to change the root, a user namespace of our own gives it.
            if (::chroot(root.constData()) != 0
                && (::unshare(CLONE_NEWUSER) != 0 || ::chroot(root.constData()) != 0))
                return 2;
            // chdir moves the working folder inside the new root, which chroot does not do.
            if (::chdir("/") != 0)
                return 2;
            return RemoveFolderTree(path) == -1 ? 0 : 1;
        });
        if (result == 2)
            QSKIP("This system lets the test change neither its root folder nor its user namespace.");
        QCOMPARE(result, 0);
        for (const QString& name : names)
            QVERIFY2(tree::Exists(Path(name)), qPrintable(name));
    }

    void removeFolderTreeBeyondThePathLimit()
    {
        QVERIFY(tree::MakeDir(Path(QStringLiteral("job"))));
        // PATH_MAX + 300 is deeper than one call can name, so the removal must reach the deepest
        // folder without a full path.
        QVERIFY(!tree::MakeDeepChain(Path(QStringLiteral("job")), PATH_MAX + 300).isEmpty());
        QCOMPARE(RemoveFolderTree(Path(QStringLiteral("job"))), 0);
        QVERIFY(!tree::Exists(Path(QStringLiteral("job"))));
    }

    // ---- Exit ----

    void exitWithoutRequestTouchesNoFile()
    {
        MakeViewer();
        TestWindow window(m_program);
        CTessanDlg& dlg = window.dlg;
        OpenInBurnList(dlg, QStringLiteral("res"));
        // The fake service provides exactly one recorder.
        QVERIFY(Ctl(dlg).cbDevice.GetCount() == 1 && Ctl(dlg).Device(0));

        dlg.OnExit();
        QVERIFY(dlg.IsEnded());
        // Exit without a partner request ends the dialog with IDCANCEL, frees the entries, the
        // browser items and the recorders, and removes no file.
        QCOMPARE(dlg.result(), int(IDCANCEL));
        // Every entry, browser item and recorder has gone.
        QCOMPARE(dlg.Session().List().Count(), 0);
        QVERIFY(dlg.Session().Browser().Items().empty());
        QCOMPARE(dlg.Session().Devices().Count(), 0);
        QVERIFY(!Ctl(dlg).Device(0));
        QVERIFY(tree::Exists(m_program + QStringLiteral("Lorvex/res/sub/b.txt")));
    }

    void exitRemovesOnlyTheLastPartnerFolder_data()
    {
        QTest::addColumn<bool>("closeBox");
        QTest::newRow("Exit button") << false;
        QTest::newRow("close box") << true;
    }
    void exitRemovesOnlyTheLastPartnerFolder()
    {
        QFETCH(bool, closeBox);
        QVERIFY(tree::MakeFile(Path(QStringLiteral("first/a")), 1));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("second/s/b")), 1));
        TestWindow window(m_program);
        CTessanDlg& dlg = window.dlg;
        // Each record replaces the one before, so only "second" is removed at Exit and "first"
        // stays.
        SendRecord(dlg, BurnRecord(Path(QStringLiteral("first"))));
        SendRecord(dlg, BurnRecord(Path(QStringLiteral("second"))));
        // The close box and the Exit button must both end the dialog the same way.
        if (closeBox)
            dlg.close();
        else
            dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_EXIT, BN_CLICKED), 0);
        QVERIFY(dlg.IsEnded());
        QVERIFY(!tree::Exists(Path(QStringLiteral("second"))));
        QVERIFY(tree::Exists(Path(QStringLiteral("first/a"))));
    }

    // The forms a partner may send a folder in: the entry, its size on the
    // disc, and what Exit removes (burning them is tested end to end).
    void partnerPathForms_data()
    {
        QTest::addColumn<QString>("sent");        // below the test root
        QTest::addColumn<QString>("name");
        QTest::addColumn<quint64>("discSize");
        QTest::addColumn<QStringList>("removed"); // below the test root
        QTest::addColumn<QStringList>("kept");
        const QStringList job{"p/job/a.txt", "p/job/sub/b.txt"};
        const QStringList rest{"p/other.txt", "real/c.txt"};
        // a.txt (3000 bytes) takes 2 blocks, or 4096. b.txt takes 1 block, or 2048. The three
        // spellings all name job.
        QTest::newRow("/p/job") << "p/job" << "job" << quint64(4096 + 2048) << job << rest;
        QTest::newRow("/p/job/") << "p/job/" << "job" << quint64(4096 + 2048) << job << rest;
        QTest::newRow("/p/job/.") << "p/job/." << "job" << quint64(4096 + 2048) << job << rest;
        // The parent; its link to a folder outside it is left out, and stays intact.
        QTest::newRow("/p/job/..") << "p/job/.." << "p" << quint64(4096 + 2048 + 2048)
                                   << QStringList{"p/job/a.txt", "p/other.txt", "p/link"} << QStringList{"real/c.txt"};
        // A folder sent as a link keeps the link's name. Its size comes from real/c.txt (5000
        // bytes, 6144), and Exit removes only the link.
        QTest::newRow("link to a folder") << "linked" << "linked" << quint64(6144) << QStringList{"linked"}
                                          << QStringList{"real/c.txt", "p/job/a.txt"};
    }
    void partnerPathForms()
    {
        QFETCH(QString, sent);
        QFETCH(QString, name);
        QFETCH(quint64, discSize);
        QFETCH(QStringList, removed);
        QFETCH(QStringList, kept);
        QVERIFY(tree::MakeFile(Path(QStringLiteral("p/job/a.txt")), 3000));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("p/job/sub/b.txt")), 1));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("p/other.txt")), 10));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("real/c.txt")), 5000));
        QVERIFY(tree::MakeLink(QStringLiteral("../real"), Path(QStringLiteral("p/link"))));
        QVERIFY(tree::MakeLink(Path(QStringLiteral("real")), Path(QStringLiteral("linked"))));
        TestWindow window(m_program);
        CTessanDlg& dlg = window.dlg;
        QCOMPARE(SendRecord(dlg, BurnRecord(Path(sent))), LRESULT(0));
        QCOMPARE(Texts(Ctl(dlg).listBurn), QStringList{name});
        QCOMPARE(Ctl(dlg).BurnEntry(0)->GetDiscSize(), discSize);

        dlg.OnExit();
        for (const QString& path : removed)
            QVERIFY2(!tree::Exists(Path(path)), qPrintable(path));
        for (const QString& path : kept)
            QVERIFY2(tree::Exists(Path(path)), qPrintable(path));
    }

    // ---- capacity gauge ----

    void gauge_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QList<quint64>>("sizes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("position");
        // 4.7GB counts as 4,700,000,000 bytes, so 2,350,000,000 is exactly half. One byte less
        // gives 49, so the percentage is rounded down, and totals over the capacity are capped at
        // 100.
        QTest::newRow("4.7GB, half") << 1 << QList<quint64>{2'350'000'000} << "4.7GB" << 50;
        QTest::newRow("4.7GB, just under half") << 1 << QList<quint64>{2'349'999'999} << "4.7GB" << 49;
        QTest::newRow("4.7GB, over full") << 1 << QList<quint64>{5'000'000'000} << "4.7GB" << 100;
        // total * 100 passes 2^64 here and would wrap to 84.
        QTest::newRow("4.7GB, beyond 2^64 / 100") << 1 << QList<quint64>{184'467'440'737'095'517} << "4.7GB" << 100;
        QTest::newRow("8.5GB, half") << 2 << QList<quint64>{4'250'000'000} << "8.5GB" << 50;
        QTest::newRow("8.5GB, half from entries beyond 32 bits")
            << 2 << QList<quint64>{3'000'000'000, 1'250'000'000} << "8.5GB" << 50;
        // One 2048-byte block of 700,000,000 is far below 1%, so the position is 0.
        QTest::newRow("700MB, one block") << 0 << QList<quint64>{2048} << "700MB" << 0;
        QTest::newRow("700MB, full") << 0 << QList<quint64>{700'000'000} << "700MB" << 100;
        QTest::newRow("700MB, empty list") << 0 << QList<quint64>{} << "700MB" << 0;
        QTest::newRow("8.5GB, empty list") << 2 << QList<quint64>{} << "8.5GB" << 0;
        QTest::newRow("no kind, empty list") << -1 << QList<quint64>{} << "" << 0;
        // Without a known kind there is no text, and any entry at all fills the gauge.
        QTest::newRow("no kind, entries show full") << -1 << QList<quint64>{2048} << "" << 100;
        QTest::newRow("unknown kind") << 7 << QList<quint64>{2048} << "" << 100;
    }
    void gauge()
    {
        QFETCH(int, kind);
        QFETCH(QList<quint64>, sizes);
        QFETCH(QString, text);
        QFETCH(int, position);
        TestWindow window(m_program);
        CTessanDlg& dlg = window.dlg;
        for (quint64 size : sizes)
            dlg.Session().List().Add(std::make_unique<FixedEntry>(size));
        // The range is set wrong on purpose, so the checks below show that UpdateCapacityGauge
        // sets it back to 0..100.
        Ctl(dlg).pcCapacity.SetRange32(0, 7);
        dlg.Session().Devices().SelectMediaKind(kind);
        dlg.UpdateCapacityGauge();
        QCOMPARE(Ctl(dlg).stCapacityMax.GetWindowText(), text);
        int lower = -1;
        int upper = -1;
        Ctl(dlg).pcCapacity.GetRange(lower, upper);
        QCOMPARE(lower, 0);
        QCOMPARE(upper, 100);
        QCOMPARE(Ctl(dlg).pcCapacity.GetPos(), position);
    }

    void mediaChoiceSetsTheKind()
    {
        TestWindow window(m_program);
        CTessanDlg& dlg = window.dlg;
        Ctl(dlg).cbMediaKind.ResetContent();
        // The item data, not the index, carries the kind: index 1 selects kind 2 here.
        for (auto [label, kind] : {std::pair{"700MB CD Media", 0}, std::pair{"8.5GB Dual-Layer DVD", 2}})
            Ctl(dlg).cbMediaKind.SetItemData(Ctl(dlg).cbMediaKind.AddString(QString::fromLatin1(label)), ULONG_PTR(kind));
        dlg.Session().List().Add(std::make_unique<FixedEntry>(4'250'000'000));

        Ctl(dlg).cbMediaKind.SetCurSel(1);
        dlg.OnMediaSelChange();
        QCOMPARE(dlg.Session().Devices().SelectedMediaKind(), 2);
        QCOMPARE(Ctl(dlg).stCapacityMax.GetWindowText(), QStringLiteral("8.5GB"));
        QCOMPARE(Ctl(dlg).pcCapacity.GetPos(), 50);

        // No selection gives kind -1, so the text is empty and the gauge shows full.
        Ctl(dlg).cbMediaKind.SetCurSel(-1);
        dlg.OnMediaSelChange();
        QCOMPARE(dlg.Session().Devices().SelectedMediaKind(), -1);
        QCOMPARE(Ctl(dlg).stCapacityMax.GetWindowText(), QString());
        QCOMPARE(Ctl(dlg).pcCapacity.GetPos(), 100);
    }

    // A folder entry's sizes come from its scan: the gauge does not read them
    // again, also not for a folder removed from the disk since.
    void gaugeKeepsTheSizesOfTheScan()
    {
        QVERIFY(tree::MakeFile(Path(QStringLiteral("job/s/a")), 100'000'000));
        TestWindow window(m_program);
        CTessanDlg& dlg = window.dlg;
        dlg.Session().Devices().SelectMediaKind(0);
        SendRecord(dlg, BurnRecord(Path(QStringLiteral("job"))));
        // 100,000,000 of 700,000,000 bytes is 14.3%, which gives 14. If the file were read again
        // at 350,000,000 bytes, the gauge would show 50.
        QCOMPARE(Ctl(dlg).pcCapacity.GetPos(), 14);
        QVERIFY(tree::MakeFile(Path(QStringLiteral("job/s/a")), 350'000'000));
        dlg.UpdateCapacityGauge();
        QCOMPARE(Ctl(dlg).pcCapacity.GetPos(), 14);
        tree::RemoveTree(Path(QStringLiteral("job")));
        dlg.UpdateCapacityGauge();
        QCOMPARE(Ctl(dlg).pcCapacity.GetPos(), 14);
    }
};

// QTEST_MAIN provides main with an application object, which the window needs. The moc include is
// there because Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(TestCollection)
#include "tst_collection.moc"
