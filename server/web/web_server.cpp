// The results board's HTTP side, on Boost.Beast over one Asio event loop of its own. Every
// connection is a handful of objects on that loop, not a thread: a stream nobody reads costs its
// write in flight, a connection that never finishes its request costs a spot among the
// arriving, which a flood gives up first. Every request is placed by what it asks for once it
// is whole (web_admission.h); streams are woken by posts from the hub, the judges' mailboxes
// and the server's answers, never polled.
#include "web_server.h"

#include "board_assets.h"
#include "judge_routes.h"
#include "organiser_routes.h"
#include "text.h"
#include "thread_name.h"
#include "web_admission.h"
#include "web_exchange.h"
#include "web_origin.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace benchpad::server::board {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Everything the pages need comes from this server; nothing runs inline, nothing is framed.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Requests one connection may carry before it is closed.
constexpr std::size_t kKeepAliveMaxRequests = 100;
// A request's head larger than this is not one of the pages'; nor a body larger than this.
constexpr std::size_t kMaxRequestHead = 16 * 1024;
constexpr std::size_t kMaxRequestBody = 4096;
// The organiser's set-up and the contestants' spreadsheet are larger, and come only with the
// organiser's key; a flood of them is refused by the key's check as quickly as any other.
constexpr std::size_t kMaxUploadBody = 1024 * 1024;
constexpr const char* kUploadTooLarge =
    "{\"error\":\"内容太大（最多 1 MB）：请把文件分成几个较小的文件，分次导入\"}";

bool takes_upload(std::string_view target) {
    const auto path = target.substr(0, target.find('?'));
    return path == "/organiser/api/setup" || path == "/organiser/api/contestants";
}
// When a browser turned away should try again: a full board frees places slowly, a board
// starting up is ready in moments. The pages add their own back-off and spread on top.
constexpr int kRetryWhenFullSeconds = 5;
constexpr int kRetryWhenStartingSeconds = 1;
// How long a request waits for the whole state to be made before taking the newest there is.
constexpr auto kStatePatience = 3000ms;
// How long the streams have to say goodbye when the web part stops.
constexpr auto kStopPatience = 2s;
// How long a connection answered with an error may go on sending before it is closed.
constexpr auto kLingerAfterError = 1s;

// A page turned away loads itself again; anything else is told in a line.
WebResponse unavailable(const WebRequest& request, int retry_seconds, std::string_view why) {
    const std::chrono::seconds retry(retry_seconds);
    if (request.header("Accept").find("text/html") == std::string::npos)
        return make_reply(503, std::string(why) + "\n", "text/plain; charset=utf-8", retry);
    return make_reply(503,
                      "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
                      "<meta name=\"viewport\" content=\"width=device-width\">"
                      "<meta http-equiv=\"refresh\" content=\"" +
                          std::to_string(retry_seconds) +
                          "\"><title>请稍候</title></head><body><p>" + std::string(why) +
                          "，页面将自动重试。</p></body></html>\n",
                      "text/html; charset=utf-8", retry);
}

std::string event_text(const FollowerHub& hub, const Snapshot& snapshot) {
    return "id: " + event_id(hub, snapshot.version) + "\nevent: state\ndata: " + snapshot.state +
           "\n\n";
}

std::string event_text(const FollowerHub& hub, const Delta& delta) {
    return "id: " + event_id(hub, delta.version) + "\nevent: delta\ndata: " + delta.text + "\n\n";
}

// The version a returning page last saw, when it saw it in this run of the server.
std::optional<std::uint64_t> seen_version(const FollowerHub& hub, const WebRequest& request) {
    std::string id = request.header("Last-Event-ID");
    if (id.empty()) id = request.param("after");
    return version_seen(hub, id);
}

// The board's live events for one page: the whole state (or, for a page that comes back, what
// it missed), then every change. Woken by the hub on every publication.
class EventsStream final : public WebStream {
  public:
    EventsStream(FollowerHub& hub, std::optional<std::uint64_t> returning)
        : m_hub(hub), m_cursor(hub, returning) {}

    void follow(std::uint64_t subscription) { m_subscription = subscription; }

