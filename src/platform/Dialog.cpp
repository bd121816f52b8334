/*
 * Builds a dialog's widgets from its template and turns what happens in them into numbered
 * messages. Button, check, list and combo signals, Enter, Escape and the close box all become
 * WM_COMMAND through SendCommand, which goes through SendMessage and the cross-thread caller to
 * WindowProc. The default WindowProc runs OnOK or OnCancel, and only EndDialog ends the dialog.
 * The DDX functions move values between controls and variables in the direction UpdateData names.
 * Create must run before any control can be found: it fills the id map, sizes the window and runs
 * OnInitDialog once.
 */
#include "platform/Dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>


namespace {

Qt::Alignment LabelAlignment(unsigned style)
{
    if (style & StyleAlignRight)
        return Qt::AlignRight | Qt::AlignTop;
    if (style & StyleAlignCenter)
        return Qt::AlignHCenter | Qt::AlignTop;
    return Qt::AlignLeft | Qt::AlignTop;
}

} // namespace

// ---- data exchange ----

void DDX_Control(CDataExchange* pDX, int id, CWnd& control)
{
    // Binding happens only on the first exchange; later exchanges in either direction leave a
    // wrapper on the widget it already has.
    if (!control.GetSafeHwnd())
        control.Attach(pDX->m_pDlgWnd->GetDlgItem(id));
}

void DDX_Text(CDataExchange* pDX, int id, QString& value)
{
    auto* edit = qobject_cast<QLineEdit*>(pDX->m_pDlgWnd->GetDlgItem(id));
    // GetDlgItem gives null for an unknown id, and the cast gives null for a widget that is not a
    // line edit; either way the value is left untouched.
    if (!edit)
        return;
    if (pDX->m_bSaveAndValidate)
        value = edit->text();
    else
        edit->setText(value);
}

void DDX_Check(CDataExchange* pDX, int id, int& value)
{
    auto* check = qobject_cast<QCheckBox*>(pDX->m_pDlgWnd->GetDlgItem(id));
    if (!check)
        return;
    // Saving stores 1 or 0, while loading treats any nonzero value as checked.
    if (pDX->m_bSaveAndValidate)
        value = check->isChecked() ? 1 : 0;
    else
        check->setChecked(value != 0);
}

// ---- messages from other threads ----

LRESULT CDialog::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Stays 0 when Send returns false because the dialog has stopped answering other threads.
    LRESULT result = 0;
    // Capturing by reference works because Send does not return while the call runs; on the GUI
    // thread it runs inline.
    m_calls.Send([&] { result = WindowProc(message, wParam, lParam); });
    return result;
}

void CDialog::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Captures this by value, but a post that reaches the GUI thread after the destructor has
    // closed the door is dropped before WindowProc is reached.
    m_calls.Post([this, message, wParam, lParam] { WindowProc(message, wParam, lParam); });
}

void CDialog::StopAnsweringOtherThreads()
{
    m_calls.Close();
}

// ---- CDialog ----

CDialog::CDialog(const DialogTemplate& dialogTemplate, QWidget* parent)
    : QDialog(parent), m_template(dialogTemplate), m_calls(this)
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    // m_template is held by reference, so the template table must outlive the dialog.
    setWindowTitle(QString::fromUtf8(m_template.caption));
}

CDialog::~CDialog()
{
    // Closing in the destructor body lets any sender still waiting on a Queued message return 0
    // before the members and the QDialog base are torn down.
    StopAnsweringOtherThreads();
}

void CDialog::Create()
{
    // A second call does nothing, so DoModal after an explicit Create does not rebuild the
    // controls.
    if (m_created)
        return;
    m_created = true;
    CreateControls();
    setFixedSize(MapDialogRect(QRect(0, 0, m_template.cx, m_template.cy)).size());
    // An OnInitDialog that returns FALSE has placed the focus itself and is left alone.
    if (OnInitDialog()) {
        // The first tab stop that can take the focus gets it, as after any dialog's initialisation.
        for (const DialogControl& control : m_template.controls) {
            QWidget* widget = GetDlgItem(control.id);
            if ((control.style & StyleTabStop) && widget && widget->isEnabled() && !widget->isHidden()) {
                widget->setFocus();
                break;
            }
        }
    }
}

