// An open file descriptor, closed when it goes out of scope.
#pragma once

#include <utility>

#include <unistd.h>

namespace files {

// Owns at most one descriptor. Any negative value stands for none and is never closed.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { Reset(-1); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : m_fd(other.Release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        // On a self-move, Release first sets -1, so Reset closes nothing and the descriptor is
        // kept.
        Reset(other.Release());
        return *this;
    }

    int Get() const { return m_fd; }
    // Hands ownership to the caller without closing anything.
    int Release() { return std::exchange(m_fd, -1); }
    void Reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

} // namespace files
