// The main window right after start-up, and the keys and commands that end it.
#include <atomic>
#include <chrono>
#include <thread>

#include <QCheckBox>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include "FakeDiscService.h"
#include "Fixtures.h"
#include "MessageBoxRecorder.h"
#include "platform/AppFolder.h"
#include "app/TessanApp.h"
#include "dialog/TessanDlg.h"
#include "WindowControls.h"

namespace {

// Records the commands that reach the message map, then handles them as usual.
class RecordingDlg : public CTessanDlg {
public:
    // Holds the wParam of each WM_COMMAND in arrival order; tests compare the whole list, so any
    // extra command makes them fail.
    QList<WPARAM> commands;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // The command is recorded before the base class handles it, so it is kept even when the
        // handler ends the dialog.
        if (message == WM_COMMAND)
            commands.append(wParam);
        return CTessanDlg::WindowProc(message, wParam, lParam);
    }
};

QString TextOf(CDialog& dlg, int id)
{
    return dlg.GetDlgItemText(id);
}

} // namespace

// m_discs gives the image recorder a path for the whole run, and m_boxes collects message boxes
// across every test so cleanup can check them.
class TestDialog : public QObject {
    Q_OBJECT

    QTemporaryDir m_discs;
    MessageBoxRecorder m_boxes;

private slots:
    // Runs once, before any dialog is built, so every test sees the same single recorder in its
    // device list.
    void initTestCase()
    {
        // One image-file recorder, so the window starts as on a machine with a drive.
        qputenv("VELMORA_IMAGE_RECORDERS", QFile::encodeName(m_discs.filePath(QStringLiteral("disc.iso"))));
    }

    void cleanup()
    {
        // Any message box a test raised and did not catch with its own recorder fails that test
        // once it has run.
        QCOMPARE(m_boxes.boxes.size(), 0);
    }

    void init()
    {
        g_strAppFolder = fixtures::ProgramDir() + '/';
        // This recorder lives only for this scope and takes boxes raised while the language texts
        // load, so they are not counted in m_boxes.
        MessageBoxRecorder quiet;
        // Reloaded before every test, since captionsWithoutTextTable clears m_mapLangText and
        // later tests need the table back.
        theApp.InitMultiLanguage();
    }