    Pulled pull() override {
        if (m_subscription == 0) return {{}, true};
        const auto next = m_cursor.next();
        Pulled pulled;
        // The browser reconnects by itself after a lost connection, a second later.
        if (next.first) pulled.text = "retry: 1000\n\n";
        if (next.whole) pulled.text += event_text(m_hub, *next.whole);
        for (const auto& delta : next.changes)
            pulled.text += event_text(m_hub, *delta);
        pulled.last = next.closed;
        return pulled;
    }

    std::string ping() const override { return ": still here\n\n"; }
    void ended() override { m_hub.unsubscribe(m_subscription); }

  private:
    FollowerHub& m_hub;
    HubCursor m_cursor;
    std::uint64_t m_subscription = 0;
};

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decoded(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            decoded += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
                   hex_digit(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

std::string address_text(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

class Session;

} // namespace

std::string WebRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (same_name(key, name)) return value;
    }
    return {};
}

std::string WebRequest::param(std::string_view name) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        const auto end = rest.find('&');
        const auto pair = rest.substr(0, end);
        const auto equals = pair.find('=');
        if (percent_decoded(pair.substr(0, equals)) == name)
            return equals == std::string_view::npos ? std::string()
                                                    : percent_decoded(pair.substr(equals + 1));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return {};
}

// What every connection shares: the loop, the listening socket, the places and the routes.
// Everything but the atomics is touched on the loop's thread only.
class WebServer::Web : public std::enable_shared_from_this<WebServer::Web> {
  public:
    Web(const WebOptions& options, FollowerHub& hub, FollowerHub& organiser_hub)
        : options(options), hub(hub), organiser_hub(organiser_hub),
          loop(std::make_shared<asio::io_context>()), io(*loop), admission(options.places),
          judges(std::min<std::chrono::milliseconds>(options.ping_interval, 5s)),
          organiser(organiser_hub, std::min<std::chrono::milliseconds>(options.ping_interval, 5s)) {
        judges.add_to(routes);
        organiser.add_to(routes);
    }

    void start();
    void stop();
    // A connection to close, by its place's id.
    void close(Admission::Id id);
    void closed(Admission::Id id);
    void counted() { holding = admission.holding(); }
    // A stream has news; any thread. The streams woken together are served a slice at a time,
    // so a request arriving meanwhile waits for one slice, not for thousands of streams.
    void wake(std::weak_ptr<Session> session);
    // The request's answer, when the web part itself gives it; none: a route's.
    void route(Session& session, const std::shared_ptr<WebExchange>& exchange);

    const WebOptions options;
    FollowerHub& hub;
    FollowerHub& organiser_hub;
    std::shared_ptr<asio::io_context> loop;
    asio::io_context& io;
    tcp::acceptor acceptor{io};
    Admission admission;
    WebRoutes routes;
    JudgeRoutes judges;
    OrganiserRoutes organiser;
    std::unordered_map<Admission::Id, std::weak_ptr<Session>> sessions;
    std::atomic<std::size_t> holding{0};
    bool stopping = false;
    bool stopped = false; // every connection closed
    std::thread thread;

  private:
    void accept();
    void finish_stop();
    void serve_woken();

    Admission::Id m_next_id = 1;
    asio::steady_timer m_accept_retry{io};
    asio::steady_timer m_stop_deadline{io};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work;
    std::mutex m_woken_mutex;
    std::deque<std::weak_ptr<Session>> m_woken;
    bool m_serving_woken = false; // a serve_woken() is posted
};

namespace {

// One browser connection: its requests one after another, each read whole within the read
// timeout, placed, answered (at once, once the server answers, or as a stream), then the next.
// One timer serves every deadline; what it means depends on the phase.
class Session final : public std::enable_shared_from_this<Session> {
  public:
    Session(std::shared_ptr<WebServer::Web> web, tcp::socket socket, Admission::Id id,
            std::string address, std::uint16_t port)
        : m_web(std::move(web)), m_socket(std::move(socket)), m_timer(m_web->io), m_id(id),
          m_address(std::move(address)), m_port(port) {}

    void start() {
        boost::system::error_code ignored;
        m_socket.set_option(tcp::no_delay(true), ignored);
        watch();
        arrive();
        if (!m_closed) read_request();
    }

