// How the burn of a partner's folder ended, and the promise to tell the
// partner that asked for it (a kind-1002 request, see velmora/partner_client.h).
#pragma once

#include <cstdint>
#include <utility>

#include <QString>

#include "velmora/partner_client.h"

struct BurnOutcome {
    enum class Kind : std::int32_t {
        Burned = VELMORA_OUTCOME_BURNED,
        Failed,
        Cancelled,
        NotBurned,
    };
    Kind kind = Kind::NotBurned;
    std::int32_t code = 0; // the job's result code (an HRESULT)
    bool checked = false;  // read back and compared
    std::uint64_t files = 0, bytes = 0;
    // The discs the job was to write and how many were burned (and checked).
    std::uint32_t copies = 1, copiesGood = 0;
    QString recorder, label, reason;

    // Not burned, for the reason given in plain words.
    static BurnOutcome NotBurned(QString why)
    {
        BurnOutcome outcome;
        outcome.reason = std::move(why);
        return outcome;
    }
};

static_assert(static_cast<int>(BurnOutcome::Kind::Failed) == VELMORA_OUTCOME_FAILED);
static_assert(static_cast<int>(BurnOutcome::Kind::Cancelled) == VELMORA_OUTCOME_CANCELLED);
static_assert(static_cast<int>(BurnOutcome::Kind::NotBurned) == VELMORA_OUTCOME_NOT_BURNED);

// The outcome a partner waits for, kept with its request. The first Send goes
// to the partner (once the request's reply has gone), later ones are ignored;
// an object that goes without a Send tells the partner that its folder was not
// burned. Sending to a partner that has gone, or after the channel has closed,
// does nothing. Used on the window's thread.
class COutcomeReply {
public:
    virtual ~COutcomeReply() = default;
    virtual void Send(const BurnOutcome& outcome) = 0;
};
