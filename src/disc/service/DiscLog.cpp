/*
 * Defines the disc service's log category, velmora.disc, which shows only warnings and worse
 * unless logging rules enable more.
 */
#include "disc/service/DiscLog.h"

Q_LOGGING_CATEGORY(lcDisc, "velmora.disc", QtWarningMsg)
