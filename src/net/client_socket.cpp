// The socket and end-of-connection bookkeeping behind Connection and its reader.
#include "session.h"

#include <poll.h>

#include <optional>
#include <stdexcept>
#include <system_error>

namespace benchpad {

namespace {

// Shown to the judge as they stand (the window adds the final full stop).
constexpr const char* kClosedGracefully = "Connection Closed Gracefully";
constexpr const char* kNotConnected = "Not Connected";

} // namespace

Session::Session() : socket_(io_) {}

void Session::Open(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
    asio::error_code ec;
    // make_address_v4 accepts only dotted-quad numbers, so nothing here can trigger a lookup.
    const asio::ip::address_v4 address = asio::ip::make_address_v4(host, ec);
    if (ec) throw std::runtime_error("Not a numeric IPv4 address: " + host);

    // Asio's synchronous connect has no time limit; run the asynchronous one for at most
    // timeout instead.
    std::optional<asio::error_code> result;
    socket_.async_connect(asio::ip::tcp::endpoint(address, port),
                          [&result](const asio::error_code& e) { result = e; });
    if (timeout.count() > 0)
        io_.run_for(timeout);
    else
        io_.run();

    asio::error_code ignored;
    if (!result) {
        socket_.close(ignored);
        // Let the cancelled handler run now, while result still exists.
        io_.restart();
        io_.run();
        throw std::runtime_error("Connect timed out");
    }
    if (*result) {
        socket_.close(ignored);
        throw std::runtime_error(result->message());
    }
    // The asynchronous connect left the descriptor non-blocking; a blocking descriptor lets the
    // reader sleep in the kernel until data arrives or a shutdown wakes it.
    socket_.non_blocking(false, ignored);
    // Each line is written whole; it should leave at once, not wait for an earlier ACK.
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    state_.store(State::Open, std::memory_order_release);
}

bool Session::Transition(State to) noexcept {
    State expected = State::Open;
    return state_.compare_exchange_strong(expected, to, std::memory_order_acq_rel);
}

void Session::ShutdownSocket() noexcept {
    asio::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
}

void Session::Send(std::string_view bytes) {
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
    pollfd pfd{socket_.native_handle(), POLLRDHUP, 0};
    if (::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
        WriteFailed(State::PeerClosed);
        throw std::runtime_error(kClosedGracefully);
    }
    asio::error_code ec;
    // asio::write repeats only if the kernel takes part of the buffer; the line goes out as one
    // send. Asio passes MSG_NOSIGNAL, so a dead peer gives EPIPE and never SIGPIPE.
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec) {
        const bool peer_gone = ec == asio::error::broken_pipe;
        WriteFailed(peer_gone ? State::PeerClosed : State::Closed);
        throw std::runtime_error(peer_gone ? kClosedGracefully : ec.message());
    }
}

std::u16string Session::ReadLn() {
    std::u16string line;
    for (;;) {
        switch (framer_.Next(line)) {
        case LineFramer::Result::Line:
            return line;
        case LineFramer::Result::TooLong:
            throw std::runtime_error("Line too long");
        case LineFramer::Result::NeedMore:
            break;
        }
        // After a disconnect on this side, lines already received are still handed over, but
        // nothing more is taken from the socket, which the peer may keep feeding.
        if (state() == State::Closed) throw std::runtime_error(kNotConnected);
        const std::span<char> area = framer_.WritableArea();
        asio::error_code ec;
        const std::size_t n = socket_.read_some(asio::buffer(area.data(), area.size()), ec);
        if (ec) {
            if (ec == asio::error::eof || ec == asio::error::connection_reset) {
                peer_ended_ = true;
                throw std::runtime_error(kClosedGracefully);
            }
            throw std::system_error(ec);
        }
        framer_.Commit(n);
    }
}

void Session::WriteFailed(State outcome) noexcept {
    // With a reader running, the shutdown wakes it; it queues the lines already received and
    // then marks the end itself, so the terminal never sees the connection gone while lines from
    // before the end are still on their way to the inbox.
    if (reader_claimed_.load(std::memory_order_acquire)) {
        ShutdownSocket();
    } else if (Transition(outcome)) {
        ShutdownSocket();
    }
}

bool Session::End() noexcept {
    if (!Transition(State::Closed)) return false;
    ShutdownSocket();
    return true;
}

void Session::EndFromReader() noexcept {
    Transition(peer_ended_ ? State::PeerClosed : State::Closed);
    // Also after an empty line, so the server sees the session is over; a second shutdown of an
    // already shut socket is harmless.
    ShutdownSocket();
}

} // namespace benchpad
