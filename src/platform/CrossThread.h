// Calls carried into the thread of one receiving object from other threads:
// sent (the caller waits until the call has run) or posted (it runs later). A
// receiver that goes away closes first: from then on a send returns at once
// without running its call and posted calls are dropped, so no thread ever
// waits for a receiver that will never answer.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

class QObject;

class CCrossThreadCalls {
public:
    explicit CCrossThreadCalls(QObject* receiver);
    // Closes.
    ~CCrossThreadCalls();
    CCrossThreadCalls(const CCrossThreadCalls&) = delete;
    CCrossThreadCalls& operator=(const CCrossThreadCalls&) = delete;

    // Runs `call` on the receiver's thread (at once when the caller is there)
    // and waits for it; true when it ran. A sender whose `giveUp` is requested
    // while the call still waits to start gives up on it; a call already
    // running is always waited for (it may use the sender's values).
    bool Send(const std::function<void()>& call, std::stop_token giveUp = {});
    // Runs `call` on the receiver's thread later, unless closed by then.
    void Post(std::function<void()> call);
    // From now on sends return false at once and posted calls are dropped.
    // Called on the receiver's thread.
    void Close();

private:
    struct Door {
        std::mutex mutex;
        std::condition_variable_any changed;
        bool closed = false;
    };

    QObject* m_receiver;
    std::shared_ptr<Door> m_door;
};
