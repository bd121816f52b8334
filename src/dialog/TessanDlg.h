// The main window: the one dialog of the program and the hub of its state.
// Its handlers are spread over the subsystems (disc, burn, files); this class
// declares them all and routes every message to them in WindowProc().
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

#include <QByteArray>
#include <QIcon>
#include <QList>
#include <QString>

#include "burn/BurnJob.h"
#include "disc/RecorderComboBox.h"
#include "disc/service/DiscService.h"
#include "files/FileListBox.h"
#include "files/FolderScan.h"
#include "dialog/WaitCursor.h"
#include "platform/Controls.h"
#include "platform/Dialog.h"
#include "files/Files.h"
#include "platform/SleepInhibitor.h"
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

class CTessanDlg : public CDialog {
    Q_OBJECT
public:
    CTessanDlg();
    ~CTessanDlg() override;

    // ---- State shared by the handlers, in declaration order ----
    QIcon m_hDlgIcon;
    bool m_bCdMedia = false;
    bool m_bDvdMedia = false;
    bool m_bDlDvdMedia = false;
    std::int32_t m_nMediaKind = -1;
    bool m_bBurning = false;
    // The cancel request of the running job, shared with it: Burn starts a
    // new one, Cancel requests the stop.
    std::stop_source m_cancelRequest;
    CRecorderComboBox m_cbDevice;
    CFileListBox m_listBurn;
    CStatic m_stProgressText;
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
    QString m_strViewerFolder;
    QString m_strBrowseFolder;
    // The burn-list folder the browser was opened on: going up never leaves it.
    QString m_strBrowseTop;
    QString m_strPartnerFolder;
    // The folder of m_strPartnerFolder as it was handed over: Exit removes it
    // only if its place still holds that same folder.
    std::optional<files::PinnedFolder> m_partnerFolderPin;
    CButton m_btnInsert;
    CButton m_btnEject;
    CButton m_btnErase;
    CButton m_btnBurn;
    CButton m_btnExit;

    // Partner requests waiting to be handled, in arrival order: those that
    // arrived while a burn job ran (answered at once, handled after the job;
    // at most VELMORA_PARTNER_QUEUE_MAX) and those behind a folder still being
    // scanned (answered once handled). The first one's folder may be scanned
    // (m_pFolderScan) while the window goes on with other work.
    struct DeferredRequest {
        DeferredRequest(ULONG_PTR kind, QByteArray record, std::shared_ptr<CLateReply> lateReply = nullptr)
            : dwData(kind), data(std::move(record)), reply(std::move(lateReply))
        {
        }
        ULONG_PTR dwData;
        QByteArray data;
        std::shared_ptr<CLateReply> reply; // null once answered
        std::optional<files::PinnedFolder> pin; // the folder, once checked for its scan
    };
    QList<DeferredRequest> m_deferredRequests;
    std::unique_ptr<CFolderScan> m_pFolderScan;
    // The wait cursor, while a handed-over folder is scanned.
    std::optional<CWaitCursor> m_scanCursor;
    // Exit is under way: nothing more is taken or handled.
    bool m_bClosing = false;
    // Keeps the machine from sleeping while a burn job runs.
    CSleepInhibitor m_sleepLock;

    // The burn job, from Burn until its worker has ended; at most one.
    std::unique_ptr<CBurnJob> m_pBurnJob;
    // Numbers the jobs, so that an older job's late word is told apart.
    unsigned m_nJobNumber = 0;

    bool IsCancelRequested() const { return m_cancelRequest.stop_requested(); }
    void SetCancelRequested(bool requested);

    // ---- Device list and media (disc) ----
    void FillDeviceList();
    void OnDeviceSelChange();
    QString MediaTypeName(std::int32_t value);
    void OnMediaSelChange();
    void UpdateCapacityGauge();
    void OnEjectMedia();
    void OnCloseTray();

    // ---- Burn job (burn) ----
    void OnBurnButton();
    // A job exists whose worker has not yet been seen to end.
    bool IsJobRunning() const { return m_pBurnJob != nullptr; }
    // What the job burns, as the window shows it now.
    BurnJobInput JobInput() const;
    void OnJobWorkerEnded(unsigned jobNumber);
    // The file streams the job opened go into their entries, for later jobs.
    void KeepOpenedStreams();
    LRESULT OnJobStatusText(WPARAM wParam, LPARAM lParam);
    LRESULT OnJobFinished(WPARAM wParam, LPARAM lParam);
    LRESULT OnWriteProgress(WPARAM wParam, LPARAM lParam);
    void ShowTimes(std::int32_t remaining, std::int32_t total);
    void ShowBufferLevel(std::int32_t total, std::int32_t used);
    void ShowWriteProgress(std::int32_t written, std::int32_t total);
    // The progress bar at `done` of `total`; its range is set only when a new,
    // non-zero total differs from the last one set.
    void SetProgressBar(std::int32_t done, std::int32_t total);
    void EnableBurnControls(bool enable);

    // ---- File collection (files) ----
    // A refused request is answered at once; a burn request is answered once
    // it has been handled (COPYDATA_REPLY_LATER when the sender can wait for
    // that, else the window keeps working here until then), or at once when a
    // burn job runs.
    LRESULT OnCopyData(QWidget* sender, const COPYDATASTRUCT* copyData);
    // Takes the waiting requests on as far as it can now: the first one's
    // folder is scanned off the window's thread, and its entry goes into the
    // burn list when ready. Nothing moves while a burn job runs or Exit is under way.
    void HandleDeferredRequests();
    // The waiting requests are answered: a burn has started, they wait for its end.
    void AnswerWaitingRequests();
    void OnBurnListSelChange();
    void OnAddButton();
    void OnRemoveButton();
    void OnBurnListDblClk();
    void OnBrowseListDblClk();
    void FillBrowseList(const QString& folder);
    void BrowseInto(const QString& name);
    void BrowseUp();
    void AddViewerBundle();
    void AddFolderContents(const QString& folder);
    void OnExit();
    void DeleteAllEntries();
    // Ends the window at a termination signal, without Exit's clean-up: the
    // partner's folder stays, waiting requests are dropped, boxes and dialogs
    // open above the window are closed as if cancelled, and a running job is
    // cancelled (the window's end waits for it, see ~CTessanDlg).
    void EndOnSignal();

    // The message map.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override;
};
