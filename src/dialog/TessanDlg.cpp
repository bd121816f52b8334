/*
 * Builds the main window from a control table and binds its controls to members. It connects the
 * burn list's signals to the list box and the gauge, and fills captions and recorders when the
 * window opens. Window messages are dispatched here: commands go through a table of id and
 * notification pairs, the job's progress messages go to their handlers, and a partner's
 * WM_COPYDATA goes to OnCopyData. The session is shared by every handler; while it is burning,
 * OnOK refuses to close, and a termination signal closes it before the window ends.
 */
#include "dialog/TessanDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QFont>

#include "platform/LangString.h"
#include "platform/LocalTime.h"

namespace {

// Both list boxes sort their rows and take part in tab order; the browse list also starts hidden.
constexpr unsigned ListStyle = StyleSorted | StyleTabStop;

// The window: controls in tab order, positions in dialog units.
constexpr DialogControl kControls[] = {
    {IDC_GROUP_FILES, ControlKind::GroupBox, StyleNone, "Files to Burn", 6, 7, 205, 292},
    {IDC_LIST_BURN, ControlKind::ListBox, ListStyle, "", 18, 43, 181, 245},
    {IDC_ADD_FILES, ControlKind::PushButton, StyleTabStop | StyleHidden | StyleDisabled, "Add Files...", 232, 102, 61, 20},
    {IDC_ADD_FOLDER, ControlKind::PushButton, StyleTabStop | StyleHidden | StyleDisabled, "Add Folder...", 292, 102, 61, 20},
    {IDC_REMOVE_FILES, ControlKind::PushButton, StyleTabStop | StyleHidden | StyleDisabled, "Remove File(s)", 353, 102, 61, 20},
    {IDC_LABEL_VOLUME, ControlKind::Static, StyleNone, "Volume Label :", 23, 26, 50, 10},
    {IDC_VOLUME_LABEL, ControlKind::Edit, StyleTabStop, "", 78, 23, 120, 15},
    {IDC_CLOSE_MEDIA, ControlKind::CheckBox, StyleTabStop | StyleHidden | StyleDisabled, "Close Media", 237, 204, 54, 10},
    {IDC_GROUP_DEVICE, ControlKind::GroupBox, StyleNone, "Device", 220, 7, 203, 181},
    {IDC_DEVICE, ControlKind::ComboBox, StyleSorted | StyleTabStop, "", 233, 26, 179, 30},
    {IDC_LABEL_SUPPORTED, ControlKind::Static, StyleNone, "Supported Media Types :", 231, 50, 81, 10},
    {IDC_MEDIA_TYPES, ControlKind::Static, StyleNone, "Media types", 237, 60, 171, 42},
    {IDC_LABEL_SELECTED, ControlKind::Static, StyleNone, "Selected Media Type :", 231, 122, 72, 10},
    {IDC_MEDIA_KIND, ControlKind::ComboBox, StyleTabStop, "", 242, 135, 130, 30},
    {-1, ControlKind::Static, StyleNone, "0", 235, 159, 10, 10},
    {IDC_CAPACITY_MAX, ControlKind::Static, StyleAlignRight, "Capacity", 359, 159, 51, 10},
    {IDC_CAPACITY, ControlKind::ProgressBar, StyleNone, "", 233, 170, 179, 9},
    {IDC_BURN, ControlKind::PushButton, StyleTabStop, "Burn", 227, 266, 117, 26},
    {IDC_LABEL_ESTIMATED, ControlKind::Static, StyleAlignCenter, "Estimated Time :", 22, 329, 54, 10},
    {IDC_ESTIMATED_TIME, ControlKind::Static, StyleAlignRight, "00:00", 78, 329, 21, 10},
    {IDC_LABEL_TIME_LEFT, ControlKind::Static, StyleAlignCenter, "Time Left :", 22, 351, 54, 10},
    {IDC_TIME_LEFT, ControlKind::Static, StyleAlignRight, "00:00", 78, 351, 21, 10},
    {IDC_PROGRESS_TEXT, ControlKind::Static, StyleAlignCenter, "Progress", 145, 313, 233, 10},
    {IDC_PROGRESS, ControlKind::ProgressBar, StyleNone, "", 109, 324, 301, 14},
    {IDC_BUFFER_TEXT, ControlKind::Static, StyleAlignCenter, "Buffer", 145, 341, 233, 10},
    {IDC_BUFFER, ControlKind::ProgressBar, StyleNone, "", 109, 351, 301, 14},
    {IDC_EXIT, ControlKind::PushButton, StyleTabStop, "Exit", 353, 266, 57, 26},
    {IDC_EJECT_WHEN_FINISHED, ControlKind::CheckBox, StyleTabStop | StyleHidden | StyleDisabled, "Eject when finished", 309, 206, 78, 10},
    {IDC_EJECT, ControlKind::PushButton, StyleTabStop, "Eject", 291, 230, 57, 26},
    {IDC_INSERT, ControlKind::PushButton, StyleTabStop, "Insert", 227, 230, 57, 26},
    {IDC_ERASE, ControlKind::PushButton, StyleTabStop, "Erase", 353, 230, 57, 26},
    {-1, ControlKind::GroupBox, StyleNone, "", 6, 303, 417, 71},
    {IDC_LIST_BROWSE, ControlKind::ListBox, ListStyle | StyleHidden, "", 18, 291, 180, 30},
};

// The window is 433 by 380 dialog units, and its controls come from kControls in their tab order.
constexpr DialogTemplate kTemplate{433, 380, "Velmora", kControls};

// Command notifications, in the order of the message map.
struct CommandEntry {
    // Compared with LOWORD(wParam) of a WM_COMMAND.
    int id;
    // Compared with HIWORD(wParam), so one control can reach different handlers for different
    // notifications.
    unsigned notification;
    void (CTessanDlg::*handler)();
};

// The first entry that matches both fields wins. IDC_LIST_BURN appears twice, once for selection
// and once for double click, and both add buttons share one handler.
constexpr CommandEntry kCommandMap[] = {
    {IDC_DEVICE, CBN_SELCHANGE, &CTessanDlg::OnDeviceSelChange},
    {IDC_LIST_BURN, LBN_SELCHANGE, &CTessanDlg::OnBurnListSelChange},
    {IDC_ADD_FILES, BN_CLICKED, &CTessanDlg::OnAddButton},
    {IDC_ADD_FOLDER, BN_CLICKED, &CTessanDlg::OnAddButton},
    {IDC_BURN, BN_CLICKED, &CTessanDlg::OnBurnButton},
    {IDC_MEDIA_KIND, CBN_SELCHANGE, &CTessanDlg::OnMediaSelChange},
    {IDC_REMOVE_FILES, BN_CLICKED, &CTessanDlg::OnRemoveButton},
    {IDC_EJECT, BN_CLICKED, &CTessanDlg::OnEjectMedia},
    {IDC_INSERT, BN_CLICKED, &CTessanDlg::OnCloseTray},
    {IDC_EXIT, BN_CLICKED, &CTessanDlg::OnExit},
    {IDC_LIST_BROWSE, LBN_DBLCLK, &CTessanDlg::OnBrowseListDblClk},
    {IDC_LIST_BURN, LBN_DBLCLK, &CTessanDlg::OnBurnListDblClk},
};

} // namespace