int CDialog::DoModal()
{
    Create();
    // When OnInitDialog has already called EndDialog, the modal loop is skipped and the result
    // stored by done() is returned.
    if (m_ended)
        return result();
    return exec();
}

void CDialog::EndDialog(int result)
{
    // Set first so that closeEvent, which refuses closes while m_ended is false, lets any close
    // that done() causes go through.
    m_ended = true;
    done(result);
}

QWidget* CDialog::GetDlgItem(int id) const
{
    // Null for ids absent from the template and for controls with id -1, which are never
    // registered.
    return m_controls.value(id, nullptr);
}

void CDialog::SetDlgItemText(int id, const QString& text)
{
    // A temporary wrapper bound for this one call; its default destructor leaves the widget in
    // place.
    CWnd control;
    control.Attach(GetDlgItem(id));
    control.SetWindowText(text);
}

QString CDialog::GetDlgItemText(int id) const
{
    CWnd control;
    control.Attach(GetDlgItem(id));
    return control.GetWindowText();
}

bool CDialog::UpdateData(bool saveAndValidate)
{
    CDataExchange exchange;
    exchange.m_bSaveAndValidate = saveAndValidate;
    exchange.m_pDlgWnd = this;
    DoDataExchange(&exchange);
    // No exchange step can fail, so the result is always true and OnOK always goes on to
    // EndDialog.
    return true;
}

QRect CDialog::MapDialogRect(const QRect& units) const
{
    // Base units of the dialog font: the average width of the Latin letters and the
    // font height; one horizontal unit is a quarter of the first, one vertical an eighth
    // of the second.
    const QFontMetrics metrics(font());
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Example: 52 letters 364 pixels wide give 364 / 26 = 14, twice the average, and (14 + 1) / 2
    // = 7, the average rounded to the nearest pixel.
    const int baseX = (letters / 26 + 1) / 2;
    const int baseY = metrics.height();
    // Both maps round to the nearest pixel: with baseX 7, 200 units give (1400 + 2) / 4 = 350;
    // with baseY 16, 8 units give (128 + 4) / 8 = 16.
    auto mapX = [baseX](int x) { return (x * baseX + 2) / 4; };
    auto mapY = [baseY](int y) { return (y * baseY + 4) / 8; };
    // Position and size are mapped separately, so a right edge can land a pixel from where mapping
    // x + width would put it.
    return QRect(mapX(units.x()), mapY(units.y()), mapX(units.width()), mapY(units.height()));
}

BOOL CDialog::OnInitDialog()
{
    // Loads the member variables into the controls, so an override should call the base to keep
    // that.
    UpdateData(false);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM)
{
    // The control id is in the low word and the notification in the high word, as SendCommand
    // packs them; any other message is answered with 0.
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        if (LOWORD(wParam) == IDOK)
            OnOK();
        else if (LOWORD(wParam) == IDCANCEL)
            OnCancel();
    }
    return 0;
}

void CDialog::OnOK()
{
    // The controls are saved into the variables before the dialog ends, so the caller reads the
    // values as they were at OK.
    UpdateData(true);
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

void CDialog::SendCommand(int id, unsigned notification)
{
    // Goes through SendMessage, so a command raised on the GUI thread reaches WindowProc inline
    // and finishes before this returns.
    SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(id), notification), 0);
}

void CDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // A focused push button takes Enter as its own click; anywhere else it is the OK command.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
            button->click();
        else
            SendCommand(IDOK, BN_CLICKED);
        // Returning before QDialog::keyPressEvent keeps its own default-button handling of Enter
        // from acting a second time.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event); // Escape arrives in reject()
}

void CDialog::reject()
{
    // Escape and the close box are the Cancel command, ignored while its button is disabled.
    QWidget* cancel = GetDlgItem(IDCANCEL);
    // A dialog without a Cancel control still answers Escape and the close box with the Cancel
    // command.
    if (!cancel || cancel->isEnabled())
        SendCommand(IDCANCEL, BN_CLICKED);
}

