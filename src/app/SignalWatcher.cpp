#include "app/SignalWatcher.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace {

constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};

// The pipe's writing end, for the handler; -1 while no watcher lives.
volatile sig_atomic_t g_pipeWrite = -1;
std::array<struct sigaction, kSignals.size()> g_before{};

// Only async-signal-safe calls here: one write, errno kept.
void OnSignal(int signal)
{
    const int savedErrno = errno;
    const auto number = static_cast<unsigned char>(signal);
    if (g_pipeWrite >= 0) {
        // A write that fails finds the pipe full of signals the watcher has yet to read.
        [[maybe_unused]] const ssize_t written = ::write(g_pipeWrite, &number, 1);
    }
    errno = savedErrno;
}

} // namespace

CSignalWatcher::CSignalWatcher(std::function<void(int signal)> onSignal) : m_onSignal(std::move(onSignal))
{
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // no watching: the signals keep their default action
    g_pipeWrite = m_pipe[1];
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &CSignalWatcher::ReadPipe);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &action, &g_before[i]);
}

CSignalWatcher::~CSignalWatcher()
{
    if (m_pipe[0] < 0)
        return;
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &g_before[i], nullptr);
    g_pipeWrite = -1;
    delete m_notifier;
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void CSignalWatcher::ReadPipe()
{
    unsigned char number = 0;
    while (::read(m_pipe[0], &number, 1) == 1) {
        // The first signal starts the end; later ones find it under way.
        if (m_received == 0) {
            m_received = number;
            m_onSignal(number);
        }
    }
}

void CSignalWatcher::EndBy(int signal)
{
    std::signal(signal, SIG_DFL);
    sigset_t only {};
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signal);
    std::_Exit(128 + signal); // not reached: the default action ends the process
}
