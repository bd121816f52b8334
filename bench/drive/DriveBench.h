// What the drive benchmarks share: a generated tree's files, the process's
// CPU time and peak memory, and xorriso writing a tree to a software drive
// and reading it back, as a person would with the peers.
#pragma once

#include <cstdint>

#include <QString>
#include <QStringList>

namespace bench {

// What a drive benchmark is told: "--rounds N" (at least 1; 2 without it),
// the switches it knows of, and the folder to work below (the first word
// left; the system's temporary folder without one).
struct Arguments {
    int rounds = 2;
    QStringList switches; // those of the known ones that were given
    QString folder;
};
Arguments ParseArguments(QStringList words, const QStringList& knownSwitches = {});

// A file of `size` bytes of a pattern that differs with `seed`.
bool WriteFile(const QString& path, qint64 size, int seed);

// The CPU seconds this process has used, user and system.
double CpuSeconds();

// The peak resident memory since the last reset, in MB (-1 when unknown);
// the reset starts a new peak.
double PeakMemoryMb();
bool ResetPeakMemory();

struct XorrisoRun {
    bool ok = false;
    double seconds = 0;
    std::uint64_t sectors = 0;
    unsigned underruns = 0;
};

// xorriso writes `tree` to the software drive behind `node` (the preloaded
// build of the model at `preload`, with `settings`) and reads it back with
// -check_media; a failure prints xorriso's last words.
XorrisoRun RunXorriso(const char* preload, const std::string& node, const QString& settings, const QString& tree);

} // namespace bench
