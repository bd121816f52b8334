// The device list: a combo box that shows the recorders a CDeviceChoice holds,
// sorted by their text; each entry's item data is the recorder's index there.
#pragma once

#include "platform/Controls.h"

class CDeviceChoice;

class CRecorderComboBox : public CComboBox {
public:
    // The entries of all the recorders, anew.
    void ShowDevices(const CDeviceChoice& devices);
    // The recorder index of an entry; -1 for none and out of range.
    int GetDeviceIndex(int entry) const;
};
