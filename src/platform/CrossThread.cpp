/*
 * Runs closures on one QObject's thread for callers on other threads, either waiting for them
 * (Send) or queueing them (Post). Each queued closure holds a shared_ptr to the Door, so the
 * door's mutex, condition variable and closed flag stay valid for closures still in Qt's queue
 * after this object is gone. Send and its queued closure pass a PendingSend's state back and forth
 * under the door's mutex. Close sets the flag and wakes every waiting sender.
 */
#include "platform/CrossThread.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

namespace {

// One call sent from another thread. It runs at most once: a sender that
// gives up first marks it so, and a call that started first is waited for.
struct PendingSend {
    enum State { Queued, Running, Done, GivenUp } state = Queued;
};

} // namespace

CCrossThreadCalls::CCrossThreadCalls(QObject* receiver) : m_receiver(receiver), m_door(std::make_shared<Door>()) {}

CCrossThreadCalls::~CCrossThreadCalls()
{
    Close();
}

bool CCrossThreadCalls::Send(const std::function<void()>& call, std::stop_token giveUp)
{
    // On the receiver's own thread the call runs inline; queueing it and then waiting would block
    // the very thread that has to run it.
    if (QThread::currentThread() == m_receiver->thread()) {
        call();
        return true;
    }
    const std::shared_ptr<Door> door = m_door;
    const auto pending = std::make_shared<PendingSend>();
    // The lock is held from the closed check until the wait releases it, so a Close between the
    // check and the queueing is still seen by the settled predicate.
    std::unique_lock lock(door->mutex);
    if (door->closed)
        return false;
    QMetaObject::invokeMethod(
        m_receiver,
        [door, pending, &call] {
            {
                const std::lock_guard running(door->mutex);
                // The closure holds `call` by reference, so it starts only while the sender is
                // still inside Send; a sender that has marked GivenUp has left, and a closed door
                // means nothing more runs.
                if (door->closed || pending->state == PendingSend::GivenUp)
                    return;
                pending->state = PendingSend::Running;
            }
            call();
            {
                const std::lock_guard done(door->mutex);
                pending->state = PendingSend::Done;
            }
            door->changed.notify_all();
        },
        Qt::QueuedConnection);

    const auto settled = [&] {
        // A closed door settles only a call still Queued; a Running call is waited out even after
        // Close, and its notify_all on Done wakes the sender.
        return pending->state == PendingSend::Done || (door->closed && pending->state == PendingSend::Queued);
    };
    // A default stop_token can never be requested, so without a giveUp the first wait ends only
    // when settled holds.
    if (!door->changed.wait(lock, giveUp, settled) && pending->state == PendingSend::Running)
        door->changed.wait(lock, [&] { return pending->state == PendingSend::Done; });
    if (pending->state == PendingSend::Done)
        return true;
    // Once marked GivenUp under the lock, a closure still in Qt's queue returns without running
    // the call.
    pending->state = PendingSend::GivenUp;
    return false;
}

void CCrossThreadCalls::Post(std::function<void()> call)
{
    const std::shared_ptr<Door> door = m_door;
    QMetaObject::invokeMethod(
        m_receiver,
        [door, call = std::move(call)] {
            {
                const std::lock_guard lock(door->mutex);
                // The flag is read under the mutex, but the call itself runs after the lock is
                // released, so it can send or post again without deadlocking on the door.
                if (door->closed)
                    return;
            }
            call();
        },
        Qt::QueuedConnection);
}

void CCrossThreadCalls::Close()
{
    {
        const std::lock_guard lock(m_door->mutex);
        // Set under the mutex so that a closure testing the flag cannot miss it; the notify then
        // wakes senders whose call is still Queued.
        m_door->closed = true;
    }
    m_door->changed.notify_all();
}
