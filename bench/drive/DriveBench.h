// What the drive benchmarks share: a generated tree's files, the process's
// CPU time and peak memory, and xorriso writing a tree to a software drive
// and reading it back, as a person would with the peers.
#pragma once

#include <cstdint>

#include <QString>

namespace bench {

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
