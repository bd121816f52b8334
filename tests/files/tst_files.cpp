// The files module (listing, attribute word, removal, sizes) and the entry
// objects built on it (disc sizes, names, scans, links, ownership).
#include <algorithm>
#include <cerrno>
#include <climits>
#include <set>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "TreeFixture.h"
#include "files/Entries.h"
#include "files/Descriptor.h"
#include "files/Files.h"
#include "files/FolderTree.h"

#include <sys/stat.h>

namespace {

// One GiB, 1073741824 bytes, kept as qint64 so that the multiples used below (3 GiB, 4 GiB + 1, 5
// GiB) do not overflow a 32-bit int.
constexpr qint64 GiB = qint64(1) << 30;

// Keeps the names in the listing's own order, so comparing against a fixed list checks the order
// as well as the content.
QStringList Names(const std::vector<files::FindData>& items)
{
    QStringList names;
    for (const files::FindData& item : items)
        names << item.name;
    return names;
}

// Walks the tree depth-first, with each subfolder's files before the folder's own, and takes
// ownership of every file entry GetFiles hands out. In entriesOfATreeOutliveIt this puts r/s/t/d
// first: r's first subfolder is s, and s's first is t.
void CollectFiles(const CDirObject& dir, std::vector<std::unique_ptr<CFileObject>>* out)
{
    for (const auto& sub : dir.GetDirs())
        CollectFiles(*sub, out);
    for (auto& file : dir.GetFiles())
        out->push_back(std::move(file));
}

} // namespace

