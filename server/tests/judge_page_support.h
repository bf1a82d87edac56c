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
        : m_port(port), m_key(std::move(key)), m_from(std::move(from)),
          m_reader(port,
                   {"POST", "/judge/api/open", {{"Authorization", "Bearer " + m_key}}, m_from},
                   [this](const std::string& line) { take(line); }) {}

    // The HTTP status of the login: 200 once it streams, or the refusal's.
    int status() { return m_reader.status(); }

    // The first event of type t (skipping pings and others before it), or nothing in time.
    std::optional<Json> until(const std::string& t, std::chrono::milliseconds timeout = kPatience) {
        std::optional<Json> found;
        m_reader.wait_for(timeout, [&] {
            while (!found && !m_events.empty()) {
                auto event = std::move(m_events.front());
                m_events.pop_front();
                if (event.value("t", "") == t) found = std::move(event);
            }
            return found.has_value();
        });
        return found;
    }

    bool ended(std::chrono::milliseconds timeout = kPatience) { return m_reader.ended(timeout); }

    std::string page() {
        m_reader.wait_for(kPatience, [&] { return !m_page.empty(); });
        std::lock_guard lock(m_reader.mutex());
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
    // With the reader's lock held.
    void take(const std::string& line) {
        auto event = Json::parse(line, nullptr, false);
        if (!event.is_object()) return;
        if (event.value("t", "") == "open") m_page = event.value("page", "");
        m_events.push_back(std::move(event));
    }

    std::uint16_t m_port;
    std::string m_key;
    std::string m_from;
    std::deque<Json> m_events;
    std::string m_page;
    StreamReader m_reader;
};

} // namespace benchpad::server::testing
