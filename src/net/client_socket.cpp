// The socket and end-of-connection bookkeeping behind Connection and its reader.
#include "client_socket.h"

#include <poll.h>
#include <sys/socket.h>

#include <optional>
#include <stdexcept>

namespace benchpad {

namespace {

// Shown to the judge as they stand (the window adds the final full stop).
constexpr const char* kClosedGracefully = "Connection Closed Gracefully";
constexpr const char* kNotConnected = "Not Connected";

} // namespace

ClientSocket::ClientSocket() : m_socket(m_io) {}

void ClientSocket::open(const std::string& host, std::uint16_t port,
                        std::chrono::milliseconds timeout) {
    boost::system::error_code ec;
    // make_address accepts only numeric IPv4 and IPv6 addresses, so nothing here can trigger a
    // name lookup; the socket opens in the address's family when it connects.
    const asio::ip::address address = asio::ip::make_address(host, ec);
    if (ec) throw std::runtime_error("Not a numeric IP address: " + host);

    // Asio's synchronous connect has no time limit; run the asynchronous one for at most
    // timeout instead.
    std::optional<boost::system::error_code> result;
    m_socket.async_connect(asio::ip::tcp::endpoint(address, port),
                           [&result](const boost::system::error_code& e) { result = e; });
    if (timeout.count() > 0)
        m_io.run_for(timeout);
    else
        m_io.run();

    boost::system::error_code ignored;
    if (!result) {
        m_socket.close(ignored);
        // Let the cancelled handler run now, while result still exists.
        m_io.restart();
        m_io.run();
        throw std::runtime_error("Connect timed out");
    }
    if (*result) {
        m_socket.close(ignored);
        throw std::runtime_error(result->message());
    }
    // The asynchronous connect left the descriptor non-blocking; a blocking descriptor lets the
    // reader sleep in the kernel until data arrives or a shutdown wakes it.
    m_socket.non_blocking(false, ignored);
    // Each line is written whole; it should leave at once, not wait for an earlier ACK.
    m_socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    m_fd = m_socket.native_handle();
    m_state.store(State::Open, std::memory_order_release);
}

bool ClientSocket::transition(State to) noexcept {
    State expected = State::Open;
    return m_state.compare_exchange_strong(expected, to, std::memory_order_acq_rel);
}

void ClientSocket::shutdownBothWays() noexcept {
    if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
}

void ClientSocket::send(std::string_view bytes) {
    switch (state()) {
    case State::Open:
        break;
    case State::PeerClosed:
        throw std::runtime_error(kClosedGracefully);
    default:
        throw std::runtime_error(kNotConnected);
    }
    // A write into a connection the server has already ended usually "succeeds" into the void;
    // asking the kernel first (without taking any bytes) turns that into an error the judge sees.
    pollfd pfd{m_fd, POLLRDHUP, 0};
    if (::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
        writeFailed(State::PeerClosed);
        throw std::runtime_error(kClosedGracefully);
    }
    boost::system::error_code ec;
    // asio::write repeats only if the kernel takes part of the buffer; the line goes out as one
    // send. Asio passes MSG_NOSIGNAL, so a dead peer gives EPIPE and never SIGPIPE.
    asio::write(m_socket, asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec) {
        const bool peerGone = ec == asio::error::broken_pipe;
        writeFailed(peerGone ? State::PeerClosed : State::Closed);
        throw std::runtime_error(peerGone ? kClosedGracefully : ec.message());
    }
}

bool ClientSocket::readLines(LineBatch& batch) {
    for (;;) {
        // Room for every buffered byte: the batch is filled without growing.
        batch.reserve(m_framer.pending(), m_framer.pending() / 64 + 1);
        std::string_view bytes;
        LineFramer::Result result;
        while ((result = m_framer.nextBytes(bytes)) == LineFramer::Result::Line) {
            if (bytes.empty()) return false;
            batch.add(bytes);
        }
        if (result == LineFramer::Result::TooLong) return false;
        if (!batch.empty()) return true;
        // After a disconnect on this side, lines already received are still handed over, but
        // nothing more is taken from the socket, which the peer may keep feeding.
        if (state() == State::Closed) return false;
        const std::span<char> area = m_framer.writableArea();
        boost::system::error_code ec;
        const std::size_t n = m_socket.read_some(asio::buffer(area.data(), area.size()), ec);
        if (ec) {
            m_peerEnded = ec == asio::error::eof || ec == asio::error::connection_reset;
            return false;
        }
        m_framer.commit(n);
    }
}

void ClientSocket::writeFailed(State outcome) noexcept {
    // With a reader running, the shutdown wakes it; it queues the lines already received and
    // then marks the end itself, so the terminal never sees the connection gone while lines from
    // before the end are still on their way to the inbox.
    if (!m_readerRunning.load(std::memory_order_acquire)) transition(outcome);
    shutdownBothWays();
}

bool ClientSocket::end() noexcept {
    if (!transition(State::Closed)) return false;
    shutdownBothWays();
    return true;
}

void ClientSocket::endFromReader() noexcept {
    transition(m_peerEnded ? State::PeerClosed : State::Closed);
    // Also after an empty line, so the server sees the session is over; a second shutdown of an
    // already shut socket is harmless.
    shutdownBothWays();
}

} // namespace benchpad
