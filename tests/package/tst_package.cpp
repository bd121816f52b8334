// The Debian package that `cmake --build BUILD --target package` makes, read
// with dpkg-deb: its control fields, the dependencies dpkg-shlibdeps worked out,
// that it is a Release build with Debian's hardening, its files and links, its
// configuration file, its copyright file and changelog, lintian's verdict, that
// a second build gave the same bytes, and what a partner program builds against
// (the client header found through pkg-config); then installed with dpkg into a
// scratch root, upgraded, removed and purged. The package is read from
// VELMORA_PACKAGE_DIR (the test command makes it in a Release tree of its own,
// and the second one in its folder again/). Skipped when the package has not
// been made, or is older than the programs it should hold.
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include "Fixtures.h"
#include "Tools.h"
#include "files/Files.h"

namespace {

using tools::ReadFile;
using tools::Result;
using tools::Run;

// The fields of one paragraph of a Debian control-style file: "Name: value",
// continued on lines that start with a space.
QMap<QString, QString> Fields(const QString& paragraph)
{
    QMap<QString, QString> fields;
    QString name;
    for (const QString& line : paragraph.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char(' ')) && !name.isEmpty()) {
            fields[name] += QLatin1Char('\n') + line.trimmed();
        } else if (const qsizetype colon = line.indexOf(QLatin1Char(':')); colon > 0) {
            name = line.left(colon);
            fields.insert(name, line.mid(colon + 1).trimmed());
        }
    }
    return fields;
}

// A scratch root for dpkg (--root) with a database of its own and nothing
// else: dpkg works in it as any user (--force-not-root), and the package's
// dependencies, which the root does not hold, are not asked for.
class ScratchRoot {
public:
    ScratchRoot()
    {
        for (const char* folder : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"})
            m_ok = m_ok && QDir().mkpath(m_dir.filePath(QString::fromLatin1(folder)));
        for (const char* file : {"var/lib/dpkg/status", "var/lib/dpkg/available"})
            m_ok = m_ok && fixtures::WriteFile(m_dir.filePath(QString::fromLatin1(file)), {});
    }
    bool IsValid() const { return m_dir.isValid() && m_ok; }
    QString Path(const QString& relative) const { return m_dir.filePath(relative); }

    Result Dpkg(const QStringList& arguments) const
    {
        QProcessEnvironment environment = fixtures::ToolEnvironment();
        // dpkg looks for ldconfig and start-stop-daemon on the PATH first.
        environment.insert(QStringLiteral("PATH"), environment.value(QStringLiteral("PATH")) + ":/usr/sbin:/sbin");
        return Run(QStringLiteral("dpkg"),
                   QStringList{QStringLiteral("--root=") + m_dir.path(),
                               QStringLiteral("--log=") + m_dir.filePath(QStringLiteral("dpkg.log")),
                               QStringLiteral("--force-not-root"), QStringLiteral("--force-depends")}
                       + arguments,
                   environment);
    }

    // "ii 1.0.0": dpkg's state of the package and its version; empty when
    // dpkg does not know it.
    QString State() const
    {
        const Result state = Run(QStringLiteral("dpkg-query"),
                                 {QStringLiteral("--admindir=") + Path(QStringLiteral("var/lib/dpkg")),
                                  QStringLiteral("--show"), QStringLiteral("--showformat=${db:Status-Abbrev}${Version}"),
                                  QStringLiteral("velmora")});
        return state.exitCode == 0 ? state.out.simplified() : QString();
    }

private:
    QTemporaryDir m_dir;
    bool m_ok = true;
};

} // namespace

class TestPackage : public QObject {
    Q_OBJECT

    QString m_package;
    QTemporaryDir m_root; // the package's files, unpacked
    QMap<QString, QString> m_entries; // path in the package -> its `dpkg-deb -c` line

