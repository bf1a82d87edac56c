#include "judge_listener.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace benchpad::server {

using tcp = asio::ip::tcp;

JudgeListener::JudgeListener(asio::io_context& io, const std::string& address, std::uint16_t port,
                             std::size_t max_waiting, Admit admit, Say say)
    : m_acceptor(io), m_max_waiting(max_waiting), m_admit(std::move(admit)), m_say(std::move(say)),
      m_accept_retry(io), m_eviction_report(io) {
    boost::system::error_code error;
    const auto ip = asio::ip::make_address(address, error);
    if (error) throw std::runtime_error("not a numeric address: " + address);
    const tcp::endpoint endpoint(ip, port);
    m_acceptor.open(endpoint.protocol(), error);
    if (!error) m_acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) m_acceptor.bind(endpoint, error);
    if (!error) m_acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        throw std::runtime_error("cannot listen on " + endpoint_text(endpoint) + ": " +
                                 error.message());
    }
    const auto bound = m_acceptor.local_endpoint();
    m_listening_on = endpoint_text(bound);
    m_port = bound.port();
}

void JudgeListener::start() {
    accept();
}

void JudgeListener::close() {
    if (m_closed) return;
    m_closed = true;
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
    m_accept_retry.cancel();
    m_eviction_report.cancel();
    if (m_evicted > 0) report_evictions();
}

void JudgeListener::accept() {
    m_acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
        if (m_closed) return;
        if (error) {
            // Out of file descriptors, for instance: try again shortly instead of spinning.
            m_say("accepting a connection failed: " + error.message());
            m_accept_retry.expires_after(std::chrono::milliseconds(100));
            m_accept_retry.async_wait([this](boost::system::error_code waited) {
                if (!waited && !m_closed) accept();
            });
            return;
        }
        admit(std::move(socket));
        accept();
    });
}

// A connection that has not logged in is nobody the contest waits for. When too many of them
// are open the oldest goes, so the newest, which may be a judge, always gets in; judges who have
// logged in are never counted here and never closed for room.
//
// The places are shared by source address: the connection closed is the oldest of the address
// that holds the most, so a flood from one machine pushes out its own connections, not a judge
// from another machine that is about to log in.
void JudgeListener::admit(tcp::socket socket) {
    if (!m_waiting.empty() && m_waiting.size() >= m_max_waiting) {
        // One line for a whole flood: the console must not drown in it.
        if (m_evicted++ == 0) {
            m_eviction_report.expires_after(std::chrono::seconds(1));
            m_eviction_report.async_wait([this](boost::system::error_code error) {
                if (!error) report_evictions();
            });
        }
        // Closing it tells the owner, which calls done_waiting().
        make_room()->close("");
    }
    const auto connection = m_admit(std::move(socket));
    m_waiting.push_back(connection.get());
    connection->start();
}

JudgeConnection* JudgeListener::make_room() const {
    std::map<asio::ip::address, std::size_t> held;
    std::size_t most = 0;
    for (const JudgeConnection* waiting : m_waiting)
        most = std::max(most, ++held[waiting->address()]);
    for (JudgeConnection* waiting : m_waiting) {
        if (held[waiting->address()] == most) return waiting;
    }
    return m_waiting.front();
}

void JudgeListener::report_evictions() {
    m_say("closed " + std::to_string(m_evicted) +
          " connections that had not logged in, to admit newer ones (at most " +
          std::to_string(m_max_waiting) + " may wait to log in)");
    m_evicted = 0;
}

} // namespace benchpad::server