void CDialog::closeEvent(QCloseEvent* event)
{
    // Only EndDialog ends the dialog; the close box asks for the Cancel command.
    if (!m_ended) {
        // Ignoring the event keeps the window open; the Cancel handler decides whether it ends.
        event->ignore();
        reject();
    }
}

void CDialog::CreateControls()
{
    // Widgets are created in template order, which also sets their stacking and default tab order.
    for (const DialogControl& control : m_template.controls) {
        // Never null: CreateControl falls back to a plain widget for an unknown kind.
        QWidget* widget = CreateControl(control);
        widget->setGeometry(MapDialogRect(QRect(control.x, control.y, control.cx, control.cy)));
        // A drop-down combo's template height includes its list; the field keeps its natural height.
        if (control.kind == ControlKind::ComboBox)
            widget->resize(widget->width(), widget->sizeHint().height());
        // Group boxes only frame the controls inside them and stay beneath them.
        if (control.kind == ControlKind::GroupBox)
            widget->lower();
        // QHash::insert replaces an existing entry, so when two controls share an id GetDlgItem
        // finds the later one.
        if (control.id != -1) {
            widget->setObjectName(QString::number(control.id));
            m_controls.insert(control.id, widget);
        }
        // Controls without the tab-stop bit cannot take the focus at all, by click or by Tab.
        widget->setFocusPolicy((control.style & StyleTabStop) ? Qt::StrongFocus : Qt::NoFocus);
        if (control.style & StyleDisabled)
            widget->setEnabled(false);
        widget->setHidden(control.style & StyleHidden);
    }
}

QWidget* CDialog::CreateControl(const DialogControl& control)
{
    // A null template text becomes an empty string.
    const QString text = QString::fromUtf8(control.text ? control.text : "");
    const int id = control.id;
    switch (control.kind) {
    case ControlKind::GroupBox:
        return new QGroupBox(text, this);
    case ControlKind::ListBox: {
        auto* list = new QListWidget(this);
        // The sorted bit is recorded as a widget property; QListWidget's own sorting is not
        // switched on.
        list->setProperty("velmoraSorted", bool(control.style & StyleSorted));
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // itemSelectionChanged fires on any change of selection, including ones made from code, so
        // each becomes LBN_SELCHANGE.
        connect(list, &QListWidget::itemSelectionChanged, this, [this, id] { SendCommand(id, LBN_SELCHANGE); });
        connect(list, &QListWidget::itemDoubleClicked, this, [this, id] { SendCommand(id, LBN_DBLCLK); });
        return list;
    }
    case ControlKind::PushButton: {
        auto* button = new QPushButton(text, this);
        // Without auto-default, Enter never clicks a button through QDialog; keyPressEvent decides
        // what Enter does.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, id] { SendCommand(id, BN_CLICKED); });
        return button;
    }
    case ControlKind::CheckBox: {
        auto* check = new QCheckBox(text, this);
        // clicked is emitted for user clicks and not for setChecked, so loading a value through
        // DDX_Check sends no BN_CLICKED.
        connect(check, &QCheckBox::clicked, this, [this, id] { SendCommand(id, BN_CLICKED); });
        return check;
    }
    case ControlKind::Static: {
        auto* label = new QLabel(text, this);
        label->setAlignment(LabelAlignment(control.style));
        // Labels taller than 12 dialog units wrap their text; shorter ones keep it on one line.
        label->setWordWrap(control.cy > 12);
        return label;
    }
    case ControlKind::Edit:
        return new QLineEdit(text, this);
    case ControlKind::ComboBox: {
        auto* combo = new QComboBox(this);
        combo->setEditable(true);
        // With NoInsert, text typed into the editable field is never added as a new item.
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setProperty("velmoraSorted", bool(control.style & StyleSorted));
        // activated is emitted only for the user's choice, not for selections made from code.
        connect(combo, &QComboBox::activated, this, [this, id] { SendCommand(id, CBN_SELCHANGE); });
        return combo;
    }
    case ControlKind::ProgressBar: {
        auto* bar = new QProgressBar(this);
        // A fresh bar runs from 0 to 100 at position 0 until its range is set.
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        return bar;
    }
    }
    return new QWidget(this);
}
