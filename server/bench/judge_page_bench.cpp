// A judge's page against a judge's terminal, in the same run on loopback: from the organiser's
// request to the judge's notice, and from a submitted score to its acknowledgement (for a page,
// the answer to its POST; for a terminal, the server's count of durable scores). And the
// organiser's page's click against the console's command, each to the terminal's notice.
// Medians over repetitions. Each runs twice: /0 with the web part on a thread of its own, /1 on
// the server's network thread, as the program runs it.
//
// The score table is a real file synced at every commit: run with BENCHPAD_BENCH_DIR on the
// kind of disk the contest will use.
#include "console.h"
#include "follower_hub.h"
#include "judge_lines.h"
#include "loopback.h"
#include "server.h"
#include "web_server.h"

#include "bench_support.h"
#include "web_client.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <stdexcept>
#include <thread>

namespace {

using namespace benchpad::server;
using benchpad::testing::LoopbackConnection;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// holder: "judge 2", "organiser".
std::string key_of(const std::string& db, const std::string& holder) {
    sqlite3* handle = nullptr;
    std::string key;
    sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* select = nullptr;
    const std::string sql = "SELECT key FROM access_keys WHERE holder = '" + holder + "'";
    sqlite3_prepare_v2(handle, sql.c_str(), -1, &select, nullptr);
    if (sqlite3_step(select) == SQLITE_ROW)
        key = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
    sqlite3_finalize(select);
    sqlite3_close(handle);
    if (key.empty()) throw std::runtime_error("no link key for " + holder);
    return key;
}

// A page's login stream, read on the caller's thread straight from the socket, as the
// terminal's lines are: the chunked answer's JSON lines, the chunk sizes skipped.
class PageStream {
  public:
    PageStream(std::uint16_t port, const std::string& key)
        : m_connection(LoopbackConnection::dial(port)) {
        m_connection.sendRaw("POST /judge/api/open HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Authorization: Bearer " +
                             key + "\r\nContent-Length: 0\r\n\r\n");
    }

    // Waits for an event of type t, skipping others.
    Json until(const std::string& t) {
        for (;;) {
            while (!m_events.empty()) {
                auto event = std::move(m_events.front());
                m_events.pop_front();
                if (event.value("t", "") == t) return event;
            }
            // A chunk ends with CR LF and may hold several events, each ended by LF.
            const auto chunk = m_connection.readLine(std::chrono::seconds(10));
            if (!chunk) throw std::runtime_error("the page heard nothing of type " + t);
            std::size_t start = 0;
            while (start < chunk->size()) {
                auto end = chunk->find('\n', start);
                if (end == std::string::npos) end = chunk->size();
                auto event = Json::parse(chunk->substr(start, end - start), nullptr, false);
                start = end + 1;
                if (event.is_object()) m_events.push_back(std::move(event));
            }
        }
    }

