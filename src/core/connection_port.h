// What the terminal core and the network layer share: the inbox and the connection's contract.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace benchpad {

// Lines received from the server, waiting for the main thread's drain tick.
// recv_list is a FIFO (append at the back, take from the front, both O(1));
// every access holds recv_lock.
struct Inbox {
    std::deque<std::u16string> recv_list;
    std::recursive_mutex recv_lock;
};

enum class TextEncoding { Ascii, Utf8 };

// The one connection to the scoring server, as the terminal logic sees it.
// Failures are reported by throwing std::exception whose what() is the UTF-8
// text the judge is shown.
class ConnectionPort {
  public:
    virtual ~ConnectionPort() = default;

    // Opens a connection to host:port (numeric IPv4), waiting at most timeout_ms.
    // On success OnConnected has run before this returns; on failure it throws
    // and leaves nothing open.
    virtual void Connect(const std::string& host, std::uint16_t port, int timeout_ms) = 0;

    // True from a successful Connect until either side ends the connection or it
    // fails. Never throws and never consumes received bytes.
    virtual bool Connected() const noexcept = 0;

    // Sends text followed by CR LF in one write. Throws if the connection is closed
    // or the send fails.
    virtual void WriteLn(std::u16string_view text, TextEncoding encoding) = 0;

    // Starts the reader thread for the current connection; it appends every line
    // it reads to inbox->recv_list under inbox->recv_lock. The reader shares the
    // inbox, so it never appends to one that is gone.
    virtual void StartReader(std::shared_ptr<Inbox> inbox) = 0;

    // If the connection is open, shuts it down and runs OnDisconnected before
    // returning; otherwise does nothing. Never throws.
    virtual void Disconnect() noexcept = 0;

    // Connection events, run on the thread that called Connect / Disconnect.
    std::function<void()> OnConnected;
    std::function<void()> OnDisconnected;
};

} // namespace benchpad
