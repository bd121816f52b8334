// The window layer: control wrappers, messages across threads, the message box.
#include <thread>

#include <QComboBox>
#include <QListWidget>
#include <QProgressBar>
#include <QtTest>

#include "MessageBoxRecorder.h"
#include "platform/Controls.h"
#include "platform/Dialog.h"
#include "platform/HResult.h"
#include "platform/MessageBox.h"

namespace {

// Controls 10 and 11 carry StyleSorted and 13 does not, so the tests can compare ordered insertion
// with plain appending; each test reaches a control through its id and GetDlgItem.
constexpr DialogControl kControls[] = {
    {10, ControlKind::ListBox, StyleSorted | StyleTabStop, "", 0, 0, 100, 100},
    {11, ControlKind::ComboBox, StyleSorted | StyleTabStop, "", 0, 110, 100, 30},
    {12, ControlKind::ProgressBar, StyleNone, "", 0, 150, 100, 10},
    {13, ControlKind::ListBox, StyleTabStop, "", 110, 0, 100, 100},
};
constexpr DialogTemplate kTemplate{220, 170, "Test", kControls};

// A dialog whose message map answers one private message with its thread's identity.
class EchoDlg : public CDialog {
public:
    EchoDlg() : CDialog(kTemplate) {}
    std::thread::id handledOn;
    QList<UINT> posted;
    // WM_APP + 1 records the handling thread and answers wParam doubled (21 gives 42). WM_APP + 2
    // is only recorded, so a posted message can be seen arriving later. Every other message goes
    // on to CDialog.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_APP + 1) {
            handledOn = std::this_thread::get_id();
            return static_cast<LRESULT>(wParam * 2);
        }
        if (message == WM_APP + 2) {
            posted.append(message);
            return 0;
        }
        return CDialog::WindowProc(message, wParam, lParam);
    }
};

} // namespace

class TestPlatform : public QObject {
    Q_OBJECT

private slots:
    void sortedListInsertsWithoutRegardToCase()
    {
        EchoDlg dlg;
        dlg.Create();
        CListBox list;
        list.Attach(dlg.GetDlgItem(10));
        // Traced insertion: "b" goes to 0, "A" sorts ahead of it at 0, and "c" comes after both at
        // 2. "B" ties with "b" when case is ignored, lands at 2 and pushes "c" to 3.
        QCOMPARE(list.AddString(QStringLiteral("b")), 0);
        QCOMPARE(list.AddString(QStringLiteral("A")), 0);
        QCOMPARE(list.AddString(QStringLiteral("c")), 2);
        QCOMPARE(list.AddString(QStringLiteral("B")), 2); // after the equal "b"
        QCOMPARE(list.GetText(0), QStringLiteral("A"));
        QCOMPARE(list.GetText(1), QStringLiteral("b"));
        QCOMPARE(list.GetText(2), QStringLiteral("B"));
        QCOMPARE(list.SetItemData(2, 0xBEEF), 0);
        QCOMPARE(list.GetItemData(2), ULONG_PTR(0xBEEF));
        // An index past the end gives LB_ERR instead of data.
        QCOMPARE(list.GetItemData(9), ULONG_PTR(LB_ERR));
        QCOMPARE(list.GetCurSel(), int(LB_ERR));
        list.SetCurSel(1);
        QCOMPARE(list.GetCurSel(), 1);
        // Removing an item returns the count left (3). The selection at 1 moves down to 0 because
        // the item ahead of it went.
        QCOMPARE(list.DeleteString(0), 3);
        QCOMPARE(list.GetCurSel(), 0);
        list.ResetContent();
        QCOMPARE(list.GetCount(), 0);

        CListBox unsorted;
        unsorted.Attach(dlg.GetDlgItem(13));
        unsorted.AddString(QStringLiteral("z"));
        // Without StyleSorted, "a" is appended after "z" even though it sorts first.
        QCOMPARE(unsorted.AddString(QStringLiteral("a")), 1);
    }

