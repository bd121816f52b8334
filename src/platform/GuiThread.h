// Runs a function on the thread that owns an object: at once when the caller is
// already there, otherwise as a blocking queued call. This is how messages sent
// from a worker reach the widgets, which live on the GUI thread only.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

template <typename Function>
void RunOnOwnerThread(QObject* owner, Function&& function)
{
    if (QThread::currentThread() == owner->thread())
        function();
    else
        QMetaObject::invokeMethod(owner, std::forward<Function>(function), Qt::BlockingQueuedConnection);
}
