// `cmake --install` of this build tree, under a prefix of the user's choice
// and, staged with DESTDIR, under /usr as the package has it: the program
// folder with its links to the settings and the viewer bundle outside it, the
// launchers, the files that name the prefix; and a second install that keeps
// changed settings.
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "Fixtures.h"
#include "Tools.h"

using tools::ReadFile;

class TestInstall : public QObject {
    Q_OBJECT

    // Installs the build tree under `prefix`, staged below `destdir` when one
    // is given.
    static tools::Result Install(const QString& prefix, const QString& destdir = {})
    {
        QProcessEnvironment environment = fixtures::ToolEnvironment();
        if (!destdir.isEmpty())
            environment.insert(QStringLiteral("DESTDIR"), destdir);
        return tools::Run(QStringLiteral(VELMORA_CMAKE),
                          {QStringLiteral("--install"), qEnvironmentVariable("VELMORA_BINARY_DIR"),
                           QStringLiteral("--prefix"), prefix},
                          environment);
    }

private slots:
    // Links within one top folder are relative, links across top folders
    // absolute; below /usr the settings are in /etc and the viewer in /var.
    void layout_data()
    {
        QTest::addColumn<bool>("staged"); // prefix /usr below DESTDIR, or a prefix in a temporary folder
        QTest::addColumn<QString>("settingsLink");
        QTest::addColumn<QString>("viewerLink");
        QTest::newRow("a prefix of the user's") << false << "../../etc/velmora/Pondel.ini"
                                                << "../../var/lib/velmora/Lorvex";
        QTest::newRow("/usr, staged") << true << "/etc/velmora/Pondel.ini" << "/var/lib/velmora/Lorvex";
    }
    void layout()
    {
        QFETCH(bool, staged);
        QFETCH(QString, settingsLink);
        QFETCH(QString, viewerLink);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString prefix = staged ? QStringLiteral("/usr") : root.filePath(QStringLiteral("home/anna/Velmora Ü"));
        const tools::Result install = staged ? Install(prefix, root.path()) : Install(prefix);
        QVERIFY2(install.exitCode == 0, qPrintable(install.out + install.err));
        // Where the files are; the installed files name /etc and /var below
        // the prefix /usr, and the folders below any other prefix.
        const QString usr = staged ? root.filePath(QStringLiteral("usr")) : prefix;
        const QString etc = staged ? root.filePath(QStringLiteral("etc")) : prefix + QStringLiteral("/etc");
        const QString var = staged ? root.filePath(QStringLiteral("var")) : prefix + QStringLiteral("/var");
        const QString named = staged ? QString() : prefix;

        const QString program = usr + QStringLiteral("/lib/velmora/");
        for (const char* file : {"velmora", "velmora-send", "libvelmora-skin.so", "Tessan.xls", "Skins/default.skf"})
            QVERIFY2(QFileInfo(program + QLatin1String(file)).isFile(), file);
        QCOMPARE(tools::LinkText(usr + QStringLiteral("/bin/velmora")), QStringLiteral("../lib/velmora/velmora"));
        QCOMPARE(tools::LinkText(usr + QStringLiteral("/bin/velmora-send")), QStringLiteral("../lib/velmora/velmora-send"));
        QCOMPARE(tools::LinkText(program + QStringLiteral("Pondel.ini")), settingsLink);
        QCOMPARE(tools::LinkText(program + QStringLiteral("Lorvex")), viewerLink);
        QCOMPARE(ReadFile(etc + QStringLiteral("/velmora/Pondel.ini")),
                 ReadFile(qEnvironmentVariable("VELMORA_SOURCE_DIR") + QStringLiteral("/resources/Pondel.ini")));
        const QDir viewer(var + QStringLiteral("/lib/velmora/Lorvex"));
        QVERIFY(viewer.exists() && viewer.isEmpty());

        QVERIFY(ReadFile(usr + QStringLiteral("/share/pkgconfig/velmora-partner.pc"))
                    .startsWith("prefix=" + QFile::encodeName(prefix) + '\n'));
        const tools::Result manual = tools::Run(
            QStringLiteral("gzip"), {QStringLiteral("-dc"), usr + QStringLiteral("/share/man/man1/velmora.1.gz")});
        for (const QString& folder : {prefix + QStringLiteral("/lib/velmora/"), named + QStringLiteral("/etc/velmora/Pondel.ini"),
                                      named + QStringLiteral("/var/lib/velmora/Lorvex/")})
            QVERIFY2(manual.out.contains(folder), qPrintable(folder));
        if (staged)
            return;
        // Unstaged, the links lead where they should, and the launcher runs the program.
        QVERIFY(QFileInfo(program + QStringLiteral("Pondel.ini")).isFile());
        QVERIFY(QFileInfo(program + QStringLiteral("Lorvex")).isDir());
        QCOMPARE(tools::Run(usr + QStringLiteral("/bin/velmora-send"), {QStringLiteral("--version")}).out.trimmed(),
                 QStringLiteral("velmora-send " VELMORA_VERSION));
    }

    // An install over an earlier one keeps the settings an administrator
    // changed, as the package manager keeps a changed configuration file.
    void settingsKeptByAnotherInstall()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString settings = root.filePath(QStringLiteral("etc/velmora/Pondel.ini"));
        tools::Result install = Install(root.path());
        QVERIFY2(install.exitCode == 0, qPrintable(install.out + install.err));
        const QByteArray changed = "[SYSTEM]\nSkinType=changed.skf\n";
        QVERIFY(fixtures::WriteFile(settings, changed));
        install = Install(root.path());
        QVERIFY2(install.exitCode == 0, qPrintable(install.out + install.err));
        QVERIFY2(install.out.contains(QStringLiteral("Keeping: ") + settings), qPrintable(install.out));
        QCOMPARE(ReadFile(settings), changed);
        QCOMPARE(ReadFile(root.filePath(QStringLiteral("lib/velmora/Pondel.ini"))), changed);
    }
};

QTEST_MAIN(TestInstall)
#include "tst_install.moc"
