// The application object: carries the program from start to end. Start-up pins
// the working folder to the program folder, loads the text table, sets up the
// skin, opens the partner channel and runs the main window; shutdown releases
// the skin.
#pragma once

#include <memory>

#include <QHash>
#include <QString>

#include "platform/LangString.h"

class COleDispatchDriver;

class CTessanApp {
public:
    CTessanApp();
    ~CTessanApp();

    // Runs start-up, including the whole main window; always returns false.
    bool InitInstance();
    // Runs shutdown; the value becomes the process exit code.
    int ExitInstance();

    void InitMultiLanguage();
    void SetUpSkin();
    void ReleaseSkin();

    std::unique_ptr<COleDispatchDriver> m_pSkin;
    // The termination signal that ended the window, 0 for none: Velmora ends
    // by it once everything is released.
    int m_nEndingSignal = 0;
    QString m_strIniPath;
    // The text table that GetLangString reads (platform/LangString.h).
    QHash<QString, QString>& m_mapLangText = LangTextTable();
};

extern CTessanApp theApp;
