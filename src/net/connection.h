// The terminal's TCP connection to the scoring server, on standalone Asio and free of Qt.
#pragma once

#include "inbox.h"

#include <memory>

namespace benchpad {

class Session;

// Every member is called from the terminal's main thread; only the reader runs elsewhere, and it
// holds its own share of the connection it was started for.
class Connection final : public ConnectionPort {
  public:
    Connection();
    // Shuts an open connection down without running OnDisconnected: whoever handles the event
    // may already be gone.
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // timeout_ms <= 0 waits without limit. Throws "Already connected" while a connection is open.
    void Connect(const std::string& host, std::uint16_t port, int timeout_ms) override;
    bool Connected() const noexcept override;
    // Throws "Not Connected" without a connection, "Connection Closed Gracefully" once the
    // server has ended it; any failed write ends the connection.
    void WriteLn(std::u16string_view text, TextEncoding encoding) override;
    // At most one reader per connection; throws without an open connection.
    void StartReader(std::shared_ptr<Inbox> inbox) override;
    void Disconnect() noexcept override;

  private:
    std::shared_ptr<Session> session_;
};

} // namespace benchpad
