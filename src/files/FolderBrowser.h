// The folder browser's place: a folder of the burn list read afresh from the
// disk, the folder it was opened on (going up never leaves it) and the items of
// the folder shown now. Nothing here changes what gets burned. No widgets: the
// window's browse list shows Items() and refers to them by index.
#pragma once

#include <memory>
#include <vector>

#include <QString>

class CBaseObject;

class CFolderBrowser {
public:
    CFolderBrowser();
    ~CFolderBrowser(); // where an entry is a complete type

    // Opens a burn-list folder on its own tree: it becomes the top.
    void Open(const QString& folder);
    // Reads `folder` (ending with "/") into the items.
    void FillBrowseList(const QString& folder);
    // Goes down into the sub-folder `name` of the folder shown.
    void BrowseInto(const QString& name);
    // Goes up one folder; false when that leaves the top (the browser is done).
    bool BrowseUp();

    // Where a double click on an item leads.
    enum class Step {
        Stayed, // not a folder the burn follows
        Moved,  // into a sub-folder, or up
        Left,   // up from the top: the browser is done
    };
    // ".." goes up, a folder the burn follows goes in, anything else stays.
    Step Activate(int index);

    const std::vector<std::unique_ptr<CBaseObject>>& Items() const { return m_items; }
    QString Folder() const { return m_strBrowseFolder; }
    QString Top() const { return m_strBrowseTop; }
    void Clear();

private:
    std::vector<std::unique_ptr<CBaseObject>> m_items;
    QString m_strBrowseFolder;
    QString m_strBrowseTop;
};
