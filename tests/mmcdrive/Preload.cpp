// The software drive as a library to preload into a program that was not
// built with it (xorriso, or Velmora tried by hand):
//
//   VELMORA_SOFT_DRIVE=dvd+r:blank LD_PRELOAD=.../libvelmora-mmcdrive.so xorriso -devices
//
// VELMORA_SOFT_DRIVE holds the drive's settings (see ParseConfig in
// MmcDrive.h). With VELMORA_SOFT_DRIVE_NODE the drive is served behind that
// existing node; without it a free /dev/srN is made for the life of the
// program (root only) and named on standard error.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Interposer.h"

namespace {

std::unique_ptr<mmcdrive::SoftDrive>& OwnNode()
{
    static std::unique_ptr<mmcdrive::SoftDrive> drive;
    return drive;
}

// What the drive did, for a benchmark that runs a program on it.
std::shared_ptr<mmcdrive::Drive>& Served()
{
    static std::shared_ptr<mmcdrive::Drive> drive;
    return drive;
}

__attribute__((constructor)) void ServeDrive()
{
    const char* settings = std::getenv("VELMORA_SOFT_DRIVE");
    if (!settings)
        return;
    mmcdrive::Config config;
    if (!mmcdrive::ParseConfig(settings, &config)) {
        std::fprintf(stderr, "software drive: cannot read VELMORA_SOFT_DRIVE=%s\n", settings);
        return;
    }
    if (const char* node = std::getenv("VELMORA_SOFT_DRIVE_NODE")) {
        Served() = std::make_shared<mmcdrive::Drive>(config);
        mmcdrive::Register(node, Served());
        return;
    }
    OwnNode() = std::make_unique<mmcdrive::SoftDrive>(config);
    Served() = OwnNode()->Shared();
    if (OwnNode()->Ready())
        std::fprintf(stderr, "software drive: %s holds a %s\n", OwnNode()->Path().c_str(),
                     mmcdrive::NameOf(config.medium));
    else
        std::fprintf(stderr, "software drive: %s\n", OwnNode()->Why().c_str());
}

__attribute__((destructor)) void RemoveNode()
{
    if (Served()) {
        const mmcdrive::Counters counters = Served()->GetCounters();
        std::fprintf(stderr, "software drive: %llu sectors written, %llu read, %u underruns, buffer fill up to %u bytes\n",
                     static_cast<unsigned long long>(counters.sectorsWritten),
                     static_cast<unsigned long long>(counters.sectorsRead), counters.underruns, counters.maxBufferFill);
    }
    OwnNode().reset();
}

} // namespace
