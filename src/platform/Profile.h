// Reads values from one INI file, the way the classic INI reader does: section
// and key names match without regard to case, the first match wins, a key with
// nothing after "=" gives the empty text, a missing file, section or key gives
// the default, and a value is cut to 511 characters. It never writes.
#pragma once

#include <optional>

#include <QString>

class CProfile {
public:
    explicit CProfile(QString fileName);
    ~CProfile();

    QString GetString(QString section, QString key, QString defaultValue) const;
    // An on/off setting as a person writes it: 1, yes, true or on; 0, no,
    // false or off, in any letter case. A missing key gives the default; any
    // other value gives it too, with a warning (velmora.app) that names the
    // key and the value.
    bool GetSwitch(const QString& section, const QString& key, bool defaultValue) const;
    // A count as a person writes it: a whole number from 1 to `maximum`, in
    // decimal digits. A missing key gives the default; any other value gives
    // it too, with a warning (velmora.app) that names the key and the value.
    int GetCount(const QString& section, const QString& key, int defaultValue, int maximum) const;

    QString m_strFileName;

private:
    // The key's value; none when the file, the section or the key is missing.
    std::optional<QString> GetValue(const QString& section, const QString& key) const;
};
