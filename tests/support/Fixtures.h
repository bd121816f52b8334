// Small helpers for building test fixtures in temporary folders.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QProcessEnvironment>
#include <QString>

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

// Writes an .xls workbook with one sheet; each row is an array of cells: a JSON
// number becomes a number cell, a string a text cell, null an empty cell.
bool WriteWorkbook(const QString& path, const QString& sheetName, const QJsonArray& rows);

} // namespace fixtures
