/*
 * Wraps Qt widgets behind window, list-box, combo-box and progress-bar calls that work by index
 * and answer with error codes. CWnd keeps one attached QWidget pointer in m_hWnd. Each subclass
 * casts it with qobject_cast to the type it expects, so calls on a missing or mismatched widget do
 * nothing or answer LB_ERR, CB_ERR, zero or an empty text. Item data lives under a private item
 * role, and sorting is switched on per widget by a dynamic property that AddString reads through
 * InsertIndex. SendMessage routes numeric messages to the virtual OnMessage through
 * RunOnOwnerThread.
 */
#include "platform/Controls.h"

#include <algorithm>

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QComboBox>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>

#include "platform/GuiThread.h"
#include "platform/TextOrder.h"

namespace {

// A role of its own, so the number stored by SetItemData is kept apart from the item's text under
// the display role.
constexpr int ItemDataRole = Qt::UserRole + 1;
// A dynamic property; when it converts to true, AddString inserts in sorted order. An unset
// property reads as an invalid QVariant, which gives false.
constexpr const char* SortedProperty = "velmoraSorted";

bool IsSorted(const QWidget* widget)
{
    return widget && widget->property(SortedProperty).toBool();
}

// Where AddString puts a text: at the end of an unsorted list; in a sorted one after
// every text that sorts before it or equal to it.
int InsertIndex(const QWidget* widget, const QAbstractItemModel* model, const QString& text)
{
    if (!IsSorted(widget))
        return model->rowCount();
    // Reads each row's text from column 0 of the model, so one search serves both the list widget
    // and the combo box.
    return SortedInsertIndex(
        model->rowCount(), [model](int row) { return model->index(row, 0).data().toString(); }, text);
}

} // namespace

// ---- CWnd ----

void CWnd::Attach(QWidget* widget)
{
    // Only stores the pointer, with no type check and no ownership; the subclasses' casts later
    // decide which calls take effect.
    m_hWnd = widget;
}

void CWnd::SetWindowText(const QString& text)
{
    // Types are tried in this order and the first match is set; a combo box gets only its edit
    // text, and any other widget gets its window title.
    if (auto* label = qobject_cast<QLabel*>(m_hWnd))
        label->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(m_hWnd))
        button->setText(text);
    else if (auto* group = qobject_cast<QGroupBox*>(m_hWnd))
        group->setTitle(text);
    else if (auto* edit = qobject_cast<QLineEdit*>(m_hWnd))
        edit->setText(text);
    else if (auto* combo = qobject_cast<QComboBox*>(m_hWnd))
        combo->setEditText(text);
    else if (m_hWnd)
        m_hWnd->setWindowTitle(text);
}

QString CWnd::GetWindowText() const
{
    if (auto* label = qobject_cast<QLabel*>(m_hWnd))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(m_hWnd))
        return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(m_hWnd))
        return group->title();
    if (auto* edit = qobject_cast<QLineEdit*>(m_hWnd))
        return edit->text();
    // For a non-editable combo box this is the selected item's text, matching what SetWindowText
    // cannot set there.
    if (auto* combo = qobject_cast<QComboBox*>(m_hWnd))
        return combo->currentText();
    return m_hWnd ? m_hWnd->windowTitle() : QString();
}

void CWnd::EnableWindow(bool enable)
{
    if (m_hWnd)
        m_hWnd->setEnabled(enable);
}

bool CWnd::IsWindowEnabled() const
{
    // isEnabled is also false under a disabled parent, so this can read false right after
    // EnableWindow(true).
    return m_hWnd && m_hWnd->isEnabled();
}

void CWnd::ShowWindow(bool show)
{
    if (m_hWnd)
        m_hWnd->setVisible(show);
}

bool CWnd::IsWindowVisible() const
{
    // isHidden rather than isVisible, so a shown widget inside a hidden parent still counts as
    // visible.
    return m_hWnd && !m_hWnd->isHidden();
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!m_hWnd)
        return 0;
    LRESULT result = 0;
    // OnMessage is virtual, so each subclass answers its own messages; its value reaches the
    // caller through the reference-captured result.
    RunOnOwnerThread(m_hWnd, [&] { result = OnMessage(message, wParam, lParam); });
    return result;
}

LRESULT CWnd::OnMessage(UINT, WPARAM, LPARAM)
{
    return 0;
}

// ---- CListBox ----

QListWidget* CListBox::List() const
{
    return qobject_cast<QListWidget*>(m_hWnd);
}

int CListBox::AddString(const QString& text)
{
    QListWidget* list = List();
    if (!list)
        return LB_ERR;
    const int index = InsertIndex(list, list->model(), text);
    // With rows "a" and "c" in a sorted list, "b" gets index 1, and that index is returned as the
    // text's new place.
    list->insertItem(index, text);
    return index;
}

int CListBox::GetCount() const
{
    return List() ? List()->count() : 0;
}

int CListBox::GetCurSel() const
{
    QListWidget* list = List();
    if (!list)
        return LB_ERR;
    // Only one row of the selection is reported, even when several are selected.
    const QModelIndexList rows = list->selectionModel()->selectedRows();
    return rows.isEmpty() ? LB_ERR : rows.first().row();
}

int CListBox::SetCurSel(int index)
{
    QListWidget* list = List();
    if (!list)
        return LB_ERR;
    // Any out-of-range index, -1 included, clears the selection and reports LB_ERR.
    if (index < 0 || index >= list->count()) {
        list->clearSelection();
        return LB_ERR;
    }
    list->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
    return index;
}

