// A dialog built from a table of controls placed in dialog units, with a message
// map: every message, command and notification reaches WindowProc() by number.
// SendMessage/PostMessage may be called from any thread; they are carried to the
// GUI thread (blocking for send, queued for post). A window that is going away
// first stops answering other threads, so that a thread waiting in a send is
// let go instead of waiting for a window that will never answer.
#pragma once

#include <span>

#include <QDialog>
#include <QHash>
#include <QRect>

#include "platform/Controls.h"
#include "platform/CrossThread.h"
#include "platform/Win.h"

enum class ControlKind {
    GroupBox,
    ListBox,
    PushButton,
    CheckBox,
    Static,
    Edit,
    ComboBox,
    ProgressBar,
};

// Style bits of the template that the window layer honours (lists, edits and
// progress bars always have their frame).
enum ControlStyle : unsigned {
    StyleNone = 0,
    StyleHidden = 1u << 0,
    StyleDisabled = 1u << 1,
    StyleSorted = 1u << 2,
    StyleAlignRight = 1u << 3,
    StyleAlignCenter = 1u << 4,
    StyleTabStop = 1u << 5,
};

struct DialogControl {
    int id;            // -1 for controls that nothing addresses
    ControlKind kind;
    unsigned style;
    const char* text;  // template text, UTF-8
    int x, y, cx, cy;  // dialog units
};

struct DialogTemplate {
    int cx, cy;        // dialog units
    const char* caption;
    std::span<const DialogControl> controls;
};

class CDialog;

class CDataExchange {
public:
    bool m_bSaveAndValidate = false;
    CDialog* m_pDlgWnd = nullptr;
};

void DDX_Control(CDataExchange* pDX, int id, CWnd& control);
void DDX_Text(CDataExchange* pDX, int id, QString& value);
void DDX_Check(CDataExchange* pDX, int id, int& value);

class CDialog : public QDialog {
    Q_OBJECT
public:
    explicit CDialog(const DialogTemplate& dialogTemplate, QWidget* parent = nullptr);
    ~CDialog() override;

    // Creates the window and its controls and runs OnInitDialog (once).
    void Create();
    // Create() if needed, then shows the dialog and runs its modal loop.
    int DoModal();
    void EndDialog(int result);
    bool IsEnded() const { return m_ended; }

    QWidget* GetDlgItem(int id) const;
    void SetDlgItemText(int id, const QString& text);
    QString GetDlgItemText(int id) const;
    bool UpdateData(bool saveAndValidate = true);

    // From another thread: waits until the window has handled the message, and
    // answers 0 without it once the window has stopped answering other threads.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    // Handled on the window's thread later, unless the window has stopped
    // answering other threads or is gone by then.
    void PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    // From now on, sends from other threads answer 0 at once and posted
    // messages are dropped. Called on the window's thread.
    void StopAnsweringOtherThreads();

    // Dialog units to pixels, with the base units of the dialog font.
    QRect MapDialogRect(const QRect& units) const;

protected:
    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(CDataExchange* pDX);
    // The message map. The default handles the OK (1) and Cancel (2) commands.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual void OnOK();
    virtual void OnCancel();

    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void CreateControls();
    QWidget* CreateControl(const DialogControl& control);
    void SendCommand(int id, unsigned notification);

    const DialogTemplate& m_template;
    CCrossThreadCalls m_calls;
    QHash<int, QWidget*> m_controls;
    bool m_created = false;
    bool m_ended = false;
};