    void captionsAfterStartUp_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("text");
        QTest::newRow("Insert") << int(IDC_INSERT) << "Insert";
        QTest::newRow("Eject") << int(IDC_EJECT) << "Eject";
        QTest::newRow("Erase") << int(IDC_ERASE) << "Erase";
        QTest::newRow("Burn") << int(IDC_BURN) << "Burn";
        QTest::newRow("Exit") << int(IDC_EXIT) << "Exit";
        QTest::newRow("files group") << int(IDC_GROUP_FILES) << "Files to Burn";
        QTest::newRow("volume caption") << int(IDC_LABEL_VOLUME) << "Volume Label";
        QTest::newRow("device group") << int(IDC_GROUP_DEVICE) << "Device";
        QTest::newRow("supported caption") << int(IDC_LABEL_SUPPORTED) << "Supported Media Type";
        QTest::newRow("selected caption") << int(IDC_LABEL_SELECTED) << "Selected Media Type";
        QTest::newRow("estimated caption") << int(IDC_LABEL_ESTIMATED) << "Estimated Time";
        QTest::newRow("time left caption") << int(IDC_LABEL_TIME_LEFT) << "Time Left";
        // The progress and buffer lines start with no text at all.
        QTest::newRow("progress line") << int(IDC_PROGRESS_TEXT) << "";
        QTest::newRow("buffer line") << int(IDC_BUFFER_TEXT) << "";
        // filled by the device list after initialisation cleared them
        QTest::newRow("media types") << int(IDC_MEDIA_TYPES) << "CD-R, DVD+R, DVD+R Dual Layer";
        QTest::newRow("capacity") << int(IDC_CAPACITY_MAX) << "700MB";
        QTest::newRow("estimated time") << int(IDC_ESTIMATED_TIME) << "00:00";
        QTest::newRow("time left") << int(IDC_TIME_LEFT) << "00:00";
    }
    // Each data row builds and creates a fresh dialog, so no row depends on an earlier one.
    void captionsAfterStartUp()
    {
        QFETCH(int, id);
        QFETCH(QString, text);
        CTessanDlg dlg;
        dlg.Create();
        QCOMPARE(TextOf(dlg, id), text);
    }

    // Without the workbook's texts, Velmora's own English ones stand in.
    void captionsWithoutTextTable()
    {
        // With the text map empty, each caption below must come from the dialog's built-in
        // English.
        theApp.m_mapLangText.clear();
        CTessanDlg dlg;
        dlg.Create();
        const QStringList builtIn{"Insert", "Eject", "Burn", "Exit", "Files to Burn", "Time Left"};
        const int ids[] = {IDC_INSERT, IDC_EJECT, IDC_BURN, IDC_EXIT, IDC_GROUP_FILES, IDC_LABEL_TIME_LEFT};
        for (qsizetype i = 0; i < builtIn.size(); ++i)
            QCOMPARE(TextOf(dlg, ids[i]), builtIn[i]);
        QCOMPARE(TextOf(dlg, IDC_ESTIMATED_TIME), QStringLiteral("00:00"));
        QCOMPARE(TextOf(dlg, IDC_TIME_LEFT), QStringLiteral("00:00"));
        // At least one label must show the single digit zero, whatever its control id.
        const auto zero = dlg.findChildren<QLabel*>();
        QVERIFY(std::any_of(zero.begin(), zero.end(), [](QLabel* l) { return l->text() == QLatin1String("0"); }));
    }

    void statesAfterStartUp()
    {
        CTessanDlg dlg;
        dlg.Create();
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));

        // These controls must be hidden right after start-up; the id is passed as the message so a
        // failure names the control.
        for (int id : {IDC_ADD_FILES, IDC_ADD_FOLDER, IDC_REMOVE_FILES, IDC_CLOSE_MEDIA, IDC_EJECT_WHEN_FINISHED,
                       IDC_ERASE, IDC_LIST_BROWSE})
            QVERIFY2(dlg.GetDlgItem(id)->isHidden(), qPrintable(QString::number(id)));
        for (int id : {IDC_LIST_BURN, IDC_VOLUME_LABEL, IDC_BURN, IDC_EXIT, IDC_EJECT, IDC_INSERT, IDC_DEVICE})
            QVERIFY2(dlg.GetDlgItem(id)->isVisible(), qPrintable(QString::number(id)));
        // Burn is visible yet disabled, while the file buttons are both hidden and disabled.
        for (int id : {IDC_ADD_FILES, IDC_ADD_FOLDER, IDC_REMOVE_FILES, IDC_BURN})
            QVERIFY2(!dlg.GetDlgItem(id)->isEnabled(), qPrintable(QString::number(id)));
        QVERIFY(qobject_cast<QCheckBox*>(dlg.GetDlgItem(IDC_CLOSE_MEDIA))->isChecked());
        QVERIFY(qobject_cast<QCheckBox*>(dlg.GetDlgItem(IDC_EJECT_WHEN_FINISHED))->isChecked());

        const QString label = TextOf(dlg, IDC_VOLUME_LABEL);
        // The pattern first checks the shape of the label (four digits, two, two, joined by
        // underscores), then the exact value is checked against today's date.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}_\\d{2}_\\d{2}$")).match(label).hasMatch());
        QCOMPARE(label, QDate::currentDate().toString(QStringLiteral("yyyy_MM_dd")));
        // The stored label already equals the field, so data exchange has run during start-up.
        QCOMPARE(dlg.VolumeLabel(), label);

        // The browse list sits exactly over the burn list, so showing one in place of the other
        // keeps the layout.
        QCOMPARE(dlg.GetDlgItem(IDC_LIST_BROWSE)->geometry(), dlg.GetDlgItem(IDC_LIST_BURN)->geometry());
        // Sizes are given in dialog units and turned into pixels by MapDialogRect, so they follow
        // the font.
        QCOMPARE(dlg.GetDlgItem(IDC_LIST_BURN)->geometry(), dlg.MapDialogRect(QRect(18, 43, 181, 245)));
        QCOMPARE(dlg.size(), dlg.MapDialogRect(QRect(0, 0, 433, 380)).size());
        QCOMPARE(dlg.focusWidget(), dlg.GetDlgItem(IDC_LIST_BURN));

        QCOMPARE(dlg.windowTitle(), QStringLiteral("Velmora"));
        QVERIFY(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(!(dlg.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QVERIFY(!dlg.windowIcon().pixmap(32, 32).isNull()); // icon 128 is really loaded
        QCOMPARE(dlg.Session().Devices().SelectedMediaKind(), 0);
        // The one entry comes from the single image recorder set in initTestCase.
        QCOMPARE(Ctl(dlg).cbDevice.GetCount(), 1);
        QVERIFY(!dlg.Session().IsBurning());
        QVERIFY(!dlg.Session().IsCancelRequested());
        int lower = 0, upper = 0;
        Ctl(dlg).pcCapacity.GetRange(lower, upper);
        // The capacity bar ends at 100; only its upper end is checked.
        QCOMPARE(upper, 100);
    }

    void cancelKeysReachExit_data()
    {
        QTest::addColumn<bool>("useEscape");
        QTest::newRow("Escape") << true;
        QTest::newRow("close box") << false;
    }
    void cancelKeysReachExit()
    {
        QFETCH(bool, useEscape);
        // One body covers both routes: Escape is sent as a key press, while the close box is stood
        // in for by close().
        auto press = [&](RecordingDlg& dlg) {
            if (useEscape)
                QTest::keyClick(&dlg, Qt::Key_Escape);
            else
                dlg.close();
        };
        RecordingDlg dlg;
        dlg.Create();
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));

        // With Exit disabled, neither route may send a command or end the dialog.
        dlg.GetDlgItem(IDC_EXIT)->setEnabled(false);
        press(dlg);
        QVERIFY(dlg.commands.isEmpty());
        QVERIFY(!dlg.IsEnded());

        dlg.GetDlgItem(IDC_EXIT)->setEnabled(true);
        press(dlg);
        // Exactly one command arrives, an Exit click, and the dialog ends with IDCANCEL.
        QCOMPARE(dlg.commands, QList<WPARAM>{MAKEWPARAM(IDC_EXIT, BN_CLICKED)});
        QVERIFY(dlg.IsEnded()); // the Exit handler ended it
        QCOMPARE(dlg.result(), int(IDCANCEL));
    }

    void enterInLabelFieldEndsWithOk()
    {
        // A burn held in its image step keeps the dialog busy.
        fake::FakeDiscService service;
        service.AddRecorder(QStringLiteral("R1"));
        std::atomic<bool> held{true};
        // The image step loops until the test clears held; the flag is atomic because the test
        // thread writes it while the loop reads it.
        service.image.onCreate = [&held] {
            while (held)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        MessageBoxRecorder boxes;
        RecordingDlg dlg;
        dlg.Create();
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        auto* edit = qobject_cast<QLineEdit*>(dlg.GetDlgItem(IDC_VOLUME_LABEL));
        edit->setFocus();
        edit->setText(QStringLiteral("MY_DISC"));

        // Starts the burn, which stays in its image step while held is true.
        dlg.OnBurnButton(); // a running job keeps the dialog alive
        QVERIFY(dlg.Session().IsBurning());
        // Return in the label field is ignored while the burn runs.
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY(!dlg.IsEnded());

        held = false;
        // QTRY_VERIFY keeps running the event loop until the burn has ended or the wait times out.
        QTRY_VERIFY(!dlg.Session().IsBurning());
        // Now Return ends the dialog through OK, and Exit is never sent.
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY(dlg.IsEnded());
        QCOMPARE(dlg.result(), int(IDOK));
        QCOMPARE(dlg.VolumeLabel(), QStringLiteral("MY_DISC")); // saved by data exchange
        QCOMPARE(dlg.commands.last(), MAKEWPARAM(IDOK, BN_CLICKED));
        QVERIFY(!dlg.commands.contains(MAKEWPARAM(IDC_EXIT, BN_CLICKED)));
    }

    void enterOnAFocusedButtonClicksIt()
    {
        RecordingDlg dlg;
        dlg.Create();
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // With a button focused, Return clicks that button and no other.
        dlg.GetDlgItem(IDC_EJECT)->setFocus();
        QTest::keyClick(dlg.GetDlgItem(IDC_EJECT), Qt::Key_Return);
        QCOMPARE(dlg.commands, QList<WPARAM>{MAKEWPARAM(IDC_EJECT, BN_CLICKED)});
        // Eject does not end the dialog.
        QVERIFY(!dlg.IsEnded());
    }

    void dialogUnitsFollowTheFont()
    {
        CTessanDlg dlg;
        // A box of 4 by 8 dialog units; its pixel size depends on the font in use.
        const QRect small = dlg.MapDialogRect(QRect(4, 8, 4, 8));
        QFont big = dlg.font();
        // Doubling the point size must enlarge the mapped rectangle both ways.
        big.setPointSize(big.pointSize() * 2);
        dlg.setFont(big);
        const QRect large = dlg.MapDialogRect(QRect(4, 8, 4, 8));
        QVERIFY(small.width() > 0 && small.height() > 0);
        QVERIFY(large.width() > small.width());
        QVERIFY(large.height() > small.height());
        // Eight vertical dialog units equal one line height of the default font, taken from a
        // fresh dialog.
        QCOMPARE(small.height(), QFontMetrics(CTessanDlg().font()).height());
    }
};

QTEST_MAIN(TestDialog)
#include "tst_dialog.moc"
