// The terminal's TCP connection to the scoring server, on standalone Asio and free of Qt.
#pragma once

#include "connection_port.h"

#include <memory>

namespace benchpad {

class ClientSocket;
class LineReader;

// Every member is called from the terminal's main thread. The reader thread belongs to the
// connection: ending the connection shuts the socket down, which wakes the reader, joins it, and
// only then closes the socket.
class Connection final : public ConnectionPort {
  public:
    Connection();
    // Ends an open connection without running onDisconnected: whoever handles the event may
    // already be gone.
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // timeoutMs <= 0 waits without limit. Throws "Already connected" while a connection is open.
    void connectTo(const std::string& host, std::uint16_t port, int timeoutMs) override;
    bool isConnected() const noexcept override;
    // Throws "Not Connected" without a connection, "Connection Closed Gracefully" once the
    // server has ended it; any failed write ends the connection.
    void writeLine(std::u16string_view text, TextEncoding encoding) override;
    // At most one reader per connection; throws without an open connection.
    void startReader(Inbox& inbox) override;
    void disconnect() noexcept override;

  private:
    // Shuts down, joins the reader, closes: afterwards nothing of the connection is left.
    void close() noexcept;

    std::unique_ptr<ClientSocket> m_socket;
    std::unique_ptr<LineReader> m_reader;
};

} // namespace benchpad
