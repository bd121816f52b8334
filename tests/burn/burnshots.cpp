// Writes two pictures of the main window around a real burn to an image-file
// recorder: one while the disc is being written (progress shown) and one after
// the job has ended successfully. Not a test: scripts/screenshot.sh runs it.
//
//   velmora-burnshots BURNING.png DONE.png
//
// The program folder comes from VELMORA_PROGRAM_DIR and the recorder from
// VELMORA_IMAGE_RECORDERS, as for velmora-screenshot.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>

#include "HandOver.h"
#include "platform/AppFolder.h"
#include "platform/LangString.h"
#include "app/TessanApp.h"
#include "burn/BurnJob.h"
#include "burn/DiscFormatData.h"
#include "dialog/TessanDlg.h"
#include "platform/MessageBox.h"

namespace {

// Takes its picture on writing events, while the writer waits for the
// window's answer, so the picture shows that very event: every event with
// progress until one also shows the times a quarter of the way in.
class ShotWindow : public CTessanDlg {
public:
    QPixmap burning;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        const LRESULT reply = CTessanDlg::WindowProc(message, wParam, lParam);
        if (message == WM_WRITE_PROGRESS && wParam == disc::ActionWritingData && !m_enough) {
            const auto* info = reinterpret_cast<const BurnProgressInfo*>(lParam);
            const std::int64_t written = std::int64_t{info->lastWrittenLba} - info->startLba;
            if (written > 0) {
                burning = grab();
                m_enough = info->totalTime > 0 && written * 4 >= info->sectorCount;
            }
        }
        return reply;
    }

private:
    bool m_enough = false;
};

// A partner's folder: a few documents and a large recording (sparse, so it
// costs no disk space to make).
bool MakePartnerFolder(const QString& folder)
{
    const auto write = [&](const QString& name, qint64 size) {
        QDir().mkpath(QFileInfo(folder + QLatin1Char('/') + name).path());
        QFile file(folder + QLatin1Char('/') + name);
        return file.open(QIODevice::WriteOnly) && file.resize(size);
    };
    return write(QStringLiteral("Bericht.pdf"), 3 << 20) && write(QStringLiteral("Belege/Beleg 1.txt"), 900)
           && write(QStringLiteral("Belege/Beleg 2.txt"), 1200)
           && write(QStringLiteral("Aufnahmen/Sitzung.wav"), qint64{500} << 20);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    if (argc < 3) {
        qWarning("usage: velmora-burnshots BURNING.png DONE.png");
        return 2;
    }
    const QString burningOutput = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const QString doneOutput = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    QTemporaryDir partner;
    const QString folder = partner.filePath(QStringLiteral("Auftrag 2024-05"));
    if (!MakePartnerFolder(folder)) {
        qWarning("cannot make the partner folder");
        return 1;
    }

    g_strAppFolder = qEnvironmentVariable("VELMORA_PROGRAM_DIR") + QLatin1Char('/');
    QDir::setCurrent(g_strAppFolder);
    theApp.InitMultiLanguage();
    theApp.SetUpSkin();
    // The completion box is answered at once: the picture is of the window.
    SetMessageBoxFunction([](QWidget*, const QString&, const QString&, unsigned) { return IDOK; });

    ShotWindow dlg;
    dlg.Create();
    dlg.show();
    HandOver(dlg, folder);
    int status = 1;
    QTimer poll;
    QTimer::singleShot(200, &dlg, [&] {
        dlg.GetDlgItem(IDC_BURN)->setFocus(); // as after a click
        dlg.OnBurnButton();
        poll.start(100);
    });
    QObject::connect(&poll, &QTimer::timeout, &dlg, [&] {
        if (dlg.Session().IsBurning())
            return;
        poll.stop();
        const bool written = dlg.GetDlgItemText(IDC_PROGRESS_TEXT) == GetLangString(146);
        if (written && !dlg.burning.isNull() && dlg.burning.save(burningOutput) && dlg.grab().save(doneOutput))
            status = 0;
        else
            qWarning("the burn did not give both pictures");
        dlg.OnExit();
    });
    dlg.exec();
    theApp.ExitInstance();
    return status;
}
