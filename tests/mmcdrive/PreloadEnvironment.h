// A process environment that serves a software drive to a program into which
// the preloaded build is loaded (xorriso): for Qt callers of Interposer.h's
// PreloadEnvironment.
#pragma once

#include <string>

#include <QProcessEnvironment>
#include <QString>

#include "Interposer.h"

namespace mmcdrive {

inline void AddPreload(QProcessEnvironment& environment, const std::string& library, const std::string& node,
                       const QString& settings)
{
    for (const std::string& entry : PreloadEnvironment(library, node, settings.toStdString())) {
        const QString text = QString::fromStdString(entry);
        environment.insert(text.section(QLatin1Char('='), 0, 0), text.section(QLatin1Char('='), 1));
    }
}

} // namespace mmcdrive
