// The device list: a combo box whose entries each own the recorder they name.
#pragma once

#include <memory>

#include "disc/RecorderDevice.h"
#include "platform/Controls.h"
#include "platform/ItemObjects.h"

class CRecorderComboBox : public CComboBox {
public:
    // Adds an entry with the text and hands the recorder to it; returns the
    // entry's index.
    int AddDevice(const QString& text, std::unique_ptr<CRecorderDevice> device);
    // The recorder of an entry; null for none or an index out of range.
    CRecorderDevice* GetDevice(int index) const;
    // Deletes the recorder of every entry; the entries stay, without one.
    void DeleteDevices();

private:
    CItemObjects<CRecorderDevice> m_devices;
};