    void close() {
        if (m_closed) return;
        m_closed = true;
        m_phase = Phase::closed;
        boost::system::error_code ignored;
        m_timer.cancel();
        m_socket.shutdown(tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
        auto stream = std::move(m_stream);
        if (stream) stream->ended();
        m_web->closed(m_id);
    }

    bool streaming() const { return m_phase == Phase::streaming; }

    // For the exchange of request `serial`.
    bool current(std::uint64_t serial) const {
        return !m_closed && serial == m_serial && !m_answered;
    }

    void answer(std::uint64_t serial, WebResponse response) {
        if (!current(serial)) return;
        respond(std::move(response));
    }

    void answer_by(std::uint64_t serial, std::chrono::milliseconds timeout, WebResponse late) {
        if (!current(serial)) return;
        m_late = std::make_unique<WebResponse>(std::move(late));
        m_phase = Phase::answering;
        m_timer.expires_after(timeout);
    }

    void stream(std::uint64_t serial, std::string content_type, std::chrono::milliseconds ping,
                const std::function<std::shared_ptr<WebStream>(Waker)>& make) {
        std::weak_ptr<Session> weak = weak_from_this();
        std::weak_ptr<WebServer::Web> web = m_web;
        auto stream = make([weak, web] {
            const auto loop = web.lock();
            if (!loop) return;
            // On the loop itself (the server's side of a shared loop), sent at once.
            if (loop->io.get_executor().running_in_this_thread()) {
                if (const auto self = weak.lock()) self->pump();
                return;
            }
            loop->wake(weak);
        });
        if (!current(serial)) {
            stream->ended();
            return;
        }
        m_answered = true;
        m_late.reset();
        m_stream = std::move(stream);
        m_ping = ping;
        m_web->admission.stream(m_id);
        m_phase = Phase::streaming;
        auto head = std::make_shared<http::response<http::empty_body>>(http::status::ok, 11);
        common_headers(*head);
        head->set(http::field::content_type, content_type);
        head->keep_alive(false);
        head->chunked(true);
        auto writer = std::make_shared<http::response_serializer<http::empty_body>>(*head);
        m_writing = true;
        m_timer.expires_after(m_web->options.write_timeout);
        http::async_write_header(m_socket, *writer,
                                 [self = shared_from_this(), head,
                                  writer](boost::system::error_code error, std::size_t) {
                                     if (self->m_closed) return;
                                     if (error) return self->close();
                                     self->m_writing = false;
                                     self->read_while_streaming();
                                     self->pump();
                                 });
    }

    asio::io_context& io() { return m_web->io; }
    const std::shared_ptr<const WebRequest>& request() const { return m_request; }
    std::uint64_t serial() const { return m_serial; }
    void respond(WebResponse response);

  private:
    enum class Phase { reading, answering, writing, idle, streaming, lingering, closed };

    // The timer's one wait, renewed as the deadline moves.
    void watch() {
        m_timer.async_wait([self = shared_from_this()](boost::system::error_code) {
            if (self->m_closed) return;
            if (self->m_timer.expiry() <= Clock::now()) self->deadline_passed();
            if (self->m_closed) return;
            if (self->m_timer.expiry() <= Clock::now())
                self->m_timer.expires_at(asio::steady_timer::time_point::max());
            self->watch();
        });
    }

    void deadline_passed() {
        switch (m_phase) {
        case Phase::answering:
            if (m_late) {
                auto late = std::move(*m_late);
                m_late.reset();
                return respond(std::move(late));
            }
            return close();
        case Phase::streaming:
            // A stream whose write has waited this long is given up; a quiet one says so.
            if (m_writing) return close();
            return write_chunk(m_stream->ping(), false);
        default:
            return close();
        }
    }

    // Starts a request among the arriving, closing whom that makes room for.
    void arrive() {
        for (const auto victim : m_web->admission.arrive(m_id, m_address)) {
            if (victim == m_id) return close();
            m_web->close(victim);
        }
        m_web->counted();
    }

    void read_request() {
        m_phase = Phase::reading;
        m_parser.emplace();
        m_parser->header_limit(kMaxRequestHead);
        // The head first: what it asks for says how large a body it may bring. The parser
        // weighs a declared length against the limit as the head ends, so the head is read
        // under the larger one and a smaller declared length is weighed here.
        m_parser->body_limit(kMaxUploadBody);
        m_timer.expires_after(m_web->options.read_timeout);
        http::async_read_header(
            m_socket, m_buffer, *m_parser,
            [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                if (self->m_closed) return;
                if (error) return self->on_read(error);
                auto& parser = *self->m_parser;
                if (!takes_upload(parser.get().target())) {
                    parser.body_limit(kMaxRequestBody);
                    if (parser.content_length().value_or(0) > kMaxRequestBody)
                        return self->on_read(http::error::body_limit);
                }
                http::async_read(
                    self->m_socket, self->m_buffer, *self->m_parser,
                    [self](boost::system::error_code error, std::size_t) { self->on_read(error); });
            });
    }

    void on_read(boost::system::error_code error) {
        if (m_closed) return;
        if (error) {
            const auto& parsing = http::make_error_code(http::error::bad_method).category();
            if (error.category() != parsing || error == http::error::end_of_stream ||
                error == http::error::partial_message) {
                return close();
            }
            // Not a request any page sends: said so, then closed.
            m_keep_alive = false;
            ++m_serial;
            m_answered = false;
            m_request = std::make_shared<WebRequest>();
            const int status = error == http::error::body_limit     ? 413
                               : error == http::error::header_limit ? 431
                                                                    : 400;
            if (status == 413 && takes_upload(m_parser->get().target())) {
                return respond(json_reply(status, kUploadTooLarge));
            }
            return respond(make_reply(status, "bad request\n"));
        }
        auto message = m_parser->release();
        m_parser.reset();
        auto request = std::make_shared<WebRequest>();
        request->method = std::string(message.method_string());
        const std::string_view target = message.target();
        const auto question = target.find('?');
        request->path = std::string(target.substr(0, question));
        if (question != std::string_view::npos)
            request->query = std::string(target.substr(question + 1));
        for (const auto& field : message)
            request->headers.emplace_back(std::string(field.name_string()),
                                          std::string(field.value()));
        request->body = std::move(message.body());
        request->address = m_address;
        request->port = m_port;
        m_request = std::move(request);
        m_keep_alive = message.keep_alive() && ++m_requests < kKeepAliveMaxRequests;
        ++m_serial;
        m_answered = false;

        const auto kind =
            is_reserved_path(target) ? Admission::Kind::reserved : Admission::Kind::audience;
        const auto placement = m_web->admission.place(m_id, kind);
        for (const auto victim : placement.close)
            m_web->close(victim);
        m_web->counted();
        if (!placement.admitted) {
            m_keep_alive = false;
            return respond(unavailable(*m_request, kRetryWhenFullSeconds, "观看的人数已满"));
        }
        m_phase = Phase::answering;
        m_timer.expires_at(asio::steady_timer::time_point::max());
        m_web->route(*this, make_exchange());
    }

    std::shared_ptr<WebExchange> make_exchange();

    template <typename Message> void common_headers(Message& message) {
        message.set("Content-Security-Policy", kContentSecurityPolicy);
        message.set("X-Content-Type-Options", "nosniff");
        message.set("Referrer-Policy", "no-referrer");
        message.set(http::field::cache_control, "no-store");
    }

    void after_response(boost::system::error_code error) {
        if (m_closed) return;
        m_response.reset();
        if (error) return close();
        if (!m_keep_alive) return linger();
        m_web->admission.idle(m_id);
        m_web->counted();
        m_request.reset();
        m_phase = Phase::idle;
        m_timer.expires_after(m_web->options.keep_alive_timeout);
        if (m_buffer.size() > 0) return next_request();
        m_socket.async_wait(tcp::socket::wait_read,
                            [self = shared_from_this()](boost::system::error_code failed) {
                                if (self->m_closed) return;
                                if (failed) return self->close();
                                self->next_request();
                            });
    }

    void next_request() {
        arrive();
        if (!m_closed) read_request();
    }

    // Ends the connection once the browser has read the answer: closing with its bytes unread
    // would reset the connection and could lose the answer on the way.
    void linger() {
        m_phase = Phase::lingering;
        boost::system::error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_send, ignored);
        m_timer.expires_after(kLingerAfterError);
        drain();
    }

