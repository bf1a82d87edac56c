// A scripted server's side of loopback TCP for tests: a listener on 127.0.0.1 with an
// ephemeral port and the connections it accepts.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace benchpad {

using LoopbackClock = std::chrono::steady_clock;

// One accepted connection, as the scripted server sees it.
class Peer {
  public:
    explicit Peer(int fd) : fd_(fd) {}
    Peer(Peer&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    ~Peer() { Close(); }

    void Send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            ASSERT_GT(n, 0) << std::strerror(errno);
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // For a client that may already have reset the connection.
    void TrySend(std::string_view bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Reads until n bytes, the peer's close or the time limit.
    std::string Read(std::size_t n,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        std::string got;
        const auto until = LoopbackClock::now() + limit;
        char buf[4096];
        while (got.size() < n && LoopbackClock::now() < until) {
            pollfd pfd{fd_, POLLIN, 0};
            if (::poll(&pfd, 1, 10) <= 0) continue;
            const ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n - got.size()), 0);
            if (r <= 0) break;
            got.append(buf, static_cast<std::size_t>(r));
        }
        return got;
    }
    // True once the client has ended its side (orderly or not) within the limit.
    bool SeesClientEnd(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        const auto until = LoopbackClock::now() + limit;
        char buf[4096];
        while (LoopbackClock::now() < until) {
            pollfd pfd{fd_, POLLIN, 0};
            if (::poll(&pfd, 1, 10) <= 0) continue;
            if (::recv(fd_, buf, sizeof buf, 0) <= 0) return true;
        }
        return false;
    }
    void Close() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }
    // Ends with RST instead of FIN.
    void Reset() {
        linger l{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        Close();
    }

  private:
    int fd_;
};

// A TCP socket on 127.0.0.1 (or [::1]) with an ephemeral port; listening unless told otherwise.
class Listener {
  public:
    enum class Family { IPv4, IPv6 };

    explicit Listener(int backlog = 16, bool listen = true, int receive_buffer = 0)
        : Listener(Family::IPv4, backlog, listen, receive_buffer) {}
    explicit Listener(Family family, int backlog = 16, bool listen = true, int receive_buffer = 0) {
        fd_ = ::socket(family == Family::IPv4 ? AF_INET : AF_INET6, SOCK_STREAM, 0);
        // Accepted sockets inherit it; a fixed size also stops the kernel from growing it.
        if (receive_buffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_storage a{};
        socklen_t len = 0;
        if (family == Family::IPv4) {
            auto* in = reinterpret_cast<sockaddr_in*>(&a);
            in->sin_family = AF_INET;
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *in;
        } else {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&a);
            in6->sin6_family = AF_INET6;
            in6->sin6_addr = in6addr_loopback;
            len = sizeof *in6;
        }
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0) {
            ::close(fd_);
            throw std::runtime_error("bind failed");
        }
        if (listen && ::listen(fd_, backlog) != 0) throw std::runtime_error("listen failed");
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(family == Family::IPv4 ? reinterpret_cast<sockaddr_in*>(&a)->sin_port
                                             : reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    }
    // Machines and containers without IPv6 have no [::1] to listen on.
    static bool Ipv6LoopbackAvailable() {
        try {
            Listener probe(Family::IPv6);
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    }
    ~Listener() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

    bool HasPending(std::chrono::milliseconds wait) {
        pollfd pfd{fd_, POLLIN, 0};
        return ::poll(&pfd, 1, static_cast<int>(wait.count())) > 0;
    }
    Peer Accept() {
        if (!HasPending(std::chrono::milliseconds(5000)))
            throw std::runtime_error("nobody connected");
        return Peer(::accept(fd_, nullptr, nullptr));
    }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace benchpad
