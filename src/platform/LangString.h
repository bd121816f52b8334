// The user-interface texts, looked up by number in the text table that
// start-up loads (CTessanApp::InitMultiLanguage); the empty text when the
// table holds no such number. The table lies here, below the window and the
// session, so that everything that shows a text reads it without reaching up
// to the application.
#pragma once

#include <cstdint>

#include <QHash>
#include <QString>

QString GetLangString(std::int32_t number);

// The text table, by number as text: filled at start-up, read on the window's thread.
QHash<QString, QString>& LangTextTable();
