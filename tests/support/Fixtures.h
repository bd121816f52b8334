// Small helpers for building test fixtures in temporary folders.
#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class CDirObject;

namespace fixtures {

// The built program folder (velmora beside its workbook, INI file, skins and plug-in).
QString ProgramDir();

// The environment for an outside tool a test runs (xorriso, python): this
// process's, with an explicit UTF-8 locale, so that the tool reads and shows
// non-ASCII names as they are whatever locale the tests run under (none at all
// when LANG and LC_ALL are unset).
QProcessEnvironment ToolEnvironment();

// Writes a file, creating its folders; false on failure.
bool WriteFile(const QString& path, const QByteArray& content);
// Bytes that look like a real file's, different in every sector (and for
// every seed).
QByteArray PatternedBytes(int size, quint32 seed = 0);

// Writes an .xls workbook with one sheet; each row is an array of cells: a JSON
// number becomes a number cell, a string a text cell, null an empty cell.
bool WriteWorkbook(const QString& path, const QString& sheetName, const QJsonArray& rows);

// "relative/path sha256" for every file below a folder, sorted; `prefix` goes
// before each path.
QStringList Checksums(const QString& folder, const QString& prefix = {});

// The same lines for every file a folder entry's scan holds, read through the
// entry's own path (links in it included), named below `name`: what the disc
// should hold for that entry.
QStringList ScannedChecksums(const CDirObject& dir, const QString& name);

// Sets an environment variable for its lifetime (a null value unsets it), and
// puts back what was there before.
// The lines of a JSON Lines file, each read as a JSON object; an empty object
// for a line that is not one.
QList<QJsonObject> JsonLines(const QString& path);

// Runs `body` in a child process of its own (fork) and gives the child's exit
// status, which is what `body` returned; -1 when no child could be made or it
// did not end normally.
int InChild(const std::function<int()>& body);

// Moves this process into a mount namespace of its own whose mounts reach no
// other process (root may do so); false when the system gives none.
bool PrivateMountNamespace();

class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<QByteArray> m_previous;
};

} // namespace fixtures
