#include "platform/Profile.h"

#include "platform/AppLog.h"
#include "platform/SmallFile.h"

#include <algorithm>

#include <QStringDecoder>
#include <QStringList>

namespace {

constexpr int MaxValueLength = 511;
// The largest INI file that is read; real ones hold a few lines.
constexpr std::uint64_t kMaxIniBytes = 1 << 20;

// The length of the valid UTF-8 sequence at bytes[i]; 0 when none starts there.
int Utf8SequenceAt(const QByteArray& bytes, qsizetype i)
{
    const auto lead = static_cast<unsigned char>(bytes[i]);
    const int length = lead < 0x80 ? 1
                       : lead >= 0xC2 && lead <= 0xDF ? 2
                       : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                      : 0;
    if (length == 0 || i + length > bytes.size())
        return 0;
    for (int k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80)
            return 0;
    }
    // Overlong forms, surrogates and code points beyond U+10FFFF, told by the second byte.
    const auto second = length > 1 ? static_cast<unsigned char>(bytes[i + 1]) : 0x80;
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90)
        || (lead == 0xF4 && second > 0x8F))
        return 0;
    return length;
}

// The text of an INI file in the encodings the format allows: UTF-16 with a
// byte-order mark (either order), UTF-8 with or without one. A byte that is
// not part of a valid UTF-8 sequence is taken as Latin-1, so a file written in
// a legacy code page keeps its letters instead of losing them.
QString DecodeIni(const QByteArray& bytes)
{
    if (bytes.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringDecoder::Utf16LE)(bytes.mid(2));
    if (bytes.startsWith("\xFE\xFF"))
        return QStringDecoder(QStringDecoder::Utf16BE)(bytes.mid(2));
    const qsizetype start = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    QString text;
    qsizetype run = start; // where the valid UTF-8 not yet decoded begins
    for (qsizetype i = start; i < bytes.size();) {
        if (const int length = Utf8SequenceAt(bytes, i)) {
            i += length;
            continue;
        }
        text += QString::fromUtf8(bytes.constData() + run, i - run);
        text += QChar(static_cast<unsigned char>(bytes[i]));
        run = ++i;
    }
    return text + QString::fromUtf8(bytes.constData() + run, bytes.size() - run);
}

// Values may be written in quotes; the reader drops one pair around the whole value.
QString Unquote(const QString& value)
{
    if (value.size() >= 2 && ((value.startsWith(u'"') && value.endsWith(u'"'))
                              || (value.startsWith(u'\'') && value.endsWith(u'\''))))
        return value.mid(1, value.size() - 2);
    return value;
}

} // namespace

CProfile::CProfile(QString fileName) : m_strFileName(std::move(fileName)) {}

std::optional<QString> CProfile::GetValue(const QString& section, const QString& key) const
{
    // A sentinel that no INI value can hold tells a missing key from an empty one.
    const QString missing(1, QChar(0));
    QString value = GetString(section, key, missing);
    if (value == missing)
        return std::nullopt;
    return value;
}

bool CProfile::GetSwitch(const QString& section, const QString& key, bool defaultValue) const
{
    static const QStringList kOn{QStringLiteral("1"), QStringLiteral("yes"), QStringLiteral("true"), QStringLiteral("on")};
    static const QStringList kOff{QStringLiteral("0"), QStringLiteral("no"), QStringLiteral("false"), QStringLiteral("off")};
    const std::optional<QString> given = GetValue(section, key);
    if (!given)
        return defaultValue;
    const QString& value = *given;
    if (kOn.contains(value, Qt::CaseInsensitive))
        return true;
    if (kOff.contains(value, Qt::CaseInsensitive))
        return false;
    qCWarning(lcApp).noquote() << QStringLiteral("%1: [%2] %3=%4 is neither on (1, yes, true, on) nor off (0, no, "
                                                 "false, off); %3 stays %5")
                                      .arg(m_strFileName, section, key, value,
                                           defaultValue ? QStringLiteral("on") : QStringLiteral("off"));
    return defaultValue;
}

int CProfile::GetCount(const QString& section, const QString& key, int defaultValue, int maximum) const
{
    const std::optional<QString> given = GetValue(section, key);
    if (!given)
        return defaultValue;
    const QString& value = *given;
    // Digits only: no sign, no space inside, no other base.
    const bool digits = !value.isEmpty() && std::all_of(value.begin(), value.end(), [](QChar c) {
        return c >= u'0' && c <= u'9';
    });
    bool ok = false;
    const int count = digits ? value.toInt(&ok) : 0;
    if (ok && count >= 1 && count <= maximum)
        return count;
    qCWarning(lcApp).noquote() << QStringLiteral("%1: [%2] %3=%4 is not a whole number from 1 to %5; %3 stays %6")
                                      .arg(m_strFileName, section, key, value)
                                      .arg(maximum)
                                      .arg(defaultValue);
    return defaultValue;
}

CProfile::~CProfile()
{
    m_strFileName.clear();
}

QString CProfile::GetString(QString section, QString key, QString defaultValue) const
{
    QString result = defaultValue.left(MaxValueLength);
    QString why;
    const std::optional<QByteArray> bytes = ReadSmallFile(m_strFileName, kMaxIniBytes, &why);
    if (!bytes) {
        if (!why.isEmpty())
            qCWarning(lcApp).noquote() << QStringLiteral("Settings in %1 are not read: %2").arg(m_strFileName, why);
        return result;
    }
    const QStringList lines = DecodeIni(*bytes).split(QLatin1Char('\n'));
    section = section.trimmed();
    key = key.trimmed();
    bool inSection = false;
    for (QString line : lines) {
        line = line.trimmed();
        if (line.startsWith(u'[')) {
            const qsizetype close = line.indexOf(u']');
            const QString name = line.mid(1, close < 0 ? -1 : close - 1).trimmed();
            inSection = name.compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inSection)
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0 || line.left(equals).trimmed().compare(key, Qt::CaseInsensitive) != 0)
            continue;
        return Unquote(line.mid(equals + 1).trimmed()).left(MaxValueLength);
    }
    return result;
}