    void drain() {
        m_socket.async_read_some(
            asio::buffer(m_discard),
            [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                if (self->m_closed) return;
                if (error) return self->close();
                self->drain();
            });
    }

    // A stream's browser sends nothing more; reading notices at once when it leaves.
    void read_while_streaming() {
        m_socket.async_read_some(
            asio::buffer(m_discard),
            [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                if (self->m_closed) return;
                if (error) return self->close();
                self->read_while_streaming();
            });
    }

  public:
    void pump() {
        if (m_closed || m_phase != Phase::streaming) return;
        if (m_writing) {
            m_woken = true;
            return;
        }
        m_woken = false;
        auto pulled = m_stream->pull();
        if (pulled.text.empty() && !pulled.last) return;
        write_chunk(std::move(pulled.text), pulled.last);
    }

  private:
    void write_chunk(std::string text, bool last) {
        m_out = std::move(text);
        m_last = last;
        m_writing = true;
        m_timer.expires_after(m_web->options.write_timeout);
        if (m_out.empty()) return write_last();
        asio::async_write(
            m_socket, http::make_chunk(asio::buffer(m_out)),
            [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                if (self->m_closed) return;
                if (error) return self->close();
                if (self->m_last) return self->write_last();
                // Only the write in flight is kept: an idle stream holds no text.
                std::string().swap(self->m_out);
                self->m_writing = false;
                self->m_timer.expires_after(self->m_ping);
                if (self->m_woken) self->pump();
            });
    }

