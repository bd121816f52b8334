/*
 * Helpers for building and checking test fixtures. They read JSON Lines files, write files and
 * .xls workbooks (the workbook through a python3 child fed JSON on stdin), and list sha256
 * checksums. Checksums covers a folder on disk and ScannedChecksums a scanned folder entry, both
 * through ChecksumLine, so the two sorted lists can be compared line for line. The rest swap an
 * environment variable for a scope, run code in a forked child, enter a private mount namespace
 * and make reproducible bytes.
 */
#include "Fixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files/Entries.h"

namespace fixtures {

QList<QJsonObject> JsonLines(const QString& path)
{
    QFile file(path);
    QList<QJsonObject> lines;
    // A file that cannot be opened gives an empty list, the same as an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Blank lines, including the piece after a trailing newline, are skipped; a line that is
        // not a JSON object still adds an entry, an empty object.
        if (!line.isEmpty())
            lines.append(QJsonDocument::fromJson(line).object());
    }
    return lines;
}
namespace {

// "shown sha256" for the file at `path`, or a line that no listing matches.
QString ChecksumLine(const QString& shown, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unreadable ") + path;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads the whole open file through the hash in one call.
    hash.addData(&file);
    return shown + QLatin1Char(' ') + QString::fromLatin1(hash.result().toHex());
}

void CollectScanned(const CDirObject& dir, const QString& top, const QString& name, QStringList* lines)
{
    for (const auto& sub : dir.GetDirs())
        CollectScanned(*sub, top, name, lines);
    for (const auto& file : dir.GetFiles())
        lines->append(ChecksumLine(name + file->GetPath().mid(top.size()), file->GetPath()));
}

} // namespace

QString ProgramDir()
{
    // Empty when the variable is unset.
    return qEnvironmentVariable("VELMORA_PROGRAM_DIR");
}

QProcessEnvironment ToolEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // LC_ALL overrides LANG and every other LC_ variable the tool inherits.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return environment;
}

bool WriteFile(const QString& path, const QByteArray& content)
{
    // The mkpath result is not checked; a folder that could not be made shows up as a failed open.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A short write counts as failure; an existing file is truncated first.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

bool WriteWorkbook(const QString& path, const QString& sheetName, const QJsonArray& rows)
{
    static const char* script = R"(
import json, sys, xlwt
path, sheet_name = sys.argv[1], sys.argv[2]
book = xlwt.Workbook(encoding="utf-8")
sheet = book.add_sheet(sheet_name)
for r, row in enumerate(json.load(sys.stdin)):
    for c, cell in enumerate(row):
        if cell is not None:
            sheet.write(r, c, cell)
book.save(path)
)";
    QProcess python;
    python.setProcessEnvironment(ToolEnvironment());
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromUtf8(script), path, sheetName});
    // A missing python3 fails here; a missing xlwt module fails later as a nonzero exit.
    if (!python.waitForStarted())
        return false;
    python.write(QJsonDocument(rows).toJson(QJsonDocument::Compact));
    // Closing stdin ends the input, so json.load in the script can return.
    python.closeWriteChannel();
    // This waits at most 120000 ms, two minutes; a crash, a timeout or a nonzero exit all give
    // false.
    return python.waitForFinished(120000) && python.exitStatus() == QProcess::NormalExit
        && python.exitCode() == 0;
}

QStringList Checksums(const QString& folder, const QString& prefix)
{
    QStringList lines;
    // Hidden takes in dot files, and Subdirectories recurses; the paths come relative to `folder`,
    // without a leading slash.
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        lines << ChecksumLine(prefix + QDir(folder).relativeFilePath(path), path);
    }
    // Sorting makes the result independent of the order in which the directory is walked.
    lines.sort();
    return lines;
}

QStringList ScannedChecksums(const CDirObject& dir, const QString& name)
{
    QStringList lines;
    // An absolute top lets CollectScanned cut it off each file's path.
    CollectScanned(dir, QDir(dir.GetPath()).absolutePath(), name, &lines);
    lines.sort();
    return lines;
}

ScopedEnv::ScopedEnv(const char* name, const QByteArray& value) : m_name(name)
{
    // A variable that is set but empty is still remembered, and is put back as empty, not unset.
    if (qEnvironmentVariableIsSet(name))
        m_previous = qgetenv(name);
    // Only a null array unsets; an empty but non-null value such as "" sets the variable to empty.
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
}

ScopedEnv::~ScopedEnv()
{
    // m_name is kept as a pointer, so the string passed in must outlive this object.
    if (m_previous)
        qputenv(m_name, *m_previous);
    else
        qunsetenv(m_name);
}

int InChild(const std::function<int()>& body)
{
    const pid_t child = ::fork();
    // _exit skips atexit handlers and static destructors in the child. Only the low 8 bits of the
    // return value reach the parent, so a body returning 256 reads as 0.
    if (child == 0)
        ::_exit(body());
    int status = 0;
    // A child killed by a signal also gives -1.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool PrivateMountNamespace()
{
    // Making "/" recursively private after unsharing keeps mounts made here from propagating to
    // the namespace this process left.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

QByteArray PatternedBytes(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 2463534242u + seed;
    // Each byte is the low 8 bits of a 32-bit xorshift state (shifts 13, 17, 5) advanced once per
    // byte, so the same size and seed always give the same bytes.
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    return bytes;
}

} // namespace fixtures
