// Outside tools and files, for the tests of the package and of the install.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "Fixtures.h"

namespace tools {

struct Result {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a program to its end (two minutes at most), with `input` on its
// standard input; exit code -1 when it could not start, timed out or crashed.
Result Run(const QString& program, const QStringList& arguments,
           const QProcessEnvironment& environment = fixtures::ToolEnvironment(), const QByteArray& input = {});

// The file's bytes; none when it is missing.
QByteArray ReadFile(const QString& path);

// What the link at `path` says (not followed); empty when it is no link.
QString LinkText(const QString& path);

} // namespace tools
