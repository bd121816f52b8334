// The main window with a record of the burn job's messages as they reach it,
// and a hook that runs on the dialog thread as each one arrives, before the
// window handles it.
#pragma once

#include <functional>

#include <QList>
#include <QString>
#include <QStringList>

#include "Fixtures.h"
#include "platform/AppFolder.h"
#include "platform/LangString.h"
#include "app/TessanApp.h"
#include "dialog/TessanDlg.h"

// Loads the texts of the built program folder, then makes `folder` the program
// folder (for its viewer bundle, or its lack of one). False without texts.
inline bool UseProgramFolder(const QString& folder)
{
    g_strAppFolder = fixtures::ProgramDir() + QLatin1Char('/');
    theApp.InitMultiLanguage();
    g_strAppFolder = folder + QLatin1Char('/');
    return !GetLangString(146).isEmpty();
}

class JobWindow : public CTessanDlg {
public:
    struct End {
        HRESULT outcome;
        QString diagnostic;
    };

    QList<End> ends;                // WM_JOB_FINISHED
    QStringList statusTexts;        // WM_JOB_STATUS_TEXT
    QStringList copyTexts;          // WM_JOB_COPY_TEXT
    QList<LRESULT> progressReplies; // the window's answers to WM_WRITE_PROGRESS
    QStringList progressLines;      // the progress line after each WM_WRITE_PROGRESS
    std::function<void(UINT message, WPARAM wParam, LPARAM lParam)> onJobMessage;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message != WM_JOB_STATUS_TEXT && message != WM_JOB_COPY_TEXT && message != WM_JOB_FINISHED
            && message != WM_WRITE_PROGRESS)
            return CTessanDlg::WindowProc(message, wParam, lParam);
        if (message == WM_JOB_STATUS_TEXT && lParam != 0)
            statusTexts.append(Text(lParam));
        if (message == WM_JOB_COPY_TEXT && lParam != 0)
            copyTexts.append(Text(lParam));
        if (message == WM_JOB_FINISHED)
            ends.append({static_cast<HRESULT>(wParam), lParam != 0 ? Text(lParam) : QString()});
        if (onJobMessage)
            onJobMessage(message, wParam, lParam);
        const LRESULT reply = CTessanDlg::WindowProc(message, wParam, lParam);
        if (message == WM_WRITE_PROGRESS) {
            progressReplies.append(reply);
            progressLines.append(GetDlgItemText(IDC_PROGRESS_TEXT));
        }
        return reply;
    }

private:
    static QString Text(LPARAM lParam) { return QString::fromUtf16(reinterpret_cast<const char16_t*>(lParam)); }
};
