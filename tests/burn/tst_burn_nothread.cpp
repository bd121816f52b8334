// The Burn command when no worker thread can be started: the job's end is
// reported at once through the usual completion, which shows the failure and
// unlocks the window. A seccomp filter keeps the dialog thread from starting
// threads; it cannot be lifted, so this program holds this one test only.
#include <cerrno>
#include <cstddef>
#include <iterator>

#include <linux/filter.h>
#include <linux/sched.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <QPushButton>
#include <QtTest>

#include "FakeDiscService.h"
#include "JobWindow.h"
#include "MessageBoxRecorder.h"
#include "burn/BurnJob.h"
#include "files/Entries.h"
#include "WindowControls.h"

namespace {

// From now on the calling thread can start no thread: clone3, and clone with
// CLONE_THREAD, fail with EAGAIN, as when the system has no room for one more
// thread. A clone of another kind (the leak checker's, at exit) still works.
bool ForbidNewThreads()
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 4, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 2),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])), // the flags' low word
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
           && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

} // namespace

class TestBurnWithoutThreads : public QObject {
    Q_OBJECT

    QTemporaryDir m_program; // a program folder without a viewer

private slots:
    void workerThatCannotStartEndsTheJob()
    {
        QVERIFY(UseProgramFolder(m_program.path()));

        MessageBoxRecorder boxes;
        fake::FakeDiscService service;
        service.AddRecorder(QStringLiteral("R1"));
        JobWindow dlg;
        dlg.Create();
        dlg.Session().List().Add(std::make_unique<CFileObject>(QStringLiteral("/data/readme.txt")));
        Ctl(dlg).btnBurn.EnableWindow(true);
        const QStringList callsBefore = service.Calls();

        if (!ForbidNewThreads())
            QSKIP("this system does not let a test keep a thread from starting threads");
        qobject_cast<QPushButton*>(dlg.GetDlgItem(IDC_BURN))->click();
        QTRY_COMPARE(dlg.ends.size(), 1);
        QVERIFY(!dlg.Session().IsBurning());

        QCOMPARE(dlg.ends[0].outcome, E_OUTOFMEMORY);
        QCOMPARE(service.Calls(), callsBefore);
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].text, QStringLiteral("Burn failed! Error: 0x8007000e"));
        QCOMPARE(dlg.GetDlgItemText(IDC_PROGRESS_TEXT), QStringLiteral("Burn failed! Error: 0x8007000e"));
        QVERIFY(!dlg.Session().IsBurning());
        QCOMPARE(dlg.GetDlgItemText(IDC_BURN), QStringLiteral("Burn"));
        QVERIFY(dlg.GetDlgItem(IDC_EXIT)->isEnabled());
        dlg.Session().List().Clear();
    }
};

QTEST_MAIN(TestBurnWithoutThreads)
#include "tst_burn_nothread.moc"
