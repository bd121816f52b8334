/*
 * Fills the device combo box from a CDeviceChoice; item data maps each entry back to its recorder
 * index, even when the box sorts entries.
 */
#include "disc/RecorderComboBox.h"

#include "disc/DeviceChoice.h"

void CRecorderComboBox::ShowDevices(const CDeviceChoice& devices)
{
    ResetContent();
    for (int index = 0; index < devices.Count(); ++index) {
        const int entry = AddString(devices.Text(index));
        if (entry != CB_ERR)
            SetItemData(entry, static_cast<ULONG_PTR>(index));
    }
}

int CRecorderComboBox::GetDeviceIndex(int entry) const
{
    if (entry < 0 || entry >= GetCount())
        return -1;
    return static_cast<int>(GetItemData(entry));
}
