#include "files/FolderScan.h"

#include <system_error>

#include "files/Entries.h"
#include "platform/Dialog.h"

CFolderScan::CFolderScan(CDialog& window, const QString& folder, std::function<void()> onDone)
{
    try {
        m_worker = std::jthread([this, &window, folder, onDone] { Scan(window, folder, onDone); });
    } catch (const std::system_error&) {
        Scan(window, folder, std::move(onDone));
    }
}

CFolderScan::~CFolderScan() = default;

void CFolderScan::Scan(CDialog& window, const QString& folder, std::function<void()> onDone)
{
    m_entry = std::make_unique<CDirObject>(folder);
    m_done.store(true, std::memory_order_release);
    window.PostCall(std::move(onDone));
}

std::unique_ptr<CDirObject> CFolderScan::TakeEntry()
{
    return Done() ? std::move(m_entry) : nullptr;
}