// Icon 128. The resources live in a static library, which registers them itself
// (outside any namespace, as the registration function is global).
static QIcon ProgramIcon()
{
    // Registers the static library's resources; without this the ":/velmora" path would not
    // resolve and the icon would be empty.
    Q_INIT_RESOURCE(velmora);
    return QIcon(QStringLiteral(":/velmora/velmora.png"));
}

CTessanDlg::CTessanDlg() : CDialog(kTemplate), m_hDlgIcon(ProgramIcon())
{
    // The window stays above the other windows.
    setWindowFlag(Qt::WindowStaysOnTopHint);
    QFont dialogFont(QStringLiteral("DejaVu Sans"), 8, QFont::Bold);
    dialogFont.setStyleHint(QFont::SansSerif);
    setFont(dialogFont);
    m_strVolumeLabel = LocalTimeText("%Y_%m_%d"); // 2017_04_26
    // Connected in the constructor so that entries the session adds later, including during
    // OnInitDialog, reach the list box.
    ConnectBurnList();
}

// The session, a member, stops a job still running and waits for it.
CTessanDlg::~CTessanDlg()
{
    // This runs in the destructor's body, before the session member is destroyed.
    StopAnsweringOtherThreads();
}

void CTessanDlg::ConnectBurnList()
{
    const CBurnList* list = &m_session.List();
    // The row goes in at the entry's own index, so that row indices keep following the list's
    // indices.
    connect(list, &CBurnList::entryAdded, this, [this](int index) {
        m_listBurn.AddEntryRow(index, *m_session.List().Entry(index));
        UpdateCapacityGauge();
    });
    connect(list, &CBurnList::entryRemoved, this, [this](int index) {
        m_listBurn.RemoveEntryRow(index);
        UpdateCapacityGauge();
    });
    // Clearing empties only the rows; the gauge keeps its last position until the next update.
    connect(list, &CBurnList::cleared, this, [this] { m_listBurn.ResetContent(); });
}

void CTessanDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_DEVICE, m_cbDevice);
    DDX_Control(pDX, IDC_LIST_BURN, m_listBurn);
    DDX_Control(pDX, IDC_PROGRESS_TEXT, m_stProgressText);
    DDX_Control(pDX, IDC_ESTIMATED_TIME, m_stEstimatedTime);
    DDX_Control(pDX, IDC_TIME_LEFT, m_stTimeLeft);
    DDX_Control(pDX, IDC_PROGRESS, m_pcProgress);
    DDX_Control(pDX, IDC_BUFFER_TEXT, m_stBufferText);
    DDX_Control(pDX, IDC_BUFFER, m_pcBuffer);
    DDX_Control(pDX, IDC_MEDIA_TYPES, m_stMediaTypes);
    DDX_Control(pDX, IDC_CAPACITY, m_pcCapacity);
    DDX_Control(pDX, IDC_CAPACITY_MAX, m_stCapacityMax);
    DDX_Control(pDX, IDC_MEDIA_KIND, m_cbMediaKind);
    // The volume label and the two check boxes are exchanged as values rather than bound as
    // controls; UpdateData(true) reads them back before a burn.
    DDX_Text(pDX, IDC_VOLUME_LABEL, m_strVolumeLabel);
    DDX_Check(pDX, IDC_CLOSE_MEDIA, m_bCloseMedia);
    DDX_Check(pDX, IDC_EJECT_WHEN_FINISHED, m_bEjectWhenFinished);
    DDX_Control(pDX, IDC_LIST_BROWSE, m_listBrowse);
    DDX_Control(pDX, IDC_INSERT, m_btnInsert);
    DDX_Control(pDX, IDC_EJECT, m_btnEject);
    DDX_Control(pDX, IDC_ERASE, m_btnErase);
    DDX_Control(pDX, IDC_BURN, m_btnBurn);
    DDX_Control(pDX, IDC_EXIT, m_btnExit);
}

