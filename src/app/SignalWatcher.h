// The termination signals (SIGTERM from a logout, a shutdown or kill; SIGINT
// from Ctrl+C; SIGHUP when the terminal goes) brought into the event loop.
// The handler does nothing but write the signal's number into a pipe; the
// window's thread reads it there and does the work (the self-pipe pattern).
//
// While a watcher lives, the first of these signals goes to `onSignal` on the
// thread that made the watcher; the handler is then taken off for that signal,
// so that a second one ends Velmora at once, as if nobody had been watching.
// Without a watcher the signals end Velmora as they end any program.
#pragma once

#include <functional>

#include <QObject>

class QSocketNotifier;

class CSignalWatcher : public QObject {
public:
    explicit CSignalWatcher(std::function<void(int signal)> onSignal);
    // Puts back what the signals did before.
    ~CSignalWatcher() override;
    CSignalWatcher(const CSignalWatcher&) = delete;
    CSignalWatcher& operator=(const CSignalWatcher&) = delete;

    // The signal that came first, 0 while none came.
    int Received() const { return m_received; }

    // Ends the process by `signal` as its default action does, so that
    // whoever started Velmora learns which signal ended it. Called once
    // everything is cleaned up.
    [[noreturn]] static void EndBy(int signal);

private:
    void ReadPipe();

    std::function<void(int)> m_onSignal;
    int m_pipe[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
    int m_received = 0;
};
