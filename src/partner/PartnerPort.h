// Where the partner channel hands a request over: the record as the partner
// sent it, its reply, and the outcome a waiting partner is told. Velmora's
// window is the port (it takes the request in through its message map); a
// test or a benchmark may be one too, so that the channel runs without a
// window. Used on the channel's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <QByteArray>

#include "platform/Win.h"

class COutcomeReply;

// A partner's record, as the channel read it, with the ways to answer it.
struct PartnerRecord {
    std::uint32_t kind = 0; // the kind of record (dwData)
    QByteArray bytes;
    // The reply, when the port gives it later (once the request has been
    // handled). One that goes unanswered tells the partner nothing was done.
    std::shared_ptr<CLateReply> reply;
    // For a request of kind 1002, whose partner waits for the outcome of its
    // folder's burn (partner/Outcome.h); null for every other one.
    std::shared_ptr<COutcomeReply> outcome;
};

class IPartnerPort {
public:
    // Whether records are still taken: a port that is closing takes none, and
    // their partners are let go unanswered.
    virtual bool TakesPartnerRecords() const = 0;
    // The record's reply now, or nothing when `record.reply` gives it later.
    virtual std::optional<std::int32_t> ReceivePartnerRecord(const PartnerRecord& record) = 0;

protected:
    ~IPartnerPort() = default;
};
