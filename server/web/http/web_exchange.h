// One request on the web part as the routes see it: what was asked, and how to answer it, now,
// later (once the server has answered) or as a stream. No HTTP library here, so the routes and
// whatever includes them stay quick to compile.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace benchpad::server::board {

struct WebRequest {
    std::string method; // "GET"
    std::string path;   // "/judge/api/open", without the query
    std::string query;  // "after=1.2", undecoded
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string address; // the browser's
    std::uint16_t port = 0;

    // A header's value, or empty; names compare without case.
    std::string header(std::string_view name) const;
    // A query parameter, percent-decoded, or empty.
    std::string param(std::string_view name) const;
};

struct WebResponse {
    int status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // beside the common ones
};

// An answer with its status and body, and when a browser turned away may try again (none: 0).
inline WebResponse make_reply(int status, std::string body,
                              std::string content_type = "text/plain; charset=utf-8",
                              std::chrono::seconds retry_after = std::chrono::seconds(0)) {
    WebResponse response;
    response.status = status;
    response.content_type = std::move(content_type);
    response.body = std::move(body);
    if (retry_after.count() > 0)
        response.headers.emplace_back("Retry-After", std::to_string(retry_after.count()));
    return response;
}

// The same with a JSON document for the pages' scripts.
inline WebResponse json_reply(int status, std::string json,
                              std::chrono::seconds retry_after = std::chrono::seconds(0)) {
    return make_reply(status, std::move(json), "application/json; charset=utf-8", retry_after);
}

// What a stream sends. The connection pulls from it on the web loop whenever it has been woken
// and its last write has gone out, so a browser that reads slowly is sent what accumulated in
// one write, and one that stops reading holds nothing but the write in flight.
class WebStream {
  public:
    virtual ~WebStream() = default;
    struct Pulled {
        std::string text; // empty: nothing new
        bool last = false;
    };
    virtual Pulled pull() = 0;
    // Sent when the stream has been quiet for the ping interval.
    virtual std::string ping() const = 0;
    // The stream is over, from either side; called once, on the web loop.
    virtual void ended() {}
};

// Makes the connection pull again; any thread.
using Waker = std::function<void()>;

class WebExchange {
  public:
    virtual ~WebExchange() = default;
    virtual const WebRequest& request() const = 0;
    // The answer; once (later calls, or calls after the browser left, do nothing). Web loop.
    virtual void answer(WebResponse response) = 0;
    // Answers with a stream of content_type, pinged when quiet for ping_every; make is given
    // the waker and called at once (also when the browser has left, so the stream's ended()
    // still runs). Web loop.
    virtual void stream(std::string content_type, std::chrono::milliseconds ping_every,
                        std::function<std::shared_ptr<WebStream>(Waker)> make) = 0;
    // Runs work on the web loop, from any thread: how an answer from the server comes back.
    virtual void post(std::function<void()> work) = 0;
    // Answers with `late` if nothing has answered by then.
    virtual void answer_by(std::chrono::milliseconds timeout, WebResponse late) = 0;
};

using Route = std::function<void(const std::shared_ptr<WebExchange>&)>;

// The routes, by method and exact path.
class WebRoutes {
  public:
    void get(std::string path, Route route) { add("GET", std::move(path), std::move(route)); }
    void post(std::string path, Route route) { add("POST", std::move(path), std::move(route)); }
    void add(std::string method, std::string path, Route route) {
        m_routes[{std::move(method), std::move(path)}] = std::move(route);
    }
    // The route, or null; HEAD finds GET's.
    const Route* find(const std::string& method, const std::string& path) const {
        auto found = m_routes.find({method == "HEAD" ? "GET" : method, path});
        return found == m_routes.end() ? nullptr : &found->second;
    }

  private:
    std::map<std::pair<std::string, std::string>, Route> m_routes;
};

} // namespace benchpad::server::board
