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

// The name a user sees for a path: its last name, "/" for the root.
QString DisplayName(const QString& path)
{
    const QString name = files::BaseName(path);
    return name.isEmpty() && path.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : name;
}

// Paints the rows of one CFileListBox.
class FileRowDelegate : public QStyledItemDelegate {
public:
    FileRowDelegate(const CFileListBox* box, QObject* parent) : QStyledItemDelegate(parent), m_box(box) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), CFileListBox::kRowHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QString text = index.data(Qt::DisplayRole).toString();
        const int textFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
        if (text == kUpName) {
            // Plain text only: no background, icon, highlight or focus frame.
            painter->save();
            painter->setPen(option.palette.color(QPalette::Text));
            painter->drawText(option.rect, textFlags,
                              option.fontMetrics.elidedText(text, Qt::ElideRight, option.rect.width()));
            painter->restore();
            return;
        }
        const CBaseObject* entry = m_box->GetEntry(index.row());
        if (!entry)
            return;
        const QString path = entry->GetPath();
        const bool exists = files::PathExists(path);

        const bool selected = option.state & QStyle::State_Selected;
        const QPalette::ColorGroup group =
            (option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
        painter->save();
        painter->fillRect(option.rect, option.palette.brush(group, selected ? QPalette::Highlight : QPalette::Base));
        if (option.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            focus.QStyleOption::operator=(option);
            focus.backgroundColor = option.palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
            QApplication::style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, option.widget);
        }
        if (exists) {
            const QRect iconRect(option.rect.left() + 4, option.rect.top() + 4, CFileListBox::kIconSize,
                                 CFileListBox::kIconSize);
            m_icons.icon(QFileInfo(path)).paint(painter, iconRect);
            QRect textRect = option.rect;
            textRect.setLeft(textRect.left() + CFileListBox::kRowHeight);
            painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
            painter->drawText(textRect, textFlags,
                              option.fontMetrics.elidedText(DisplayName(path), Qt::ElideRight, textRect.width()));
        }
        painter->restore();
    }

private:
    const CFileListBox* m_box;
    QFileIconProvider m_icons;
};

} // namespace

CFileListBox::CFileListBox() = default;
CFileListBox::~CFileListBox() = default;

void CFileListBox::Attach(QWidget* widget)
{
    CListBox::Attach(widget);
    if (QListWidget* list = List()) {
        list->setUniformItemSizes(true);
        list->setItemDelegate(new FileRowDelegate(this, list));
    }
}

int CFileListBox::AddEntry(std::unique_ptr<CBaseObject> entry)
{
    const int index = AddString(entry->GetName());
    if (index == LB_ERR)
        return LB_ERR;
    SetItemData(index, m_entries.Adopt(std::move(entry)));
    return index;
}

CBaseObject* CFileListBox::GetEntry(int index) const
{
    if (index < 0 || index >= GetCount())
        return nullptr;
    return reinterpret_cast<CBaseObject*>(GetItemData(index));
}

void CFileListBox::DeleteEntry(int index)
{
    m_entries.Delete(GetItemData(index));
    DeleteString(index);
}

void CFileListBox::DeleteEntries()
{
    m_entries.DeleteAll();
    for (int i = 0; i < GetCount(); ++i)
        SetItemData(i, 0);
}
