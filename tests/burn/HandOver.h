// Hands a record to a port as the partner channel does: a PartnerRecord whose
// reply may come later, waited for with the window working meanwhile. For the
// tests and for the tools that drive a real burn (the screenshots and the
// benchmark).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <QByteArray>
#include <QString>

#include "partner/PartnerPort.h"
#include "platform/ModalWait.h"
#include "velmora/partner_client.h"

// Sends the request and returns its reply: at once when the port gives it
// then, else once it has come, or 0 when the port lets the request go
// unanswered (as a partner sees a window that has gone).
inline std::int32_t SendPartnerRequest(IPartnerPort& port, std::uint32_t kind, const QByteArray& record,
                                       std::shared_ptr<COutcomeReply> outcome = nullptr)
{
    // The reply ends the wait; the port may keep it beyond the wait (until
    // Exit drops it), so what it fills outlives this call.
    struct Waited {
        CModalWait wait;
        std::int32_t result = 0;
    };
    class WaitedReply final : public CLateReply {
    public:
        explicit WaitedReply(std::shared_ptr<Waited> answer) : m_answer(std::move(answer)) {}
        ~WaitedReply() override { m_answer->wait.Finish(); }
        void Answer(LRESULT result) override
        {
            m_answer->result = static_cast<std::int32_t>(result);
            m_answer->wait.Finish();
        }

    private:
        std::shared_ptr<Waited> m_answer;
    };

    const auto answer = std::make_shared<Waited>();
    PartnerRecord request;
    request.kind = kind;
    request.bytes = record;
    request.reply = std::make_shared<WaitedReply>(answer);
    request.outcome = std::move(outcome);
    const std::optional<std::int32_t> now = port.ReceivePartnerRecord(request);
    request.reply.reset(); // the port holds it while the request waits
    if (now)
        return *now;
    answer->wait.Run();
    return answer->result;
}

// Hands a folder over in a burn record made by the shipped client header.
inline void HandOver(IPartnerPort& port, const QString& folder)
{
    QByteArray record(VELMORA_PARTNER_RECORD_SIZE, '\0');
    velmora_partner_make_record(reinterpret_cast<unsigned char*>(record.data()), folder.toUtf8().constData(), "");
    SendPartnerRequest(port, VELMORA_PARTNER_KIND, record);
}
