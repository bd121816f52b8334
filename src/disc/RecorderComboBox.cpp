#include "disc/RecorderComboBox.h"

int CRecorderComboBox::AddDevice(const QString& text, std::unique_ptr<CRecorderDevice> device)
{
    const int index = AddString(text);
    if (index != CB_ERR)
        SetItemData(index, m_devices.Adopt(std::move(device)));
    return index;
}

CRecorderDevice* CRecorderComboBox::GetDevice(int index) const
{
    if (index < 0 || index >= GetCount())
        return nullptr;
    return reinterpret_cast<CRecorderDevice*>(GetItemData(index));
}

void CRecorderComboBox::DeleteDevices()
{
    m_devices.DeleteAll();
    for (int i = 0; i < GetCount(); ++i)
        SetItemData(i, 0);
}
