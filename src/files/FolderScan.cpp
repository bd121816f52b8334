/*
 * Builds a CDirObject for the folder on a worker thread (or the calling one), then queues onDone
 * to the receiver's thread; TakeEntry hands the entry over only after the done flag is set.
 */
#include "files/FolderScan.h"

#include <system_error>

#include "files/Entries.h"
#include <QMetaObject>

CFolderScan::CFolderScan(QObject* receiver, const QString& folder, std::function<void()> onDone)
{
    try {
        m_worker = std::jthread([this, receiver, folder, onDone] { Scan(receiver, folder, onDone); });
    } catch (const std::system_error&) {
        Scan(receiver, folder, std::move(onDone));
    }
}

CFolderScan::~CFolderScan() = default;

void CFolderScan::Scan(QObject* receiver, const QString& folder, std::function<void()> onDone)
{
    m_entry = std::make_unique<CDirObject>(folder);
    // Set with release after m_entry is stored, so Done() seeing true also sees the entry.
    m_done.store(true, std::memory_order_release);
    QMetaObject::invokeMethod(receiver, std::move(onDone), Qt::QueuedConnection);
}

std::unique_ptr<CDirObject> CFolderScan::TakeEntry()
{
    return Done() ? std::move(m_entry) : nullptr;
}
