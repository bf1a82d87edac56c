// The results board's HTTP side, on cpp-httplib: a bounded pool of threads serves the pages, the
// JSON and the live event streams, none of which the judges' thread ever waits for.
#include "board_server.h"

#include "board_assets.h"

#include <httplib.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace benchpad::server::board {

namespace {

// Everything the pages need comes from this server; nothing runs inline, nothing is framed.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// httplib's own pool queues accepted connections without limit. This one serves a fixed number
// at a time and, when its short queue is full, stops accepting until a connection ends, so
// waiting browsers sit in the kernel's listen queue instead of in memory here.
class BoundedPool : public httplib::TaskQueue {
  public:
    BoundedPool(std::size_t threads, std::size_t queue_limit) : m_queue_limit(queue_limit) {
        for (std::size_t i = 0; i < threads; ++i)
            m_threads.emplace_back([this] { work(); });
    }
    ~BoundedPool() override { shutdown(); }

    void enqueue(std::function<void()> task) override {
        std::unique_lock lock(m_mutex);
        m_space.wait(lock, [&] { return m_queue.size() < m_queue_limit || m_shutdown; });
        m_queue.push_back(std::move(task));
        m_work.notify_one();
    }

    // Serves what is queued (each connection then closes at once: the listener is gone), then
    // joins the threads.
    void shutdown() override {
        {
            std::lock_guard lock(m_mutex);
            if (m_shutdown) return;
            m_shutdown = true;
        }
        m_work.notify_all();
        m_space.notify_all();
        for (auto& thread : m_threads)
            thread.join();
    }

  private:
    void work() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(m_mutex);
                m_work.wait(lock, [&] { return m_shutdown || !m_queue.empty(); });
                if (m_queue.empty()) return;
                task = std::move(m_queue.front());
                m_queue.pop_front();
            }
            m_space.notify_one();
            task();
        }
    }

    std::size_t m_queue_limit;
    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_space;
    std::deque<std::function<void()>> m_queue;
    bool m_shutdown = false;
    std::vector<std::thread> m_threads;
};

std::string event_text(const Snapshot& snapshot) {
    return "id: " + std::to_string(snapshot.version) + "\nevent: state\ndata: " + snapshot.state +
           "\n\n";
}

std::string host_text(const std::string& address) {
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

} // namespace

BoardServer::BoardServer(BoardOptions options, BoardHub& hub)
    : m_options(std::move(options)), m_hub(hub), m_http(std::make_unique<httplib::Server>()) {
    const auto where = host_text(m_options.address) + ":" + std::to_string(m_options.port);
    // httplib's default also sets SO_REUSEPORT, which would let a second server share the port
    // silently and take half the browsers; only SO_REUSEADDR, so a taken port is reported.
    m_http->set_socket_options([](int socket) {
        const int on = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    });
    const auto threads = m_options.max_connections;
    m_http->new_task_queue = [threads] { return new BoundedPool(threads, threads); };
    m_http->set_read_timeout(m_options.read_timeout);
    m_http->set_write_timeout(m_options.write_timeout);
    m_http->set_keep_alive_timeout(m_options.keep_alive_timeout.count());
    m_http->set_payload_max_length(4096);
    m_http->set_tcp_nodelay(true);
    routes();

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
    m_thread = std::thread([this] { m_http->listen_after_bind(); });
}

BoardServer::~BoardServer() {
    stop();
}

std::string BoardServer::url() const {
    return "http://" + host_text(m_options.address) + ":" + std::to_string(m_port) + "/";
}

void BoardServer::stop() {
    if (!m_thread.joinable()) return;
    m_hub.close();
    m_http->stop();
    m_thread.join();
}

void BoardServer::routes() {
    m_http->set_default_headers({
        {"Content-Security-Policy", kContentSecurityPolicy},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
    });

    for (const auto& asset : board_assets()) {
        std::string pattern;
        for (const char c : asset.path) {
            if (c == '.') pattern += '\\';
            pattern += c;
        }
        m_http->Get(pattern, [&asset](const httplib::Request&, httplib::Response& response) {
            response.set_content(asset.body.data(), asset.body.size(),
                                 std::string(asset.content_type));
        });
    }

    m_http->Get("/api/state", [this](const httplib::Request&, httplib::Response& response) {
        const auto snapshot = m_hub.latest();
        response.set_content(snapshot->state, "application/json; charset=utf-8");
    });
    m_http->Get("/api/results", [this](const httplib::Request&, httplib::Response& response) {
        const auto snapshot = m_hub.latest();
        response.set_content(snapshot->results, "application/json; charset=utf-8");
    });

    m_http->Get("/events", [this](const httplib::Request&, httplib::Response& response) {
        const auto stream = m_hub.subscribe();
        if (stream == 0) {
            response.status = 503;
            response.set_content("the board is stopping\n", "text/plain; charset=utf-8");
            return;
        }
        auto seen = std::make_shared<std::uint64_t>(0);
        auto started = std::make_shared<bool>(false);
        response.set_chunked_content_provider(
            "text/event-stream",
            [this, stream, seen, started](std::size_t, httplib::DataSink& sink) {
                std::string text;
                if (!*started) {
                    // The browser reconnects by itself after a lost connection; the first event
                    // is the board as it stands.
                    *started = true;
                    text = "retry: 1000\n\n";
                    const auto snapshot = m_hub.latest();
                    if (snapshot->version > 0) {
                        text += event_text(*snapshot);
                        *seen = snapshot->version;
                    }
                } else {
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
                        // The page stops reconnecting and says why, instead of displacing the
                        // next browser in turn.
                        text = "event: full\ndata: {}\n\n";
                        sink.write(text.data(), text.size());
                        return false;
                    case BoardHub::Wait::Outcome::Closed:
                        return false;
                    }
                }
                return sink.write(text.data(), text.size());
            },
            [this, stream](bool) { m_hub.unsubscribe(stream); });
    });

    m_http->set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.status == 404) {
            response.set_content("not found\n", "text/plain; charset=utf-8");
        }
    });
    m_http->set_exception_handler(
        [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
            response.status = 500;
            response.set_content("internal error\n", "text/plain; charset=utf-8");
        });
}

} // namespace benchpad::server::board
