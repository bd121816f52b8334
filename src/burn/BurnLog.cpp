/*
 * Defines the logging category that the header declares for the burn job.
 */
#include "burn/BurnLog.h"

// QtWarningMsg enables warnings and above by default; lower levels need Qt logging rules.
Q_LOGGING_CATEGORY(lcBurn, "velmora.burn", QtWarningMsg)
