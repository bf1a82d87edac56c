// Both ends of TCP on the loopback interface, for tests and benchmarks of the terminal and the
// server: a listener on 127.0.0.1 with an ephemeral port, and one connection class for the end a
// test drives, whether it accepted the connection or dialled it. Plain sockets, so every wait has
// a limit; no test framework, so benchmarks can use it too.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace benchpad::testing {

using LoopbackClock = std::chrono::steady_clock;
// Generous, since sanitizer builds are slow; only a failing test ever waits this long.
inline constexpr std::chrono::milliseconds kLoopbackPatience{10000};

inline sockaddr_in loopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// One end of a TCP connection on the loopback interface.
class LoopbackConnection {
  public:
    // Connects to 127.0.0.1:port and waits for the handshake; isOpen() tells whether it worked.
    static LoopbackConnection dial(std::uint16_t port) {
        LoopbackConnection connection(::socket(AF_INET, SOCK_STREAM, 0));
        const sockaddr_in address = loopbackAddress(port);
        if (::connect(connection.m_fd, reinterpret_cast<const sockaddr*>(&address),
                      sizeof address) != 0)
            connection.close();
        return connection;
    }
    // Starts connecting and does not wait; established() tells when the handshake completed.
    static LoopbackConnection startDialling(std::uint16_t port) {
        LoopbackConnection connection(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        const sockaddr_in address = loopbackAddress(port);
        ::connect(connection.m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        return connection;
    }

    explicit LoopbackConnection(int fd) : m_fd(fd) {}
    LoopbackConnection(LoopbackConnection&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1)), m_buffer(std::move(other.m_buffer)),
          m_ended(other.m_ended) {}
    LoopbackConnection& operator=(LoopbackConnection&& other) noexcept {
        if (this != &other) {
            close();
            m_fd = std::exchange(other.m_fd, -1);
            m_buffer = std::move(other.m_buffer);
            m_ended = other.m_ended;
        }
        return *this;
    }
    LoopbackConnection(const LoopbackConnection&) = delete;
    LoopbackConnection& operator=(const LoopbackConnection&) = delete;
    ~LoopbackConnection() { close(); }

    bool isOpen() const { return m_fd >= 0; }

    // Sends every byte; false once the other end has gone.
    bool sendRaw(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }
    // The line and CR LF.
    bool sendLine(std::string_view line) { return sendRaw(std::string(line) + "\r\n"); }

    // Up to n bytes: fewer when the other end closes or the time runs out.
    std::string read(std::size_t n, std::chrono::milliseconds limit = kLoopbackPatience) {
        const auto until = LoopbackClock::now() + limit;
        while (m_buffer.size() < n && fill(until, n - m_buffer.size())) {
        }
        std::string got = m_buffer.substr(0, std::min(n, m_buffer.size()));
        m_buffer.erase(0, got.size());
        return got;
    }

    // The next line ended by CR LF, without them; nothing when the time runs out or the
    // connection ends first.
    std::optional<std::string> readLine(std::chrono::milliseconds limit = kLoopbackPatience) {
        const auto until = LoopbackClock::now() + limit;
        for (;;) {
            const auto end = m_buffer.find("\r\n");
            if (end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 2);
                return line;
            }
            if (!fill(until, kChunk)) return std::nullopt;
        }
    }

    // True once the other end has closed or reset the connection within the limit; whatever
    // it sent before is skipped.
    bool closedByPeer(std::chrono::milliseconds limit = kLoopbackPatience) {
        const auto until = LoopbackClock::now() + limit;
        while (fill(until, kChunk))
            m_buffer.clear();
        return m_ended;
    }

    // One plain blocking receive, for measuring the bare receive path: what recv returns.
    ssize_t receive(char* into, std::size_t most) { return ::recv(m_fd, into, most, 0); }