    QString Field(const QString& name)
    {
        return Run(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), m_package, name}).out.trimmed();
    }

    // The build tree the package was made in.
    static QString PackageDir() { return qEnvironmentVariable("VELMORA_PACKAGE_DIR"); }

    // A copy of the package with another version, made in `folder`.
    QString RepackedAs(const QString& folder, const QString& version)
    {
        const QString tree = folder + QStringLiteral("/tree");
        const QString package = folder + QStringLiteral("/velmora_") + version + QStringLiteral(".deb");
        if (Run(QStringLiteral("dpkg-deb"), {QStringLiteral("--raw-extract"), m_package, tree}).exitCode != 0)
            return {};
        const QString control = tree + QStringLiteral("/DEBIAN/control");
        QString text = QString::fromUtf8(ReadFile(control));
        text.replace(QStringLiteral("\nVersion: " VELMORA_VERSION "\n"), QStringLiteral("\nVersion: %1\n").arg(version));
        if (!fixtures::WriteFile(control, text.toUtf8())
            || Run(QStringLiteral("dpkg-deb"),
                   {QStringLiteral("--root-owner-group"), QStringLiteral("--build"), tree, package})
                       .exitCode
                   != 0)
            return {};
        return package;
    }

private slots:
    void initTestCase()
    {
        const QFileInfoList packages = QDir(PackageDir()).entryInfoList(
            {QStringLiteral("velmora_" VELMORA_VERSION "_*.deb")}, QDir::Files, QDir::Time);
        if (packages.isEmpty())
            QSKIP("no package made: cmake --build BUILD --target package");
        const QFileInfo program(PackageDir() + QStringLiteral("/velmora/velmora"));
        if (packages.first().lastModified() < program.lastModified())
            QSKIP("the package is older than the program: make it again (--target package)");
        m_package = packages.first().absoluteFilePath();
        QVERIFY(m_root.isValid());

        const Result listing = Run(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), m_package});
        QCOMPARE(listing.exitCode, 0);
        // "-rw-r--r-- root/root 1799 2026-12-17 05:24 ./usr/lib/velmora/Skins/default.skf"
        static const QRegularExpression line(QStringLiteral("^\\S+ \\S+ +\\d+ \\S+ \\S+ \\.(/\\S*?)/?( -> .*)?$"));
        for (const QString& text : listing.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch match = line.match(text);
            QVERIFY2(match.hasMatch(), qPrintable(text));
            m_entries.insert(match.captured(1), text);
        }
        QCOMPARE(Run(QStringLiteral("dpkg-deb"), {QStringLiteral("--extract"), m_package, m_root.path()}).exitCode,
                 0);
    }

    void controlFields()
    {
        QCOMPARE(Field(QStringLiteral("Package")), QStringLiteral("velmora"));
        QCOMPARE(Field(QStringLiteral("Version")), QStringLiteral(VELMORA_VERSION));
        QCOMPARE(Field(QStringLiteral("Architecture")),
                 Run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")}).out.trimmed());
        QFileInfo file(m_package);
        QCOMPARE(file.fileName(),
                 QStringLiteral("velmora_%1_%2.deb").arg(VELMORA_VERSION, Field(QStringLiteral("Architecture"))));
    }

    // Every library the programs link, with the least version its symbols
    // need: worked out from the binaries, not listed by hand.
    void dependencies_data()
    {
        QTest::addColumn<QString>("package");
        for (const char* name : {"libburn4", "libisofs6", "libfreexl1", "libqt6core6", "libqt6gui6", "libqt6widgets6",
                                 "libqt6network6", "libqt6dbus6", "libstdc++6", "libc6"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void dependencies()
    {
        QFETCH(QString, package);
        const QString depends = Field(QStringLiteral("Depends"));
        // Debian renamed some libraries for 64-bit time (libqt6core6t64).
        const QRegularExpression entry(
            QStringLiteral("(^|, )%1(t64)? \\(>= [^)]+\\)(,|$)").arg(QRegularExpression::escape(package)));
        QVERIFY2(entry.match(depends).hasMatch(), qPrintable(depends));
    }

    // What users install is a Release build, without the sanitizers a test
    // build may have.
    void releaseBuild()
    {
        const QString depends = Field(QStringLiteral("Depends"));
        QVERIFY2(!depends.contains(QRegularExpression(QStringLiteral("\\blib(asan|ubsan|lsan|tsan)"))), qPrintable(depends));
        const QString cache = QString::fromUtf8(ReadFile(PackageDir() + QStringLiteral("/CMakeCache.txt")));
        static const QRegularExpression release(QStringLiteral("^CMAKE_BUILD_TYPE:STRING=Release$"),
                                                QRegularExpression::MultilineOption);
        QVERIFY2(release.match(cache).hasMatch(),
                 qPrintable(PackageDir() + QStringLiteral(" is no Release build: make the package in one (scripts/test.sh does)")));
    }

    // Debian's hardening, as the programs and the skin plug-in show it:
    // relocations read-only (RELRO) and all bound at start (BIND_NOW), the
    // programs position-independent (PIE), the stack protector's and the
    // fortified C library's checks called, and no .comment section. (The
    // control-flow protection leaves no mark to read: the linker drops the
    // IBT and shadow-stack property, which Debian 12's C start-up files lack.)
    void hardening_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("program");
        QTest::newRow("velmora") << "usr/lib/velmora/velmora" << true;
        QTest::newRow("velmora-send") << "usr/lib/velmora/velmora-send" << true;
        QTest::newRow("skin plug-in") << "usr/lib/velmora/libvelmora-skin.so" << false;
    }
    void hardening()
    {
        QFETCH(QString, file);
        QFETCH(bool, program);
        if (QStandardPaths::findExecutable(QStringLiteral("readelf")).isEmpty())
            QSKIP("no readelf (binutils)");
        const auto readelf = [&](const char* option) {
            return Run(QStringLiteral("readelf"), {QStringLiteral("-W"), QString::fromLatin1(option), m_root.filePath(file)}).out;
        };
        QVERIFY2(readelf("--program-headers").contains(QStringLiteral(" GNU_RELRO ")), "no RELRO");
        const QString dynamic = readelf("--dynamic");
        static const QRegularExpression flags(QStringLiteral("\\(FLAGS_1\\)\\s+Flags:([ A-Z_]*)"));
        const QStringList flags1 = flags.match(dynamic).captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QVERIFY2(flags1.contains(QStringLiteral("NOW")), qPrintable(dynamic));
        if (program) {
            QVERIFY2(flags1.contains(QStringLiteral("PIE")), qPrintable(dynamic));
            QVERIFY(readelf("--file-header").contains(QRegularExpression(QStringLiteral("Type:\\s+DYN"))));
        }
        const QString symbols = readelf("--dyn-syms");
        QVERIFY2(symbols.contains(QStringLiteral(" __stack_chk_fail")), "no stack protector");
        if (program)
            QVERIFY2(symbols.contains(QRegularExpression(QStringLiteral(" __\\w+_chk@"))), "no fortified functions");
        QVERIFY2(!readelf("--section-headers").contains(QStringLiteral(" .comment ")), "a .comment section");
    }

    // Every compile of the package's build took the flags that
    // dpkg-buildflags gives for hardening=+all (not those that name the
    // optimisation, debugging or the build's folder, which come from the
    // build), and stack-clash and control-flow protection where dpkg-buildflags
    // does not give them yet.
    void compiledWithDebiansFlags()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dpkg-buildflags")).isEmpty())
            QSKIP("no dpkg-buildflags (dpkg-dev)");
        QProcessEnvironment environment = fixtures::ToolEnvironment();
        environment.insert(QStringLiteral("DEB_BUILD_MAINT_OPTIONS"), QStringLiteral("hardening=+all"));
        QStringList wanted;
        for (const char* name : {"CPPFLAGS", "CXXFLAGS"}) {
            const Result flags = Run(QStringLiteral("dpkg-buildflags"),
                                     {QStringLiteral("--get"), QString::fromLatin1(name)}, environment);
            QCOMPARE(flags.exitCode, 0);
            for (const QString& flag : flags.out.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                if (!flag.startsWith(QStringLiteral("-O")) && !flag.startsWith(QStringLiteral("-g"))
                    && !flag.startsWith(QStringLiteral("-ffile-prefix-map=")))
                    wanted.append(flag.trimmed());
            }
        }
        wanted.append(QStringLiteral("-fstack-clash-protection"));
        if (Run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")}).out.trimmed() == QLatin1String("amd64"))
            wanted.append(QStringLiteral("-fcf-protection"));
        wanted.removeDuplicates();

        const QJsonArray compiles =
            QJsonDocument::fromJson(ReadFile(PackageDir() + QStringLiteral("/compile_commands.json"))).array();
        QVERIFY(!compiles.isEmpty());
        for (const QJsonValue& compile : compiles) {
            const QStringList command =
                compile.toObject().value(QStringLiteral("command")).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
            for (const QString& flag : wanted)
                QVERIFY2(command.contains(flag), qPrintable(flag + QStringLiteral(" not in ") + command.join(QLatin1Char(' '))));
        }
    }

    void files_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("mode"); // the start of its `dpkg-deb -c` line
        QTest::addColumn<QString>("link"); // where a link points
        const auto row = [](const char* path, const char* mode, const char* link = "") {
            QTest::newRow(path) << QString::fromLatin1(path) << QString::fromLatin1(mode) << QString::fromLatin1(link);
        };
        row("/usr/lib/velmora/velmora", "-rwxr-xr-x");
        row("/usr/lib/velmora/velmora-send", "-rwxr-xr-x");
        row("/usr/lib/velmora/libvelmora-skin.so", "-rw-r--r--");
        row("/usr/lib/velmora/Tessan.xls", "-rw-r--r--");
        row("/usr/lib/velmora/Skins/default.skf", "-rw-r--r--");
        row("/usr/lib/velmora/Pondel.ini", "lrwxrwxrwx", "/etc/velmora/Pondel.ini");
        row("/usr/lib/velmora/Lorvex", "lrwxrwxrwx", "/var/lib/velmora/Lorvex");
        row("/etc/velmora/Pondel.ini", "-rw-r--r--");
        row("/var/lib/velmora/Lorvex", "drwxr-xr-x");
        row("/usr/bin/velmora", "lrwxrwxrwx", "../lib/velmora/velmora");
        row("/usr/bin/velmora-send", "lrwxrwxrwx", "../lib/velmora/velmora-send");
        row("/usr/share/doc/velmora/copyright", "-rw-r--r--");
        row("/usr/share/doc/velmora/changelog.gz", "-rw-r--r--");
        row("/usr/share/applications/velmora.desktop", "-rw-r--r--");
        row("/usr/share/icons/hicolor/128x128/apps/velmora.png", "-rw-r--r--");
        row("/usr/share/metainfo/org.velmora.Velmora.metainfo.xml", "-rw-r--r--");
        row("/usr/share/man/man1/velmora.1.gz", "-rw-r--r--");
        row("/usr/share/man/man1/velmora-send.1.gz", "-rw-r--r--");
        row("/usr/include/velmora/partner_client.h", "-rw-r--r--");
        row("/usr/share/pkgconfig/velmora-partner.pc", "-rw-r--r--");
    }
    void files()
    {
        QFETCH(QString, path);
        QFETCH(QString, mode);
        QFETCH(QString, link);
        QVERIFY2(m_entries.contains(path), qPrintable(QStringList(m_entries.keys()).join(QLatin1Char('\n'))));
        const QString entry = m_entries.value(path);
        QVERIFY2(entry.startsWith(mode + QStringLiteral(" root/root ")), qPrintable(entry));
        if (!link.isEmpty())
            QVERIFY2(entry.endsWith(QStringLiteral(" -> ") + link), qPrintable(entry));
    }

    // Nothing beyond the program folder, its configuration file, the empty
    // viewer bundle and the system's usual places, and nothing of the build's
    // tests and tools.
    void nothingElse()
    {
        static const QRegularExpression allowed(
            QStringLiteral("^(/|/etc(/velmora(/Pondel\\.ini)?)?|/var(/lib(/velmora(/Lorvex)?)?)?|/usr(/bin(/[^/]+)?|"
                           "/include(/velmora(/.*)?)?|/lib(/velmora(/.*)?)?|/share(/(applications|doc|icons|lintian|man|"
                           "metainfo|pkgconfig)(/.*)?)?)?)$"));
        static const QRegularExpression buildOnly(QStringLiteral("/(test_|bench_|velmora-(screenshot|burnshots))"));
        for (const QString& path : m_entries.keys()) {
            QVERIFY2(allowed.match(path).hasMatch(), qPrintable(path));
            QVERIFY2(!buildOnly.match(path).hasMatch(), qPrintable(path));
        }
    }

    // Every link leads to something the package holds: the launchers to the
    // programs, the program folder's Pondel.ini and Lorvex to the
    // configuration file and the viewer bundle.
    void linksLeadIntoThePackage()
    {
        for (auto entry = m_entries.cbegin(); entry != m_entries.cend(); ++entry) {
            const qsizetype arrow = entry.value().indexOf(QStringLiteral(" -> "));
            if (arrow < 0)
                continue;
            const QString target = entry.value().mid(arrow + 4);
            const QString resolved = QDir::cleanPath(
                target.startsWith(QLatin1Char('/')) ? target : QFileInfo(entry.key()).path() + QLatin1Char('/') + target);
            QVERIFY2(m_entries.contains(resolved), qPrintable(entry.value()));
        }
    }

    // Pondel.ini is the package's one configuration file, so that dpkg keeps
    // an administrator's changes.
    void configurationFile()
    {
        const Result conffiles =
            Run(QStringLiteral("dpkg-deb"), {QStringLiteral("--info"), m_package, QStringLiteral("conffiles")});
        QCOMPARE(conffiles.exitCode, 0);
        QCOMPARE(conffiles.out, QStringLiteral("/etc/velmora/Pondel.ini\n"));
    }

    // The copyright file in Debian's machine-readable format: every file is
    // covered (Files: * first), the other paragraphs name files of the source
    // tree, and every licence they name has its text.
    void copyrightFile()
    {
        const QStringList paragraphs = QString::fromUtf8(ReadFile(m_root.filePath("usr/share/doc/velmora/copyright")))
                                           .split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
        QVERIFY(paragraphs.size() > 2);
        QCOMPARE(Fields(paragraphs.first()).value(QStringLiteral("Format")),
                 QStringLiteral("https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"));
        QCOMPARE(Fields(paragraphs.at(1)).value(QStringLiteral("Files")), QStringLiteral("*"));
        QSet<QString> named;
        QSet<QString> written;
        for (const QString& paragraph : paragraphs.mid(1)) {
            const QMap<QString, QString> fields = Fields(paragraph);
            const QStringList license = fields.value(QStringLiteral("License")).split(QLatin1Char('\n'));
            QVERIFY2(!license.first().isEmpty(), qPrintable(paragraph));
            (license.size() > 1 ? written : named).insert(license.first());
            if (!fields.contains(QStringLiteral("Files")))
                continue;
            for (const QString& pattern : fields.value(QStringLiteral("Files")).split(QRegularExpression(QStringLiteral("\\s+")))) {
                const QFileInfo place(qEnvironmentVariable("VELMORA_SOURCE_DIR") + QLatin1Char('/') + pattern);
                QVERIFY2(pattern == QLatin1String("*") || !QDir(place.path()).entryList({place.fileName()}, QDir::Files).isEmpty(),
                         qPrintable(pattern));
            }
        }
        QVERIFY2(written.contains(named), qPrintable(QStringList(named.values()).join(QLatin1Char(' '))));
    }

    // The changelog has one entry a release, the newest on top, and that is
    // this version.
    void changelogNamesThisVersion()
    {
        const Result text =
            Run(QStringLiteral("gzip"), {QStringLiteral("-dc"), m_root.filePath("usr/share/doc/velmora/changelog.gz")});
        QCOMPARE(text.exitCode, 0);
        const Result versions = Run(QStringLiteral("dpkg-parsechangelog"),
                                    {QStringLiteral("-l-"), QStringLiteral("--all"), QStringLiteral("--format"),
                                     QStringLiteral("rfc822"), QStringLiteral("--show-field"), QStringLiteral("Version")},
                                    fixtures::ToolEnvironment(), text.out.toUtf8());
        QCOMPARE(versions.exitCode, 0);
        const QStringList releases = versions.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(!releases.isEmpty());
        QCOMPARE(releases.first(), QStringLiteral(VELMORA_VERSION));
        for (qsizetype i = 1; i < releases.size(); ++i) {
            QVERIFY2(Run(QStringLiteral("dpkg"), {QStringLiteral("--compare-versions"), releases.at(i - 1),
                                                   QStringLiteral("gt"), releases.at(i)})
                             .exitCode
                         == 0,
                     qPrintable(releases.at(i)));
        }
    }

    // Debian's package checker finds nothing to say, down to its
    // informational tags. Overrides, if the package ever needs one, each come
    // after a comment that says why.
    void lintianAcceptsThePackage()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("lintian")).isEmpty())
            QSKIP("no lintian (scripts/install-deps.sh installs it)");
        // lintian leaves a file of its own in its temporary folder: a folder
        // of the test's, removed afterwards.
        QTemporaryDir temporary;
        QProcessEnvironment environment = fixtures::ToolEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), temporary.path());
        const Result result = Run(QStringLiteral("lintian"),
                                  {QStringLiteral("--display-info"), QStringLiteral("--fail-on"),
                                   QStringLiteral("error,warning,info"), m_package},
                                  environment);
        QVERIFY2(result.exitCode == 0 && !result.out.contains(QRegularExpression(QStringLiteral("^[EWI]: "),
                                                                                  QRegularExpression::MultilineOption)),
                 qPrintable(result.out + result.err));

        bool explained = false;
        const QString overrides = QString::fromUtf8(ReadFile(m_root.filePath("usr/share/lintian/overrides/velmora")));
        for (const QString& line : overrides.split(QLatin1Char('\n'))) {
            if (line.trimmed().isEmpty())
                explained = false;
            else if (line.startsWith(QLatin1Char('#')))
                explained = true;
            else
                QVERIFY2(explained, qPrintable(line));
        }
    }

    // A second build of the same sources, later, with the sources seen through
    // another folder, built in another and with another umask (the test
    // command makes it), gave the very same bytes.
    void theSameBytesFromEveryBuild()
    {
        const QFileInfoList again = QDir(PackageDir() + QStringLiteral("/again"))
                                        .entryInfoList({QStringLiteral("velmora_" VELMORA_VERSION "_*.deb")}, QDir::Files);
        if (again.isEmpty())
            QSKIP("no second package made (scripts/test.sh makes one)");
        if (again.first().lastModified() < QFileInfo(m_package).lastModified())
            QSKIP("the second package is older than the first: make both again (scripts/test.sh)");
        const QByteArray first = ReadFile(m_package);
        const QByteArray second = ReadFile(again.first().absoluteFilePath());
        if (first == second)
            return;
        // What differs, for the message: the archives' listings, then the
        // files, both unpacked as they are.
        QTemporaryDir work;
        QStringList differences;
        QStringList trees;
        for (const QString& package : {m_package, again.first().absoluteFilePath()}) {
            trees.append(work.filePath(QString::number(trees.size())));
            differences.append(Run(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), package}).out);
            Run(QStringLiteral("dpkg-deb"), {QStringLiteral("--raw-extract"), package, trees.last()});
        }
        if (differences.first() == differences.last())
            differences.clear();
        for (QDirIterator file(trees.first(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); file.hasNext();) {
            const QString path = file.next();
            const QString relative = QDir(trees.first()).relativeFilePath(path);
            if (ReadFile(path) != ReadFile(trees.last() + QLatin1Char('/') + relative))
                differences.append(relative + QStringLiteral(" differs"));
        }
        QFAIL(qPrintable(QStringLiteral("the two builds differ:\n") + differences.join(QLatin1Char('\n'))));
    }

    // Nothing in the package names the folders it was built in, and every
    // file, folder and link in it has one time: that of the sources' last
    // commit. (Read from the archive: unpacking the links last changes their
    // folders' times.)
    void noBuildPathsOrTimes()
    {
        const QString sources = qEnvironmentVariable("VELMORA_SOURCE_DIR");
        Result commit = Run(QStringLiteral("git"), {QStringLiteral("-C"), sources, QStringLiteral("log"),
                                                    QStringLiteral("-1"), QStringLiteral("--format=%ct")});
        if (commit.exitCode != 0) // sources without git: the changelog's date
            commit = Run(QStringLiteral("dpkg-parsechangelog"),
                         {QStringLiteral("-l"), sources + QStringLiteral("/resources/changelog"), QStringLiteral("-S"),
                          QStringLiteral("Timestamp")});
        bool valid = false;
        const qint64 epoch = commit.out.trimmed().toLongLong(&valid);
        QVERIFY2(valid, qPrintable(commit.out + commit.err));
        const QString time = QDateTime::fromSecsSinceEpoch(epoch, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const Result listing = Run(QStringLiteral("sh"),
                                   {QStringLiteral("-c"),
                                    QStringLiteral("dpkg-deb --fsys-tarfile \"$1\" | tar --list --verbose --full-time --utc"),
                                    QStringLiteral("sh"), m_package});
        QCOMPARE(listing.exitCode, 0);
        const QStringList entries = listing.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(entries.size(), m_entries.size());
        for (const QString& entry : entries)
            QVERIFY2(entry.contains(QLatin1Char(' ') + time + QStringLiteral(" ./")), qPrintable(time + QStringLiteral(": ") + entry));

        const QByteArrayList folders{QFile::encodeName(sources + QLatin1Char('/')),
                                     QFile::encodeName(PackageDir() + QLatin1Char('/'))};
        for (QDirIterator file(m_root.path(), QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
             file.hasNext();) {
            const QByteArray bytes = ReadFile(file.next());
            for (const QByteArray& folder : folders)
                QVERIFY2(!bytes.contains(folder), qPrintable(file.filePath() + QStringLiteral(" names ") + folder));
        }
    }

    // The manual pages are compressed troff that names this version and the
    // installed folders.
    void manualPages_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QStringList>("folders");
        QTest::newRow("velmora") << "velmora"
                                 << QStringList{"/usr/lib/velmora/", "/etc/velmora/Pondel.ini", "/var/lib/velmora/Lorvex/"};
        QTest::newRow("velmora-send") << "velmora-send" << QStringList{"/usr/lib/velmora/velmora\\-send"};
    }
    void manualPages()
    {
        QFETCH(QString, page);
        QFETCH(QStringList, folders);
        const Result text = Run(QStringLiteral("gzip"), {QStringLiteral("-dc"),
                                                          m_root.filePath("usr/share/man/man1/" + page + ".1.gz")});
        QCOMPARE(text.exitCode, 0);
        QVERIFY2(text.out.startsWith(QStringLiteral(".TH ") + page.toUpper().replace('-', "\\-") + " 1 "),
                 qPrintable(text.out.left(80)));
        QVERIFY(text.out.contains(QStringLiteral("\"Velmora " VELMORA_VERSION "\"")));
        for (const QString& folder : folders)
            QVERIFY2(text.out.contains(folder), qPrintable(folder));
    }

    // A partner program finds the header through pkg-config and compiles
    // against it.
    void partnerBuildsAgainstTheHeader()
    {
        QProcessEnvironment environment = fixtures::ToolEnvironment();
        environment.insert(QStringLiteral("PKG_CONFIG_SYSROOT_DIR"), m_root.path());
        environment.insert(QStringLiteral("PKG_CONFIG_LIBDIR"), m_root.filePath(QStringLiteral("usr/share/pkgconfig")));
        const Result version = Run(QStringLiteral("pkg-config"),
                                   {QStringLiteral("--modversion"), QStringLiteral("velmora-partner")}, environment);
        QCOMPARE(version.exitCode, 0);
        QCOMPARE(version.out.trimmed(), QStringLiteral(VELMORA_VERSION));
        const Result flags = Run(QStringLiteral("pkg-config"),
                                 {QStringLiteral("--cflags"), QStringLiteral("velmora-partner")}, environment);
        QCOMPARE(flags.exitCode, 0);
        QCOMPARE(flags.out.trimmed(), QStringLiteral("-I") + m_root.filePath(QStringLiteral("usr/include")));

        if (QStandardPaths::findExecutable(QStringLiteral("cc")).isEmpty())
            QSKIP("no C compiler");
        const Result compiled = Run(QStringLiteral("cc"),
                                    {QStringLiteral("-std=c99"), QStringLiteral("-Wall"), QStringLiteral("-Werror"),
                                     flags.out.trimmed(), QStringLiteral("-fsyntax-only"), QStringLiteral("-x"),
                                     QStringLiteral("c"), QStringLiteral("-")},
                                    fixtures::ToolEnvironment(),
                                    "#include <velmora/partner_client.h>\n"
                                    "int main(void) { char path[VELMORA_PARTNER_PATH_MAX];\n"
                                    "  return velmora_partner_socket_path(path, sizeof path) ? 0 : 1; }\n");
        QVERIFY2(compiled.exitCode == 0, qPrintable(compiled.err));
    }

    // The metainfo, the desktop entry it launches and the icon, as installed.
    void desktopIntegrationInTheTree()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("appstreamcli")).isEmpty())
            QSKIP("no appstreamcli");
        const Result result = Run(QStringLiteral("appstreamcli"),
                                  {QStringLiteral("validate-tree"), QStringLiteral("--no-net"), m_root.path()});
        QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
    }

    // The package's life, as apt drives dpkg, in a scratch root: installed,
    // the administrator changes Pondel.ini and puts a viewer in the bundle; a
    // newer package keeps both; removal keeps them too (apt remove), purge
    // removes the configuration file (apt purge) and leaves the viewer, which
    // is the administrator's.
    void installUpgradeRemovePurge()
    {
        ScratchRoot root;
        QVERIFY(root.IsValid());
        Result step = root.Dpkg({QStringLiteral("--install"), m_package});
        QVERIFY2(step.exitCode == 0, qPrintable(step.out + step.err));
        QCOMPARE(root.State(), QStringLiteral("ii " VELMORA_VERSION));
        const QString config = root.Path(QStringLiteral("etc/velmora/Pondel.ini"));
        QCOMPARE(ReadFile(config), ReadFile(m_root.filePath(QStringLiteral("etc/velmora/Pondel.ini"))));
        // The launcher reaches the program inside the root.
        QCOMPARE(Run(root.Path(QStringLiteral("usr/bin/velmora-send")), {QStringLiteral("--version")}).out.trimmed(),
                 QStringLiteral("velmora-send " VELMORA_VERSION));

        const QByteArray changed = "[SYSTEM]\nSkinType=changed.skf\n";
        const QString viewer = root.Path(QStringLiteral("var/lib/velmora/Lorvex/Quessa.exe"));
        QVERIFY(fixtures::WriteFile(config, changed));
        QVERIFY(fixtures::WriteFile(viewer, "viewer"));

        QTemporaryDir work;
        const QString newer = RepackedAs(work.path(), QStringLiteral(VELMORA_VERSION "+1"));
        QVERIFY(!newer.isEmpty());
        step = root.Dpkg({QStringLiteral("--install"), newer});
        QVERIFY2(step.exitCode == 0, qPrintable(step.out + step.err));
        QCOMPARE(root.State(), QStringLiteral("ii " VELMORA_VERSION "+1"));
        QCOMPARE(ReadFile(config), changed);
        QCOMPARE(QDir(root.Path(QStringLiteral("etc/velmora"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("Pondel.ini")});
        QCOMPARE(tools::LinkText(root.Path(QStringLiteral("usr/lib/velmora/Pondel.ini"))),
                 QStringLiteral("/etc/velmora/Pondel.ini"));

        step = root.Dpkg({QStringLiteral("--remove"), QStringLiteral("velmora")});
        QVERIFY2(step.exitCode == 0, qPrintable(step.out + step.err));
        QCOMPARE(root.State(), QStringLiteral("rc " VELMORA_VERSION "+1"));
        QVERIFY(!files::PathExists(root.Path(QStringLiteral("usr/lib/velmora"))));
        QVERIFY(!files::PathExists(root.Path(QStringLiteral("usr/bin/velmora"))));
        QCOMPARE(ReadFile(config), changed);
        QCOMPARE(ReadFile(viewer), QByteArray("viewer"));

        step = root.Dpkg({QStringLiteral("--purge"), QStringLiteral("velmora")});
        QVERIFY2(step.exitCode == 0, qPrintable(step.out + step.err));
        QCOMPARE(root.State(), QString());
        QVERIFY(!files::PathExists(root.Path(QStringLiteral("etc/velmora"))));
        QCOMPARE(ReadFile(viewer), QByteArray("viewer"));
    }
};

QTEST_MAIN(TestPackage)
#include "tst_package.moc"
