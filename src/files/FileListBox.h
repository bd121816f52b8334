// The list box of the burn list and of the folder browser, a view over
// entries that another object owns: each row's text is an entry's name (sorted
// by it), its item data the entry's index there. Rows are 24 pixels high and
// drawn from the entry's path: a 16x16 icon from the desktop's icon theme and
// the name a user sees. A ".." row is plain text.
#pragma once

#include <memory>
#include <vector>

#include "platform/Controls.h"

class CBaseObject;

class CFileListBox : public CListBox {
public:
    static constexpr int kRowHeight = 24;
    static constexpr int kIconSize = 16;

    // Binds the widget and installs the row painter.
    void Attach(QWidget* widget) override;

    // Adds the row of the entry now at `index`, which moved the entries from
    // there on down by one (their rows' indexes follow); returns the row.
    int AddEntryRow(int index, const CBaseObject& entry);
    // Removes the row of the entry at `index`; the entries after it have
    // moved up by one, and so do their rows' indexes.
    void RemoveEntryRow(int index);
    // The rows of all the entries, anew.
    void ShowEntries(const std::vector<std::unique_ptr<CBaseObject>>& entries);
    // The entry index of a row; -1 for none and for a row out of range.
    int GetEntryIndex(int row) const;
};
