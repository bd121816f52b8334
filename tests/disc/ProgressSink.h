// A burn job's sink that records each progress event of a write and answers
// from a script (go on when the script has run out or answers non-zero).
#pragma once

#include <functional>
#include <mutex>

#include <QList>

#include "burn/DiscFormatData.h"
#include "platform/Win.h"

class ProgressSink : public IBurnJobSink {
public:
    struct Message {
        WPARAM action;
        BurnProgressInfo info;
    };

    QList<LRESULT> replies;                       // consumed one per event; 0 cancels
    std::function<LRESULT(const Message&)> reply; // used when set, instead of replies

    QList<Message> Messages()
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }

    void JobStatusText(const QString&) override {}
    void JobCopyText(const QString&) override {}
    bool WriteEvent(std::int32_t action, const BurnProgressInfo& info) override
    {
        const Message received{static_cast<WPARAM>(action), info};
        std::lock_guard lock(m_mutex);
        m_messages.append(received);
        if (reply)
            return reply(received) != 0;
        return replies.isEmpty() || replies.takeFirst() != 0;
    }
    void JobEnded(const JournalEnd&, const QString&) override {}

private:
    std::mutex m_mutex;
    QList<Message> m_messages;
};
