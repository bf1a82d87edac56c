// A small HTTP client for the tests and benchmarks of the web part, on Boost.Beast.
#include "web_client.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>

namespace benchpad::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Compares byte by byte after lowering each through unsigned char, since std::tolower on a
// negative char is undefined; so "Host" and "host" order as equal, and WebHeaders::find("host")
// finds an entry stored as "Host".
bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) <
               std::tolower(static_cast<unsigned char>(y));
    });
}

// Each connection has its own io_context, driven only by run() on the calling thread. The buffer
// keeps any bytes read past one response, and it lives as long as the connection, so a kept-alive
// connection's next read starts with them.
struct WebClient::Connection {
    asio::io_context io;
    tcp::socket socket{io};
    beast::flat_buffer buffer;

    // Runs the loop until done, or gives up after timeout (closing the socket).
    bool run(bool& done, std::chrono::milliseconds timeout) {
        // After an earlier run ran out of work, the context counts as stopped; without restart(),
        // run_for would return at once and nothing would happen.
        io.restart();
        io.run_for(timeout);
        if (done) return true;
        boost::system::error_code ignored;
        // Closing the socket cancels the pending operation. Its handler then runs with an error
        // during the run() below, while the done and error it captures by reference still exist in
        // the caller's frame.
        socket.close(ignored);
        io.restart();
        // Drains the cancelled handler here, so that it never runs later against locals that are
        // gone.
        io.run();
        return false;
    }

    bool open(const std::string& local, const std::string& host, std::uint16_t port,
              std::chrono::milliseconds timeout) {
        boost::system::error_code error;
        // make_address takes only numeric addresses, so a host name fails here and returns false
        // without any lookup.
        const tcp::endpoint remote(asio::ip::make_address(host, error), port);
        if (error) return false;
        socket.open(remote.protocol(), error);
        // Port 0 lets the kernel pick an ephemeral port on the chosen local address.
        if (!error && !local.empty())
            socket.bind(tcp::endpoint(asio::ip::make_address(local, error), 0), error);
        if (error) return false;
        bool done = false;
        socket.async_connect(remote, [&](boost::system::error_code failed) {
            error = failed;
            done = true;
        });
        // On a timeout, run() has already closed the socket, so the connection is simply dropped.
        if (!run(done, timeout) || error) return false;
        // A failure to disable Nagle's delay is stored in error but does not change the result.
        socket.set_option(tcp::no_delay(true), error);
        return true;
    }

    bool send(const std::string& host, std::uint16_t port, const std::string& method,
              const std::string& target, const WebHeaders& headers, const std::string& body,
              const std::string& content_type, bool keep_alive, std::chrono::milliseconds timeout) {
        http::request<http::string_body> request;
        request.method_string(method);
        request.target(target);
        request.version(11);
        if (headers.find("Host") == headers.end())
            request.set(http::field::host, host + ":" + std::to_string(port));
        for (const auto& [name, value] : headers)
            request.insert(name, value);
        if (!content_type.empty()) request.set(http::field::content_type, content_type);
        request.body() = body;
        request.keep_alive(keep_alive);
        // Every POST gets a Content-Length, even 0 for an empty body, and so does any other method
        // that carries a body; a GET without a body sends none.
        if (method == "POST" || !body.empty()) {
            request.content_length(body.size());
        }
        bool done = false;
        boost::system::error_code error;
        http::async_write(socket, request, [&](boost::system::error_code failed, std::size_t) {
            error = failed;
            done = true;
        });
        return run(done, timeout) && !error;
    }
};

namespace {

// Copies each field into the map; repeated fields stay separate entries.
template <typename Fields> WebHeaders headers_of(const Fields& fields) {
    WebHeaders headers;
    for (const auto& field : fields)
        headers.emplace(std::string(field.name_string()), std::string(field.value()));
    return headers;
}

} // namespace

WebClient::WebClient(std::string host, std::uint16_t port)
    : m_host(std::move(host)), m_port(port) {}

// Defined here, where Connection is complete, as unique_ptr's deleter needs it.
WebClient::~WebClient() = default;

std::optional<WebReply> WebClient::Get(const std::string& target, const WebHeaders& headers) {
    return exchange("GET", target, headers, {}, {});
}

std::optional<WebReply> WebClient::Post(const std::string& target, const WebHeaders& headers,
                                        const std::string& body, const std::string& content_type) {
    return exchange("POST", target, headers, body, content_type);
}

