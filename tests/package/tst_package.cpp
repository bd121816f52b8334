// The Debian package that `cmake --build BUILD --target package` makes, read
// with dpkg-deb: its control fields, the dependencies dpkg-shlibdeps worked out,
// its files, and what a partner program builds against (the client header
// found through pkg-config). Skipped when the package has not been made, or is
// older than the programs it should hold.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "Fixtures.h"

namespace {

struct Result {
    int exitCode = -1;
    QString out;
    QString err;
};

Result Run(const QString& program, const QStringList& arguments,
           const QProcessEnvironment& environment = fixtures::ToolEnvironment(), const QByteArray& input = {})
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForStarted())
        return {};
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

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

private slots:
    void initTestCase()
    {
        const QString build = qEnvironmentVariable("VELMORA_BINARY_DIR");
        const QFileInfoList packages = QDir(build).entryInfoList(
            {QStringLiteral("velmora_" VELMORA_VERSION "_*.deb")}, QDir::Files, QDir::Time);
        if (packages.isEmpty())
            QSKIP("no package made: cmake --build BUILD --target package");
        const QFileInfo program(fixtures::ProgramDir() + QStringLiteral("/velmora"));
        if (packages.first().lastModified() < program.lastModified())
            QSKIP("the package is older than the program: make it again (--target package)");
        m_package = packages.first().absoluteFilePath();
        QVERIFY(m_root.isValid());

        const Result listing = Run(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), m_package});
        QCOMPARE(listing.exitCode, 0);
        // "-rw-r--r-- root/root 126 2026-12-17 05:24 ./opt/velmora/Pondel.ini"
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

    void files_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("mode"); // the start of its `dpkg-deb -c` line
        QTest::addColumn<QString>("link"); // where a link points
        const auto row = [](const char* path, const char* mode, const char* link = "") {
            QTest::newRow(path) << QString::fromLatin1(path) << QString::fromLatin1(mode) << QString::fromLatin1(link);
        };
        row("/opt/velmora/velmora", "-rwxr-xr-x");
        row("/opt/velmora/velmora-send", "-rwxr-xr-x");
        row("/opt/velmora/libvelmora-skin.so", "-rw-r--r--");
        row("/opt/velmora/Tessan.xls", "-rw-r--r--");
        row("/opt/velmora/Pondel.ini", "-rw-r--r--");
        row("/opt/velmora/Skins/default.skf", "-rw-r--r--");
        row("/usr/bin/velmora", "lrwxrwxrwx", "/opt/velmora/velmora");
        row("/usr/bin/velmora-send", "lrwxrwxrwx", "/opt/velmora/velmora-send");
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

    // Nothing beyond the program folder and the system's usual places, and
    // nothing of the build's tests and tools.
    void nothingElse()
    {
        static const QRegularExpression allowed(
            QStringLiteral("^(/opt(/velmora(/.*)?)?|/usr(/bin(/[^/]+)?|/include(/velmora(/.*)?)?|/share(/(applications|"
                           "icons|man|metainfo|pkgconfig)(/.*)?)?)?)$"));
        static const QRegularExpression buildOnly(QStringLiteral("/(test_|bench_|velmora-(screenshot|burnshots))"));
        for (const QString& path : m_entries.keys()) {
            QVERIFY2(allowed.match(path).hasMatch(), qPrintable(path));
            QVERIFY2(!buildOnly.match(path).hasMatch(), qPrintable(path));
        }
    }

    // The manual pages are compressed troff that names this version.
    void manualPages_data()
    {
        QTest::addColumn<QString>("page");
        QTest::newRow("velmora") << "velmora";
        QTest::newRow("velmora-send") << "velmora-send";
    }
    void manualPages()
    {
        QFETCH(QString, page);
        const Result text = Run(QStringLiteral("gzip"), {QStringLiteral("-dc"),
                                                          m_root.filePath("usr/share/man/man1/" + page + ".1.gz")});
        QCOMPARE(text.exitCode, 0);
        QVERIFY2(text.out.startsWith(QStringLiteral(".TH ") + page.toUpper().replace('-', "\\-") + " 1 "),
                 qPrintable(text.out.left(80)));
        QVERIFY(text.out.contains(QStringLiteral("\"Velmora " VELMORA_VERSION "\"")));
        QVERIFY(text.out.contains(QStringLiteral("/opt/velmora/")));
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
};

QTEST_MAIN(TestPackage)
#include "tst_package.moc"
