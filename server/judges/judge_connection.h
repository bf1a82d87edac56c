// One TCP connection to the scoring server: a judge's terminal once it has logged in.
#pragma once

#include "judge_link.h"

#include <boost/asio.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace benchpad::server {

namespace asio = boost::asio;

// "127.0.0.1:40123" or "[::1]:40123".
std::string endpoint_text(const asio::ip::tcp::endpoint& endpoint);

// Frames the received bytes into lines, keeps the deadlines, and queues what is sent. All of it
// runs on the io_context's one thread; what the lines mean is the owner's business.
class JudgeConnection final : public JudgeLink {
  public:
    // line_timeout: how long a new connection may take to log in, and a judge to finish a line
    // it has begun. send_timeout: how long what is sent to a judge may go unacknowledged before
    // the connection is given up as dead.
    JudgeConnection(JudgeLinkOwner& owner, asio::ip::tcp::socket socket,
                    std::chrono::milliseconds line_timeout,
                    std::chrono::milliseconds send_timeout = std::chrono::seconds(30));

    void logged_in(int judge, std::string who) override;

    void start();
    // Queues a line; its CR LF is added here.
    void send(const std::string& line);
    void send_name(std::string_view judge_name) override;
    void send_notice(NoticeCode code, std::string_view category, std::string_view highest,
                     std::string_view contestant, int judge) override;
    void close(const std::string& reason) override;

    // Reading pauses while too many of this judge's scores wait for the disk.
    void score_submitted() override { ++m_in_flight; }
    void score_settled() override;

  private:
    using Clock = std::chrono::steady_clock;

    std::shared_ptr<JudgeConnection> self_pointer() {
        return std::static_pointer_cast<JudgeConnection>(shared_from_this());
    }

    void read();
    void on_read(boost::system::error_code error, std::size_t n);
    void lost(boost::system::error_code error);
    void too_long();
    void write();
    void update_deadline();
    void watch();

    asio::ip::tcp::socket m_socket;
    asio::steady_timer m_deadline;
    std::chrono::milliseconds m_line_timeout;
    std::chrono::milliseconds m_send_timeout;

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
