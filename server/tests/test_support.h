// Helpers for the server tests: a loopback judge client, a recording console, temporary files.
#pragma once

#include "judge_lines.h"
#include "loopback.h"
#include "server.h"
#include "temp_dir.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace benchpad::server::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous, since sanitizer builds are slow; only a failing test ever waits this long.
inline constexpr auto kPatience = 10s;

// A judge terminal's side of one connection: the shared loopback connection, under the names
// the server's tests use.
class TestClient : public benchpad::testing::LoopbackConnection {
  public:
    explicit TestClient(std::uint16_t port) : LoopbackConnection(dial(port)) {
        if (!isOpen()) ADD_FAILURE() << "cannot connect to 127.0.0.1:" << port;
    }

    // False when the server has already closed the connection.
    bool send_raw(std::string_view bytes) { return sendRaw(bytes); }
    bool send_line(std::string_view line) { return sendLine(line); }
    // The next line without its CR LF; nothing when the time runs out or the connection ends.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = kPatience) {
        return readLine(timeout);
    }
    // True once the server has closed (or reset) the connection; received lines are skipped.
    bool closed_by_server(std::chrono::milliseconds timeout = kPatience) {
        return closedByPeer(timeout);
    }
};

// A connected socket to to_address:port made from the local address from_address, or -1.
inline int dial_socket(const char* from_address, const char* to_address, std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from_address, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    inet_pton(AF_INET, to_address, &remote.sin_addr);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

// A connection made from the local address from_address, so a test on one machine can be
// several machines (127.0.0.2 is as local as 127.0.0.1). Not open when it failed.
inline benchpad::testing::LoopbackConnection dial_from(const char* from_address,
                                                       const char* to_address, std::uint16_t port) {
    return benchpad::testing::LoopbackConnection(dial_socket(from_address, to_address, port));
}

// The console as a list of lines that a test can wait on.
class RecordingOutput : public ConsoleOutput {
  public:
    void line(std::string_view text) override {
        {
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(text);
        }
        m_changed.notify_all();
    }

    // The first line from index `from` on that contains needle.
    std::optional<std::string> wait_for(std::string_view needle, std::size_t from = 0,
                                        std::chrono::milliseconds timeout = kPatience) {
        std::unique_lock lock(m_mutex);
        std::optional<std::string> found;
        m_changed.wait_for(lock, timeout, [&] {
            for (std::size_t i = from; i < m_lines.size(); ++i) {
                if (m_lines[i].find(needle) != std::string::npos) {
                    found = m_lines[i];
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::size_t count(std::string_view needle) {
        std::lock_guard lock(m_mutex);
        std::size_t n = 0;
        for (const auto& line : m_lines)
            n += line.find(needle) != std::string::npos;
        return n;
    }

    std::size_t size() {
        std::lock_guard lock(m_mutex);
        return m_lines.size();
    }

    std::string all() {
        std::lock_guard lock(m_mutex);
        std::string text;
        for (const auto& line : m_lines)
            text += line + "\n";
        return text;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

// Raises this process's soft limit on open files to at least wanted, within its hard limit;
// false when the hard limit is lower.
inline bool allow_open_files(rlim_t wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= wanted) return true;
    if (limit.rlim_cur == RLIM_INFINITY) return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return false;
    limit.rlim_cur = wanted;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Waits until condition() holds or the patience runs out; returns its last value.
template <typename Condition> bool eventually(Condition condition) {
    const auto until = Clock::now() + kPatience;
    while (!condition()) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Every score cell of the table, read through a connection of its own, keyed by
// (category, contestant); also tells whether the table is still there.
struct TableContents {
    bool table_exists = false;
    std::map<std::pair<std::string, std::string>,
             std::array<std::optional<double>, wire::kLastJudge>>
        rows;

    int filled_cells() const {
        int n = 0;
        for (const auto& [key, cells] : rows) {
            for (const auto& cell : cells)
                n += cell.has_value();
        }
        return n;
    }
};

// Another program's write left open, as in an organiser's sqlite3 shell after BEGIN IMMEDIATE.
class OpenWrite {
  public:
    explicit OpenWrite(const std::string& path) {
        EXPECT_EQ(sqlite3_open(path.c_str(), &m_db), SQLITE_OK);
        // The server may be writing the contest's course at this moment; the shell waits.
        sqlite3_busy_timeout(m_db, 5000);
        EXPECT_EQ(sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~OpenWrite() { end(); }
    OpenWrite(const OpenWrite&) = delete;
    OpenWrite& operator=(const OpenWrite&) = delete;
    void end() {
        if (!m_db) return;
        sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
        m_db = nullptr;
    }

  private:
    sqlite3* m_db = nullptr;
};

inline TableContents read_table(const std::string& db_path) {
    TableContents contents;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << db_path;
        sqlite3_close(db);
        return contents;
    }
    std::string sql = "SELECT \"分数类别\", \"小组名称\"";
    for (int judge = 1; judge <= wire::kLastJudge; ++judge)
        sql += ", \"分数" + std::to_string(judge) + "\"";
    sql += " FROM score_detail";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        contents.table_exists = true;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            // A NULL name (a table edited by hand) reads as the empty text.
            const auto text = [&](int column) {
                const auto* bytes = sqlite3_column_text(statement, column);
                if (!bytes) return std::string();
                return std::string(
                    reinterpret_cast<const char*>(bytes),
                    static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
            };
            auto& cells = contents.rows[{text(0), text(1)}];
            for (int judge = 1; judge <= wire::kLastJudge; ++judge) {
                if (sqlite3_column_type(statement, judge + 1) != SQLITE_NULL) {
                    cells[judge - 1] = sqlite3_column_double(statement, judge + 1);
                }
            }
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return contents;
}

// Makes the table refuse every score of the given judge, as a trigger another program put on it
// would; the server learns of it only when a write fails. False (and a failure) when it could not.
[[nodiscard]] inline bool refuse_scores_of(const std::string& db_path, int judge) {
    const std::string column = "\"分数" + std::to_string(judge) + "\"";
    const std::string refuse = " ON score_detail WHEN NEW." + column +
                               " IS NOT NULL BEGIN SELECT RAISE(ABORT, 'judge " +
                               std::to_string(judge) + " may not score'); END;";
    const std::string sql = "CREATE TRIGGER refuse_insert BEFORE INSERT" + refuse +
                            "CREATE TRIGGER refuse_update BEFORE UPDATE OF " + column + refuse;
    sqlite3* db = nullptr;
    const bool opened = sqlite3_open(db_path.c_str(), &db) == SQLITE_OK;
    EXPECT_TRUE(opened) << db_path;
    char* error = nullptr;
    const bool made =
        opened && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
    EXPECT_TRUE(!opened || made) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
    return made;
}

// A holder's key ("judge 3", "organiser") as the database keeps it; empty when it holds none.
inline std::string stored_access_key(const std::string& db_path, const std::string& holder) {
    sqlite3* db = nullptr;
    std::string key;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT key FROM access_keys WHERE holder = ?1", -1, &select,
                           nullptr);
        sqlite3_bind_text(select, 1, holder.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(select) == SQLITE_ROW)
            key = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
        sqlite3_finalize(select);
    }
    sqlite3_close(db);
    return key;
}

// The real server on an ephemeral loopback port, serving on a thread of its own.
class RunningServer {
  public:
    // adjust changes the options before the server starts (an address, a timeout).
    explicit RunningServer(const std::string& roster, std::chrono::milliseconds line_timeout = 10s,
                           const std::function<void(ServerOptions&)>& adjust = {})
        : RunningServer(parse_roster(roster), line_timeout, adjust) {}
    // A roster already read, such as one loaded from its files.
    explicit RunningServer(Roster roster, std::chrono::milliseconds line_timeout = 10s,
                           const std::function<void(ServerOptions&)>& adjust = {})
        : m_db(m_dir.file("scores.db")),
          m_server(options(m_db, line_timeout, adjust), std::move(roster), m_output),
          m_thread([this] { m_server.run(); }) {}
    ~RunningServer() {
        m_server.stop();
        m_thread.join();
    }

    Server& server() { return m_server; }
    RecordingOutput& output() { return m_output; }
    const std::string& db() const { return m_db; }
    std::string file(const std::string& name) const { return m_dir.file(name); }

    std::unique_ptr<TestClient> connect() { return std::make_unique<TestClient>(m_server.port()); }

    // A judge logged in, its name line already read.
    std::unique_ptr<TestClient> judge(int number) {
        auto client = connect();
        client->send_line("@User:" + std::to_string(number));
        EXPECT_EQ(client->read_line(), "&评委" + std::to_string(number));
        return client;
    }

    // Runs a console command and waits for its report; false (and a failure) when none came.
    [[nodiscard]] bool command(const std::string& line, const std::string& report) {
        const auto from = m_output.size();
        m_server.command(line);
        const bool reported = m_output.wait_for(report, from).has_value();
        EXPECT_TRUE(reported) << line << "\n" << m_output.all();
        return reported;
    }

    // Waits for the n-th acknowledgement of the given judge's score; false (and a failure) when
    // it did not come.
    [[nodiscard]] bool await_saved(int judge, std::size_t n = 1) {
        const std::string needle = "saved: judge " + std::to_string(judge) + " ";
        const bool saved = eventually([&] { return m_output.count(needle) >= n; });
        EXPECT_TRUE(saved) << m_output.all();
        return saved;
    }

    // The judge keys a score for a cell and the server saves it (its `nth` for that judge);
    // false (and a failure) when no acknowledgement came.
    [[nodiscard]] bool score(TestClient& judge, int number, const std::string& score,
                             const std::string& category, const std::string& contestant,
                             std::size_t nth = 1) {
        judge.send_line(score_line(number, score, category, contestant));
        return await_saved(number, nth);
    }

  private:
    static ServerOptions options(const std::string& db, std::chrono::milliseconds line_timeout,
                                 const std::function<void(ServerOptions&)>& adjust) {
        ServerOptions options;
        options.port = 0;
        options.db_path = db;
        options.line_timeout = line_timeout;
        if (adjust) adjust(options);
        return options;
    }

    TempDir m_dir;
    std::string m_db;
    RecordingOutput m_output;
    Server m_server;
    std::thread m_thread;
};

} // namespace benchpad::server::testing
