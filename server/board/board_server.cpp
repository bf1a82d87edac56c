// The results board's HTTP side, on cpp-httplib. httplib parses and answers the requests; the
// connections themselves are kept here, so their number is bounded, a browser that is late with
// its request is closed, the newest browser is turned away when the places are full (never a
// page already showing), and no browser can hold up anything but its own thread. The judges'
// thread never touches any of it.
#include "board_server.h"

#include "board_assets.h"
#include "board_connections.h"
#include "board_pool.h"
#include "judge_routes.h"
#include "organiser_routes.h"
#include "text.h"
#include "thread_name.h"
#include "web_origin.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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
// Threads beyond the places, for requests still arriving and browsers being turned away.
constexpr std::size_t kSpareThreads = 16;
// A request's head larger than this is not one of the pages'.
constexpr std::size_t kMaxRequestHead = 16 * 1024;
// When a browser turned away should try again: a full board frees places slowly, a board
// starting up is ready in moments. The pages add their own back-off and spread on top.
constexpr int kRetryWhenFullSeconds = 5;
constexpr int kRetryWhenStartingSeconds = 1;
// How long a request waits for the whole state to be made before taking the newest there is.
constexpr std::chrono::milliseconds kStatePatience{3000};

using Clock = std::chrono::steady_clock;

int milliseconds(std::chrono::milliseconds duration) {
    return static_cast<int>(
        std::clamp<std::chrono::milliseconds::rep>(duration.count(), 0, 24 * 3600 * 1000));
}

// One browser connection as httplib reads and writes it. Each request must arrive whole by its
// deadline, however the bytes dribble in; writes wait at most the write timeout each.
class ConnectionStream : public httplib::Stream {
  public:
    ConnectionStream(int fd, std::chrono::milliseconds write_timeout)
        : m_fd(fd), m_write_timeout(milliseconds(write_timeout)) {}

    void start_request(Clock::time_point deadline) { m_deadline = deadline; }

    // True when request bytes are waiting or arrive within the timeout.
    bool wait_readable(int timeout_ms) const {
        if (m_begin < m_buffer.size()) return true;
        pollfd polled{m_fd, POLLIN, 0};
        return ::poll(&polled, 1, timeout_ms) > 0;
    }

    // Reads until the request's head (its line and headers) is here, so the request can be
    // placed before httplib answers it; false when it does not come whole by the deadline.
    bool receive_head() {
        while (head_end() == std::string_view::npos) {
            if (m_buffer.size() - m_begin >= kMaxRequestHead || !receive()) return false;
        }
        return true;
    }

    // The request's target as its first line names it ("/judge/api/x?y"); empty if malformed.
    std::string_view target() const {
        std::string_view line(m_buffer.data() + m_begin, m_buffer.size() - m_begin);
        line = line.substr(0, line.find('\n'));
        const auto first = line.find(' ');
        if (first == std::string_view::npos) return {};
        line.remove_prefix(first + 1);
        return line.substr(0, line.find(' '));
    }

    bool is_readable() const override { return wait_readable(left_ms()); }

    bool is_writable() const override {
        pollfd polled{m_fd, POLLOUT, 0};
        return ::poll(&polled, 1, m_write_timeout) > 0 && (polled.revents & POLLOUT) &&
               !(polled.revents & (POLLERR | POLLHUP));
    }

