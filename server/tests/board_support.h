// Helpers for the board's tests: plain HTTP requests and a live event stream on loopback.
#pragma once

#include "test_support.h"

#include "web_client.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace benchpad::server::testing {

using Json = nlohmann::json;
using benchpad::testing::WebClient;
using benchpad::testing::WebHeaders;

struct HttpReply {
    int status = 0; // 0: no answer
    std::string body;
    WebHeaders headers;
};

inline HttpReply http_get(std::uint16_t port, const std::string& path) {
    WebClient client("127.0.0.1", port);
    client.set_read_timeout(kPatience);
    const auto result = client.Get(path);
    if (!result) return {};
    return {result->status, result->body, result->headers};
}

inline Json get_json(std::uint16_t port, const std::string& path) {
    const auto reply = http_get(port, path);
    EXPECT_EQ(reply.status, 200) << path;
    return reply.status == 200 ? Json::parse(reply.body) : Json();
}

// The state's standing prompt, or an empty object while there is none.
inline const Json& prompt_of(const Json& state) {
    static const Json none = Json::object();
    const auto found = state.find("prompt");
    return found != state.end() && found->is_object() ? *found : none;
}

// What the pages do with a change (common.js applyDelta), done the same way in C++, so a test
// can hold a copy that followed the changes against a fresh state.
// Moves rows in a ranking as a change says, then gives every row the rank that follows from the
// order.
inline void move_in_ranking(Json& ranking, const Json& moves) {
    for (const auto& move : moves) {
        ranking.erase(move["from"].get<std::size_t>());
        ranking.insert(ranking.begin() + move["to"].get<std::ptrdiff_t>(), move["row"]);
    }
    for (std::size_t i = 0; i < ranking.size(); ++i) {
        auto& row = ranking[i];
        if (row["total"].is_null()) {
            row["rank"] = nullptr;
        } else if (i > 0 && ranking[i - 1]["total"] == row["total"]) {
            row["rank"] = ranking[i - 1]["rank"];
        } else {
            row["rank"] = i + 1;
        }
    }
}

inline void apply_delta(Json& state, const Json& delta) {
    for (const char* name : {"judges", "prompt", "finished", "corrections"}) {
        if (delta.contains(name)) state[name] = delta[name];
    }
    for (const auto& cell : delta.value("progress", Json::array()))
        state["progress"][cell[0].get<std::size_t>()][cell[1].get<std::size_t>()] = cell[2];
    if (delta.contains("ranking")) move_in_ranking(state["ranking"], delta["ranking"]);
    state["version"] = delta["version"];
}

// What the organiser's page does with a change (organiser.js applyChange), done the same way.
inline void apply_organiser_change(Json& state, const Json& change) {
    for (const char* name : {"judges", "prompt", "finished", "corrections"}) {
        if (change.contains(name)) state[name] = change[name];
    }
    for (const auto& shift : change.value("rank_shifts", Json::array())) {
        for (auto& cell : state["cells"][shift[0].get<std::size_t>()]) {
            if (!cell["rank"].is_null() && cell["rank"] >= shift[1] && cell["rank"] <= shift[2])
                cell["rank"] = cell["rank"].get<int>() + shift[3].get<int>();
        }
    }
    for (const auto& rank : change.value("ranks", Json::array()))
        state["cells"][rank[0].get<std::size_t>()][rank[1].get<std::size_t>()]["rank"] = rank[2];
    for (const auto& cell : change.value("cells", Json::array()))
        state["cells"][cell[0].get<std::size_t>()][cell[1].get<std::size_t>()] = cell[2];
    if (change.contains("ranking")) move_in_ranking(state["ranking"], change["ranking"]);
    if (change.contains("activity")) {
        auto& activity = state["activity"];
        for (const auto& entry : change["activity"])
            activity.push_back(entry);
        const auto kept = state["activity_kept"].get<std::size_t>();
        if (activity.size() > kept)
            activity.erase(activity.begin(),
                           activity.begin() + static_cast<std::ptrdiff_t>(activity.size() - kept));
    }
    state["version"] = change["version"];
}

// A streamed answer read on a thread of its own and cut into records at `separator` ("\n" for
// newline-delimited JSON, "\n\n" for Server-Sent Events). Each record is handed to `take` with
// the reader's lock held, and whoever waits on the reader is woken; the owner keeps what it
// takes under mutex(). Declared last in its owner, so it stops reading before the rest goes.
class StreamReader {
  public:
    struct Request {
        std::string method = "GET";
        std::string path;
        WebHeaders headers = {};
        std::string from = {}; // the local loopback address to dial from; the kernel's when empty
        std::string separator = "\n";
    };
    using Take = std::function<void(const std::string& record)>;

    StreamReader(std::uint16_t port, Request request, Take take)
        : m_client("127.0.0.1", port), m_request(std::move(request)), m_take(std::move(take)),
          m_thread([this] { run(); }) {}
    ~StreamReader() {
        m_stopping = true;
        m_client.stop();
        m_thread.join();
    }
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    std::mutex& mutex() { return m_mutex; }

