// Waits on the window's thread while the window keeps working: its events run
// (it paints, answers other messages) until the wait is finished, as they do
// while a message box is open.
#pragma once

#include <functional>
#include <system_error>
#include <thread>

#include <QEventLoop>

class CModalWait {
public:
    // Returns once Finish() has been called (at once when it already was).
    void Run()
    {
        if (!m_finished)
            m_loop.exec();
    }
    void Finish()
    {
        m_finished = true;
        m_loop.quit();
    }
    // Finish(), from any thread: it happens on the waiting thread.
    void FinishLater()
    {
        QMetaObject::invokeMethod(&m_loop, [this] { Finish(); }, Qt::QueuedConnection);
    }

private:
    QEventLoop m_loop;
    bool m_finished = false;
};

// Runs `work` on a worker thread and returns when it is done, the window
// working meanwhile. Without a thread to be had, the work runs here.
template <class Work>
void RunOffTheWindowThread(Work work)
{
    CModalWait wait;
    auto task = [&] {
        work();
        wait.FinishLater();
    };
    std::jthread worker;
    try {
        worker = std::jthread(std::ref(task));
    } catch (const std::system_error&) {
        work();
        return;
    }
    wait.Run();
}
