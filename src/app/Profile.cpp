/*
 * Reads one value from an INI-style text file, rereading the whole file on every call. Section and
 * key names match case-insensitively after trimming, and the first matching key wins, even across
 * repeated sections of the same name.
 */
#include "app/Profile.h"

#include <QFile>
#include <QStringList>

namespace {

constexpr int MaxValueLength = 511;

// Values may be written in quotes; the reader drops one pair around the whole value.
QString Unquote(const QString& value)
{
    // A lone quote or mismatched quotes, such as "abc', are kept as written.
    if (value.size() >= 2 && ((value.startsWith(u'"') && value.endsWith(u'"'))
                              || (value.startsWith(u'\'') && value.endsWith(u'\''))))
        return value.mid(1, value.size() - 2);
    return value;
}

} // namespace

CProfile::CProfile(QString fileName) : m_strFileName(std::move(fileName)) {}

CProfile::~CProfile()
{
    m_strFileName.clear();
}

QString CProfile::GetString(QString section, QString key, QString defaultValue) const
{
    // The default is capped like a read value, so a missing file or key still returns at most 511
    // characters.
    QString result = defaultValue.left(MaxValueLength);
    QFile file(m_strFileName);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    section = section.trimmed();
    key = key.trimmed();
    bool inSection = false;
    for (QString line : lines) {
        line = line.trimmed();
        if (line.startsWith(u'\uFEFF'))
            line.remove(0, 1);
        if (line.startsWith(u'[')) {
            const qsizetype close = line.indexOf(u']');
            // A header without ']' takes the rest of the line, so "[SYSTEM" still opens SYSTEM.
            const QString name = line.mid(1, close < 0 ? -1 : close - 1).trimmed();
            inSection = name.compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inSection)
            continue;
        const qsizetype equals = line.indexOf(u'=');
        // Lines without '=' or with an empty key are skipped; "SkinType = 'blue.skf'" yields
        // blue.skf.
        if (equals <= 0 || line.left(equals).trimmed().compare(key, Qt::CaseInsensitive) != 0)
            continue;
        return Unquote(line.mid(equals + 1).trimmed()).left(MaxValueLength);
    }
    return result;
}
