// The burn job's log: each job's end with the diagnostic the window does not
// show, and a burn journal that cannot be written. Warnings are shown by default.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcBurn)