    // httplib reads request lines a byte at a time, so reads are served from a buffer.
    ssize_t read(char* out, std::size_t size) override {
        if (m_begin == m_buffer.size() && !receive()) return -1;
        const std::size_t n = std::min(size, m_buffer.size() - m_begin);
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

    int left_ms() const {
        return milliseconds(
            std::chrono::ceil<std::chrono::milliseconds>(m_deadline - Clock::now()));
    }

    std::size_t head_end() const {
        const std::string_view unread(m_buffer.data() + m_begin, m_buffer.size() - m_begin);
        const auto crlf = unread.find("\r\n\r\n");
        return crlf != std::string_view::npos ? crlf : unread.find("\n\n");
    }

    // More bytes of the request, if they come before its deadline.
    bool receive() {
        if (m_begin == m_buffer.size()) {
            m_buffer.clear();
            m_begin = 0;
        }
        const int left = left_ms();
        pollfd polled{m_fd, POLLIN, 0};
        if (left <= 0 || ::poll(&polled, 1, left) <= 0) return false;
        char chunk[4096];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        m_buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int m_fd;
    int m_write_timeout;
    Clock::time_point m_deadline = Clock::now();
    std::string m_buffer;
    std::size_t m_begin = 0; // bytes before it are read
};

// Why the current thread's request is answered 503 before its route runs, if it is.
enum class Refusal { None, Full };
thread_local Refusal t_refusal = Refusal::None;

// The connection the current thread serves, for the handler that turns it into a stream.
thread_local std::optional<Connections::Handle> t_connection;

// A page turned away loads itself again; anything else is told in a line.
void answer_unavailable(const httplib::Request& request, httplib::Response& response,
                        int retry_seconds, std::string_view why) {
    response.status = 503;
    response.set_header("Retry-After", std::to_string(retry_seconds));
    if (request.get_header_value("Accept").find("text/html") != std::string::npos) {
        response.set_content("<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
                             "<meta name=\"viewport\" content=\"width=device-width\">"
                             "<meta http-equiv=\"refresh\" content=\"" +
                                 std::to_string(retry_seconds) +
                                 "\"><title>请稍候</title></head><body><p>" + std::string(why) +
                                 "，页面将自动重试。</p></body></html>\n",
                             "text/html; charset=utf-8");
    } else {
        response.set_content(std::string(why) + "\n", "text/plain; charset=utf-8");
    }
}

// An event's id names the run of the server and the version ("1765812345678.42"), so a page
// that comes back (the browser sends the id as Last-Event-ID) is sent only what it missed, and
// a page from before a restart is sent the whole state.
std::string event_id(const BoardHub& hub, std::uint64_t version) {
    return hub.run() + "." + std::to_string(version);
}

std::string event_text(const BoardHub& hub, const Snapshot& snapshot) {
    return "id: " + event_id(hub, snapshot.version) + "\nevent: state\ndata: " + snapshot.state +
           "\n\n";
}

std::string event_text(const BoardHub& hub, const Delta& delta) {
    return "id: " + event_id(hub, delta.version) + "\nevent: delta\ndata: " + delta.text + "\n\n";
}

// The version a returning page last saw, when it saw it in this run of the server.
std::optional<std::uint64_t> seen_version(const BoardHub& hub, const httplib::Request& request) {
    std::string id = request.get_header_value("Last-Event-ID");
    if (id.empty()) id = request.get_param_value("after");
    const auto dot = id.rfind('.');
    if (dot == std::string::npos || id.substr(0, dot) != hub.run()) return std::nullopt;
    std::uint64_t version = 0;
    const auto digits = std::string_view(id).substr(dot + 1);
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        version = version * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return version;
}

// Whether the browser of the request this thread serves has closed its connection: only this
// thread's own connection, where a closed one reads as the end of input.
bool peer_gone() {
    if (!t_connection) return false;
    char byte = 0;
    return ::recv((*t_connection)->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

} // namespace

class BoardServer::Http : public httplib::Server {
  public:
    Http(const BoardOptions& options, BoardHub& hub, BoardHub& organiser_hub)
        : m_options(options), m_hub(hub), m_organiser_hub(organiser_hub),
          m_connections(options.max_connections, options.reserved_connections),
          m_judges(std::min<std::chrono::milliseconds>(options.ping_interval, 5s), peer_gone),
          m_organiser(organiser_hub, std::min<std::chrono::milliseconds>(options.ping_interval, 5s),
                      peer_gone) {
        routes();
    }

    void attach_judges(JudgeDesk* desk) { m_judges.attach(desk); }
    void attach_organiser(OrganiserDesk* desk) { m_organiser.attach(desk); }

    void stop_serving() {
        m_judges.stop();
        m_organiser.stop();
        m_organiser_hub.close();
        m_connections.stop();
        m_hub.close();
        stop();
    }

    std::size_t open_connections() const { return m_connections.open(); }

  private:
    // Replaces httplib's loop over one connection's requests, which cannot be bounded or closed
    // from outside, and places each connection by what its first request asks for.
    bool process_and_close_socket(int fd) override {
        bool served = false;
        if (const auto connection = m_connections.arrive(fd)) {
            ConnectionStream stream(fd, m_options.write_timeout);
            stream.start_request(Clock::now() + m_options.read_timeout);
            if (stream.receive_head()) {
                const auto kind = is_reserved_path(stream.target()) ? Connections::Kind::Reserved
                                                                    : Connections::Kind::Audience;
                if (m_connections.admit(*connection, kind)) {
                    served = serve(*connection, stream);
                } else {
                    // Answered by the pre-routing handler, then closed.
                    t_refusal = Refusal::Full;
                    bool closed = false;
                    process_request(stream, true, closed, nullptr);
                    t_refusal = Refusal::None;
                }
            }
            m_connections.leave(*connection);
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        return served;
    }

    // The admitted connection's requests, the first of which has arrived.
    bool serve(Connections::Handle connection, ConnectionStream& stream) {
        bool served = false;
        t_connection = connection;
        const int keep_alive = milliseconds(m_options.keep_alive_timeout);
        for (std::size_t left = kKeepAliveMaxRequests; left > 0; --left) {
            if (left < kKeepAliveMaxRequests) {
                if (!m_connections.set(connection, Connections::State::Waiting) ||
                    !stream.wait_readable(keep_alive)) {
                    break;
                }
                stream.start_request(Clock::now() + m_options.read_timeout);
                if (!m_connections.set(connection, Connections::State::Answering) ||
                    !stream.receive_head()) {
                    break;
                }
            }
            bool closed = false;
            served = process_request(stream, left == 1, closed, nullptr);
            if (!served || closed) break;
        }
        t_connection.reset();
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
            response.set_content(m_hub.current(kStatePatience)->state,
                                 "application/json; charset=utf-8");
        });
        Get("/api/results", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(m_hub.current(kStatePatience)->results,
                                 "application/json; charset=utf-8");
        });
        Get("/events", [this](const httplib::Request& request, httplib::Response& response) {
            serve_events(request, response);
        });
        m_judges.add_to(*this);
        m_organiser.add_to(*this);

        set_pre_routing_handler([this](const httplib::Request& request,
                                       httplib::Response& response) {
            const auto host = request.get_header_value("Host");
            if (!host_allowed(host, m_options.host_names)) {
                response.status = 421;
                response.set_content("此地址不属于本服务器\n", "text/plain; charset=utf-8");
                return HandlerResponse::Handled;
            }
            if (request.method != "GET" && request.method != "HEAD" &&
                !origin_allowed(request.get_header_value("Origin"), host)) {
                response.status = 403;
                response.set_content("不接受来自其他网页的请求\n", "text/plain; charset=utf-8");
                return HandlerResponse::Handled;
            }
            if (t_refusal == Refusal::Full) {
                answer_unavailable(request, response, kRetryWhenFullSeconds, "观看的人数已满");
                return HandlerResponse::Handled;
            }
            // Until the board has its first state, its data would be empty, not the contest.
            if ((request.path.starts_with("/api/") || request.path == "/events") &&
                m_hub.version() == 0) {
                answer_unavailable(request, response, kRetryWhenStartingSeconds, "看板正在启动");
                return HandlerResponse::Handled;
            }
            return HandlerResponse::Unhandled;
        });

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

    void serve_events(const httplib::Request& request, httplib::Response& response) {
        const auto stream = m_hub.subscribe();
        if (stream == 0 || !t_connection) {
            response.status = 503;
            response.set_content("the board is stopping\n", "text/plain; charset=utf-8");
            return;
        }
        m_connections.set(*t_connection, Connections::State::Streaming);
        auto seen = std::make_shared<std::uint64_t>(0);
        auto started = std::make_shared<bool>(false);
        const auto returning = seen_version(m_hub, request);
        response.set_chunked_content_provider(
            "text/event-stream",
            [this, seen, started, returning](std::size_t, httplib::DataSink& sink) {
                std::string text;
                if (!*started) {
                    // The browser reconnects by itself after a lost connection; a page that
                    // comes back gets what it missed, a new one the board as it stands.
                    *started = true;
                    text = "retry: 1000\n\n";
                    const auto missed = returning ? m_hub.changes_after(*returning) : std::nullopt;
                    if (missed) {
                        *seen = *returning;
                        for (const auto& delta : *missed) {
                            text += event_text(m_hub, *delta);
                            *seen = delta->version;
                        }
                    } else {
                        text += whole_state(*seen);
                    }
                    return sink.write(text.data(), text.size());
                }
                const auto waited = m_hub.wait(*seen, m_options.ping_interval);
                switch (waited.outcome) {
                case BoardHub::Wait::Outcome::Fresh:
                    for (const auto& delta : waited.changes) {
                        text += event_text(m_hub, *delta);
                        *seen = delta->version;
                    }
                    if (waited.changes.empty()) {
                        // Too far behind for the kept changes: start again from the whole.
                        text = waited.snapshot ? event_text(m_hub, *waited.snapshot)
                                               : whole_state(*seen);
                        if (waited.snapshot) *seen = waited.snapshot->version;
                    }
                    break;
                case BoardHub::Wait::Outcome::Quiet:
                    text = ": still here\n\n";
                    break;
                case BoardHub::Wait::Outcome::Closed:
                    return false;
                }
                return sink.write(text.data(), text.size());
            },
            [this, stream](bool) { m_hub.unsubscribe(stream); });
    }

    // The whole state as an event, and the changes since it when it is older than the newest.
    std::string whole_state(std::uint64_t& seen) {
        const auto snapshot = m_hub.current(kStatePatience);
        if (snapshot->version == 0) return {};
        std::string text = event_text(m_hub, *snapshot);
        seen = snapshot->version;
        if (const auto since = m_hub.changes_after(seen)) {
            for (const auto& delta : *since) {
                text += event_text(m_hub, *delta);
                seen = delta->version;
            }
        }
        return text;
    }

    BoardOptions m_options;
    BoardHub& m_hub;
    BoardHub& m_organiser_hub;
    Connections m_connections;
    JudgeRoutes m_judges;
    OrganiserRoutes m_organiser;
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

BoardServer::BoardServer(BoardOptions options, BoardHub& hub, BoardHub* organiser_hub)
    : m_options(std::move(options)),
      m_spare_hub(organiser_hub ? nullptr : std::make_unique<BoardHub>()),
      m_http(
          std::make_unique<Http>(m_options, hub, organiser_hub ? *organiser_hub : *m_spare_hub)) {
    const auto where = host_for_port(m_options.address) + ":" + std::to_string(m_options.port);
    // httplib's default sets SO_REUSEPORT, which would let a second server share the port
    // silently and take some of the browsers; only SO_REUSEADDR, so a taken port is reported.
    auto listening = std::make_shared<int>(-1);
    m_http->set_socket_options([listening](int socket) {
        const int on = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        *listening = socket;
    });
    const auto threads = m_options.max_connections + m_options.reserved_connections + kSpareThreads;
    m_http->new_task_queue = [threads] { return new BoundedPool(threads, kSpareThreads); };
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
    // httplib listens with a backlog of 5, so a room of phones opening the page together would
    // have most of their connections dropped and retried a second or more later; listening
    // again on the bound socket only lengthens the queue.
    if (*listening >= 0) ::listen(*listening, SOMAXCONN);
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

void BoardServer::attach_organiser(OrganiserDesk* desk) {
    m_http->attach_organiser(desk);
}

std::size_t BoardServer::open_connections() const {
    return m_http->open_connections();
}

} // namespace benchpad::server::board
