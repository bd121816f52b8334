/*
 * Helpers shared by the drive benchmarks: argument parsing, pattern files, the process's CPU time
 * and resident peak, and a timed xorriso run against a software drive. PeakMemoryMb reports the
 * peak since the last ResetPeakMemory. RunXorriso passes the drive's preload through xorriso's
 * environment and takes its result from the merged output.
 */
#include "DriveBench.h"

#include <algorithm>
#include <cstdio>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <sys/resource.h>

#include "BenchTiming.h"
#include "PreloadEnvironment.h"

namespace bench {

Arguments ParseArguments(QStringList words, const QStringList& knownSwitches)
{
    Arguments arguments;
    // "--rounds" and its value are removed first, so the number is not taken as the folder; a
    // value that is not a number gives 0, which max lifts to 1.
    const int roundsAt = int(words.indexOf(QStringLiteral("--rounds")));
    if (roundsAt >= 0 && roundsAt + 1 < words.size()) {
        arguments.rounds = std::max(1, words.at(roundsAt + 1).toInt());
        words.remove(roundsAt, 2);
    }
    for (const QString& known : knownSwitches) {
        // removeAll drops every repeat of a switch, but the switch is recorded once.
        if (words.removeAll(known) > 0)
            arguments.switches.append(known);
    }
    arguments.folder = words.isEmpty() ? QDir::tempPath() : words.first();
    return arguments;
}

bool WriteFile(const QString& path, qint64 size, int seed)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(std::min<qint64>(size, 1 << 20), Qt::Uninitialized);
    for (qsizetype i = 0; i < chunk.size(); ++i)
        chunk[i] = char(i * 131 + i / 4099 + seed);
    // The last write is cut to what remains: a 2.5 MiB file takes two full chunks and a half.
    for (qint64 written = 0; written < size; written += chunk.size())
        if (out.write(chunk.constData(), std::min<qint64>(chunk.size(), size - written)) < 0)
            return false;
    return true;
}

double CpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double PeakMemoryMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    }
    return -1;
}

bool ResetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // Writing "5" to clear_refs resets the peak resident size to the current size.
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

XorrisoRun RunXorriso(const char* preload, const std::string& node, const QString& settings, const QString& tree)
{
    XorrisoRun run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    mmcdrive::AddPreload(environment, preload, node, settings);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    const Clock::time_point start = Clock::now();
    process.start(QStringLiteral("xorriso"), {"-outdev", QString::fromStdString(node), "-joliet", "on", "-map", tree,
                                              "/" + QFileInfo(tree).fileName(), "-commit", "-check_media", "--"});
    process.waitForFinished(-1);
    run.seconds = Seconds(Clock::now() - start);
    const QString output = QString::fromUtf8(process.readAll());
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("software drive: (\\d+) sectors written, \\d+ read, (\\d+) underruns"))
            .match(output);
    // Without xorriso's summary line the run fails, and sectors and underruns read as 0.
    run.ok = process.exitCode() == 0 && match.hasMatch();
    run.sectors = match.captured(1).toULongLong();
    run.underruns = match.captured(2).toUInt();
    if (!run.ok)
        std::printf("  xorriso failed:\n%s\n", qPrintable(output.right(2000)));
    return run;
}

} // namespace bench
