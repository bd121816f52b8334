// The scan of a handed-over folder on a worker thread, so that the window goes
// on painting and answering meanwhile. The finished entry waits in the scan
// object until the window takes it; the window is told on its own thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <QString>

class CDialog;
class CDirObject;

class CFolderScan {
public:
    // Starts the scan; `onDone` runs on the window's thread once the entry is
    // ready (when no thread can be started, the folder is scanned at once,
    // here, and `onDone` is posted all the same).
    CFolderScan(CDialog& window, const QString& folder, std::function<void()> onDone);
    // Waits for the worker.
    ~CFolderScan();
    CFolderScan(const CFolderScan&) = delete;
    CFolderScan& operator=(const CFolderScan&) = delete;

    bool Done() const { return m_done.load(std::memory_order_acquire); }
    // The finished entry; null before Done() and once taken.
    std::unique_ptr<CDirObject> TakeEntry();

private:
    void Scan(CDialog& window, const QString& folder, std::function<void()> onDone);

    std::unique_ptr<CDirObject> m_entry;
    std::atomic<bool> m_done{false};
    std::jthread m_worker; // last: it starts once the members above are ready
};