    void write_last() {
        asio::async_write(
            m_socket, http::make_chunk_last(),
            [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                if (self->m_closed) return;
                if (error) return self->close();
                auto stream = std::move(self->m_stream);
                if (stream) stream->ended();
                self->m_phase = Phase::lingering;
                self->linger();
            });
    }

    std::shared_ptr<WebServer::Web> m_web;
    tcp::socket m_socket;
    asio::steady_timer m_timer;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    std::shared_ptr<const WebRequest> m_request;
    std::unique_ptr<http::response<http::string_body>> m_response;
    std::unique_ptr<WebResponse> m_late;
    const Admission::Id m_id;
    const std::string m_address;
    const std::uint16_t m_port;
    std::uint64_t m_serial = 0;
    std::size_t m_requests = 0;
    bool m_answered = false;
    bool m_keep_alive = false;
    bool m_closed = false;
    Phase m_phase = Phase::reading;
    // While streaming.
    std::shared_ptr<WebStream> m_stream;
    std::chrono::milliseconds m_ping{15000};
    std::string m_out;
    bool m_writing = false;
    bool m_woken = false;
    bool m_last = false;
    std::array<char, 64> m_discard{};
};

void Session::respond(WebResponse given) {
    if (m_closed) return;
    m_answered = true;
    m_late.reset();
    m_response = std::make_unique<http::response<http::string_body>>(
        static_cast<http::status>(given.status), 11);
    auto& response = *m_response;
    common_headers(response);
    response.set(http::field::content_type, given.content_type);
    for (auto& [name, value] : given.headers)
        response.set(name, value);
    response.body() = std::move(given.body);
    response.keep_alive(m_keep_alive);
    response.prepare_payload();
    if (m_request && m_request->method == "HEAD") response.body().clear();
    m_phase = Phase::writing;
    m_timer.expires_after(m_web->options.write_timeout);
    http::async_write(m_socket, response,
                      [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                          self->after_response(error);
                      });
}

// One request's side of its connection, as the routes hold it: a late answer to a request the
// connection has moved on from goes nowhere.
class Exchange final : public WebExchange {
  public:
    explicit Exchange(std::shared_ptr<Session> session)
        : m_session(std::move(session)), m_serial(m_session->serial()),
          m_request(m_session->request()) {}

    const WebRequest& request() const override { return *m_request; }
    void answer(WebResponse response) override { m_session->answer(m_serial, std::move(response)); }
    void stream(std::string content_type, std::chrono::milliseconds ping_every,
                std::function<std::shared_ptr<WebStream>(Waker)> make) override {
        m_session->stream(m_serial, std::move(content_type), ping_every, make);
    }
    void post(std::function<void()> work) override { asio::post(m_session->io(), std::move(work)); }
    void answer_by(std::chrono::milliseconds timeout, WebResponse late) override {
        m_session->answer_by(m_serial, timeout, std::move(late));
    }

  private:
    std::shared_ptr<Session> m_session;
    std::uint64_t m_serial;
    std::shared_ptr<const WebRequest> m_request;
};

std::shared_ptr<WebExchange> Session::make_exchange() {
    return std::make_shared<Exchange>(shared_from_this());
}

} // namespace