class TestFiles : public QObject {
    Q_OBJECT

private:
    // Replaced in every init, so each test function and each data row starts in a new, empty
    // folder.
    std::unique_ptr<QTemporaryDir> m_root;
    // Plain concatenation. An empty relative path yields the root plus '/', and a relative path
    // ending in '/' keeps that separator, which several data rows rely on.
    QString Path(const QString& relative) const { return m_root->path() + QLatin1Char('/') + relative; }

private slots:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
    }
    // Removes the tree through the fixture helper before the next init replaces the temporary
    // folder.
    void cleanup() { tree::RemoveTree(m_root->path()); }

    // ---- listing ----

    void listingPutsDotsFirstThenSortedNames()
    {
        // Upper and lower case, a backslash, a newline, non-ASCII letters and a leading dot, all
        // in one folder, test both listing and ordering.
        for (const QString& name : {QStringLiteral("b"), QStringLiteral("A"), QStringLiteral("a\\b"),
                                    QStringLiteral("new\nline"), QStringLiteral("Ünï"), QStringLiteral(".hidden")})
            QVERIFY(tree::MakeFile(Path(QStringLiteral("l/") + name)));
        // A folder mixed in among the files, to show that folders are sorted together with files
        // rather than grouped apart.
        QVERIFY(tree::MakeDir(Path(QStringLiteral("l/c"))));
        const auto items = files::FindFiles(Path(QStringLiteral("l")));
        QVERIFY(items);
        // The expected order is by character code, not folded by case: "A" comes before "a\\b",
        // which comes before "b", and "Ünï" comes last after all the ASCII names.
        QCOMPARE(Names(*items), (QStringList{".", "..", ".hidden", "A", "a\\b", "b", "c", "new\nline",
                                             QStringLiteral("Ünï")}));
        // A trailing separator names the same folder.
        QCOMPARE(Names(*files::FindFiles(Path(QStringLiteral("l/")))), Names(*items));
    }

    void rootListsNoDots()
    {
        // Unlike an ordinary folder, the listing of "/" must leave out both dot entries, as the
        // two checks below require.
        const auto items = files::FindFiles(QStringLiteral("/"));
        QVERIFY(items && !items->empty());
        QVERIFY(!Names(*items).contains(QStringLiteral(".")));
        QVERIFY(!Names(*items).contains(QStringLiteral("..")));
    }

    void listingRefusesWhatIsNoFolder_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::newRow("missing") << "nothing";
        QTest::newRow("a file") << "file";
        QTest::newRow("a link to a folder") << "link";
        QTest::newRow("a link to a folder, trailing /") << "link/";
        QTest::newRow("empty path") << "";
    }
    // Every row builds the same fixture, so the rows differ only in the path handed to the
    // listing.
    void listingRefusesWhatIsNoFolder()
    {
        QFETCH(QString, relative);
        QVERIFY(tree::MakeFile(Path(QStringLiteral("file"))));
        QVERIFY(tree::MakeDir(Path(QStringLiteral("target"))));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("target/inside"))));
        QVERIFY(tree::MakeLink(Path(QStringLiteral("target")), Path(QStringLiteral("link"))));
        // The empty row passes a null QString instead of the root plus '/', so the listing sees no
        // path at all.
        QVERIFY(!files::FindFiles(relative.isEmpty() ? QString() : Path(relative)));
    }

    void listingFollowsALinkOnlyWhenAsked()
    {
        QVERIFY(tree::MakeFile(Path(QStringLiteral("target/inside"))));
        QVERIFY(tree::MakeLink(Path(QStringLiteral("target")), Path(QStringLiteral("link"))));
        // The default for a link is to refuse it, as the rows above show; an explicit Refuse must
        // refuse it too.
        QVERIFY(!files::FindFiles(Path(QStringLiteral("link")), files::FolderLink::Refuse));
        // With Follow, the link's target is listed, dot entries included, as if it were the folder
        // itself.
        const auto items = files::FindFiles(Path(QStringLiteral("link/")), files::FolderLink::Follow);
        QVERIFY(items);
        QCOMPARE(Names(*items), (QStringList{".", "..", "inside"}));
    }

    void unreadableFolderCannotBeListed()
    {
        QVERIFY(tree::MakeFile(Path(QStringLiteral("locked/inside")), 5000));
        // Lets other users read and enter the test root, so that only "locked" is out of reach.
        QFile::setPermissions(m_root->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                 | QFile::ExeOther | QFile::ReadOther);
        // Takes every permission off "locked", so that its 5000-byte file cannot be seen through
        // it.
        QVERIFY(QFile::setPermissions(Path(QStringLiteral("locked")), {}));
        // The checks that follow run while this object is alive, until the end of the test.
        const tree::Unprivileged unprivileged;
        QVERIFY(!files::FindFiles(Path(QStringLiteral("locked"))));
        const CDirObject entry(Path(QStringLiteral("locked")));
        QVERIFY(entry.GetFiles().empty() && entry.GetDirs().empty());
        // The folder cannot be scanned, so the entry reports no children and a size of 0, even
        // though the file inside has content.
        QCOMPARE(entry.GetDiscSize(), 0u);
    }

    // ---- attribute word ----

    void attributeWord_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<uint>("expected");
        // The rows differ by fixed amounts: a read-only row adds 0x1 to its kind's word, a leading
        // dot adds 0x2, and a link adds 0x400 to its target's word. A dangling link gets the file
        // word.
        QTest::newRow("folder") << "dir" << 0x10u;
        QTest::newRow("file") << "file" << 0x20u;
        QTest::newRow("read-only file") << "readonly" << 0x21u;
        QTest::newRow("read-only folder") << "readonlydir" << 0x11u;
        QTest::newRow("hidden file") << ".hidden" << 0x22u;
        QTest::newRow("hidden folder") << ".hiddendir" << 0x12u;
        QTest::newRow("link to a folder") << "dirlink" << 0x410u;
        QTest::newRow("link to a file") << "filelink" << 0x420u;
        QTest::newRow("dangling link") << "dangling" << 0x420u;
        QTest::newRow("hidden link to a folder") << ".dirlink" << 0x412u;
    }
    void attributeWord()
    {
        QFETCH(QString, name);
        QFETCH(uint, expected);
        QVERIFY(tree::MakeDir(Path(QStringLiteral("a/dir"))));
        QVERIFY(tree::MakeDir(Path(QStringLiteral("a/.hiddendir"))));
        QVERIFY(tree::MakeDir(Path(QStringLiteral("a/readonlydir"))));
        QVERIFY(tree::MakeReadOnly(Path(QStringLiteral("a/readonlydir"))));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("a/file"))));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("a/.hidden"))));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("a/readonly"))));
        QVERIFY(tree::MakeReadOnly(Path(QStringLiteral("a/readonly"))));
        // Relative link targets are resolved against "a", so "dir" and "file" point to their
        // siblings, and "gone" points to nothing.
        QVERIFY(tree::MakeLink(QStringLiteral("dir"), Path(QStringLiteral("a/dirlink"))));
        QVERIFY(tree::MakeLink(QStringLiteral("dir"), Path(QStringLiteral("a/.dirlink"))));
        QVERIFY(tree::MakeLink(QStringLiteral("file"), Path(QStringLiteral("a/filelink"))));
        QVERIFY(tree::MakeLink(QStringLiteral("gone"), Path(QStringLiteral("a/dangling"))));

        // Compared as an optional, so a failed lookup fails the row instead of being read as 0.
        QCOMPARE(files::GetFileAttributes(Path(QStringLiteral("a/") + name)), std::optional<std::uint32_t>(expected));
        // The listing reports the same word.
        const auto items = files::FindFiles(Path(QStringLiteral("a")));
        QVERIFY(items);
        // The row's name is looked up in the listing of "a", to check that the listing and the
        // single lookup agree for the same entry.
        const auto item = std::find_if(items->begin(), items->end(), [&](const auto& i) { return i.name == name; });
        QVERIFY(item != items->end());
        QCOMPARE(item->attributes, expected);
    }

    void dotsCarryTheDirectoryAttribute()
    {
        QVERIFY(tree::MakeDir(Path(QStringLiteral("a"))));
        const auto items = files::FindFiles(Path(QStringLiteral("a")));
        // An empty folder lists exactly the two dot entries.
        QVERIFY(items && items->size() == 2);
        // "." must carry exactly the directory word. For "..", only the directory bit is required;
        // its other bits depend on the parent folder.
        QCOMPARE(items->at(0).attributes, FILE_ATTRIBUTE_DIRECTORY);
        QCOMPARE(items->at(1).attributes & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
    }

    // ---- removal ----

    void fileRemoval_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("removed");
        // The table shows that DeleteFile removes plain files and links, including a link to a
        // folder named with a trailing '/'. It refuses read-only files, folders and missing paths.
        QTest::newRow("plain file") << "file" << true;
        QTest::newRow("read-only file") << "readonly" << false;
        QTest::newRow("folder") << "dir" << false;
        QTest::newRow("link to a file") << "filelink" << true;
        QTest::newRow("link to a folder") << "dirlink" << true;
        QTest::newRow("link to a folder, trailing /") << "dirlink/" << true;
        QTest::newRow("missing") << "nothing" << false;
    }
    void fileRemoval()
    {
        QFETCH(QString, name);
        QFETCH(bool, removed);
        QVERIFY(tree::MakeFile(Path(QStringLiteral("a/file"))));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("a/readonly"))));
        QVERIFY(tree::MakeReadOnly(Path(QStringLiteral("a/readonly"))));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("outside/target-file"))));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("outside/dir/kept"))));
        QVERIFY(tree::MakeDir(Path(QStringLiteral("a/dir"))));
        QVERIFY(tree::MakeLink(Path(QStringLiteral("outside/target-file")), Path(QStringLiteral("a/filelink"))));
        QVERIFY(tree::MakeLink(Path(QStringLiteral("outside/dir")), Path(QStringLiteral("a/dirlink"))));

        QCOMPARE(files::DeleteFile(Path(QStringLiteral("a/") + name)), removed);
        // The trailing '/' is cut off so that the existence check looks at the link itself. The
        // missing row expects absence whether or not removal succeeds.
        QCOMPARE(tree::Exists(Path(QStringLiteral("a/") + name.chopped(name.endsWith('/') ? 1 : 0))),
                 !removed && name != QLatin1String("nothing"));
        // Targets of links are never touched.
        QVERIFY(tree::Exists(Path(QStringLiteral("outside/target-file"))));
        QVERIFY(tree::Exists(Path(QStringLiteral("outside/dir/kept"))));
    }

    void folderRemoval_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("removed");
        // RemoveDirectory takes only real, empty folders. It refuses a link to an empty folder,
        // with or without '/', as well as a folder with content and a plain file.
        QTest::newRow("empty folder") << "empty" << true;
        QTest::newRow("empty folder, trailing /") << "empty/" << true;
        QTest::newRow("folder with content") << "full" << false;
        QTest::newRow("link to an empty folder") << "link" << false;
        QTest::newRow("link to an empty folder, trailing /") << "link/" << false;
        QTest::newRow("file") << "file" << false;
    }
    void folderRemoval()
    {
        QFETCH(QString, name);
        QFETCH(bool, removed);
        QVERIFY(tree::MakeDir(Path(QStringLiteral("a/empty"))));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("a/full/x"))));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("a/file"))));
        QVERIFY(tree::MakeDir(Path(QStringLiteral("outside-empty"))));
        QVERIFY(tree::MakeLink(Path(QStringLiteral("outside-empty")), Path(QStringLiteral("a/link"))));

        QCOMPARE(files::RemoveDirectory(Path(QStringLiteral("a/") + name)), removed);
        // The target of the link must survive every row.
        QVERIFY(tree::Exists(Path(QStringLiteral("outside-empty"))));
        QCOMPARE(tree::Exists(Path(QStringLiteral("a/") + name)), !removed);
    }

    // ---- sizes and entries ----

    void fileDiscSize_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<quint64>("discSize");
        // The rows show the rule: 0 bytes stay 0; otherwise the size is rounded down to a multiple
        // of 2048 and one more 2048 is added. For example, 2048 gives 4096 and 4097 gives 2 × 2048
        // + 2048 = 6144.
        QTest::newRow("0 bytes") << qint64(0) << quint64(0);
        QTest::newRow("1 byte") << qint64(1) << quint64(2048);
        QTest::newRow("2047 bytes") << qint64(2047) << quint64(2048);
        QTest::newRow("2048 bytes") << qint64(2048) << quint64(4096);
        QTest::newRow("2049 bytes") << qint64(2049) << quint64(4096);
        QTest::newRow("4097 bytes") << qint64(4097) << quint64(6144);
        // Goes past 32 bits: 4294967297 bytes become 4 GiB + 2048.
        QTest::newRow("4 GiB + 1") << 4 * GiB + 1 << quint64(4 * GiB + 2048);
        QTest::newRow("5 GiB, sparse") << 5 * GiB << quint64(5 * GiB + 2048);
    }
    void fileDiscSize()
    {
        QFETCH(qint64, size);
        QFETCH(quint64, discSize);
        const QString path = Path(QStringLiteral("file"));
        QVERIFY(tree::MakeFile(path, size));
        // Disc size follows the byte count alone, so the sparse 5 GiB row still counts 5 GiB +
        // 2048.
        QCOMPARE(CFileObject(path).GetDiscSize(), discSize);
        // A link to the file counts as the file.
        QVERIFY(tree::MakeLink(path, Path(QStringLiteral("link"))));
        QCOMPARE(CFileObject(Path(QStringLiteral("link"))).GetDiscSize(), discSize);
    }

    void fileSizeIsReadAfreshAndMissingCountsZero()
    {
        const QString path = Path(QStringLiteral("file"));
        QVERIFY(tree::MakeFile(path, 10));
        // The entry is built once. The size read through it still changes as the file changes, so
        // the size is read on each call and not when the entry is built.
        const CFileObject entry(path);
        QCOMPARE(entry.GetDiscSize(), 2048u);
        QVERIFY(tree::MakeFile(path, 3000));
        // 3000 bytes becomes 2048 + 2048 = 4096.
        QCOMPARE(entry.GetDiscSize(), 4096u);
        QVERIFY(QFile::remove(path));
        QCOMPARE(entry.GetDiscSize(), 0u);
    }

    void treeAbove4GiBSumsIn64Bits()
    {
        // 3 x 1.5 GiB: every 32-bit sum would have wrapped.
        const qint64 part = 3 * GiB / 2;
        QVERIFY(tree::MakeFile(Path(QStringLiteral("t/a")), part));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("t/s/b")), part));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("t/s/u/c")), part));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("t/s/empty")), 0));
        QVERIFY(tree::MakeDir(Path(QStringLiteral("t/emptydir"))));
        const CDirObject entry(Path(QStringLiteral("t")));
        // The part is 1610612736 bytes, an exact multiple of 2048, so each file counts part +
        // 2048. Three of them make 4831844352, while the empty file and the empty folder add 0.
        QCOMPARE(entry.GetDiscSize(), quint64(3 * (part + 2048)));
    }

    void emptyAndMissingFoldersCountZero()
    {
        QVERIFY(tree::MakeFile(Path(QStringLiteral("e/a"))));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("e/s/b"))));
        QVERIFY(tree::MakeDir(Path(QStringLiteral("e/t/u"))));
        // "e" holds only files created with no size given; its disc size is expected to be 0.
        const CDirObject empty(Path(QStringLiteral("e")));
        QCOMPARE(empty.GetDiscSize(), 0u);
        // Only direct children are counted: one file, "a", and two folders, "s" and "t".
        QCOMPARE(empty.GetFiles().size(), 1u);
        QCOMPARE(empty.GetDirs().size(), 2u);

        const CDirObject missing(Path(QStringLiteral("missing")));
        QCOMPARE(missing.GetDiscSize(), 0u);
        QVERIFY(missing.GetFiles().empty() && missing.GetDirs().empty());
        // The name still comes from the path when nothing exists there.
        QCOMPARE(missing.GetName(), QStringLiteral("missing"));
    }

    void getName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        // The name is whatever follows the last '/', taken literally: empty after a trailing '/'
        // or for the root, ".." unchanged, and a backslash is an ordinary character.
        QTest::newRow("folder/last") << "/home/me/job" << "job";
        QTest::newRow("trailing separator") << "/home/me/job/" << "";
        QTest::newRow("no separator") << "job" << "job";
        QTest::newRow("root") << "/" << "";
        QTest::newRow("backslash is a name character") << "/x/a\\b" << "a\\b";
        QTest::newRow("dot dot") << "/x/y/.." << "..";
        QTest::newRow("empty") << "" << "";
    }
    void getName()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QCOMPARE(CFileObject(path).GetName(), name);
        // Scan::None is used so the folder entry only keeps the path; GetPath must give it back
        // exactly as written.
        const CDirObject folder(path, CDirObject::Scan::None);
        QCOMPARE(folder.GetName(), name);
        QCOMPARE(folder.GetPath(), path);
    }

    void scanKeepsListingOrderAndNormalisesChildPaths()
    {
        QVERIFY(tree::MakeFile(Path(QStringLiteral("p/b.txt")), 1));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("p/a.txt")), 1));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("p/sub/c")), 1));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("p/back\\slash")), 1));
        QVERIFY(tree::MakeDir(Path(QStringLiteral("p/new\nline"))));
        // The "sub/.." and the doubled separator lead back to "p". The entry keeps this spelling,
        // but its children's paths are in plain form.
        const QString given = Path(QStringLiteral("p/sub/..//"));
        const CDirObject entry(given);
        QCOMPARE(entry.GetPath(), given);
        const auto files = entry.GetFiles();
        const auto dirs = entry.GetDirs();
        QCOMPARE(files.size(), 3u);
        // Listing order: "a.txt" comes before "b.txt", which comes before "back\\slash", because
        // '.' sorts before 'a'.
        QCOMPARE(files[0]->GetPath(), Path(QStringLiteral("p/a.txt")));
        QCOMPARE(files[1]->GetPath(), Path(QStringLiteral("p/b.txt")));
        QCOMPARE(files[2]->GetName(), QStringLiteral("back\\slash"));
        QCOMPARE(dirs.size(), 2u);
        // The folder "new\nline" comes before "sub" because 'n' sorts before 's'.
        QCOMPARE(dirs[0]->GetName(), QStringLiteral("new\nline"));
        QCOMPARE(dirs[1]->GetPath(), Path(QStringLiteral("p/sub")));
        QCOMPARE(dirs[1]->GetFiles()[0]->GetPath(), Path(QStringLiteral("p/sub/c")));
        // Four 1-byte files, including sub/c, each count 2048, for 8192 in all.
        QCOMPARE(entry.GetDiscSize(), 4u * 2048u);
    }

    // The scan reads each file's size once, and the folder entry's disc size
    // is summed from those: they must be what the file system says, links to
    // files counting as their targets, and nothing without content counted.
    void scanSizesAreTheFileSystems()
    {
        const QList<qint64> sizes{0, 1, 2047, 2048, 2049, 5 * GiB};
        for (int i = 0; i < sizes.size(); ++i)
            QVERIFY(tree::MakeFile(Path(QStringLiteral("s/sub/f%1").arg(i)), sizes[i]));
        // A relative link from "s" to one of the files, which should count as a file of that size.
        QVERIFY(tree::MakeLink(QStringLiteral("sub/f2"), Path(QStringLiteral("s/link"))));
        QVERIFY(::mkfifo(QFile::encodeName(Path(QStringLiteral("s/pipe"))).constData(), 0644) == 0);
        QVERIFY(tree::MakeLink(QStringLiteral("pipe"), Path(QStringLiteral("s/link to pipe"))));

        const std::shared_ptr<const files::FolderTree> scan = files::FolderTree::Scan(Path(QStringLiteral("s")));
        QCOMPARE(scan->ChildCount(files::FolderTree::kTop), 2u); // "link" and "sub"; no pipe
        std::uint64_t expected = 0;
        int files = 0;
        // The scan is a flat index. Folders are skipped here, and every other entry is checked
        // against a fresh size lookup of its own path.
        for (files::FolderTree::Index entry = 0; entry < scan->Count(); ++entry) {
            if (scan->IsFolder(entry))
                continue;
            ++files;
            const std::optional<std::uint64_t> size = files::GetFileSize(scan->PathOf(entry));
            QVERIFY(size);
            QCOMPARE(scan->FileSize(entry), *size);
            expected += files::DiscSizeOfFile(*size);
        }
        // Six files plus the link to f2; neither the pipe nor the link to it counts.
        QCOMPARE(files, sizes.size() + 1);
        QCOMPARE(scan->DiscSize(files::FolderTree::kTop), expected);
        // The folder entry must report the same total as the scan it is built on.
        QCOMPARE(CDirObject(Path(QStringLiteral("s"))).GetDiscSize(), expected);
    }

    // Children come in the order of the folder listing, names beyond the
    // basic plane included (UTF-16 sorts them before U+E000 to U+FFFF, their
    // UTF-8 bytes after).
    void scanOrderIsTheListingOrder()
    {
        for (const QString& name : {QStringLiteral("z"), QStringLiteral("\uE000 private"), QStringLiteral("😀 smile"),
                                    QStringLiteral("\uFF41 wide"), QStringLiteral("\u00E9t\u00E9"), QStringLiteral("A")})
            QVERIFY(tree::MakeFile(Path(QStringLiteral("o/") + name)));
        // The plain listing, with its two dot entries dropped, is the reference order.
        QStringList listed = Names(*files::FindFiles(Path(QStringLiteral("o"))));
        listed.removeFirst(); // "."
        listed.removeFirst(); // ".."
        QStringList scanned;
        for (const auto& file : CDirObject(Path(QStringLiteral("o"))).GetFiles())
            scanned << file->GetName();
        QCOMPARE(scanned, listed);
        // In byte order the emoji would come last, after the U+FF41 name. Here it must sit
        // directly before the U+E000 name.
        QCOMPARE(scanned.indexOf(QStringLiteral("😀 smile")) + 1, scanned.indexOf(QStringLiteral("\uE000 private")));
    }

    void kindsAreToldApartAtRunTime()
    {
        const std::unique_ptr<CBaseObject> file = std::make_unique<CFileObject>(Path(QStringLiteral("f")));
        const std::unique_ptr<CBaseObject> dir = std::make_unique<CDirObject>(Path(QStringLiteral("d")));
        // The kind is checked through a base pointer, so the check depends on the object's real
        // type and not the static one.
        QVERIFY(IsKindOf<CBaseObject>(file.get()) && IsKindOf<CBaseObject>(dir.get()));
        QVERIFY(IsKindOf<CFileObject>(file.get()) && !IsKindOf<CDirObject>(file.get()));
        QVERIFY(IsKindOf<CDirObject>(dir.get()) && !IsKindOf<CFileObject>(dir.get()));
        // A null pointer is no kind at all.
        QVERIFY(!IsKindOf<CDirObject>(nullptr));
    }

    // Links inside a scanned tree, by the rule the disc image follows too. The
    // tree: c/data (5000 bytes), c/sub/x (1 byte), c/sub/deeper/y (1 byte),
    // outside/big (3 GiB), and one link per row.
    void scanTakesLinksByTheTreeRule_data()
    {
        QTest::addColumn<QString>("link");   // below c
        QTest::addColumn<QString>("target"); // as written into the link
        QTest::addColumn<QStringList>("extra"); // files the link adds to the scan, below c
        // Outcomes by row: a link to a file adds one file, even when the target is outside. A link
        // to a folder adds that folder's files only in the "again" and "other" rows. Circles, a
        // folder outside, and dangling links add nothing.
        QTest::newRow("to a file") << "alias" << "data" << QStringList{"alias"};
        QTest::newRow("to a file outside") << "far" << "../outside/big" << QStringList{"far"};
        QTest::newRow("to a folder inside") << "again" << "sub" << QStringList{"again/deeper/y", "again/x"};
        QTest::newRow("to a folder inside, deeper") << "sub/deeper/back" << "../../sub/deeper"
                                                    << QStringList{};
        QTest::newRow("to a sibling's sub-folder") << "sub/other" << "deeper" << QStringList{"sub/other/y"};
        QTest::newRow("to the top folder (circle)") << "loop" << "." << QStringList{};
        QTest::newRow("to an ancestor (circle)") << "sub/deeper/up" << ".." << QStringList{};
        QTest::newRow("to a folder outside") << "away" << "../outside" << QStringList{};
        QTest::newRow("dangling") << "gone" << "missing" << QStringList{};
        QTest::newRow("dangling into a folder") << "gone2" << "sub/missing/x" << QStringList{};
    }
    void scanTakesLinksByTheTreeRule()
    {
        QFETCH(QString, link);
        QFETCH(QString, target);
        QFETCH(QStringList, extra);
        QVERIFY(tree::MakeFile(Path(QStringLiteral("c/data")), 5000));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("c/sub/x")), 1));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("c/sub/deeper/y")), 1));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("outside/big")), 3 * GiB));
        QVERIFY(tree::MakeLink(target, Path(QStringLiteral("c/") + link)));

        QStringList expected = QStringList{"data", "sub/deeper/y", "sub/x"} + extra;
        expected.sort();
        // The base tree is data (5000 bytes, counted as 6144) plus x and y (1 byte each, counted
        // as 2048 each), 10240 in all.
        quint64 size = 6144 + 2 * 2048;
        for (const QString& name : extra)
            size += name == QLatin1String("alias") ? 6144 : name == QLatin1String("far") ? 3 * GiB + 2048 : 2048;
        // The entry made for the folder itself and one made for a link to it
        // (followed once: it was named on purpose) hold the same.
        QVERIFY(tree::MakeLink(QStringLiteral("c"), Path(QStringLiteral("named"))));
        for (const QString& top : {QStringLiteral("c"), QStringLiteral("named")}) {
            CDirObject entry(Path(top));
            std::vector<std::unique_ptr<CFileObject>> found;
            CollectFiles(entry, &found);
            QStringList names;
            for (const auto& file : found)
                names << file->GetPath().mid(Path(top).size() + 1);
            names.sort();
            QCOMPARE(names, expected);
            QCOMPARE(entry.GetDiscSize(), size);
        }
    }

    void classifyLinkNeedsTheTopAbove_data()
    {
        QTest::addColumn<QString>("top");
        QTest::addColumn<int>("use");
        // The link c/dir/link points to c/sub. It is taken as a folder only when the given top
        // lies above both the link and its target; with c/sub or "outside" as top, it is left out.
        QTest::newRow("top above the link") << "c" << int(files::LinkUse::AsFolder);
        QTest::newRow("top is the link's target") << "c/sub" << int(files::LinkUse::LeftOut);
        QTest::newRow("top beside the tree") << "outside" << int(files::LinkUse::LeftOut);
    }
    void classifyLinkNeedsTheTopAbove()
    {
        QFETCH(QString, top);
        QFETCH(int, use);
        QVERIFY(tree::MakeDir(Path(QStringLiteral("c/sub"))));
        QVERIFY(tree::MakeDir(Path(QStringLiteral("c/dir"))));
        QVERIFY(tree::MakeDir(Path(QStringLiteral("outside"))));
        QVERIFY(tree::MakeLink(QStringLiteral("../sub"), Path(QStringLiteral("c/dir/link"))));
        QCOMPARE(int(files::ClassifyLink(Path(top), Path(QStringLiteral("c/dir/link")))), use);
    }

    void folderChainAndMountPoints()
    {
        QVERIFY(tree::MakeDir(Path(QStringLiteral("a/b"))));
        QVERIFY(tree::MakeLink(Path(QStringLiteral("a/b")), Path(QStringLiteral("link"))));
        const auto chain = files::FolderChain(Path(QStringLiteral("a/b")));
        // Three or more entries: b, a and the folders above them.
        QVERIFY(chain && chain->size() >= 3);
        // The chain for the link is the same as for a/b, so the link is followed.
        QCOMPARE(files::FolderChain(Path(QStringLiteral("link"))), chain);
        // The chain starts with the folder itself, so going up one level drops its first element.
        QCOMPARE(files::FolderChain(Path(QStringLiteral("a/b/.."))), std::optional(std::vector(chain->begin() + 1, chain->end())));
        // The root's chain holds only itself; for a missing path there is no chain at all.
        QCOMPARE(files::FolderChain(QStringLiteral("/"))->size(), 1u);
        QVERIFY(!files::FolderChain(Path(QStringLiteral("missing"))));
        QVERIFY(!files::IsMountPoint(Path(QStringLiteral("a/b"))));
    }

    // "/" need not be a mount point (a chroot, some containers): a mount point
    // the kernel lists for this process is taken instead.
    void mountPointsTheKernelLists()
    {
        QFile mounts(QStringLiteral("/proc/self/mountinfo"));
        if (!mounts.open(QIODevice::ReadOnly))
            QSKIP("The kernel lists no mounts here (/proc/self/mountinfo cannot be read).");
        QStringList points;
        // Each line of mountinfo is split on blanks. Lines with too few fields, the root, and any
        // escaped path are skipped.
        for (const QByteArray& line : mounts.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            // Field 5 is the mount point, with blanks and the like written as octal escapes.
            if (fields.size() > 4 && fields[4] != "/" && !fields[4].contains('\\'))
                points << QFile::decodeName(fields[4]);
        }
        // The first listed mount point whose chain can be built is used.
        const auto found = std::find_if(points.begin(), points.end(), [](const QString& point) {
            return files::FolderChain(point).has_value();
        });
        if (found == points.end())
            QSKIP("No mount point but / can be reached here.");
        // Prints the chosen path if the check fails.
        QVERIFY2(files::IsMountPoint(*found), qPrintable(*found));
        QVERIFY(tree::MakeDir(Path(QStringLiteral("plain"))));
        QVERIFY(!files::IsMountPoint(Path(QStringLiteral("plain"))));
    }

    // Reaching a folder without following a link in any part of its path,
    // through openat2 and by the walk that stands in where the kernel has no openat2.
    void openFolderWithoutLinks_data()
    {
        QTest::addColumn<QString>("path"); // below the test root
        QTest::addColumn<int>("error");    // 0: opened
        // The error column is the errno expected when opening fails. The deep row expects success
        // even though its full path exceeds PATH_MAX.
        QTest::newRow("plain folders") << "a/b/c" << 0;
        QTest::newRow("a link above") << "la/b/c" << ELOOP;
        QTest::newRow("a link at the end") << "a/b/lc" << ELOOP;
        QTest::newRow("a file on the way") << "a/f/c" << ENOTDIR;
        QTest::newRow("missing") << "a/b/gone" << ENOENT;
        QTest::newRow("beyond the path limit") << "deep" << 0;
    }
    void openFolderWithoutLinks()
    {
        QFETCH(QString, path);
        QFETCH(int, error);
        QVERIFY(tree::MakeDir(Path(QStringLiteral("a/b/c"))));
        QVERIFY(tree::MakeFile(Path(QStringLiteral("a/f")), 1));
        QVERIFY(tree::MakeLink(Path(QStringLiteral("a")), Path(QStringLiteral("la"))));
        QVERIFY(tree::MakeLink(Path(QStringLiteral("a/b/c")), Path(QStringLiteral("a/b/lc"))));
        const bool deep = path == QLatin1String("deep");
        // The "deep" folder is made only in that row; in every other row the check passes without
        // creating anything.
        QVERIFY(!deep || tree::MakeDir(Path(path)));
        const QString full = deep ? tree::MakeDeepChain(Path(path), PATH_MAX + 300) : Path(path);
        QVERIFY(!full.isEmpty());
        struct stat expected {};
        // A single stat call cannot take a path longer than PATH_MAX, so the deep row compares
        // only the open result.
        if (error == 0 && !deep)
            QCOMPARE(::stat(QFile::encodeName(full).constData(), &expected), 0);
        // The same rows and expectations apply to both functions.
        for (const auto open : {files::OpenFolderWithoutLinks, files::OpenFolderWalkingWithoutLinks}) {
            // errno is cleared first, so a value left over from earlier work cannot match.
            errno = 0;
            const files::Descriptor fd(open(QFile::encodeName(full)));
            // errno is consulted only when no descriptor came back.
            QCOMPARE(fd.Get() >= 0 ? 0 : errno, error);
            struct stat opened {};
            if (error == 0 && !deep) {
                QCOMPARE(::fstat(fd.Get(), &opened), 0);
                // Equal inodes confirm that the descriptor refers to the folder the path names.
                QCOMPARE(opened.st_ino, expected.st_ino);
            }
        }
    }

    void parentFolder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("parent");
        // A trailing '/' is ignored; one level up from "/a" is "/". The root and a bare name have
        // no parent and give an empty string.
        QTest::newRow("two levels") << "/a/b" << "/a";
        QTest::newRow("trailing /") << "/a/b/" << "/a";
        QTest::newRow("one level") << "/a" << "/";
        QTest::newRow("root") << "/" << "";
        QTest::newRow("no /") << "a" << "";
    }
    void parentFolder()
    {
        QFETCH(QString, path);
        QFETCH(QString, parent);
        QCOMPARE(files::ParentFolder(path), parent);
    }

    // The entries a folder entry makes of its scan are entries of their own:
    // they outlive the folder entry, each with its own path and size, and
    // deleting them leaves the files alone.
    void entriesOfATreeOutliveIt()
    {
        for (const char* name : {"r/a", "r/b", "r/s/c", "r/s/t/d", "r/u/e"})
            QVERIFY(tree::MakeFile(Path(QString::fromLatin1(name)), 1));
        {
            std::vector<std::unique_ptr<CFileObject>> entries;
            {
                // The folder entry lives only in this inner scope, and it is destroyed through its
                // base pointer before the collected entries are used.
                const std::unique_ptr<CBaseObject> entry = std::make_unique<CDirObject>(Path(QStringLiteral("r")));
                CollectFiles(static_cast<const CDirObject&>(*entry), &entries);
            }
            QCOMPARE(entries.size(), 5u);
            // Depth-first with subfolders first, so the deepest file of the first subfolder comes
            // first.
            QCOMPARE(entries.front()->GetPath(), Path(QStringLiteral("r/s/t/d")));
            std::set<QString> paths;
            for (const auto& file : entries) {
                paths.insert(file->GetPath());
                // Each 1-byte file counts 2048 on its own, after the folder entry is gone.
                QCOMPARE(file->GetDiscSize(), 2048u);
            }
            // Five distinct paths: no entry was duplicated or left empty.
            QCOMPARE(paths.size(), 5u);
        }
        // Deleting the entries left the files alone.
        QVERIFY(tree::Exists(Path(QStringLiteral("r/s/t/d"))));
    }

    // ---- paths beyond the single-call limit ----

    void longPathsWork()
    {
        QVERIFY(tree::MakeDir(Path(QStringLiteral("deep"))));
        const QString deepest = tree::MakeDeepChain(Path(QStringLiteral("deep")), PATH_MAX + 500);
        QVERIFY(!deepest.isEmpty());
        // Counts "deep" and each folder below it. For example, "/d1/d2" after deep has two '/',
        // plus one, which makes three folders.
        const int folders = static_cast<int>(deepest.mid(Path(QStringLiteral("deep")).size()).count(QLatin1Char('/'))) + 1;

        QCOMPARE(files::GetFileSize(deepest + QStringLiteral("/f")), std::optional<std::uint64_t>(1));
        QCOMPARE(files::GetFileAttributes(deepest), std::optional<std::uint32_t>(FILE_ATTRIBUTE_DIRECTORY));
        QVERIFY(files::FindFiles(deepest));
        const CDirObject entry(Path(QStringLiteral("deep")));
        // The expected size counts one 2048 unit for each folder of the chain.
        QCOMPARE(entry.GetDiscSize(), quint64(folders) * 2048u);

        // Removal also works through the long path, first for the file and then for the now empty
        // deepest folder.
        QVERIFY(files::DeleteFile(deepest + QStringLiteral("/f")));
        QVERIFY(!files::PathExists(deepest + QStringLiteral("/f")));
        QVERIFY(files::RemoveDirectory(deepest));
        QVERIFY(!files::PathExists(deepest));
    }
};

// A main that needs no GUI, since these tests touch only files and entries.
QTEST_GUILESS_MAIN(TestFiles)
#include "tst_files.moc"
