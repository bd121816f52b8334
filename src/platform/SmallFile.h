// The bounded reader of the small files that Velmora reads whole: a setting,
// the texts, a skin.
#pragma once

#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QString>

// Why such a file cannot be read: it does not exist, it is no regular file (a
// pipe or a device could block or never end), or it is larger than
// `maxBytes`; empty when it can. A link is followed. Never blocks on a pipe.
QString SmallFileProblem(const QString& path, std::uint64_t maxBytes);

// The bytes of such a file, checked on the same open file; nothing when it
// cannot be read, with the reason in `why` (left empty when the file does not
// exist, which for a setting is no fault).
std::optional<QByteArray> ReadSmallFile(const QString& path, std::uint64_t maxBytes, QString* why = nullptr);
