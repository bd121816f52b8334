// Hands a folder to the main window as the partner channel does: a burn record,
// made by the shipped client header, in a WM_COPYDATA request. For the tools
// that drive a real burn (the screenshots and the benchmark).
#pragma once

#include <QByteArray>
#include <QString>

#include "platform/Dialog.h"
#include "velmora/partner_client.h"

inline void HandOver(CDialog& dlg, const QString& folder)
{
    QByteArray record(VELMORA_PARTNER_RECORD_SIZE, '\0');
    velmora_partner_make_record(reinterpret_cast<unsigned char*>(record.data()), folder.toUtf8().constData(), "");
    COPYDATASTRUCT copyData;
    copyData.dwData = VELMORA_PARTNER_KIND;
    copyData.cbData = static_cast<DWORD>(record.size());
    copyData.lpData = record.constData();
    dlg.SendMessage(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copyData));
}