    // Waits, holding the lock, until `condition` holds or the stream ends; false when neither
    // happened in time or the stream ended first with the condition still false.
    bool wait_for(std::chrono::milliseconds timeout, const std::function<bool()>& condition) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return condition() || m_ended; }) &&
               condition();
    }

    // The answer's status: once its head is in, or -1 when none came.
    int status() {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, kPatience, [&] { return m_status != 0; });
        return m_status;
    }

    bool ended(std::chrono::milliseconds timeout = kPatience) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_ended; });
    }
    // With the lock held, inside a condition.
    bool has_ended() const { return m_ended; }

  private:
    void run() {
        m_client.set_read_timeout(std::chrono::seconds(60));
        m_client.set_local_address(m_request.from);
        const auto reply = m_client.stream(
            m_request.method, m_request.path, m_request.headers, {},
            [this](const auto& response) {
                std::lock_guard lock(m_mutex);
                m_status = response.status;
                m_changed.notify_all();
                return true;
            },
            [this](const char* data, std::size_t size) {
                m_buffer.append(data, size);
                const auto& separator = m_request.separator;
                for (auto end = m_buffer.find(separator); end != std::string::npos;
                     end = m_buffer.find(separator)) {
                    const auto record = m_buffer.substr(0, end);
                    m_buffer.erase(0, end + separator.size());
                    std::lock_guard lock(m_mutex);
                    m_take(record);
                    m_changed.notify_all();
                }
                return !m_stopping;
            });
        std::lock_guard lock(m_mutex);
        if (m_status == 0) m_status = reply ? reply->status : -1;
        m_ended = true;
        m_changed.notify_all();
    }

    WebClient m_client;
    const Request m_request;
    const Take m_take;
    std::atomic<bool> m_stopping{false};
    std::string m_buffer; // the reading thread's
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_status = 0;
    bool m_ended = false;
    std::thread m_thread;
};

// One browser's view of /events, as a page keeps it: each event as it arrives, with its arrival
// time and the page's state after it (a change applied to the state before).
class EventStream {
  public:
    struct Event {
        std::string name; // "state" or "delta"
        Json data;        // the page's whole state after the event
        Clock::time_point arrived;
        std::string id;
        Json change; // the change as sent, for a delta
    };

    // `seen`: the id of the last event a returning page saw, sent as Last-Event-ID.
    explicit EventStream(std::uint16_t port, std::string seen = {}, std::string path = "/events")
        : m_reader(port, request(std::move(seen), std::move(path)),
                   [this](const std::string& block) { parse(block); }) {}

    // The next event; nothing when none comes in time.
    std::optional<Event> next(std::chrono::milliseconds timeout = kPatience) {
        if (!m_reader.wait_for(timeout, [&] { return !m_events.empty(); })) return std::nullopt;
        std::lock_guard lock(m_reader.mutex());
        auto event = std::move(m_events.front());
        m_events.pop_front();
        return event;
    }

    // The first state event for which accept(data) holds, skipping the others.
    std::optional<Event> until(const std::function<bool(const Json&)>& accept,
                               std::chrono::milliseconds timeout = kPatience) {
        const auto until = Clock::now() + timeout;
        while (true) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left <= std::chrono::milliseconds(0)) return std::nullopt;
            auto event = next(left);
            if (!event) return std::nullopt;
            if (accept(event->data)) return event;
        }
    }

    bool ended() { return m_reader.ended(std::chrono::milliseconds(0)); }

  private:
    static StreamReader::Request request(std::string seen, std::string path) {
        StreamReader::Request request{"GET", std::move(path)};
        if (!seen.empty()) request.headers.emplace("Last-Event-ID", std::move(seen));
        request.separator = "\n\n";
        return request;
    }

    // With the reader's lock held.
    void parse(const std::string& block) {
        Event event{"message", nullptr, Clock::now(), {}, nullptr};
        std::string data;
        std::size_t start = 0;
        while (start < block.size()) {
            auto end = block.find('\n', start);
            if (end == std::string::npos) end = block.size();
            const auto line = block.substr(start, end - start);
            if (line.starts_with("event: ")) event.name = line.substr(7);
            if (line.starts_with("data: ")) data += line.substr(6);
            if (line.starts_with("id: ")) event.id = line.substr(4);
            start = end + 1;
        }
        if (data.empty()) return; // a comment or the retry interval
        if (event.name == "delta") {
            event.change = Json::parse(data);
            apply_delta(m_state, event.change);
        } else {
            m_state = Json::parse(data);
        }
        event.data = m_state;
        m_events.push_back(std::move(event));
    }

    Json m_state;
    std::deque<Event> m_events;
    StreamReader m_reader;
};

} // namespace benchpad::server::testing
