#include "disc/service/ImageFaults.h"

#include <cstring>

#include "disc/service/DiscLog.h"

namespace disc {

void ImageFaults::Report(const QString& message)
{
    if (!m_any.exchange(true))
        qCWarning(lcDisc).noquote() << message;
}

QString CannotReadMessage(const QString& path, int error)
{
    return QStringLiteral("Cannot read %1 for the disc: %2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace disc
