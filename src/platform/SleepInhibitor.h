// Keeps the machine awake while a disc is burnt. A sleep or an idle action in
// the middle of a write ruins the disc, so while a job runs Velmora holds a
// systemd-logind inhibitor lock: logind hands it over as a file descriptor and
// blocks sleep and idle actions until the last copy is closed.
//
// Without a system bus or without logind there is no lock to take: the job
// runs all the same, and the log (velmora.power) says why.
#pragma once

#include <QDBusUnixFileDescriptor>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcPower)

class CSleepInhibitor {
public:
    CSleepInhibitor();
    // The lock goes with the object.
    ~CSleepInhibitor() = default;
    CSleepInhibitor(const CSleepInhibitor&) = delete;
    CSleepInhibitor& operator=(const CSleepInhibitor&) = delete;

    // Asks logind for the lock unless it is held already; false when there is
    // none (the reason is logged).
    bool Acquire();
    // Gives the lock back; nothing when none is held.
    void Release();
    bool IsHeld() const { return m_hLock.isValid(); }

private:
    QDBusUnixFileDescriptor m_hLock;
};