    void comboHasNoSelectionUntilOneIsMade()
    {
        EchoDlg dlg;
        dlg.Create();
        CComboBox combo;
        combo.Attach(dlg.GetDlgItem(11));
        QCOMPARE(combo.AddString(QStringLiteral("F:/ [B]")), 0);
        // "E:/ [A]" sorts ahead of "F:/ [B]", so it also takes index 0.
        QCOMPARE(combo.AddString(QStringLiteral("E:/ [A]")), 0);
        QCOMPARE(combo.GetCurSel(), int(CB_ERR));
        QCOMPARE(combo.SetCurSel(0), 0);
        QCOMPARE(combo.GetLBText(combo.GetCurSel()), QStringLiteral("E:/ [A]"));
        combo.ResetContent();
        QCOMPARE(combo.GetCount(), 0);
        // ResetContent also clears the selection, not only the items.
        QCOMPARE(combo.GetCurSel(), int(CB_ERR));
    }

    void progressPositionStaysInRange()
    {
        EchoDlg dlg;
        dlg.Create();
        CProgressCtrl bar;
        bar.Attach(dlg.GetDlgItem(12));
        QCOMPARE(bar.GetPos(), 0);
        bar.SetRange32(0, 2147483647);
        bar.SetPos(2147483000);
        QCOMPARE(bar.GetPos(), 2147483000);
        // Narrowing the range pulls the stored position down to the new top of 100.
        bar.SetRange32(0, 100);
        QCOMPARE(bar.GetPos(), 100);
        // SetPos returns the previous position, and -5 is raised to the lower bound 0.
        QCOMPARE(bar.SetPos(-5), 100);
        QCOMPARE(bar.GetPos(), 0);
    }

    void messagesFromAnotherThreadRunOnTheGuiThread()
    {
        EchoDlg dlg;
        dlg.Create();
        CListBox list;
        list.Attach(dlg.GetDlgItem(10));
        list.AddString(QStringLiteral("one"));
        list.SetItemData(0, 42);

        LRESULT reply = 0, count = 0, data = 0;
        bool done = false;
        // The worker's messages are answered on the GUI thread, as handledOn shows.
        std::thread worker([&] {
            reply = dlg.SendMessage(WM_APP + 1, 21, 0);
            count = list.SendMessage(LB_GETCOUNT);
            data = list.SendMessage(LB_GETITEMDATA, 0);
            dlg.PostMessage(WM_APP + 2);
            done = true;
        });
        // QTRY_VERIFY turns the event loop while it waits, which lets the GUI thread answer the
        // worker's blocking sends. Joining first would leave those sends waiting.
        QTRY_VERIFY(done);
        worker.join();
        QCOMPARE(reply, LRESULT(42));
        QCOMPARE(dlg.handledOn, std::this_thread::get_id());
        QCOMPARE(count, LRESULT(1));
        QCOMPARE(data, LRESULT(42));
        // The posted message arrives only on a later turn of the event loop, hence the retrying
        // compare.
        QTRY_COMPARE(dlg.posted.size(), 1);
    }

    void messageBoxIsReplaceable()
    {
        {
            // While the recorder exists, AppMessageBox reports to it and answers IDOK without
            // showing a box.
            MessageBoxRecorder recorder;
            QCOMPARE(AppMessageBox(nullptr, QStringLiteral("text"), QStringLiteral("cap"), MB_OK | MB_ICONERROR),
                     int(IDOK));
            QCOMPARE(recorder.boxes.size(), 1);
            QCOMPARE(recorder.boxes[0].caption, QStringLiteral("cap"));
            QCOMPARE(recorder.boxes[0].type, MB_OK | MB_ICONERROR);
        }
        QCOMPARE(AppName(), QStringLiteral("test_platform"));
    }

    void hexCodes()
    {
        // Codes come out as eight lowercase hex digits, zero-padded, so S_OK gives "00000000".
        QCOMPARE(HexCode(E_FAIL), QStringLiteral("80004005"));
        QCOMPARE(HexCode(S_OK), QStringLiteral("00000000"));
        QCOMPARE(HexCode(MakeHResult(0xC0AAB100u)), QStringLiteral("c0aab100"));
    }
};

QTEST_MAIN(TestPlatform)
#include "tst_platform.moc"