  private:
    LoopbackConnection m_connection;
    std::deque<Json> m_events;
};

// Judge 1 on a terminal, judge 2 on a page, judge 3 asked but silent (so the cell stays open
// and every score is a welcome change), all prompted for G in T.
//
// on_network_thread: the web part runs on the server's network thread, as the program runs it;
// otherwise on a thread of its own.
board::WebOptions web_options(bool on_network_thread) {
    board::WebOptions options{"127.0.0.1", 0};
    options.own_thread = !on_network_thread;
    return options;
}

class Contest {
  public:
    explicit Contest(bool on_network_thread)
        : m_shared(on_network_thread), m_web(web_options(on_network_thread), m_hub) {
        ServerOptions options;
        options.port = 0;
        options.db_path = m_dir.file("scores.db");
        options.web_urls = {m_web.url()};
        if (m_shared) {
            options.loop = m_web.loop();
            options.stopping = [this] { m_web.stop_on_loop(); };
        }
        m_server = std::make_unique<Server>(
            options,
            parse_roster("judge 1 J1\njudge 2 J2\njudge 3 J3\ncategory 10 T\ncontestant G\n"),
            m_output);
        m_web.attach_judges(&m_server->judge_desk());
        m_web.attach_organiser(&m_server->organiser_desk());
        m_organiser_key = key_of(options.db_path, "organiser");
        m_thread = std::thread([this] { m_server->run(); });
        m_terminal =
            std::make_unique<LoopbackConnection>(LoopbackConnection::dial(m_server->port()));
        m_terminal->sendRaw("@User:1\r\n");
        line();
        m_silent = std::make_unique<LoopbackConnection>(LoopbackConnection::dial(m_server->port()));
        m_silent->sendRaw("@User:3\r\n");
        m_key = key_of(options.db_path, "judge 2");
        m_page = std::make_unique<PageStream>(m_web.port(), m_key);
        m_page_id = m_page->until("open")["page"];
        m_page->until("name");
        m_server->command("prompt T G");
        line();
        m_page->until("prompt");
        // The organiser's console as the program runs it: a thread reading typed lines.
        if (::pipe(m_typing) != 0) throw std::runtime_error("no pipe for the console");
        m_console = std::make_unique<Console>(*m_server, m_output);
        m_console->start({}, m_typing[0]);
        m_client.set_keep_alive(true);
    }
    ~Contest() {
        m_console->stop();
        ::close(m_typing[1]);
        ::close(m_typing[0]);
        if (!m_shared) m_web.stop();
        m_server->stop();
        m_thread.join();
        m_web.stop();
        m_page.reset();
        m_server.reset();
    }

    std::string line() {
        const auto read = m_terminal->readLine(std::chrono::seconds(10));
        if (!read) throw std::runtime_error("the terminal heard nothing");
        return *read;
    }

