// Text to integer as the C run-time's wtoi reads it: leading white space, an
// optional sign, then decimal digits up to the first other character; no digits
// give 0. Out-of-range values are pinned to the 32-bit limits.
#pragma once

#include <cstdint>

#include <QString>

std::int32_t TextToInt(const QString& text);
