// The main window's controls as a test sees them: wrappers bound to the
// window's own widgets (found by their control numbers), and the entries that
// the rows of its lists show.
#pragma once

#include "dialog/TessanDlg.h"
#include "files/Entries.h"

struct WindowControls {
    explicit WindowControls(CTessanDlg& window) : dlg(window)
    {
        const std::pair<CWnd*, int> bindings[] = {
            {&listBurn, IDC_LIST_BURN},         {&listBrowse, IDC_LIST_BROWSE},     {&cbDevice, IDC_DEVICE},
            {&cbMediaKind, IDC_MEDIA_KIND},     {&pcProgress, IDC_PROGRESS},        {&pcBuffer, IDC_BUFFER},
            {&pcCapacity, IDC_CAPACITY},        {&stCapacityMax, IDC_CAPACITY_MAX}, {&stMediaTypes, IDC_MEDIA_TYPES},
            {&stProgressText, IDC_PROGRESS_TEXT}, {&btnBurn, IDC_BURN},
        };
        for (const auto& [control, id] : bindings)
            control->Attach(window.GetDlgItem(id));
    }

    // The burn-list entry that a row of the burn list shows; null for none.
    const CBaseObject* BurnEntry(int row) const
    {
        return row < 0 || row >= listBurn.GetCount() ? nullptr
                                                      : dlg.Session().List().Entry(static_cast<int>(listBurn.GetItemData(row)));
    }
    // The browser item that a row of the browse list shows; null for none.
    const CBaseObject* BrowseEntry(int row) const
    {
        const auto& items = dlg.Session().Browser().Items();
        const auto index = static_cast<std::size_t>(listBrowse.GetItemData(row));
        return row < 0 || row >= listBrowse.GetCount() || index >= items.size() ? nullptr : items[index].get();
    }
    // The recorder that an entry of the device list names; null for none.
    CRecorderDevice* Device(int entry) const
    {
        return entry < 0 || entry >= cbDevice.GetCount()
                   ? nullptr
                   : dlg.Session().Devices().Recorder(static_cast<int>(cbDevice.GetItemData(entry)));
    }

    CTessanDlg& dlg;
    CListBox listBurn;
    CListBox listBrowse;
    CComboBox cbDevice;
    CComboBox cbMediaKind;
    CProgressCtrl pcProgress;
    CProgressCtrl pcBuffer;
    CProgressCtrl pcCapacity;
    CStatic stCapacityMax;
    CStatic stMediaTypes;
    CStatic stProgressText;
    CButton btnBurn;
};

inline WindowControls Ctl(CTessanDlg& window)
{
    return WindowControls(window);
}
