/*
 * Formats the current local time in a 64-byte buffer; a failed clock read, conversion or
 * formatting gives empty text.
 */
#include "platform/LocalTime.h"

#include <ctime>

QString LocalTimeText(const char* format)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[64] = {};
    if (now == static_cast<std::time_t>(-1) || !localtime_r(&now, &local)
        || std::strftime(text, sizeof text, format, &local) == 0)
        return {};
    return QString::fromLocal8Bit(text);
}
