// Where judges' terminals connect: the listening socket, and the admission of connections that
// have not logged in yet, so that a flood of stray connections never keeps a judge out.
#pragma once

#include "judge_connection.h"

#include <boost/asio.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace benchpad::server {

namespace asio = boost::asio;

// Lives on the network thread, as the connections do.
class JudgeListener {
  public:
    // Makes the connection for an accepted socket and starts it; the owner keeps it.
    using Admit = std::function<std::shared_ptr<JudgeConnection>(asio::ip::tcp::socket)>;
    using Say = std::function<void(const std::string&)>;

    // Binds and listens on address (numeric IPv4 or IPv6) and port (0: any free one); throws
    // std::runtime_error when it cannot. Accepts nothing before start().
    JudgeListener(asio::io_context& io, const std::string& address, std::uint16_t port,
                  std::size_t max_waiting, Admit admit, Say say);

    void start();
    // Stops accepting; says what it has not said yet.
    void close();
    // The connection logged in or closed: it no longer waits for a place.
    void done_waiting(JudgeConnection* connection) { std::erase(m_waiting, connection); }

    // "127.0.0.1:40123" or "[::1]:40123", with the port actually bound; fixed once bound, so
    // any thread may ask.
    const std::string& listening_on() const { return m_listening_on; }
    std::uint16_t port() const { return m_port; }

  private:
    void accept();
    void admit(asio::ip::tcp::socket socket);
    // The waiting connection to close when a new one needs its place.
    JudgeConnection* make_room() const;
    void report_evictions();

    asio::ip::tcp::acceptor m_acceptor;
    std::string m_listening_on;
    std::uint16_t m_port = 0;
    std::size_t m_max_waiting;
    Admit m_admit;
    Say m_say;
    asio::steady_timer m_accept_retry;
    asio::steady_timer m_eviction_report;
    bool m_closed = false;
    // Connections that have not logged in, oldest first.
    std::deque<JudgeConnection*> m_waiting;
    // Of those, closed to make room since the console last heard of it.
    std::uint64_t m_evicted = 0;
};

} // namespace benchpad::server
