// The application's log: program-folder files that Velmora could not use (the
// settings, the texts, the skin) and why. Warnings are shown by default.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcApp)
