// The results board's HTTP side, on cpp-httplib. httplib parses and answers the requests; the
// connections themselves are kept here, so their number is bounded and the longest-idle one
// can be closed to admit a new browser, and so no browser can hold up anything but its own
// thread. The judges' thread never touches any of it.
#include "board_server.h"

#include "board_assets.h"
#include "board_connections.h"
#include "board_pool.h"
#include "judge_routes.h"
#include "text.h"
#include "thread_name.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace benchpad::server::board {

namespace {

using namespace std::chrono_literals;

// Everything the pages need comes from this server; nothing runs inline, nothing is framed.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Requests one connection may carry before it is closed.
constexpr std::size_t kKeepAliveMaxRequests = 100;
// Threads beyond max_connections, for connections that are being closed to make room.
constexpr std::size_t kSpareThreads = 16;

int milliseconds(std::chrono::milliseconds duration) {
    return static_cast<int>(
        std::clamp<std::chrono::milliseconds::rep>(duration.count(), 0, 24 * 3600 * 1000));
}

// One browser connection as httplib reads and writes it, with a time limit on every wait.
class ConnectionStream : public httplib::Stream {
  public:
    ConnectionStream(int fd, std::chrono::milliseconds read_timeout,
                     std::chrono::milliseconds write_timeout)
        : m_fd(fd), m_read_timeout(milliseconds(read_timeout)),
          m_write_timeout(milliseconds(write_timeout)) {}

    // True when request bytes are waiting or arrive within the timeout.
    bool wait_readable(int timeout_ms) const {
        if (m_begin < m_end) return true;
        pollfd polled{m_fd, POLLIN, 0};
        return ::poll(&polled, 1, timeout_ms) > 0;
    }

    bool is_readable() const override { return wait_readable(m_read_timeout); }

    bool is_writable() const override {
        pollfd polled{m_fd, POLLOUT, 0};
        return ::poll(&polled, 1, m_write_timeout) > 0 && (polled.revents & POLLOUT) &&
               !(polled.revents & (POLLERR | POLLHUP));
    }

    // httplib reads request lines a byte at a time, so reads are served from a buffer.
    ssize_t read(char* out, std::size_t size) override {
        if (m_begin == m_end) {
            if (!is_readable()) return -1;
            const ssize_t n = ::recv(m_fd, m_buffer.data(), m_buffer.size(), 0);
            if (n <= 0) return n < 0 ? -1 : 0;
            m_begin = 0;
            m_end = static_cast<std::size_t>(n);
        }
        const std::size_t n = std::min(size, m_end - m_begin);
        std::copy_n(m_buffer.data() + m_begin, n, out);
        m_begin += n;
        return static_cast<ssize_t>(n);
    }

    // Never blocks beyond the write timeout: a browser that stops reading is given up.
    ssize_t write(const char* data, std::size_t size) override {
        if (!is_writable()) return -1;
        const ssize_t n = ::send(m_fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            describe(address, ip, port);
        }
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            describe(address, ip, port);
        }
    }
    int socket() const override { return m_fd; }

  private:
    static void describe(const sockaddr_storage& address, std::string& ip, int& port) {
        char text[INET6_ADDRSTRLEN] = {};
        if (address.ss_family == AF_INET6) {
            const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
            ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
            port = ntohs(v6.sin6_port);
        } else {
            const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
            ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
            port = ntohs(v4.sin_port);
        }
        ip = text;
    }

    int m_fd;
    int m_read_timeout;
    int m_write_timeout;
    std::array<char, 4096> m_buffer{};
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
};

// The connection the current thread serves, for the handler that turns it into a stream.
thread_local std::optional<Connections::Handle> t_connection;

std::string event_text(const Snapshot& snapshot) {
    return "id: " + std::to_string(snapshot.version) + "\nevent: state\ndata: " + snapshot.state +
           "\n\n";
}

} // namespace

class BoardServer::Http : public httplib::Server {
  public:
    Http(const BoardOptions& options, BoardHub& hub)
        : m_options(options), m_hub(hub), m_connections(options.max_connections, hub),
          m_judges(std::min<std::chrono::milliseconds>(options.ping_interval, 5s), [] {
              // Only this thread's own connection; a closed one reads as the end of input.
              if (!t_connection) return false;
              char byte = 0;
              return ::recv((*t_connection)->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
          }) {
        routes();
    }

    void attach_judges(JudgeDesk* desk) { m_judges.attach(desk); }

    void stop_serving() {
        m_judges.stop();
        m_connections.stop();
        m_hub.close();
        stop();
    }

    std::size_t open_connections() const { return m_connections.open(); }

  private:
    // Replaces httplib's loop over one connection's requests, which cannot be bounded or closed
    // from outside.
    bool process_and_close_socket(int fd) override {
        bool served = false;
        if (const auto connection = m_connections.admit(fd)) {
            t_connection = connection;
            ConnectionStream stream(fd, m_options.read_timeout, m_options.write_timeout);
            const int keep_alive = milliseconds(m_options.keep_alive_timeout);
            for (std::size_t left = kKeepAliveMaxRequests; left > 0; --left) {
                m_connections.set(*connection, Connections::State::Waiting);
                if (m_connections.closing(*connection) || !stream.wait_readable(keep_alive)) break;
                m_connections.set(*connection, Connections::State::Answering);
                bool closed = false;
                served = process_request(stream, left == 1, closed, nullptr);
                if (!served || closed) break;
            }
            t_connection.reset();
            m_connections.leave(*connection);
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        return served;
    }

    void routes() {
        set_default_headers({
            {"Content-Security-Policy", kContentSecurityPolicy},
            {"X-Content-Type-Options", "nosniff"},
            {"Referrer-Policy", "no-referrer"},
            {"Cache-Control", "no-store"},
        });

        for (const auto& asset : board_assets()) {
            std::string pattern; // a path, matched as a regular expression
            for (const char c : asset.path) {
                if (c == '.') pattern += '\\';
                pattern += c;
            }
            Get(pattern, [&asset](const httplib::Request&, httplib::Response& response) {
                response.set_content(asset.body.data(), asset.body.size(),
                                     std::string(asset.content_type));
            });
        }

        Get("/api/state", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(m_hub.latest()->state, "application/json; charset=utf-8");
        });
        Get("/api/results", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(m_hub.latest()->results, "application/json; charset=utf-8");
        });
        Get("/events", [this](const httplib::Request&, httplib::Response& response) {
            serve_events(response);
        });
        m_judges.add_to(*this);

        set_error_handler([](const httplib::Request&, httplib::Response& response) {
            if (response.status == 404) {
                response.set_content("not found\n", "text/plain; charset=utf-8");
            }
        });
        set_exception_handler(
            [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
                response.status = 500;
                response.set_content("internal error\n", "text/plain; charset=utf-8");
            });
    }

