// One TCP connection to the scoring server: a judge's terminal once it has logged in.
#pragma once

#include <asio.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace benchpad::server {

// "127.0.0.1:40123" or "[::1]:40123".
std::string endpoint_text(const asio::ip::tcp::endpoint& endpoint);

// Frames the received bytes into lines, keeps the deadlines, and queues what is sent. All of it
// runs on the io_context's one thread; what the lines mean is the owner's business.
class JudgeConnection : public std::enable_shared_from_this<JudgeConnection> {
  public:
    class Owner {
      public:
        virtual void on_line(JudgeConnection& connection, std::string_view line) = 0;
        // The socket is closed already. reason is for the console; empty means a quiet close.
        virtual void on_closed(JudgeConnection& connection, const std::string& reason) = 0;

      protected:
        ~Owner() = default;
    };

    // line_timeout: how long a new connection may take to log in, and a judge to finish a line
    // it has begun. send_timeout: how long what is sent to a judge may go unacknowledged before
    // the connection is given up as dead.
    JudgeConnection(Owner& owner, asio::ip::tcp::socket socket,
                    std::chrono::milliseconds line_timeout,
                    std::chrono::milliseconds send_timeout = std::chrono::seconds(30));

    const std::string& peer() const { return m_peer; }
    // The peer's address, an IPv4 one also when it came as IPv4-mapped IPv6.
    const asio::ip::address& address() const { return m_address; }
    // When logged_in() was called.
    std::chrono::system_clock::time_point logged_in_at() const { return m_logged_in_at; }
    // 0 until logged in.
    int judge() const { return m_judge; }
    // How the console names this connection: its peer, or its judge and peer once logged in.
    const std::string& who() const { return m_who; }
    void logged_in(int judge, std::string who);

    void start();
    // Queues a line; its CR LF is added here.
    void send(const std::string& line);
    // Idempotent; the owner hears of it once, through on_closed.
    void close(const std::string& reason);
    bool closed() const { return m_closed; }

    // Reading pauses while too many of this judge's scores wait for the disk.
    void score_submitted() { ++m_in_flight; }
    void score_settled();

  private:
    using Clock = std::chrono::steady_clock;

    void read();
    void on_read(std::error_code error, std::size_t n);
    void lost(std::error_code error);
    void too_long();
    void write();
    void update_deadline();
    void watch();

    Owner& m_owner;
    asio::ip::tcp::socket m_socket;
    asio::steady_timer m_deadline;
    std::chrono::milliseconds m_line_timeout;
    std::chrono::milliseconds m_send_timeout;
    asio::ip::address m_address;
    std::chrono::system_clock::time_point m_logged_in_at{};
    std::string m_peer;
    std::string m_who;
    int m_judge = 0;
    bool m_closed = false;

    std::array<char, 4096> m_chunk{};
    std::string m_pending; // bytes of a line not yet complete
    Clock::time_point m_login_by{};
    std::optional<Clock::time_point> m_line_began;
    int m_in_flight = 0;
    bool m_paused = false;

    std::deque<std::string> m_outbox;
    std::size_t m_outbox_bytes = 0;
    bool m_writing = false;
};

} // namespace benchpad::server
