// The partner channel's log: every request Velmora refuses, with the reason,
// and why the channel could not be opened. Warnings are shown by default.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcPartner)