std::optional<WebReply> WebClient::exchange(const std::string& method, const std::string& target,
                                            const WebHeaders& headers, const std::string& body,
                                            const std::string& content_type) {
    // A kept connection the server has closed meanwhile is dialled again, once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Reuses the kept connection only when keep-alive is on and its socket is still open.
        // Moving it out leaves m_kept empty, so a retry dials afresh.
        const bool reused = m_keep_alive && m_kept && m_kept->socket.is_open();
        auto connection = reused ? std::move(m_kept) : std::make_unique<Connection>();
        if (!reused && !connection->open(m_local, m_host, m_port, m_timeout)) return std::nullopt;
        if (!connection->send(m_host, m_port, method, target, headers, body, content_type,
                              m_keep_alive, m_timeout)) {
            // A failed send on a reused connection is tried once more on a new one.
            if (reused) continue;
            return std::nullopt;
        }
        http::response_parser<http::string_body> parser;
        // Raises the body limit to 1 GiB (1024 × 1024 × 1024 bytes) for large answers.
        parser.body_limit(1024 * 1024 * 1024);
        bool done = false;
        boost::system::error_code error;
        http::async_read(connection->socket, connection->buffer, parser,
                         [&](boost::system::error_code failed, std::size_t) {
                             error = failed;
                             done = true;
                         });
        if (!connection->run(done, m_timeout) || error) {
            // Retries only when not a byte of the answer arrived. Once part of it came, the server
            // had the request, and it is not sent twice.
            if (reused && !parser.got_some()) continue;
            return std::nullopt;
        }
        auto& response = parser.get();
        WebReply reply{static_cast<int>(response.result_int()), std::move(response.body()),
                       headers_of(response)};
        // Kept only if both this client and the server's answer want keep-alive; otherwise the
        // connection is destroyed here, closing its socket.
        if (m_keep_alive && response.keep_alive()) m_kept = std::move(connection);
        return reply;
    }
    return std::nullopt;
}

std::optional<WebReply>
WebClient::stream(const std::string& method, const std::string& target, const WebHeaders& headers,
                  const std::string& body, const std::function<bool(const WebReply&)>& on_head,
                  const std::function<bool(const char*, std::size_t)>& on_data) {
    // Shared, so that the stop functor can still reach the connection while stop() runs on another
    // thread.
    auto connection = std::make_shared<Connection>();
    {
        std::lock_guard lock(m_mutex);
        // After stop(), a new stream ends at once with nothing.
        if (m_stopped) return std::nullopt;
        m_streaming = connection;
        // io.stop() makes the pending run return from another thread; the loop below then sees
        // stopped().
        m_stop_streaming = [connection] { connection->io.stop(); };
    }
    std::optional<WebReply> reply;
    // Clears the stop hook under the mutex, so stop() never touches this connection after it
    // returns. The reply stays empty unless the head was read.
    const auto finish = [&] {
        std::lock_guard lock(m_mutex);
        m_streaming.reset();
        m_stop_streaming = nullptr;
        return reply;
    };
    const auto stopped = [&] {
        std::lock_guard lock(m_mutex);
        return m_stopped;
    };
    // A streamed POST always goes out as application/json and without keep-alive.
    if (!connection->open(m_local, m_host, m_port, m_timeout) ||
        !connection->send(m_host, m_port, method, target, headers, body,
                          method == "POST" ? "application/json" : "", false, m_timeout) ||
        stopped()) {
        return finish();
    }
    http::response_parser<http::buffer_body> parser;
    parser.body_limit(boost::none);
    bool done = false;
    boost::system::error_code error;
    http::async_read_header(connection->socket, connection->buffer, parser,
                            [&](boost::system::error_code failed, std::size_t) {
                                error = failed;
                                done = true;
                            });
    if (!connection->run(done, m_timeout) || error || stopped()) return finish();
    // The body stays empty; a stream's body goes only to on_data.
    reply = WebReply{static_cast<int>(parser.get().result_int()), {}, headers_of(parser.get())};
    if (!on_head(*reply)) return finish();
    // Each read fills this chunk. The size left tells how much came: for example, 8192 given and
    // 5000 left means n is 3192.
    char chunk[8192];
    while (!parser.is_done() && !stopped()) {
        parser.get().body().data = chunk;
        parser.get().body().size = sizeof chunk;
        done = false;
        http::async_read_some(connection->socket, connection->buffer, parser,
                              [&](boost::system::error_code failed, std::size_t) {
                                  error = failed;
                                  done = true;
                              });
        if (!connection->run(done, m_timeout) || stopped()) break;
        // need_buffer only means the chunk is full; it is not a failure.
        if (error == http::error::need_buffer) error = {};
        const auto n = sizeof chunk - parser.get().body().size;
        if (n > 0 && !on_data(chunk, n)) break;
        // Ends on an error only after the bytes read so far have been handed over.
        if (error) break;
    }
    return finish();
}

void WebClient::stop() {
    std::lock_guard lock(m_mutex);
    // Set under the mutex, so a stream that has not yet registered its hook sees it and ends.
    m_stopped = true;
    if (m_stop_streaming) m_stop_streaming();
}

} // namespace benchpad::testing
