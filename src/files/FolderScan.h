// The scan of a handed-over folder on a worker thread, so that the window goes
// on painting and answering meanwhile. The finished entry waits in the scan
// object until it is taken; its owner is told on the thread of `receiver`.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <QString>

class QObject;
class CDirObject;

class CFolderScan {
public:
    // Starts the scan; `onDone` runs on the thread of `receiver` once the
    // entry is ready, unless the receiver is gone (when no thread can be
    // started, the folder is scanned at once, here, and `onDone` is posted all
    // the same).
    CFolderScan(QObject* receiver, const QString& folder, std::function<void()> onDone);
    // Waits for the worker.
    ~CFolderScan();
    CFolderScan(const CFolderScan&) = delete;
    CFolderScan& operator=(const CFolderScan&) = delete;

    bool Done() const { return m_done.load(std::memory_order_acquire); }
    // The finished entry; null before Done() and once taken.
    std::unique_ptr<CDirObject> TakeEntry();

private:
    void Scan(QObject* receiver, const QString& folder, std::function<void()> onDone);

    std::unique_ptr<CDirObject> m_entry;
    std::atomic<bool> m_done{false};
    std::jthread m_worker; // last: it starts once the members above are ready
};
