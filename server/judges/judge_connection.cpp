// One TCP connection to the scoring server: a judge's terminal once it has logged in.
#include "judge_connection.h"

#include "text.h"
#include "wire_protocol.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace benchpad::server {

namespace {

using asio::ip::tcp;

// A terminal reads everything it is sent at once; a peer that lets this much pile up is not one.
constexpr std::size_t kMaxOutboxBytes = 64 * 1024;
// Reading from a judge pauses while this many of its scores wait for the disk, so one flooding
// connection cannot queue work without bound.
constexpr int kMaxScoresInFlight = 64;

std::string seconds_text(std::chrono::milliseconds duration) {
    return format_number(static_cast<double>(duration.count()) / 1000.0) + " s";
}

// Judges whose terminal vanished without closing (power cut, cable) would otherwise keep their
// number taken for hours; with these settings the connection is given up after about 30 s.
// Keep-alive probes only go out while nothing else is unacknowledged: a terminal that dies while
// a prompt is on its way leaves the prompt being retransmitted for a quarter of an hour, with the
// judge's number held all along, unless the user timeout bounds it too.
void keep_alive(tcp::socket& socket, std::chrono::milliseconds send_timeout) {
    const int fd = socket.native_handle();
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
#ifdef TCP_KEEPIDLE
    const int idle = 15;
    const int interval = 5;
    const int count = 3;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#endif
#ifdef TCP_USER_TIMEOUT
    const auto timeout = static_cast<unsigned int>(send_timeout.count());
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout);
#else
    (void)send_timeout;
#endif
}

} // namespace

std::string endpoint_text(const tcp::endpoint& endpoint) {
    return host_for_port(endpoint.address().to_string()) + ":" + std::to_string(endpoint.port());
}

JudgeConnection::JudgeConnection(JudgeLinkOwner& owner, tcp::socket socket,
                                 std::chrono::milliseconds line_timeout,
                                 std::chrono::milliseconds send_timeout)
    : JudgeLink(Kind::terminal, owner), m_socket(std::move(socket)),
      m_deadline(m_socket.get_executor()), m_line_timeout(line_timeout),
      m_send_timeout(send_timeout) {
    boost::system::error_code ignored;
    const auto remote = m_socket.remote_endpoint(ignored);
    set_peer(remote.address(), remote.port());
}

// Only judges get keep-alive probes: a connection that has not logged in has its login deadline,
// and a flood of them is admitted with as few system calls as possible.
void JudgeConnection::logged_in(int judge, std::string who) {
    JudgeLink::logged_in(judge, std::move(who));
    keep_alive(m_socket, m_send_timeout);
    update_deadline();
}

void JudgeConnection::start() {
    m_login_by = Clock::now() + m_line_timeout;
    update_deadline();
    watch();
    read();
}

void JudgeConnection::send(const std::string& line) {
    if (m_closed) return;
    m_outbox_bytes += line.size() + 2;
    if (m_outbox_bytes > kMaxOutboxBytes) {
        close("dropped " + m_who + ": it does not read what it is sent");
        return;
    }
    m_outbox.push_back(line + "\r\n");
    if (!m_writing) write();
}

void JudgeConnection::send_name(std::string_view judge_name) {
    send(name_line(judge_name));
}

void JudgeConnection::send_notice(NoticeCode code, std::string_view category,
                                  std::string_view highest, std::string_view contestant,
                                  int judge) {
    send(notice_line(code, category, highest, contestant, judge));
}

void JudgeConnection::close(const std::string& reason) {
    if (m_closed) return;
    const auto self = shared_from_this();
    m_closed = true;
    boost::system::error_code ignored;
    m_socket.shutdown(tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
    m_deadline.cancel();
    m_owner.on_closed(*this, reason);
}

void JudgeConnection::score_settled() {
    --m_in_flight;
    if (m_paused && !m_closed && m_in_flight < kMaxScoresInFlight) {
        m_paused = false;
        if (!m_pending.empty()) m_line_began = Clock::now();
        update_deadline();
        read();
    }
}

void JudgeConnection::read() {
    m_socket.async_read_some(asio::buffer(m_chunk),
                             [self = self_pointer()](boost::system::error_code error,
                                                     std::size_t n) { self->on_read(error, n); });
}

void JudgeConnection::on_read(boost::system::error_code error, std::size_t n) {
    if (m_closed) return;
    if (error) return lost(error);
    const bool had_partial_line = !m_pending.empty();
    m_pending.append(m_chunk.data(), n);
    std::size_t start = 0;
    for (;;) {
        const auto end = m_pending.find('\n', start);
        if (end == std::string::npos) break;
        if (end - start > wire::kMaxLineBytes) return too_long();
        std::string_view line(m_pending.data() + start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        start = end + 1;
        m_owner.on_line(*this, line);
        if (m_closed) return;
    }
    m_pending.erase(0, start);
    if (m_pending.size() > wire::kMaxLineBytes) return too_long();
    if (m_pending.empty()) {
        m_line_began.reset();
    } else if (start > 0 || !had_partial_line) {
        m_line_began = Clock::now();
    }
    m_paused = m_in_flight >= kMaxScoresInFlight;
    update_deadline();
    if (!m_paused) read();
}

// A connection that never logged in goes quietly: it is no judge the organiser waits for.
void JudgeConnection::lost(boost::system::error_code error) {
    if (m_judge == 0) return close("");
    if (error == asio::error::eof) return close(m_who + " disconnected");
    close(m_who + " disconnected (" + error.message() + ")");
}

void JudgeConnection::too_long() {
    close("dropped " + m_who + ": it sent a line longer than " +
          std::to_string(wire::kMaxLineBytes) + " bytes");
}

void JudgeConnection::write() {
    m_writing = true;
    asio::async_write(m_socket, asio::buffer(m_outbox.front()),
                      [self = self_pointer()](boost::system::error_code error, std::size_t) {
                          self->m_writing = false;
                          if (self->m_closed) return;
                          if (error) return self->lost(error);
                          self->m_outbox_bytes -= self->m_outbox.front().size();
                          self->m_outbox.pop_front();
                          if (!self->m_outbox.empty()) self->write();
                      });
}

// A new connection must log in in time; a judge must finish a line it has begun. An idle judge
// between prompts has no deadline.
void JudgeConnection::update_deadline() {
    auto when = Clock::time_point::max();
    if (m_judge == 0) {
        when = m_login_by;
    } else if (m_line_began && !m_paused) {
        when = *m_line_began + m_line_timeout;
    }
    if (when != m_deadline.expiry()) m_deadline.expires_at(when);
}

// Changing the expiry wakes this wait early; it then simply waits for the new expiry.
void JudgeConnection::watch() {
    m_deadline.async_wait([self = self_pointer()](boost::system::error_code) {
        if (self->m_closed) return;
        if (self->m_deadline.expiry() <= Clock::now()) {
            const std::string reason = self->m_judge == 0
                                           ? "it did not log in within "
                                           : "it began a line and did not finish it within ";
            return self->close("dropped " + self->m_who + ": " + reason +
                               seconds_text(self->m_line_timeout));
        }
        self->watch();
    });
}

} // namespace benchpad::server
