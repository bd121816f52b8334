/*
 * Keeps the burn list's entries in a name-sorted vector, with a second vector of outcome replies
 * at the same indexes. Each insertion, removal and clear changes both vectors and then announces
 * the index by signal. The lookups skip entries whose path starts with the kept folder.
 * FindSameFolder compares folders by the device and inode that FolderChain reports, so two
 * spellings of one folder match.
 */
#include "files/BurnList.h"

#include <utility>

#include "files/Entries.h"
#include "files/Files.h"
#include "partner/Outcome.h"
#include "platform/TextOrder.h"

CBurnList::CBurnList() = default;
CBurnList::~CBurnList() = default;

const CBaseObject* CBurnList::Entry(int index) const
{
    // This range check also guards Remove and TakeOutcomes: an index out of range makes them do
    // nothing.
    return index >= 0 && index < Count() ? m_entries[static_cast<std::size_t>(index)].get() : nullptr;
}

CBaseObject* CBurnList::Entry(int index)
{
    return index >= 0 && index < Count() ? m_entries[static_cast<std::size_t>(index)].get() : nullptr;
}

int CBurnList::Add(std::unique_ptr<CBaseObject> entry, std::vector<std::shared_ptr<COutcomeReply>> outcomes)
{
    const int index = SortedInsertIndex(
        Count(), [this](int i) { return m_entries[static_cast<std::size_t>(i)]->GetName(); }, entry->GetName());
    // Both vectors insert at the same index so they stay paired. The signal goes out only after
    // both have changed.
    m_entries.insert(m_entries.begin() + index, std::move(entry));
    m_outcomes.insert(m_outcomes.begin() + index, std::move(outcomes));
    emit entryAdded(index);
    return index;
}

void CBurnList::Remove(int index)
{
    if (!Entry(index))
        return;
    m_entries.erase(m_entries.begin() + index);
    m_outcomes.erase(m_outcomes.begin() + index);
    emit entryRemoved(index);
}

void CBurnList::Clear()
{
    m_entries.clear();
    m_outcomes.clear();
    emit cleared();
}

std::vector<std::shared_ptr<COutcomeReply>> CBurnList::TakeOutcomes(int index)
{
    if (!Entry(index))
        return {};
    // Leaves an empty vector behind, so a second take returns none.
    return std::exchange(m_outcomes[static_cast<std::size_t>(index)], {});
}

int CBurnList::FindByName(const QString& name, const QString& keptFolder) const
{
    for (int i = 0; !name.isEmpty() && i < Count(); ++i) {
        const CBaseObject& entry = *m_entries[static_cast<std::size_t>(i)];
        const bool kept = !keptFolder.isEmpty() && entry.GetPath().startsWith(keptFolder);
        if (!kept && entry.GetName() == name)
            return i;
    }
    return -1;
}

int CBurnList::FindSameFolder(const QString& path, const QString& keptFolder) const
{
    // When the path cannot be opened, the chain is empty, the loop never runs and the result is
    // -1.
    const std::optional<std::vector<files::FileId>> folder = files::FolderChain(path);
    for (int i = 0; folder && i < Count(); ++i) {
        const CBaseObject& entry = *m_entries[static_cast<std::size_t>(i)];
        const bool kept = !keptFolder.isEmpty() && entry.GetPath().startsWith(keptFolder);
        // Only folder entries can match; file entries are skipped by the dynamic_cast.
        if (kept || !dynamic_cast<const CDirObject*>(&entry))
            continue;
        const std::optional<std::vector<files::FileId>> other = files::FolderChain(entry.GetPath());
        // The front of each chain is the folder itself, so this compares the two folders and not
        // their parents.
        if (other && other->front() == folder->front())
            return i;
    }
    return -1;
}

std::uint64_t CBurnList::DiscSize() const
{
    std::uint64_t total = 0;
    for (const std::unique_ptr<CBaseObject>& entry : m_entries)
        total += entry->GetDiscSize();
    return total;
}
