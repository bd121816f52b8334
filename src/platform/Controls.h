// Control wrappers: small objects that bind to one widget of a dialog and offer
// the few list, combo, static, progress and button operations Velmora uses.
// A wrapper exists unattached until data exchange binds it to its control.
//
// Widgets are only touched on the GUI thread. SendMessage() may be called from
// any thread: it is carried to the GUI thread and answers the list and combo
// requests (LB_GETCOUNT, LB_GETCURSEL, LB_GETITEMDATA, CB_GETCURSEL, CB_GETITEMDATA).
#pragma once

#include <QString>

#include "platform/Win.h"

class QWidget;
class QListWidget;
class QComboBox;
class QProgressBar;

class CWnd {
public:
    CWnd() = default;
    virtual ~CWnd() = default;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // Binds the wrapper to its widget (data exchange calls this).
    virtual void Attach(QWidget* widget);
    QWidget* GetSafeHwnd() const { return m_hWnd; }

    void SetWindowText(const QString& text);
    QString GetWindowText() const;
    void EnableWindow(bool enable);
    bool IsWindowEnabled() const;
    void ShowWindow(bool show);
    bool IsWindowVisible() const;

    // Carried to the GUI thread and answered there.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

protected:
    virtual LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

    QWidget* m_hWnd = nullptr;
};

// A list box. When its widget is sorted, AddString inserts in text order,
// comparing without regard to letter case, and returns the index it used.
class CListBox : public CWnd {
public:
    int AddString(const QString& text);
    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int index);
    ULONG_PTR GetItemData(int index) const;
    int SetItemData(int index, ULONG_PTR data);
    QString GetText(int index) const;
    int DeleteString(int index);
    void ResetContent();

    QListWidget* List() const;

protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
};

class CComboBox : public CWnd {
public:
    int AddString(const QString& text);
    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int index);
    ULONG_PTR GetItemData(int index) const;
    int SetItemData(int index, ULONG_PTR data);
    QString GetLBText(int index) const;
    void ResetContent();

    QComboBox* Combo() const;

protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
};

class CStatic : public CWnd {};

class CButton : public CWnd {};

class CProgressCtrl : public CWnd {
public:
    void SetRange32(int lower, int upper);
    void GetRange(int& lower, int& upper) const;
    int SetPos(int position);
    int GetPos() const;

    QProgressBar* Bar() const;
};
