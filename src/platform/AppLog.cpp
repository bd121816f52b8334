/*
 * Defines the lcApp category, velmora.app, with warnings as its default threshold.
 */
#include "platform/AppLog.h"

Q_LOGGING_CATEGORY(lcApp, "velmora.app", QtWarningMsg)
