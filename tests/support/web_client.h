// A small HTTP client for the tests and benchmarks of the web part, on loopback: whole answers,
// and answers read as they stream. No HTTP library in this header, so the tests that include it
// stay quick to compile.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace benchpad::testing {

struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
using WebHeaders = std::multimap<std::string, std::string, CaseInsensitiveLess>;

struct WebReply {
    int status = 0;
    std::string body;
    WebHeaders headers;
};

class WebClient {
  public:
    // host: the server's numeric loopback address.
    WebClient(std::string host, std::uint16_t port);
    ~WebClient();
    WebClient(const WebClient&) = delete;
    WebClient& operator=(const WebClient&) = delete;

    // How long a whole answer, or a stream's next piece, may take.
    void set_read_timeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    // Keeps the connection open between requests, as a browser does.
    void set_keep_alive(bool keep) { m_keep_alive = keep; }
    // Dials from this local loopback address (the default lets the kernel choose).
    void set_local_address(std::string address) { m_local = std::move(address); }

    // Nothing when no whole answer came in time.
    std::optional<WebReply> Get(const std::string& target, const WebHeaders& headers = {});
    std::optional<WebReply> Post(const std::string& target, const WebHeaders& headers,
                                 const std::string& body, const std::string& content_type);
    std::optional<WebReply> Post(const std::string& target, const std::string& body,
                                 const std::string& content_type) {
        return Post(target, {}, body, content_type);
    }

    // A request whose answer is read as it comes, on the calling thread, on a connection of its
    // own: on_head once its head is in, on_data with each piece of its body (false from either
    // ends it). Returns the answer's status and headers once it ends (by the server, a callback,
    // stop(), or the read timeout passing with nothing read), or nothing when none came.
    std::optional<WebReply> stream(const std::string& method, const std::string& target,
                                   const WebHeaders& headers, const std::string& body,
                                   const std::function<bool(const WebReply&)>& on_head,
                                   const std::function<bool(const char*, std::size_t)>& on_data);
    // Ends a stream() running on another thread; later ones end at once.
    void stop();

  private:
    struct Connection;
    std::optional<WebReply> exchange(const std::string& method, const std::string& target,
                                     const WebHeaders& headers, const std::string& body,
                                     const std::string& content_type);

    std::string m_host;
    std::uint16_t m_port;
    std::string m_local;
    std::chrono::milliseconds m_timeout{10000};
    bool m_keep_alive = false;
    std::unique_ptr<Connection> m_kept; // between requests, when kept alive
    std::mutex m_mutex;
    std::shared_ptr<void> m_streaming; // the running stream's loop, for stop()
    std::function<void()> m_stop_streaming;
    bool m_stopped = false;
};

} // namespace benchpad::testing
