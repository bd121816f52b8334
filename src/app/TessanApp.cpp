#include "app/TessanApp.h"

#include <algorithm>
#include <climits>
#include <new>

#include <QFileInfo>

#include "app/AppFolder.h"
#include "app/DispatchDriver.h"
#include "app/LangString.h"
#include "app/Profile.h"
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
        // as the window goes, so that its temporary image is removed and the
        // recorder released.
        const CSignalWatcher signalWatcher([&dlg](int) { dlg.EndOnSignal(); });
        dlg.DoModal();
        m_nEndingSignal = signalWatcher.Received();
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

std::int32_t TextToInt(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    long long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        value = std::min<long long>(value * 10 + (text[i].unicode() - u'0'), 1LL + INT_MAX);
    if (negative)
        value = -value;
    return static_cast<std::int32_t>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

QString GetLangString(std::int32_t number)
{
    if (theApp.m_mapLangText.isEmpty())
        return {};
    return theApp.m_mapLangText.value(QString::number(number));
}

void CTessanApp::InitMultiLanguage()
{
    m_mapLangText.clear();
    const QString workbook = QStringLiteral("%1/Tessan.xls").arg(g_strAppFolder);
    if (!QFileInfo::exists(workbook)) {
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
    m_pSkin->InvokeHelper(SkinLoadFile, {skinPath});
    m_pSkin->InvokeHelper(SkinApplyToAll);
}

void CTessanApp::ReleaseSkin()
{
    m_pSkin.reset();
}