void WebServer::Web::route(Session& session, const std::shared_ptr<WebExchange>& exchange) {
    const auto& request = exchange->request();
    const auto host = request.header("Host");
    if (!host_allowed(host, options.host_names))
        return exchange->answer(make_reply(421, "此地址不属于本服务器\n"));
    if (request.method != "GET" && request.method != "HEAD" &&
        !origin_allowed(request.header("Origin"), host)) {
        return exchange->answer(make_reply(403, "不接受来自其他网页的请求\n"));
    }
    const auto& path = request.path;
    const bool get = request.method == "GET" || request.method == "HEAD";
    // Until the board has its first state, its data would be empty, not the contest.
    if ((path.starts_with("/api/") || path == "/events") && hub.version() == 0)
        return exchange->answer(unavailable(request, kRetryWhenStartingSeconds, "看板正在启动"));
    if (get) {
        for (const auto& asset : board_assets()) {
            if (asset.path != path) continue;
            return exchange->answer(
                make_reply(200, std::string(asset.body), std::string(asset.content_type)));
        }
        if (path == "/api/state" || path == "/api/results") {
            const bool results = path == "/api/results";
            const auto pick = [results](const Snapshot& snapshot) {
                return json_reply(200, results ? snapshot.results : snapshot.state);
            };
            exchange->answer_by(kStatePatience, pick(*hub.latest()));
            return hub.when_current([exchange, pick](std::shared_ptr<const Snapshot> snapshot) {
                exchange->post([exchange, pick, snapshot] { exchange->answer(pick(*snapshot)); });
            });
        }
        if (path == "/events") {
            if (stopping) return exchange->answer(make_reply(503, "the board is stopping\n"));
            const auto returning = seen_version(hub, request);
            return exchange->stream("text/event-stream", options.ping_interval, [&](Waker wake) {
                auto stream = std::make_shared<EventsStream>(hub, returning);
                stream->follow(hub.subscribe(wake));
                wake();
                return stream;
            });
        }
    }
    (void)session;
    if (const auto* found = routes.find(request.method, path)) return (*found)(exchange);
    exchange->answer(make_reply(404, "not found\n"));
}

void WebServer::Web::wake(std::weak_ptr<Session> session) {
    std::lock_guard lock(m_woken_mutex);
    m_woken.push_back(std::move(session));
    if (m_serving_woken) return;
    m_serving_woken = true;
    asio::post(io, [self = shared_from_this()] { self->serve_woken(); });
}

void WebServer::Web::serve_woken() {
    constexpr std::size_t kSlice = 64;
    std::vector<std::weak_ptr<Session>> slice;
    {
        std::lock_guard lock(m_woken_mutex);
        const auto n = std::min(kSlice, m_woken.size());
        slice.assign(std::make_move_iterator(m_woken.begin()),
                     std::make_move_iterator(m_woken.begin() + static_cast<std::ptrdiff_t>(n)));
        m_woken.erase(m_woken.begin(), m_woken.begin() + static_cast<std::ptrdiff_t>(n));
    }
    for (const auto& weak : slice) {
        if (const auto session = weak.lock()) session->pump();
    }
    {
        std::lock_guard lock(m_woken_mutex);
        if (m_woken.empty()) {
            m_serving_woken = false;
            return;
        }
    }
    // Behind whatever arrived meanwhile.
    asio::post(io, [self = shared_from_this()] { self->serve_woken(); });
}

void WebServer::Web::start() {
    accept();
    if (!options.own_thread) return;
    m_work.emplace(io.get_executor());
    thread = std::thread([self = shared_from_this()] {
        name_this_thread("board web");
        self->io.run();
    });
}

void WebServer::Web::accept() {
    acceptor.async_accept(
        [self = shared_from_this()](boost::system::error_code error, tcp::socket socket) {
            if (self->stopping) return;
            if (error) {
                if (error == asio::error::operation_aborted) return;
                // Out of descriptors, most likely: the arriving are being closed meanwhile.
                self->m_accept_retry.expires_after(50ms);
                self->m_accept_retry.async_wait([self](boost::system::error_code waited) {
                    if (!waited) self->accept();
                });
                return;
            }
            boost::system::error_code failed;
            const auto peer = socket.remote_endpoint(failed);
            if (!failed) {
                const auto id = self->m_next_id++;
                auto session = std::make_shared<Session>(self, std::move(socket), id,
                                                         address_text(peer.address()), peer.port());
                self->sessions.emplace(id, session);
                session->start();
            }
            self->accept();
        });
}

