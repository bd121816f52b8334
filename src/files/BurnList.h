// The burn list: the entries that go onto the disc, each a file or a folder
// with everything below it, owned here, sorted by name as the window's list
// shows them (and burned in that order). An entry's index is its place; views
// refer to entries by index. No widgets: the list says what changed by signals.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QObject>
#include <QString>

class CBaseObject;
class COutcomeReply;

class CBurnList : public QObject {
    Q_OBJECT
public:
    CBurnList();
    ~CBurnList() override; // where an entry is a complete type

    int Count() const { return static_cast<int>(m_entries.size()); }
    // The entry at `index`; null out of range.
    const CBaseObject* Entry(int index) const;
    CBaseObject* Entry(int index);
    // Takes the entry, after every entry whose name sorts before it or equal
    // to it; the entries after it move down by one. Returns its index. A
    // partner's entry may come with the partners' wishes to hear how its burn
    // ended (`outcomes`: the same folder may have been handed over more than
    // once), which stay with the entry until taken.
    int Add(std::unique_ptr<CBaseObject> entry, std::vector<std::shared_ptr<COutcomeReply>> outcomes = {});
    // The partners' wishes to hear how the entry's burn ended; none for none
    // and once taken.
    std::vector<std::shared_ptr<COutcomeReply>> TakeOutcomes(int index);
    // Removes the entry at `index`: the entries after it move up by one.
    void Remove(int index);
    void Clear();
    // The first entry named `name` that does not lie below `keptFolder` (an
    // empty `keptFolder` keeps none); -1 for none and for an empty name.
    int FindByName(const QString& name, const QString& keptFolder) const;
    // The first folder entry that is the folder at `path` on the disk, however
    // either path spells it, and does not lie below `keptFolder`; -1 for none.
    int FindSameFolder(const QString& path, const QString& keptFolder) const;
    // Bytes the entries take on the disc, as their scans found them.
    std::uint64_t DiscSize() const;

signals:
    void entryAdded(int index);
    void entryRemoved(int index);
    void cleared();

private:
    std::vector<std::unique_ptr<CBaseObject>> m_entries;
    std::vector<std::vector<std::shared_ptr<COutcomeReply>>> m_outcomes; // beside m_entries, index for index
};
