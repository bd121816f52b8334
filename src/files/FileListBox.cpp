/*
 * Paints and maintains the rows of a list box that mirrors an entry list owned elsewhere and
 * addressed by index. Each row keeps its entry's index as item data and its path under kPathRole.
 * AddEntryRow and RemoveEntryRow shift the indexes stored in the other rows so they still match
 * after the owner inserts or removes at an index. The delegate draws each row at a fixed height
 * with the path's icon and display name, and a ".." row as bare text. A row whose path is gone
 * gets only its background and focus frame.
 */
#include "files/FileListBox.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QListWidget>
#include <QPainter>
#include <QStyledItemDelegate>

#include "files/Entries.h"
#include "files/Files.h"

namespace {

const QString kUpName = QStringLiteral("..");

// Where a row keeps its entry's path, for the painter.
constexpr int kPathRole = Qt::UserRole + 2; // past the item data

// The name a user sees for a path: its last name, "/" for the root.
QString DisplayName(const QString& path)
{
    const QString name = files::BaseName(path);
    // BaseName strips trailing slashes, so "/" gives an empty name and is shown as "/". An empty
    // relative name stays empty.
    return name.isEmpty() && path.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : name;
}

// Paints the rows of one CFileListBox.
class FileRowDelegate : public QStyledItemDelegate {
public:
    explicit FileRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The fixed height matches the setUniformItemSizes call in Attach.
        return {QStyledItemDelegate::sizeHint(option, index).width(), CFileListBox::kRowHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QString text = index.data(Qt::DisplayRole).toString();
        const int textFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
        // The ".." row is recognised by its text alone.
        if (text == kUpName) {
            // Plain text only: no background, icon, highlight or focus frame.
            painter->save();
            painter->setPen(option.palette.color(QPalette::Text));
            painter->drawText(option.rect, textFlags,
                              option.fontMetrics.elidedText(text, Qt::ElideRight, option.rect.width()));
            painter->restore();
            return;
        }
        const QString path = index.data(kPathRole).toString();
        // A row with no stored path is left completely unpainted, background included.
        if (path.isEmpty())
            return;
        // PathExists looks at a link itself, so a dangling link still gets its icon and name.
        const bool exists = files::PathExists(path);

        const bool selected = option.state & QStyle::State_Selected;
        const QPalette::ColorGroup group =
            (option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
        painter->save();
        painter->fillRect(option.rect, option.palette.brush(group, selected ? QPalette::Highlight : QPalette::Base));
        if (option.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            // Copies only the base QStyleOption part (rect, state, palette and so on) into the
            // focus option.
            focus.QStyleOption::operator=(option);
            focus.backgroundColor = option.palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
            QApplication::style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, option.widget);
        }
        if (exists) {
            const QRect iconRect(option.rect.left() + 4, option.rect.top() + 4, CFileListBox::kIconSize,
                                 CFileListBox::kIconSize);
            m_icons.icon(QFileInfo(path)).paint(painter, iconRect);
            QRect textRect = option.rect;
            // The text starts one row height in: 24 pixels, enough for the 16-pixel icon placed 4
            // pixels in.
            textRect.setLeft(textRect.left() + CFileListBox::kRowHeight);
            painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
            painter->drawText(textRect, textFlags,
                              option.fontMetrics.elidedText(DisplayName(path), Qt::ElideRight, textRect.width()));
        }
        painter->restore();
    }

private:
    QFileIconProvider m_icons;
};

} // namespace

void CFileListBox::Attach(QWidget* widget)
{
    CListBox::Attach(widget);
    if (QListWidget* list = List()) {
        list->setUniformItemSizes(true);
        // Parented to the list, so the delegate goes when the list does.
        list->setItemDelegate(new FileRowDelegate(list));
    }
}

int CFileListBox::AddEntryRow(int index, const CBaseObject& entry)
{
    const int row = AddString(entry.GetName());
    if (row == LB_ERR)
        return LB_ERR;
    // The entries from `index` on have moved down by one.
    for (int other = 0; other < GetCount(); ++other) {
        const int otherIndex = GetEntryIndex(other);
        // The new row is skipped because its item data is not set yet. For example, with indexes
        // 0, 1 and 2, adding at 1 turns the old 1 and 2 into 2 and 3, and the new row gets 1.
        if (other != row && otherIndex >= index)
            SetItemData(other, static_cast<ULONG_PTR>(otherIndex + 1));
    }
    SetItemData(row, static_cast<ULONG_PTR>(index));
    List()->item(row)->setData(kPathRole, entry.GetPath());
    return row;
}

void CFileListBox::RemoveEntryRow(int index)
{
    // Walks backwards so that deleting a row does not move rows that have not been visited yet.
    for (int row = GetCount() - 1; row >= 0; --row) {
        const int rowIndex = GetEntryIndex(row);
        if (rowIndex == index)
            DeleteString(row);
        else if (rowIndex > index)
            SetItemData(row, static_cast<ULONG_PTR>(rowIndex - 1));
    }
}

void CFileListBox::ShowEntries(const std::vector<std::unique_ptr<CBaseObject>>& entries)
{
    ResetContent();
    // Adding in index order means no row yet holds an index at or above i, so no stored index
    // shifts.
    for (std::size_t i = 0; i < entries.size(); ++i)
        AddEntryRow(static_cast<int>(i), *entries[i]);
}

int CFileListBox::GetEntryIndex(int row) const
{
    if (row < 0 || row >= GetCount())
        return -1;
    // Gives back the index that AddEntryRow or the shifts stored.
    return static_cast<int>(GetItemData(row));
}
