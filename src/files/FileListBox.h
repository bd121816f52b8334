// The list box of the burn list and the folder browser: each item's text is an
// entry's name (sorted by it), its item data the entry, owned by the item.
// Rows are 24 pixels high and drawn from the entry's path: icon and the name a
// user sees.
#pragma once

#include "platform/Controls.h"

class CFileListBox : public CListBox {
public:
    void Attach(QWidget* widget) override;
};
