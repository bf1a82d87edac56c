// The socket of one connection to the scoring server: opening, sending, reading lines, ending.
#pragma once

#include "inbox.h"
#include "line_framer.h"

#include <boost/asio.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace benchpad {

namespace asio = boost::asio;

// Owned by one Connection. Sending and ending run on the connection's thread while its reader
// thread receives; the descriptor is closed only by the destructor, once the reader has been
// joined, so a reader can never read a later connection that got the same descriptor number.
class ClientSocket {
  public:
    enum class State : std::uint8_t {
        Unopened, // before a successful connect
        Open,
        PeerClosed, // the server ended the connection (orderly close or reset)
        Closed,     // ended on this side: disconnect, failed write, or the reader stopped
    };

    ClientSocket();
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;

    // Connects to a numeric IPv4 or IPv6 address within timeout (no limit if it is not positive).
    // Throws std::runtime_error on failure; the socket is then closed.
    void open(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);

    bool isOpen() const noexcept { return state() == State::Open; }
    State state() const noexcept { return m_state.load(std::memory_order_acquire); }

    // Sends the bytes with one write. Throws std::runtime_error with the judge's message and
    // ends the connection if the write fails (with a reader running, the reader marks the end
    // once it has queued what had arrived).
    void send(std::string_view bytes);

    // Reader thread only. Waits for bytes and moves every line they complete into batch. False
    // once reading is over: the server ended the connection, sent an empty line (its way of
    // ending the session) or an over-long one, a read failed, or the connection was ended here.
    // Lines that arrived before the end are still in batch.
    bool readLines(LineBatch& batch);

    // Ends the connection from this side and wakes a blocked read: true if it was open (and
    // this call ended it).
    bool end() noexcept;

    // The reader is finished with the connection: ends it, recording whether the server had
    // ended it first. Everything the reader delivered must be visible before this call.
    void endFromReader() noexcept;

    // From now on the reader, not a failed write, marks the end.
    void readerStarting() noexcept { m_readerRunning.store(true, std::memory_order_release); }

  private:
    bool transition(State to) noexcept;
    void writeFailed(State outcome) noexcept;
    // The OS-level shutdown: safe from any thread, and it wakes a blocked read.
    void shutdownBothWays() noexcept;

    asio::io_context m_io; // must outlive m_socket
    asio::ip::tcp::socket m_socket;
    int m_fd = -1;
    std::atomic<State> m_state{State::Unopened};
    std::atomic<bool> m_readerRunning{false};
    // Reader thread only.
    LineFramer m_framer;
    bool m_peerEnded = false;
};

} // namespace benchpad
