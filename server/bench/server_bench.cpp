// Durable scores per second through the scoring server, with judges on loopback connections.
//
// The score table is a real file with its log synced at every commit, so the figure depends on
// the disk: run it with BENCHPAD_BENCH_DIR on the kind of disk the contest will use (a tmpfs
// makes syncing free and the figure meaningless).
#include "judge_lines.h"
#include "loopback.h"
#include "server.h"
#include "text.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace benchpad::server;
using benchpad::testing::LoopbackConnection;

// One judge's connection, with a bounded wait for each line read.
class Judge {
  public:
    Judge(std::uint16_t port, int number) : m_connection(LoopbackConnection::dial(port)) {
        if (!m_connection.isOpen()) throw std::runtime_error("cannot connect to the server");
        send("@User:" + std::to_string(number) + "\r\n");
        expect_line('&');
        // SQLite skips writing a cell that keeps its value, so every score differs from the last.
        for (int half_points = 0; half_points <= 20; ++half_points) {
            m_lines.push_back(score_line(number, format_number(half_points * 0.5), "T", "G") +
                              "\r\n");
        }
    }

    // One write per score, as a terminal does it.
    void score() { send(m_lines[m_next++ % m_lines.size()]); }

    void expect_line(char first) {
        const auto line = m_connection.readLine(std::chrono::seconds(10));
        if (!line) throw std::runtime_error("no answer from the server");
        if (line->empty() || line->front() != first)
            throw std::runtime_error("unexpected: " + *line);
    }

  private:
    void send(const std::string& bytes) {
        if (!m_connection.sendRaw(bytes)) throw std::runtime_error("send failed");
    }

    LoopbackConnection m_connection;
    std::vector<std::string> m_lines;
    std::size_t m_next = 0;
};

// A server on a fresh score file, with judges 1..n logged in and prompted for G in T, and the
// last judge on the roster asked too but silent: the cell never becomes complete, so every score
// is a change the server takes rather than one it refuses.
class Contest {
  public:
    explicit Contest(int judges) {
        if (judges >= benchpad::wire::kLastJudge) throw std::invalid_argument("no silent judge");
        std::string roster = "category 10 T\ncontestant G\n";
        for (int judge = 1; judge <= benchpad::wire::kLastJudge; ++judge) {
            roster += "judge " + std::to_string(judge) + " J" + std::to_string(judge) + "\n";
        }
        ServerOptions options;
        options.port = 0;
        options.db_path = m_dir.file("scores.db");
        m_server = std::make_unique<Server>(options, parse_roster(roster), m_output);
        m_thread = std::thread([this] { m_server->run(); });
        for (int judge = 1; judge <= judges; ++judge) {
            m_judges.push_back(std::make_unique<Judge>(m_server->port(), judge));
        }
        m_silent = std::make_unique<Judge>(m_server->port(), benchpad::wire::kLastJudge);
        m_server->command("prompt T G");
        for (auto& judge : m_judges)
            judge->expect_line('0');
        m_silent->expect_line('0');
    }
    ~Contest() {
        m_server->stop();
        m_thread.join();
        m_judges.clear();
        m_server.reset();
    }

    Server& server() { return *m_server; }
    Judge& judge(int index) { return *m_judges[static_cast<std::size_t>(index)]; }

    // Waits (bounded) until the server has acknowledged this many scores in all.
    void await_saved(std::uint64_t total) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (m_server->scores_saved() < total) {
            if (std::chrono::steady_clock::now() > until) {
                throw std::runtime_error("scores were not acknowledged in time");
            }
            std::this_thread::yield();
        }
    }

  private:
    bench::BenchDir m_dir; // first made, last gone
    bench::Discard m_output;
    std::unique_ptr<Server> m_server;
    std::thread m_thread;
    std::vector<std::unique_ptr<Judge>> m_judges;
    std::unique_ptr<Judge> m_silent;
};

// Nineteen judges send at once; every score is on disk before it counts.
void BM_DurableScoresFromNineteenJudges(benchmark::State& state) {
    constexpr int kJudges = benchpad::wire::kLastJudge - 1;
    const int per_judge = static_cast<int>(state.range(0));
    Contest contest(kJudges);
    std::uint64_t total = 0;
    for (auto _ : state) {
        std::vector<std::thread> senders;
        for (int index = 0; index < kJudges; ++index) {
            senders.emplace_back([&, index] {
                for (int i = 0; i < per_judge; ++i)
                    contest.judge(index).score();
            });
        }
        for (auto& sender : senders)
            sender.join();
        total += static_cast<std::uint64_t>(kJudges * per_judge);
        contest.await_saved(total);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(total));
    state.counters["scores_per_s"] =
        benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DurableScoresFromNineteenJudges)
    ->Arg(250)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One score at a time, each waited for: the cost of one commit with its disk sync.
void BM_OneDurableScoreAtATime(benchmark::State& state) {
    Contest contest(1);
    std::uint64_t total = 0;
    for (auto _ : state) {
        contest.judge(0).score();
        contest.await_saved(++total);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(total));
}
BENCHMARK(BM_OneDurableScoreAtATime)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