void WebServer::Web::close(Admission::Id id) {
    const auto found = sessions.find(id);
    if (found == sessions.end()) return;
    if (const auto session = found->second.lock()) {
        session->close();
    } else {
        sessions.erase(found);
        admission.leave(id);
    }
}

void WebServer::Web::closed(Admission::Id id) {
    sessions.erase(id);
    admission.leave(id);
    counted();
    if (stopping && sessions.empty()) finish_stop();
}

void WebServer::Web::stop() {
    if (stopping) return;
    stopping = true;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    m_accept_retry.cancel();
    // Streams say goodbye (the pages show why) and then close; the rest close now.
    judges.stop();
    organiser.stop();
    organiser_hub.close();
    hub.close();
    std::vector<std::shared_ptr<Session>> quiet;
    for (const auto& [id, weak] : sessions) {
        if (const auto session = weak.lock(); session && !session->streaming())
            quiet.push_back(session);
    }
    for (const auto& session : quiet)
        session->close();
    if (sessions.empty()) return finish_stop();
    m_stop_deadline.expires_after(kStopPatience);
    m_stop_deadline.async_wait([self = shared_from_this()](boost::system::error_code error) {
        if (!error) self->finish_stop();
    });
}

void WebServer::Web::finish_stop() {
    if (stopped) return;
    stopped = true;
    m_stop_deadline.cancel();
    std::vector<std::shared_ptr<Session>> open;
    for (const auto& [id, weak] : sessions) {
        if (auto session = weak.lock()) open.push_back(std::move(session));
    }
    for (const auto& session : open)
        session->close();
    // A loop shared with the server runs on for the server's last handlers.
    if (!options.own_thread) return;
    m_work.reset();
    io.stop();
}

WebServer::WebServer(WebOptions options, FollowerHub& hub, FollowerHub* organiser_hub)
    : m_options(std::move(options)),
      m_spare_hub(organiser_hub ? nullptr : std::make_unique<FollowerHub>()),
      m_web(std::make_shared<Web>(m_options, hub, organiser_hub ? *organiser_hub : *m_spare_hub)) {
    const auto where = host_for_port(m_options.address) + ":" + std::to_string(m_options.port);
    boost::system::error_code error;
    const auto address = asio::ip::make_address(m_options.address, error);
    if (error) throw BoardError("cannot listen on " + where);
    const tcp::endpoint endpoint(address, m_options.port);
    auto& acceptor = m_web->acceptor;
    acceptor.open(endpoint.protocol(), error);
    // Only SO_REUSEADDR, never SO_REUSEPORT, which would let a second server share the port
    // silently and take some of the browsers.
    if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    // A room of phones opening the page together fits in the kernel's queue.
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) throw BoardError("cannot listen on " + where);
    m_port = acceptor.local_endpoint().port();
    m_web->start();
}

WebServer::~WebServer() {
    stop();
}

std::string WebServer::url() const {
    return "http://" + host_for_port(m_options.address) + ":" + std::to_string(m_port) + "/";
}

void WebServer::stop() {
    if (m_web->options.own_thread) {
        if (!m_web->thread.joinable()) return;
        asio::post(m_web->io, [web = m_web] { web->stop(); });
        m_web->thread.join();
        // The loop stopped with the closed connections' last handlers still queued, each holding
        // its connection and so the web part: run them out, so that nothing outlives the board.
        m_web->io.restart();
        while (m_web->io.poll() > 0) {
        }
        return;
    }
    if (m_web->stopped) return;
    asio::post(m_web->io, [web = m_web] { web->stop(); });
    m_web->io.restart();
    while (!m_web->stopped && m_web->io.run_one() > 0) {
    }
}

void WebServer::stop_on_loop() {
    m_web->stop();
}

std::shared_ptr<boost::asio::io_context> WebServer::loop() const {
    return m_web->loop;
}

void WebServer::attach_judges(JudgeDesk* desk) {
    m_web->judges.attach(desk);
}

void WebServer::attach_organiser(OrganiserDesk* desk) {
    m_web->organiser.attach(desk);
    if (!desk) return;
    std::weak_ptr<Web> weak = m_web;
    desk->on_organiser_key_changed([weak] {
        if (const auto web = weak.lock())
            asio::post(web->io, [web] { web->organiser.key_changed(); });
    });
}

std::size_t WebServer::open_connections() const {
    return m_web->holding;
}

} // namespace benchpad::server::board
