// A window that answers WM_WRITE_PROGRESS like the dialog does, recording each
// message and replying from a script (1, go on, when the script has run out).
#pragma once

#include <functional>
#include <mutex>

#include <QList>

#include "burn/DiscFormatData.h"
#include "platform/Dialog.h"

class ProgressWindow : public CDialog {
public:
    struct Message {
        WPARAM action;
        BurnProgressInfo info;
    };

    ProgressWindow() : CDialog(Template()) {}

    QList<LRESULT> replies;                 // consumed one per message
    std::function<LRESULT(const Message&)> reply; // used when set, instead of replies

    QList<Message> Messages()
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message != WM_WRITE_PROGRESS)
            return CDialog::WindowProc(message, wParam, lParam);
        const Message received{wParam, *reinterpret_cast<const BurnProgressInfo*>(lParam)};
        {
            std::lock_guard lock(m_mutex);
            m_messages.append(received);
        }
        if (reply)
            return reply(received);
        return replies.isEmpty() ? 1 : replies.takeFirst();
    }

private:
    static const DialogTemplate& Template()
    {
        static const DialogTemplate empty{100, 50, "Progress", {}};
        return empty;
    }

    std::mutex m_mutex;
    QList<Message> m_messages;
};
