// The list box of the burn list and the folder browser: each item's text is an
// entry's name (sorted by it), its item data the entry, which the list box owns.
// Rows are 24 pixels high and drawn from the entry's path: a 16x16 icon from the
// desktop's icon theme and the name a user sees. A ".." row is plain text.
#pragma once

#include <memory>

#include "platform/Controls.h"
#include "platform/ItemObjects.h"

class CBaseObject;

class CFileListBox : public CListBox {
public:
    static constexpr int kRowHeight = 24;
    static constexpr int kIconSize = 16;

    CFileListBox();
    ~CFileListBox() override; // where an entry is a complete type

    // Binds the widget and installs the row painter.
    void Attach(QWidget* widget) override;

    // Adds an item whose text is the entry's name and hands the entry to it,
    // at the index the sorted insert gave. Returns that index.
    int AddEntry(std::unique_ptr<CBaseObject> entry);
    // The entry of an item; null for none or an index out of range.
    CBaseObject* GetEntry(int index) const;
    // Deletes the item and its entry.
    void DeleteEntry(int index);
    // Deletes the entry of every item; the items stay, with no entry.
    void DeleteEntries();

private:
    CItemObjects<CBaseObject> m_entries;
};
