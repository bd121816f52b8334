/*
 * Defines the logging category that the partner channel's code writes to.
 */
#include "partner/PartnerLog.h"

// With QtWarningMsg as the threshold, debug and info lines stay hidden unless logging rules enable
// them, so a partner that stops waiting for its outcome goes unlogged by default.
Q_LOGGING_CATEGORY(lcPartner, "velmora.partner", QtWarningMsg)
