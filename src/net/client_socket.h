// One TCP connection's socket and state, shared by the connection that opened it and its reader.
#pragma once

#include "line_framer.h"

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace benchpad {

// Owned through shared_ptr by the Connection that opened it and by that connection's reader, so
// the descriptor is closed only when both have let go: a reader can never end up reading a later
// connection that was given the same descriptor number. Send, receive and shutdown may run
// concurrently from different threads; opening and closing happen with a single owner only.
class Session {
  public:
    enum class State : std::uint8_t {
        Unopened, // before a successful connect
        Open,
        PeerClosed, // the server ended the connection (orderly close or reset)
        Closed,     // ended on this side: disconnect, failed write, or the reader stopped
    };

    Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Connects to a numeric IPv4 address within timeout (no limit if it is not positive).
    // Throws std::runtime_error on failure; the socket is then closed.
    void Open(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);

    bool IsOpen() const noexcept { return state_.load(std::memory_order_acquire) == State::Open; }
    State state() const noexcept { return state_.load(std::memory_order_acquire); }

    // Sends the bytes with one write. Throws std::runtime_error with the judge's message and
    // ends the connection if the write fails (with a reader running, the reader marks the end
    // once it has queued what had arrived).
    void Send(std::string_view bytes);

    // Blocks until the next whole line has arrived; throws when the connection ended or failed
    // or the line is over-long. Lines that arrived before an end are still returned first.
    // Reader thread only.
    std::u16string ReadLn();

    // Ends the connection from this side: true if it was open (and this call ended it).
    bool End() noexcept;

    // The reader is finished with the connection: ends it, recording whether the server had
    // ended it first. Everything the reader delivered must be visible before this call.
    void EndFromReader() noexcept;

    // Only one reader may ever take lines from a session.
    bool ClaimReader() noexcept { return !reader_claimed_.exchange(true); }

  private:
    bool Transition(State to) noexcept;
    void WriteFailed(State outcome) noexcept;
    void ShutdownSocket() noexcept;

    asio::io_context io_; // must outlive socket_
    asio::ip::tcp::socket socket_;
    std::atomic<State> state_{State::Unopened};
    std::atomic<bool> reader_claimed_{false};
    // Reader thread only.
    LineFramer framer_;
    bool peer_ended_ = false;
};

} // namespace benchpad
