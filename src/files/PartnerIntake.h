// The partner's burn requests on their way into the burn list. A record is
// decoded once into a typed request and checked; a refused one is answered at
// once (and logged). An accepted one waits in arrival order: its folder is
// scanned on a worker, one at a time, and the finished scan is handed on (the
// burn list is not this object's). A sender that can wait is answered once its
// request has been handled; while a burn runs, requests are answered at once
// and wait for its end, at most VELMORA_PARTNER_QUEUE_MAX of them. The folder's
// safety is checked again just before its scan: it may have changed meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include "files/FolderScan.h"
#include "files/Files.h"

class CDirObject;

class COutcomeReply;

// A partner's burn request, decoded.
struct PartnerRequest {
    QString folder;      // absolute and canonical
    QString replaceName; // the burn-list entry it replaces; empty for none
    // Set when the partner waits to hear how the folder's burn ends.
    std::shared_ptr<COutcomeReply> outcome;
};

// Tells a partner the reply to its request, once. Dropped unanswered, it
// tells the partner that nothing was done.
using PartnerReply = std::function<void(std::int32_t reply)>;

class CPartnerIntake {
public:
    // A handed-over folder, scanned and ready for the burn list.
    struct Accepted {
        std::unique_ptr<CDirObject> entry;
        QString replaceName;
        std::shared_ptr<COutcomeReply> outcome;
        files::PinnedFolder pin; // the folder as it was found when checked
    };
    struct Hooks {
        // Whether the burn list may change now (no burn runs).
        std::function<bool()> mayChangeList;
        // Takes a scanned folder into the burn list.
        std::function<void(Accepted)> accept;
        // A folder scan starts (true) or its entry is ready (false).
        std::function<void(bool)> scanning;
    };

    // Scans report on the thread of `receiver`, which must outlive this object.
    CPartnerIntake(QObject* receiver, Hooks hooks);
    ~CPartnerIntake();

    // A record of kind `kind`: its reply now, or nothing when `reply` answers
    // it later (or, after Close(), never). `outcome`, for a partner that waits
    // to hear how the burn ends, goes with the request.
    std::optional<std::int32_t> Receive(std::uint32_t kind, const QByteArray& record, PartnerReply reply,
                                        std::shared_ptr<COutcomeReply> outcome = nullptr);
    // Takes the waiting requests on as far as it can now.
    void TakeOn();
    // A burn starts: every waiting sender is told its request was handled;
    // the requests wait for the burn's end.
    void AnswerWaiting();
    // Nothing more is taken or handled; waiting requests are dropped (a
    // partner waiting for the outcome hears "not burned"). Returns
    // the scan still running, if any, for the caller to wait for.
    std::unique_ptr<CFolderScan> Close();
    bool IsClosed() const { return m_bClosed; }

    // Requests waiting to be handled, the first one perhaps being scanned.
    int WaitingCount() const { return static_cast<int>(m_waiting.size()); }
    // Whether a folder scan runs now.
    bool IsScanning() const { return m_pFolderScan && !m_pFolderScan->Done(); }

    // Decodes a record: the request, or the refusal's reply code (logged).
    static std::variant<PartnerRequest, std::int32_t> Decode(std::uint32_t kind, const QByteArray& record);
    // Whether the folder may be handed over now: the folder pinned as it is,
    // or the refusal's reply code (logged).
    static std::variant<files::PinnedFolder, std::int32_t> CheckFolder(const QString& folder);

private:
    struct Waiting {
        PartnerRequest request;
        PartnerReply reply; // empty once answered
        std::optional<files::PinnedFolder> pin; // the folder, checked for its scan
    };

    // Answers the waiting request's sender, unless it has been answered; a
    // refusal also tells a partner waiting for the outcome.
    static void Answer(Waiting& waiting, std::int32_t reply);

    QObject* m_receiver;
    Hooks m_hooks;
    QList<Waiting> m_waiting;
    std::unique_ptr<CFolderScan> m_pFolderScan;
    bool m_bClosed = false;
};
