// The current local time written with a strftime format; empty when the local
// time cannot be worked out or the format yields nothing.
#pragma once

#include <QString>

QString LocalTimeText(const char* format);