BOOL CTessanDlg::OnInitDialog()
{
    CDialog::OnInitDialog();

    // Blanks the placeholder texts the template gives these statics ("Progress", "Buffer", "Media
    // types", "Capacity").
    m_stProgressText.SetWindowText(QString());
    m_stBufferText.SetWindowText(QString());
    m_stMediaTypes.SetWindowText(QString());
    m_stCapacityMax.SetWindowText(QString());

    // The gauge's range is 0 to 100, the scale UpdateCapacityGauge's position uses.
    m_pcCapacity.SetRange32(0, 100);

    // Each control is paired with its number in the localised table; 134 is the same Burn text
    // that EnableBurnControls restores after a job.
    constexpr struct {
        int id;
        std::int32_t text;
    } kCaptions[] = {
        {IDC_INSERT, 131},          {IDC_EJECT, 132},          {IDC_ERASE, 133},
        {IDC_BURN, 134},            {IDC_EXIT, 155},           {IDC_GROUP_FILES, 136},
        {IDC_LABEL_VOLUME, 137},    {IDC_GROUP_DEVICE, 138},   {IDC_LABEL_SUPPORTED, 139},
        {IDC_LABEL_SELECTED, 140},  {IDC_LABEL_ESTIMATED, 141}, {IDC_LABEL_TIME_LEFT, 142},
    };
    for (const auto& caption : kCaptions)
        SetDlgItemText(caption.id, GetLangString(caption.text));

    // Erase exists in the template but is never shown.
    m_btnErase.ShowWindow(false);

    setWindowIcon(m_hDlgIcon);

    // A fatal report ends the dialog from inside this call, yet the rest of the set-up below still
    // runs.
    FillDeviceList();

    // Remove is enabled only when a burn-list row is selected, and Burn only when the list holds
    // rows.
    if (QWidget* remove = GetDlgItem(IDC_REMOVE_FILES))
        remove->setEnabled(m_listBurn.GetCurSel() != LB_ERR);
    m_btnBurn.EnableWindow(m_listBurn.GetCount() > 0);

    m_session.AddViewerBundle();
    // Refreshed after the bundle is added, so the gauge matches the list the window opens with.
    UpdateCapacityGauge();

    // The browse list takes the burn list's exact place, so that ShowBrowser swaps the two in the
    // same spot.
    m_listBrowse.GetSafeHwnd()->setGeometry(m_listBurn.GetSafeHwnd()->geometry());

    return TRUE;
}

// While burning, Enter or OK does nothing; the window closes only once the job has ended.
void CTessanDlg::OnOK()
{
    // The dialog must outlive a running job, which still uses it.
    if (m_session.IsBurning())
        return;
    CDialog::OnOK();
}

// The session is closed first; then every other visible dialog, such as an open message box, is
// rejected so that nothing modal holds the window open. OnJobFinished sees IsEnded and shows no
// outcome.
void CTessanDlg::EndOnSignal()
{
    m_session.CloseOnSignal();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog != this && dialog->isVisible())
            dialog->reject();
    }
    EndDialog(IDCANCEL);
}

// Messages not handled here, and commands without a table entry, go on to CDialog.
LRESULT CTessanDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        for (const CommandEntry& entry : kCommandMap) {
            // For example, MAKEWPARAM(IDC_EJECT, BN_CLICKED), which OnJobFinished sends after a
            // good burn, matches the Eject entry and runs OnEjectMedia.
            if (static_cast<unsigned>(entry.id) == LOWORD(wParam) && entry.notification == HIWORD(wParam)) {
                (this->*entry.handler)();
                return 0;
            }
        }
        break;
    case WM_WRITE_PROGRESS:
        return OnWriteProgress(wParam, lParam);
    case WM_JOB_STATUS_TEXT:
        return OnJobStatusText(wParam, lParam);
    case WM_JOB_COPY_TEXT:
        return OnJobCopyText(wParam, lParam);
    case WM_JOB_FINISHED:
        return OnJobFinished(wParam, lParam);
    case WM_COPYDATA:
        // lParam points to the COPYDATASTRUCT that ReceivePartnerRecord built on its stack. A
        // COPYDATA_REPLY_LATER result tells that caller the answer comes later.
        return OnCopyData(nullptr, reinterpret_cast<const COPYDATASTRUCT*>(lParam));
    default:
        break;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}
