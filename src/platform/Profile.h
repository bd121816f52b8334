// Reads values from one INI file, the way the classic INI reader does: section
// and key names match without regard to case, the first match wins, a key with
// nothing after "=" gives the empty text, a missing file, section or key gives
// the default, and a value is cut to 511 characters. It never writes.
#pragma once

#include <cstdint>

#include <QString>

class CProfile {
public:
    explicit CProfile(QString fileName);
    ~CProfile();

    QString GetString(QString section, QString key, QString defaultValue) const;
    // The value read as a whole number the way the classic reader does
    // (leading blanks, a sign, digits); the default when the key is missing.
    std::int32_t GetInt(const QString& section, const QString& key, std::int32_t defaultValue) const;

    QString m_strFileName;
};