    // For startDialling: true once the handshake has completed within the wait.
    bool established(std::chrono::milliseconds wait) {
        pollfd polled{m_fd, POLLOUT, 0};
        if (::poll(&polled, 1, static_cast<int>(wait.count())) <= 0) return false;
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length);
        return error == 0;
    }

    void close() {
        if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
    }
    // Ends with a TCP reset instead of an orderly close.
    void reset() {
        if (m_fd < 0) return;
        const linger abortOnClose{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abortOnClose, sizeof abortOnClose);
        close();
    }

  private:
    static constexpr std::size_t kChunk = 4096;

    // Receives at most `most` more bytes; false on timeout or the end of the connection.
    bool fill(LoopbackClock::time_point until, std::size_t most) {
        if (m_ended || m_fd < 0) return false;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - LoopbackClock::now());
            if (left.count() <= 0) return false;
            pollfd polled{m_fd, POLLIN, 0};
            // Short polls, so a limit is kept even when no event ever comes.
            if (::poll(&polled, 1, static_cast<int>(std::min<long long>(left.count(), 10))) <= 0)
                continue;
            char chunk[kChunk];
            const ssize_t n = ::recv(m_fd, chunk, std::min(most, sizeof chunk), 0);
            if (n <= 0) {
                m_ended = true;
                return false;
            }
            m_buffer.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
    }

    int m_fd = -1;
    std::string m_buffer; // received, not yet read
    bool m_ended = false;
};

// A TCP socket on 127.0.0.1 (or [::1]) with an ephemeral port, listening unless told otherwise.
class LoopbackListener {
  public:
    enum class Family { IPv4, IPv6 };
    struct Options {
        int backlog = 16;
        // Bound only: connecting to its port is refused by the kernel.
        bool listen = true;
        // Accepted sockets inherit it; a fixed size also stops the kernel from growing it.
        int receiveBuffer = 0;
        Family family = Family::IPv4;
        // 0: an ephemeral port. Another port, as when a server restarts on the port it had.
        std::uint16_t port = 0;
        // A later listener may bind this one's port while its connections linger in TIME_WAIT;
        // both need it.
        bool restartable = false;
    };

    LoopbackListener() : LoopbackListener(Options()) {}
    explicit LoopbackListener(Options options) {
        const bool v4 = options.family == Family::IPv4;
        m_fd = ::socket(v4 ? AF_INET : AF_INET6, SOCK_STREAM, 0);
        if (options.receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer,
                         sizeof options.receiveBuffer);
        if (options.restartable) {
            const int reuse = 1;
            ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        }
        sockaddr_storage address{};
        socklen_t length = 0;
        if (v4) {
            *reinterpret_cast<sockaddr_in*>(&address) = loopbackAddress(options.port);
            length = sizeof(sockaddr_in);
        } else {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
            in6->sin6_family = AF_INET6;
            in6->sin6_addr = in6addr_loopback;
            in6->sin6_port = htons(options.port);
            length = sizeof(sockaddr_in6);
        }
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
            ::close(m_fd);
            throw std::runtime_error("bind failed");
        }
        if (options.listen && ::listen(m_fd, options.backlog) != 0) {
            ::close(m_fd);
            throw std::runtime_error("listen failed");
        }
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(v4 ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                          : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    }
    // Machines and containers without IPv6 have no [::1] to listen on.
    static bool ipv6LoopbackAvailable() {
        try {
            LoopbackListener probe({.family = Family::IPv6});
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    ~LoopbackListener() { ::close(m_fd); }

    std::uint16_t port() const { return m_port; }

    bool hasPending(std::chrono::milliseconds wait) {
        pollfd polled{m_fd, POLLIN, 0};
        return ::poll(&polled, 1, static_cast<int>(wait.count())) > 0;
    }
    // Throws when nobody connects within the wait.
    LoopbackConnection accept(std::chrono::milliseconds wait = kLoopbackPatience) {
        if (!hasPending(wait)) throw std::runtime_error("nobody connected");
        return LoopbackConnection(::accept(m_fd, nullptr, nullptr));
    }

  private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

} // namespace benchpad::testing
