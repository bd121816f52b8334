// The user-interface texts, looked up by number in the text table loaded at
// start-up (CTessanApp::InitMultiLanguage); the empty text when the table holds
// no such number.
#pragma once

#include <cstdint>

#include <QString>

QString GetLangString(std::int32_t number);