    Server& server() { return *m_server; }
    // Types a line at the organiser's console.
    void type(const std::string& line) {
        const auto typed = line + "\n";
        if (::write(m_typing[1], typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
            throw std::runtime_error("the console did not take the line");
    }
    PageStream& page() { return *m_page; }
    LoopbackConnection& terminal() { return *m_terminal; }

    // Posts a score as the page does and returns once it is answered as saved.
    void page_score(const std::string& score) {
        const Json body = {{"page", m_page_id},
                           {"id", "s" + std::to_string(m_next_id++)},
                           {"category", "T"},
                           {"contestant", "G"},
                           {"score", score}};
        const auto result =
            m_client.Post("/judge/api/score", {{"Authorization", "Bearer " + m_key}}, body.dump(),
                          "application/json");
        if (!result || result->status != 200) throw std::runtime_error("the page's score failed");
    }

    // A connection to the web part, kept open between requests as a browser's is, and the click
    // on the organiser's page as it sends it, in one write.
    LoopbackConnection web() { return LoopbackConnection::dial(m_web.port()); }
    std::string click_request(const Json& action) const {
        const auto body = action.dump();
        return "POST /organiser/api/act HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
               m_organiser_key + "\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    void await_saved(std::uint64_t total) {
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (m_server->scores_saved() < total) {
            if (Clock::now() > until) throw std::runtime_error("no acknowledgement");
            std::this_thread::yield();
        }
    }

  private:
    bench::BenchDir m_dir; // first made, last gone
    bench::Discard m_output;
    bool m_shared;
    board::FollowerHub m_hub;
    board::WebServer m_web;
    std::unique_ptr<Server> m_server;
    std::thread m_thread;
    std::unique_ptr<LoopbackConnection> m_terminal;
    std::unique_ptr<LoopbackConnection> m_silent;
    std::string m_key;
    std::string m_organiser_key;
    std::unique_ptr<PageStream> m_page;
    std::string m_page_id;
    int m_typing[2] = {-1, -1};
    std::unique_ptr<Console> m_console;
    benchpad::testing::WebClient m_client{"127.0.0.1", m_web.port()};
    std::uint64_t m_next_id = 0;
};

// Arg 0: the web part on a thread of its own; 1: on the server's network thread.
Contest& contest(const benchmark::State& state) {
    static Contest own(false);
    static Contest shared(true);
    return state.range(0) ? shared : own;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The organiser asks one judge again; timed until that judge has the notice.
void BM_NoticeReachesTerminal(benchmark::State& state) {
    auto& c = contest(state);
    for (auto _ : state) {
        const auto start = Clock::now();
        c.server().command("again 1");
        c.line();
        state.SetIterationTime(seconds_since(start));
    }
}

void BM_NoticeReachesPage(benchmark::State& state) {
    auto& c = contest(state);
    for (auto _ : state) {
        const auto start = Clock::now();
        c.server().command("again 2");
        c.page().until("prompt");
        state.SetIterationTime(seconds_since(start));
    }
}

// The same command typed at the organiser's console, which reads it on a thread of its own.
void BM_TypedReachesTerminal(benchmark::State& state) {
    auto& c = contest(state);
    for (auto _ : state) {
        const auto start = Clock::now();
        c.type("again 1");
        c.line();
        state.SetIterationTime(seconds_since(start));
    }
}

// The same request from the organiser's page: timed until the judge has the notice, which comes
// before the page's answer (that waits for the record of the request to be on disk).
void BM_ClickReachesTerminal(benchmark::State& state) {
    auto& c = contest(state);
    const auto request = c.click_request({{"action", "again"}, {"judge", 1}});
    auto browser = c.web();
    for (auto _ : state) {
        const auto start = Clock::now();
        browser.sendRaw(request);
        c.line();
        state.SetIterationTime(seconds_since(start));
        // The answer, read whole before the next click; the server closes a connection after a
        // hundred requests, and the browser opens another.
        const auto status = browser.readLine(std::chrono::seconds(10));
        if (!status || status->find(" 200 ") == std::string::npos)
            throw std::runtime_error("the click was not answered");
        std::size_t length = 0;
        bool closing = false;
        while (const auto header = browser.readLine(std::chrono::seconds(10))) {
            if (header->empty()) break;
            if (header->starts_with("Content-Length: ")) length = std::stoul(header->substr(16));
            closing = closing || *header == "Connection: close";
        }
        browser.read(length, std::chrono::seconds(10));
        if (closing) browser = c.web();
    }
}

// A score from sending to its durable acknowledgement.
void BM_ScoreAcknowledgedTerminal(benchmark::State& state) {
    auto& c = contest(state);
    int n = 0;
    for (auto _ : state) {
        const auto saved = c.server().scores_saved();
        const auto line = score_line(1, n++ % 2 ? "7.5" : "8", "T", "G") + "\r\n";
        const auto start = Clock::now();
        c.terminal().sendRaw(line);
        c.await_saved(saved + 1);
        state.SetIterationTime(seconds_since(start));
    }
}

void BM_ScoreAcknowledgedPage(benchmark::State& state) {
    auto& c = contest(state);
    int n = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        c.page_score(n++ % 2 ? "7.5" : "8");
        state.SetIterationTime(seconds_since(start));
    }
}

#define JUDGE_BENCH(name)                                                                          \
    BENCHMARK(name)                                                                                \
        ->UseManualTime()                                                                          \
        ->Arg(0)                                                                                   \
        ->Arg(1)                                                                                   \
        ->Unit(benchmark::kMillisecond)                                                            \
        ->Iterations(50)                                                                           \
        ->Repetitions(5)                                                                           \
        ->ReportAggregatesOnly(true)

JUDGE_BENCH(BM_NoticeReachesTerminal);
JUDGE_BENCH(BM_NoticeReachesPage);
JUDGE_BENCH(BM_TypedReachesTerminal);
JUDGE_BENCH(BM_ClickReachesTerminal);
JUDGE_BENCH(BM_ScoreAcknowledgedTerminal);
JUDGE_BENCH(BM_ScoreAcknowledgedPage);

} // namespace
