// Helpers for judges' pages: a page as its script behaves, over plain HTTP on loopback.
#pragma once

#include "board_support.h"

#include <sqlite3.h>

namespace benchpad::server::testing {

inline std::string link_key(const std::string& db, int judge) {
    return stored_access_key(db, "judge " + std::to_string(judge));
}

// A judge's score as the table holds it, as SQLite writes it out; nothing when the cell is empty.
inline std::optional<std::string> stored_score(const std::string& db, int judge,
                                               const std::string& category,
                                               const std::string& contestant) {
    sqlite3* handle = nullptr;
    std::optional<std::string> score;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* select = nullptr;
        const std::string sql = "SELECT 分数" + std::to_string(judge) +
                                " FROM score_detail WHERE 分数类别 = ?1 AND 小组名称 = ?2";
        sqlite3_prepare_v2(handle, sql.c_str(), -1, &select, nullptr);
        sqlite3_bind_text(select, 1, category.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(select, 2, contestant.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(select) == SQLITE_ROW && sqlite3_column_type(select, 0) != SQLITE_NULL)
            score = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
        sqlite3_finalize(select);
    }
    sqlite3_close(handle);
    return score;
}

// One judge's page: its login stream read on a thread of its own, its scores sent as it sends
// them.
class PageClient {
  public:
    // from: the local loopback address the page's phone dials from; the kernel's choice if empty.
    PageClient(std::uint16_t port, std::string key, std::string from = {})
        : m_port(port), m_key(std::move(key)), m_from(std::move(from)), m_client("127.0.0.1", port),
          m_thread([this] { run(); }) {}
    ~PageClient() {
        m_stopping = true;
        m_client.stop();
        m_thread.join();
    }
    PageClient(const PageClient&) = delete;
    PageClient& operator=(const PageClient&) = delete;

    // The HTTP status of the login: 200 once it streams, or the refusal's.
    int status() {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, kPatience, [&] { return m_status != 0; });
        return m_status;
    }

    // The first event of type t (skipping pings and others before it), or nothing in time.
    std::optional<Json> until(const std::string& t, std::chrono::milliseconds timeout = kPatience) {
        std::unique_lock lock(m_mutex);
        const auto deadline = Clock::now() + timeout;
        while (true) {
            while (!m_events.empty()) {
                auto event = std::move(m_events.front());
                m_events.pop_front();
                if (event.value("t", "") == t) return event;
            }
            if (m_ended || !m_changed.wait_until(lock, deadline,
                                                 [&] { return !m_events.empty() || m_ended; })) {
                if (m_events.empty()) return std::nullopt;
            }
        }
    }

    bool ended(std::chrono::milliseconds timeout = kPatience) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_ended; });
    }

    std::string page() {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, kPatience, [&] { return !m_page.empty() || m_ended; });
        return m_page;
    }

    // Sends a confirmed score as the page does; the answer's status and body.
    HttpReply score(const std::string& id, const std::string& category,
                    const std::string& contestant, const std::string& score) {
        return send_score(m_port, m_key,
                          Json{{"page", page()},
                               {"id", id},
                               {"category", category},
                               {"contestant", contestant},
                               {"score", score}},
                          m_from);
    }

    static HttpReply send_score(std::uint16_t port, const std::string& key, const Json& body,
                                const std::string& from = {}) {
        WebClient client("127.0.0.1", port);
        client.set_read_timeout(kPatience);
        client.set_local_address(from);
        const auto result = client.Post("/judge/api/score", {{"Authorization", "Bearer " + key}},
                                        body.dump(), "application/json");
        if (!result) return {};
        return {result->status, result->body, result->headers};
    }

  private:
    void run() {
        m_client.set_read_timeout(std::chrono::seconds(60));
        m_client.set_local_address(m_from);
        const auto reply = m_client.stream(
            "POST", "/judge/api/open", {{"Authorization", "Bearer " + m_key}}, {},
            [this](const auto& response) {
                std::lock_guard lock(m_mutex);
                m_status = response.status;
                m_changed.notify_all();
                return true;
            },
            [this](const char* data, std::size_t size) {
                m_buffer.append(data, size);
                for (auto end = m_buffer.find('\n'); end != std::string::npos;
                     end = m_buffer.find('\n')) {
                    auto event = Json::parse(m_buffer.substr(0, end), nullptr, false);
                    m_buffer.erase(0, end + 1);
                    if (!event.is_object()) continue;
                    std::lock_guard lock(m_mutex);
                    if (event.value("t", "") == "open") m_page = event.value("page", "");
                    m_events.push_back(std::move(event));
                    m_changed.notify_all();
                }
                return !m_stopping;
            });
        std::lock_guard lock(m_mutex);
        if (m_status == 0) m_status = reply ? reply->status : -1;
        m_ended = true;
        m_changed.notify_all();
    }

    std::uint16_t m_port;
    std::string m_key;
    std::string m_from;
    WebClient m_client;
    std::atomic<bool> m_stopping{false};
    std::string m_buffer;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Json> m_events;
    std::string m_page;
    int m_status = 0;
    bool m_ended = false;
    std::thread m_thread;
};

} // namespace benchpad::server::testing
