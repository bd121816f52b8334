/*
 * Builds partner burn records with the shipped client, hands them to the window through
 * SendPartnerRequest, and reads list box texts.
 */
#include "TestWindow.h"

#include "burn/HandOver.h"
#include "velmora/partner_client.h"

QByteArray BurnRecord(const QString& folder, const QString& replaceName)
{
    // The client fills a zero-filled buffer of the fixed record size; folder and replace name go
    // to it as UTF-8.
    QByteArray record(VELMORA_PARTNER_RECORD_SIZE, '\0');
    velmora_partner_make_record(reinterpret_cast<unsigned char*>(record.data()), folder.toUtf8().constData(),
                                replaceName.toUtf8().constData());
    return record;
}

LRESULT SendRecord(CTessanDlg& dlg, const QByteArray& record, ULONG_PTR dwData, std::shared_ptr<COutcomeReply> outcome)
{
    // dwData is narrowed to 32 bits as the request kind, 1001 by default.
    return SendPartnerRequest(dlg, static_cast<std::uint32_t>(dwData), record, std::move(outcome));
}

QStringList Texts(const CListBox& list)
{
    QStringList texts;
    for (int i = 0; i < list.GetCount(); ++i)
        texts << list.GetText(i);
    return texts;
}
