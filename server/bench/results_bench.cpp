// Results, ranking and exports for the largest contest we plan for: 500 contestants, 5
// categories, 20 judges, every score stored. Baselines in the same run: reading the table alone,
// and writing the same bytes with a plain unsynced write.
//
// The exports sync the file and its directory, so their figure depends on the disk: run with
// BENCHPAD_BENCH_DIR on the kind of disk the contest will use.
#include "csv.h"
#include "file_guard.h"
#include "results.h"
#include "results_text.h"
#include "roster.h"
#include "score_store.h"
#include "spreadsheets.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace benchpad::server;

constexpr int kContestants = 500;
constexpr int kCategories = 5;

class LargeContest {
  public:
    LargeContest() {
        std::string roster;
        for (int judge = 1; judge <= benchpad::wire::kLastJudge; ++judge)
            roster += "judge " + std::to_string(judge) + " 评委" + std::to_string(judge) + "\n";
        std::vector<std::string> categories;
        std::vector<std::string> contestants;
        // Each rule once or more, with weights that make the total need three places.
        const char* rules[] = {"rule=trimmed:1", "rule=trimmed:2", "rule=mean",
                               "rule=sum decimals=1", "rule=mean weight=0.5"};
        for (int k = 0; k < kCategories; ++k) {
            categories.push_back("类别" + std::to_string(k + 1));
            roster += std::string("category 10 ") + rules[k] + " " + categories.back() + "\n";
        }
        for (int c = 1; c <= kContestants; ++c) {
            contestants.push_back("第" + std::to_string(c) + "组");
            roster += "contestant " + contestants.back() + "\n";
        }
        m_roster = parse_roster(roster);

        m_store = std::make_unique<ScoreStore>(m_dir.file("scores.db"));
        m_store->add_rows(categories, contestants);
        std::vector<ScoreWrite> writes;
        for (int k = 0; k < kCategories; ++k) {
            for (int c = 0; c < kContestants; ++c) {
                for (int judge = 1; judge <= benchpad::wire::kLastJudge; ++judge) {
                    // Scores as keyed, with one or two decimals.
                    const int hundredths = (c * 37 + k * 101 + judge * 53) % 1001;
                    std::string text = std::to_string(hundredths / 100) + "." +
                                       std::to_string(hundredths % 100 / 10);
                    if (hundredths % 10 != 0) text += std::to_string(hundredths % 10);
                    writes.push_back({judge, categories[static_cast<std::size_t>(k)],
                                      contestants[static_cast<std::size_t>(c)], text});
                }
            }
        }
        m_store->apply(writes);
    }
    ~LargeContest() { m_store.reset(); }

    ScoreStore& store() { return *m_store; }
    const Roster& roster() const { return m_roster; }
    std::string file(const std::string& name) const { return m_dir.file(name); }

  private:
    bench::BenchDir m_dir; // first made, last gone
    Roster m_roster;
    std::unique_ptr<ScoreStore> m_store;
};

LargeContest& contest() {
    static LargeContest instance;
    return instance;
}

// Baseline: only reading the stored table.
void BM_ReadScoreTable(benchmark::State& state) {
    auto& large = contest();
    for (auto _ : state)
        benchmark::DoNotOptimize(large.store().score_sheet());
}
BENCHMARK(BM_ReadScoreTable)->Unit(benchmark::kMillisecond);

// What the results and results CATEGORY commands and the board need: every category's result,
// the dropped and far-off scores, totals and both kinds of ranking, from the stored table.
void BM_ResultsAndRankingFromTable(benchmark::State& state) {
    auto& large = contest();
    for (auto _ : state) {
        const auto results = compute_results(large.roster(), large.store().score_sheet());
        if (results.ranking.size() != kContestants) state.SkipWithError("wrong ranking");
        benchmark::DoNotOptimize(results);
    }
}
BENCHMARK(BM_ResultsAndRankingFromTable)->Unit(benchmark::kMillisecond);

// export results FILE and export scores FILE, from the table to a checked, synced, renamed file.
void BM_Export(benchmark::State& state) {
    auto& large = contest();
    const bool scores = state.range(0) == 1;
    const auto path = large.file(scores ? "scores.csv" : "results.csv");
    const FileGuard files(large.file("scores.db"), {});
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto results = compute_results(large.roster(), large.store().score_sheet());
        const auto content =
            scores ? scores_csv(large.roster(), results) : results_csv(large.roster(), results);
        files.write(path, content);
        bytes = content.size();
    }
    state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Export)->ArgName("scores")->Arg(0)->Arg(1)->UseRealTime()->Unit(
    benchmark::kMillisecond);

// Baseline: the scores file's bytes with a plain write, neither synced nor renamed.
void BM_PlainWriteOfTheScoresFile(benchmark::State& state) {
    auto& large = contest();
    const auto content =
        scores_csv(large.roster(), compute_results(large.roster(), large.store().score_sheet()));
    const auto path = large.file("plain.csv");
    for (auto _ : state) {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
}
BENCHMARK(BM_PlainWriteOfTheScoresFile)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
