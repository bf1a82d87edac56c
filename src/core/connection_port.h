// The connection to the scoring server as the terminal's rules see it; the network layer
// implements it.
#pragma once

#include "inbox.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace benchpad {

enum class TextEncoding { Ascii, Utf8 };

// The one connection to the scoring server. Failures are reported by throwing std::exception
// whose what() is the UTF-8 text the judge is shown. Every member is called from the terminal's
// main thread.
class ConnectionPort {
  public:
    virtual ~ConnectionPort() = default;

    // Opens a connection to host:port (numeric IPv4 or IPv6), waiting at most timeoutMs. On success
    // onConnected has run before this returns; on failure it throws and leaves nothing open.
    virtual void connectTo(const std::string& host, std::uint16_t port, int timeoutMs) = 0;

    // True from a successful connectTo until either side ends the connection or it fails.
    // Never throws and never consumes received bytes.
    virtual bool isConnected() const noexcept = 0;

    // Sends text followed by CR LF in one write. Throws if the connection is closed or the send
    // fails.
    virtual void writeLine(std::u16string_view text, TextEncoding encoding) = 0;

    // Starts the reader thread of the current connection; it appends every line it reads to
    // inbox, which must outlive the connection's end (disconnect() or the destructor).
    virtual void startReader(Inbox& inbox) = 0;

    // Ends the connection and its reader. If it was open, runs onDisconnected before returning;
    // a connection the server already ended is only cleaned up. Never throws.
    virtual void disconnect() noexcept = 0;

    // Connection events, run on the thread that called connectTo / disconnect.
    std::function<void()> onConnected;
    std::function<void()> onDisconnected;
};

} // namespace benchpad
