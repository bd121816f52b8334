// The user-interface texts, looked up by number in the text table loaded at
// start-up; the empty text when the table holds no such number.
#pragma once

#include <cstdint>

#include <QString>

QString GetLangString(std::int32_t number);

// Text to integer as the C run-time's wtoi reads it: leading white space, an
// optional sign, then decimal digits up to the first other character; no digits
// give 0. Out-of-range values are pinned to the 32-bit limits.
std::int32_t TextToInt(const QString& text);