    void serve_events(httplib::Response& response) {
        const auto stream = m_hub.subscribe();
        if (stream == 0 || !t_connection) {
            response.status = 503;
            response.set_content("the board is stopping\n", "text/plain; charset=utf-8");
            return;
        }
        m_connections.set(*t_connection, Connections::State::Streaming, stream);
        auto seen = std::make_shared<std::uint64_t>(0);
        auto started = std::make_shared<bool>(false);
        response.set_chunked_content_provider(
            "text/event-stream",
            [this, stream, seen, started](std::size_t, httplib::DataSink& sink) {
                std::string text;
                if (!*started) {
                    // The browser reconnects by itself after a lost connection; the first
                    // event is the board as it stands.
                    *started = true;
                    text = "retry: 1000\n\n";
                    const auto snapshot = m_hub.latest();
                    if (snapshot->version > 0) {
                        text += event_text(*snapshot);
                        *seen = snapshot->version;
                    }
                    return sink.write(text.data(), text.size());
                }
                const auto waited = m_hub.wait(stream, *seen, m_options.ping_interval);
                switch (waited.outcome) {
                case BoardHub::Wait::Outcome::Fresh:
                    text = event_text(*waited.snapshot);
                    *seen = waited.snapshot->version;
                    break;
                case BoardHub::Wait::Outcome::Quiet:
                    text = ": still here\n\n";
                    break;
                case BoardHub::Wait::Outcome::Displaced:
                    // The page stops reconnecting and says why, instead of displacing the next
                    // browser in turn.
                    text = "event: full\ndata: {}\n\n";
                    sink.write(text.data(), text.size());
                    return false;
                case BoardHub::Wait::Outcome::Closed:
                    return false;
                }
                return sink.write(text.data(), text.size());
            },
            [this, stream](bool) { m_hub.unsubscribe(stream); });
    }

    BoardOptions m_options;
    BoardHub& m_hub;
    Connections m_connections;
    JudgeRoutes m_judges;
};

} // namespace benchpad::server::board

#if defined(__SANITIZE_THREAD__)
// Debian's cpp-httplib is not built for ThreadSanitizer, which then sees the bytes its std::regex
// and string code touch from several worker threads but not the locking that orders them.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libcpp-httplib.so\n";
}
#endif

namespace benchpad::server::board {

BoardServer::BoardServer(BoardOptions options, BoardHub& hub)
    : m_options(std::move(options)), m_http(std::make_unique<Http>(m_options, hub)) {
    const auto where = host_for_port(m_options.address) + ":" + std::to_string(m_options.port);
    // httplib's default sets SO_REUSEPORT, which would let a second server share the port
    // silently and take some of the browsers; only SO_REUSEADDR, so a taken port is reported.
    m_http->set_socket_options([](int socket) {
        const int on = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    });
    const auto threads = m_options.max_connections + kSpareThreads;
    m_http->new_task_queue = [threads] { return new BoundedPool(threads, kSpareThreads); };
    m_http->set_read_timeout(m_options.read_timeout);
    m_http->set_write_timeout(m_options.write_timeout);
    m_http->set_payload_max_length(4096);
    m_http->set_tcp_nodelay(true);

    if (m_options.port == 0) {
        const int port = m_http->bind_to_any_port(m_options.address);
        if (port <= 0) throw BoardError("cannot listen on " + where);
        m_port = static_cast<std::uint16_t>(port);
    } else {
        if (!m_http->bind_to_port(m_options.address, m_options.port)) {
            throw BoardError("cannot listen on " + where);
        }
        m_port = m_options.port;
    }
    m_thread = std::thread([this] {
        name_this_thread("board listen");
        m_http->listen_after_bind();
        m_listen_returned = true;
    });
    // httplib's stop() does nothing before its loop runs, so a board stopped right after it was
    // made would otherwise serve on and never be joined.
    while (!m_http->is_running() && !m_listen_returned)
        std::this_thread::sleep_for(1ms);
}

BoardServer::~BoardServer() {
    stop();
}

std::string BoardServer::url() const {
    return "http://" + host_for_port(m_options.address) + ":" + std::to_string(m_port) + "/";
}

void BoardServer::stop() {
    if (!m_thread.joinable()) return;
    m_http->stop_serving();
    m_thread.join();
}

void BoardServer::attach_judges(JudgeDesk* desk) {
    m_http->attach_judges(desk);
}

std::size_t BoardServer::open_connections() const {
    return m_http->open_connections();
}

} // namespace benchpad::server::board