ULONG_PTR CListBox::GetItemData(int index) const
{
    QListWidget* list = List();
    if (!list || index < 0 || index >= list->count())
        return static_cast<ULONG_PTR>(LB_ERR);
    // An item whose data was never set holds an invalid QVariant, which converts to 0.
    return list->item(index)->data(ItemDataRole).value<qulonglong>();
}

int CListBox::SetItemData(int index, ULONG_PTR data)
{
    QListWidget* list = List();
    if (!list || index < 0 || index >= list->count())
        return LB_ERR;
    list->item(index)->setData(ItemDataRole, QVariant::fromValue<qulonglong>(data));
    return 0;
}

QString CListBox::GetText(int index) const
{
    QListWidget* list = List();
    if (!list || index < 0 || index >= list->count())
        return {};
    return list->item(index)->text();
}

int CListBox::DeleteString(int index)
{
    QListWidget* list = List();
    if (!list || index < 0 || index >= list->count())
        return LB_ERR;
    // takeItem only unlinks the item, so it is deleted here; the answer is the count left, e.g. 2
    // after deleting from 3 rows.
    delete list->takeItem(index);
    return list->count();
}

void CListBox::ResetContent()
{
    if (QListWidget* list = List())
        list->clear();
}

LRESULT CListBox::OnMessage(UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case LB_GETCOUNT:
        return GetCount();
    case LB_GETCURSEL:
        return GetCurSel();
    case LB_GETITEMDATA:
        // wParam carries the row index.
        return static_cast<LRESULT>(GetItemData(static_cast<int>(wParam)));
    default:
        return 0;
    }
}

// ---- CComboBox ----

QComboBox* CComboBox::Combo() const
{
    return qobject_cast<QComboBox*>(m_hWnd);
}

int CComboBox::AddString(const QString& text)
{
    QComboBox* combo = Combo();
    if (!combo)
        return CB_ERR;
    const int index = InsertIndex(combo, combo->model(), text);
    // QComboBox makes its first added item current; this flag lets the step below undo that for
    // the first item only.
    const bool wasEmpty = combo->count() == 0;
    // Blocks the box's signals to the end of the call, so neither the insert nor the reset to -1
    // emits an index change.
    const QSignalBlocker quiet(combo);
    combo->insertItem(index, text);
    // A combo box gets no selection from adding items; only SetCurSel or the user selects.
    if (wasEmpty)
        combo->setCurrentIndex(-1);
    return index;
}

int CComboBox::GetCount() const
{
    return Combo() ? Combo()->count() : 0;
}

int CComboBox::GetCurSel() const
{
    return Combo() ? Combo()->currentIndex() : CB_ERR;
}

int CComboBox::SetCurSel(int index)
{
    QComboBox* combo = Combo();
    if (!combo)
        return CB_ERR;
    const QSignalBlocker quiet(combo);
    // Out of range, -1 included, leaves no current item; the blocker keeps that from emitting a
    // signal.
    if (index < 0 || index >= combo->count()) {
        combo->setCurrentIndex(-1);
        return CB_ERR;
    }
    combo->setCurrentIndex(index);
    return index;
}

ULONG_PTR CComboBox::GetItemData(int index) const
{
    QComboBox* combo = Combo();
    if (!combo || index < 0 || index >= combo->count())
        return static_cast<ULONG_PTR>(CB_ERR);
    return combo->itemData(index, ItemDataRole).value<qulonglong>();
}

int CComboBox::SetItemData(int index, ULONG_PTR data)
{
    QComboBox* combo = Combo();
    if (!combo || index < 0 || index >= combo->count())
        return CB_ERR;
    combo->setItemData(index, QVariant::fromValue<qulonglong>(data), ItemDataRole);
    return 0;
}

QString CComboBox::GetLBText(int index) const
{
    // itemText gives an empty text for an index out of range, so no bounds check is made.
    return Combo() ? Combo()->itemText(index) : QString();
}

void CComboBox::ResetContent()
{
    if (QComboBox* combo = Combo()) {
        const QSignalBlocker quiet(combo);
        combo->clear();
        // Also empties the typed text of an editable box, which clear leaves in place.
        combo->setEditText(QString());
    }
}

LRESULT CComboBox::OnMessage(UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case CB_GETCURSEL:
        return GetCurSel();
    case CB_GETITEMDATA:
        return static_cast<LRESULT>(GetItemData(static_cast<int>(wParam)));
    default:
        return 0;
    }
}

// ---- CProgressCtrl ----

QProgressBar* CProgressCtrl::Bar() const
{
    return qobject_cast<QProgressBar*>(m_hWnd);
}

void CProgressCtrl::SetRange32(int lower, int upper)
{
    if (QProgressBar* bar = Bar()) {
        const int position = bar->value();
        bar->setRange(lower, upper);
        // The old position is pinned into the new range: 150 with 0..100 becomes 100. std::max
        // keeps clamp's bounds ordered when upper is below lower, e.g. 10..5 pins to 10.
        bar->setValue(std::clamp(position, lower, std::max(lower, upper)));
    }
}

void CProgressCtrl::GetRange(int& lower, int& upper) const
{
    QProgressBar* bar = Bar();
    lower = bar ? bar->minimum() : 0;
    upper = bar ? bar->maximum() : 0;
}

int CProgressCtrl::SetPos(int position)
{
    QProgressBar* bar = Bar();
    if (!bar)
        return 0;
    // The position before the move is returned, e.g. SetPos(40) after SetPos(10) gives 10.
    const int previous = bar->value();
    // Like the original control, a position outside the range is pinned to it.
    bar->setValue(std::clamp(position, bar->minimum(), std::max(bar->minimum(), bar->maximum())));
    return previous;
}

int CProgressCtrl::GetPos() const
{
    return Bar() ? Bar()->value() : 0;
}
