// The disc service's log: the reasons libburn and libisofs give for what they
// refuse or fail, and what the service finds about the drives. Warnings are
// shown by default; the rest with QT_LOGGING_RULES="velmora.*=true".
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcDisc)
