// The main window: a view over a burn session (CBurnSession). It keeps the
// control table, the data exchange and the message map; its handlers turn the
// user's commands and the partner's WM_COPYDATA into calls on the session,
// and show what the session tells it. The job's words arrive as
// WM_JOB_STATUS_TEXT, WM_JOB_COPY_TEXT, WM_WRITE_PROGRESS and WM_JOB_FINISHED,
// which the window sends itself on its own thread, so that they stay
// observable at WindowProc.
#pragma once

#include <cstdint>
#include <optional>

#include <QIcon>
#include <QString>

#include "burn/BurnSession.h"
#include "dialog/WaitCursor.h"
#include "disc/RecorderComboBox.h"
#include "files/FileListBox.h"
#include "partner/PartnerPort.h"
#include "platform/Controls.h"
#include "platform/Dialog.h"
#include "platform/Win.h"

// Control numbers of the main window.
enum : int {
    IDC_LIST_BURN = 1000,
    IDC_ADD_FILES = 1001,
    IDC_ADD_FOLDER = 1002,
    IDC_REMOVE_FILES = 1003,
    IDC_DEVICE = 1004,
    IDC_EJECT = 1005,
    IDC_INSERT = 1006,
    IDC_ERASE = 1007,
    IDC_LIST_BROWSE = 1008,
    IDC_GROUP_FILES = 1009,
    IDC_LABEL_VOLUME = 1010,
    IDC_BURN = 1011,
    IDC_PROGRESS_TEXT = 1012,
    IDC_PROGRESS = 1013,
    IDC_BUFFER_TEXT = 1014,
    IDC_BUFFER = 1015,
    IDC_ESTIMATED_TIME = 1016,
    IDC_TIME_LEFT = 1017,
    IDC_GROUP_DEVICE = 1018,
    IDC_MEDIA_TYPES = 1019,
    IDC_MEDIA_KIND = 1020,
    IDC_CAPACITY = 1021,
    IDC_CAPACITY_MAX = 1022,
    IDC_VOLUME_LABEL = 1023,
    IDC_CLOSE_MEDIA = 1024,
    IDC_EJECT_WHEN_FINISHED = 1025,
    IDC_LABEL_SUPPORTED = 1026,
    IDC_LABEL_SELECTED = 1027,
    IDC_LABEL_ESTIMATED = 1028,
    IDC_LABEL_TIME_LEFT = 1029,
    IDC_EXIT = IDCANCEL,
};

class CTessanDlg : public CDialog, public IPartnerPort, private IBurnSessionView {
    Q_OBJECT
public:
    CTessanDlg();
    ~CTessanDlg() override;

    // What the window shows and works on.
    CBurnSession& Session() { return m_session; }
    const CBurnSession& Session() const { return m_session; }
    // The volume label as the last data exchange took it from the window.
    QString VolumeLabel() const { return m_strVolumeLabel; }

    // ---- Device list and media ----
    void FillDeviceList();
    void OnDeviceSelChange();
    void OnMediaSelChange();
    void UpdateCapacityGauge();
    void OnEjectMedia();
    void OnCloseTray();

    // ---- Burn ----
    // Starts a burn of the list as the window shows it; while a burn runs the
    // same button cancels it.
    void OnBurnButton();

    // ---- File collection ----
    // The partner channel's port: a request goes through the message map as
    // WM_COPYDATA, so that it is seen where the window's other messages are.
    bool TakesPartnerRecords() const override { return !IsEnded(); }
    std::optional<std::int32_t> ReceivePartnerRecord(const PartnerRecord& request) override;
    // A refused request is answered at once; a burn request is answered once
    // it has been handled, through the late reply (COPYDATA_REPLY_LATER), or
    // at once when a burn job runs.
    LRESULT OnCopyData(QWidget* sender, const COPYDATASTRUCT* copyData);
    void OnBurnListSelChange();
    void OnAddButton();
    void OnRemoveButton();
    void OnBurnListDblClk();
    void OnBrowseListDblClk();
    void OnExit();
    // Ends the window at a termination signal, without Exit's clean-up: the
    // partner's folder stays, waiting requests are dropped, boxes and dialogs
    // open above the window are closed as if cancelled, and a running job is
    // cancelled (the window's end waits for it, see ~CTessanDlg).
    void EndOnSignal();

    // ---- Progress and the busy look ----
    void ShowTimes(std::int32_t remaining, std::int32_t total);
    void ShowBufferLevel(std::int32_t total, std::int32_t used);
    void ShowWriteProgress(std::int32_t written, std::int32_t total);
    // The progress bar at `done` of `total`; its range is set only when a new,
    // non-zero total differs from the last one set.
    void SetProgressBar(std::int32_t done, std::int32_t total);
    void EnableBurnControls(bool enable);

    // The message map.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override;

private:
    // IBurnSessionView
    void ShowJobStatusText(const QString& text) override;
    void ShowJobCopyText(const QString& text) override;
    void ShowWriteEvent(std::int32_t action, const BurnProgressInfo& info) override;
    void ShowJobEnd(HRESULT outcome, const QString& diagnostic) override;
    void ShowHandedOver(const QString& volumeLabel) override;
    void ShowScanning(bool scanning) override;
    BurnSettings BeginUnattendedBurn() override;

    LRESULT OnJobStatusText(WPARAM wParam, LPARAM lParam);
    LRESULT OnJobCopyText(WPARAM wParam, LPARAM lParam);
    // The progress line; during a job of copies it begins with the copy text.
    void ShowProgressText(const QString& text);
    LRESULT OnJobFinished(WPARAM wParam, LPARAM lParam);
    LRESULT OnWriteProgress(WPARAM wParam, LPARAM lParam);
    // Takes the volume label and the close-media choice from the window and
    // locks it as for a burn.
    BurnSettings BurnSettingsShown();
    // The media types and disc sizes of the recorder the session has
    // selected, into the emptied media list.
    void ShowSelectedRecorder();
    // The burn list or the browser, whichever is shown.
    void ShowBrowser(bool browse);
    void ShowBrowseList();
    // The list boxes follow the burn list.
    void ConnectBurnList();

    QIcon m_hDlgIcon;
    CBurnSession m_session{static_cast<IBurnSessionView&>(*this)};
    CRecorderComboBox m_cbDevice;
    CFileListBox m_listBurn;
    CStatic m_stProgressText;
    QString m_copyText; // of the copy whose progress is shown; empty outside a job of copies
    CStatic m_stEstimatedTime;
    CStatic m_stTimeLeft;
    CProgressCtrl m_pcProgress;
    CStatic m_stBufferText;
    CProgressCtrl m_pcBuffer;
    CStatic m_stMediaTypes;
    CProgressCtrl m_pcCapacity;
    CStatic m_stCapacityMax;
    CComboBox m_cbMediaKind;
    QString m_strVolumeLabel;
    int m_bCloseMedia = 1;
    int m_bEjectWhenFinished = 1;
    CFileListBox m_listBrowse;
    CButton m_btnInsert;
    CButton m_btnEject;
    CButton m_btnErase;
    CButton m_btnBurn;
    CButton m_btnExit;
    // The wait cursor, while a handed-over folder is scanned.
    std::optional<CWaitCursor> m_scanCursor;
};
