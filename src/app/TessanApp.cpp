#include "app/TessanApp.h"

#include <new>

#include <QFile>

#include "platform/AppFolder.h"
#include "platform/AppLog.h"
#include "app/DispatchDriver.h"
#include "platform/LangString.h"
#include "platform/Profile.h"
#include "platform/SmallFile.h"
#include "platform/TextToInt.h"
#include "app/SignalWatcher.h"
#include "dialog/TessanDlg.h"
#include "partner/PartnerLog.h"
#include "partner/PartnerServer.h"
#include "platform/MessageBox.h"
#include "platform/Workbook.h"
#include "skin/SkinDispatch.h"

CTessanApp theApp;

CTessanApp::CTessanApp() = default;
CTessanApp::~CTessanApp() = default;

bool CTessanApp::InitInstance()
{
    MoveToProgramFolder();
    g_strAppFolder = CurrentFolderText();
    InitMultiLanguage();
    SetUpSkin();

    CTessanDlg dlg;
    // The partner hands folders over through this channel. A second Velmora
    // must not take it from the first, and ends. A channel that cannot be
    // opened (such as a socket folder that another user made) is told once,
    // and Velmora runs without it.
    PartnerServer partner(&dlg);
    QString error;
    if (!partner.Listen(&error)) {
        if (partner.AnotherVelmoraListens()) {
            AppMessageBox(nullptr, error, QStringLiteral("Velmora"), MB_OK | MB_ICONERROR);
            return false;
        }
        qCWarning(lcPartner).noquote() << "The partner channel is not open:" << error;
        AppMessageBox(nullptr, QStringLiteral("Partner programs cannot hand folders over to Velmora: %1").arg(error),
                      AppName(), MB_OK | MB_ICONWARNING);
    }
    {
        // A termination signal ends the window without Exit's clean-up (the
        // partner's folder stays); a running job is cancelled and waited for
        // once the window has ended, so that its temporary image is removed
        // and the recorder released.
        const CSignalWatcher signalWatcher([&dlg](int) { dlg.EndOnSignal(); });
        dlg.DoModal();
        m_nEndingSignal = signalWatcher.Received();
        // Before the channel closes: partners waiting for the cancelled job's
        // entries hear its end, not that none came.
        dlg.Session().StopJob();
    }
    return false;
}

int CTessanApp::ExitInstance()
{
    ReleaseSkin();
    if (m_nEndingSignal != 0)
        CSignalWatcher::EndBy(m_nEndingSignal);
    return 0;
}

// ---- text table ----

namespace {

// The largest workbook that is read; the shipped one is a few kilobytes.
constexpr std::uint64_t kMaxWorkbookBytes = 64 << 20;

} // namespace

void CTessanApp::InitMultiLanguage()
{
    m_mapLangText.clear();
    const QString workbook = QStringLiteral("%1/Tessan.xls").arg(g_strAppFolder);
    // A pipe or a device in the workbook's place would hang the reader.
    const QString problem = SmallFileProblem(workbook, kMaxWorkbookBytes);
    if (!problem.isEmpty()) {
        qCWarning(lcApp).noquote() << QStringLiteral("The texts in %1 are not read: %2").arg(workbook, problem);
        AppMessageBox(nullptr, QStringLiteral("Failed to initialize the multilanguage support."),
                      QStringLiteral("Velmora"), MB_OK | MB_ICONERROR);
        return;
    }
    const QString sheet = QStringLiteral("English");
    try {
        CDatabase database;
        if (!database.OpenEx(workbook))
            return;
        CRecordset rows(&database);
        if (!rows.Open(sheet))
            return;
        QString number;
        QString text;
        while (!rows.IsEOF()) {
            rows.GetFieldValue(0, number);
            rows.GetFieldValue(3, text);
            m_mapLangText.insert(QString::number(TextToInt(number)), text);
            rows.MoveNext();
        }
    } catch (const CDBException& e) {
        AppMessageBox(nullptr, e.m_strError, AppName(), MB_OK | MB_ICONWARNING);
    } catch (const std::bad_alloc&) {
        AppMessageBox(nullptr, QStringLiteral("Out of memory."), AppName(), MB_OK | MB_ICONWARNING);
    }
}

// ---- skin ----

namespace {

// Why the skin named in the INI file cannot be used (empty when it can): the
// name must be a file name inside Skins/, and the file a regular file of a
// sane size.
QString SkinProblem(const QString& skinName, const QString& skinPath)
{
    if (skinName.isEmpty() || skinName.contains(QLatin1Char('/')) || skinName == QLatin1String(".")
        || skinName == QLatin1String(".."))
        return QStringLiteral("\"%1\" is no file name inside Skins/").arg(skinName);
    const QString problem = SmallFileProblem(skinPath, kMaxSkinBytes);
    return problem.isEmpty() ? problem : QStringLiteral("%1: %2").arg(skinPath, problem);
}

} // namespace

void CTessanApp::SetUpSkin()
{
    m_strIniPath = ProfilePath();
    const CProfile profile(m_strIniPath);
    m_pSkin = std::make_unique<COleDispatchDriver>();
    const QString skinName = profile.GetString(QStringLiteral("SYSTEM"), QStringLiteral("SkinType"),
                                               QStringLiteral("default.skf"));
    const QString skinPath = QStringLiteral("%1Skins/%2").arg(g_strAppFolder, skinName);
    m_pSkin->CreateDispatch(QStringLiteral("SkinCrafter.SCSkin3"));
    m_pSkin->InvokeHelper(SkinSetOptions, {0});
    m_pSkin->InvokeHelper(SkinEnable, {1});
    // A skin that cannot be used leaves the standard look.
    const QString problem = SkinProblem(skinName, skinPath);
    if (problem.isEmpty())
        m_pSkin->InvokeHelper(SkinLoadFile, {skinPath});
    else
        qCWarning(lcApp).noquote() << "The skin is not used:" << problem;
    m_pSkin->InvokeHelper(SkinApplyToAll);
}

void CTessanApp::ReleaseSkin()
{
    m_pSkin.reset();
}
