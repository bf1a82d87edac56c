// What one board update costs on the board's thread: applying a saved score and building the
// snapshot (results, ranking, progress, both JSON texts), for a small contest and for the
// largest one we plan for (500 contestants, 5 categories, 20 judges, every score given).
// Baseline in the same run: the results engine alone on the same scores.
#include "board_model.h"
#include "results.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace benchpad::server;

struct Contest {
    Roster roster;
    std::vector<ScoreSheetRow> rows;
};

Contest make_contest(int contestants, int categories, int judges) {
    Contest contest;
    std::string roster;
    for (int judge = 1; judge <= judges; ++judge)
        roster += "judge " + std::to_string(judge) + " 评委" + std::to_string(judge) + "\n";
    const char* rules[] = {"rule=trimmed:1", "rule=trimmed:2", "rule=mean", "rule=sum",
                           "rule=mean weight=0.5"};
    for (int k = 0; k < categories; ++k)
        roster +=
            std::string("category 10 ") + rules[k % 5] + " 类别" + std::to_string(k + 1) + "\n";
    for (int c = 1; c <= contestants; ++c)
        roster += "contestant 第" + std::to_string(c) + "组\n";
    contest.roster = parse_roster(roster);
    for (int k = 0; k < categories; ++k) {
        for (int c = 0; c < contestants; ++c) {
            ScoreSheetRow row{contest.roster.categories[k].name, contest.roster.contestants[c], {}};
            for (int judge = 1; judge <= judges; ++judge) {
                const int tenths = (c * 37 + k * 101 + judge * 53) % 101;
                row.scores[judge - 1] =
                    std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
            }
            contest.rows.push_back(std::move(row));
        }
    }
    return contest;
}

const Contest& contest(int size) {
    static const Contest small = make_contest(10, 2, 5);
    static const Contest large = make_contest(500, 5, 20);
    return size == 0 ? small : large;
}

void BM_ResultsEngineAlone(benchmark::State& state) {
    const auto& scored = contest(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(compute_results(scored.roster, scored.rows));
}
BENCHMARK(BM_ResultsEngineAlone)->ArgName("large")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A score saved for the standing prompt, then the snapshot every browser receives.
void BM_BoardUpdate(benchmark::State& state) {
    const auto& scored = contest(static_cast<int>(state.range(0)));
    board::BoardModel model;
    model.open(scored.roster, scored.rows);
    LiveView live;
    live.prompt = Cell{0, 0};
    for (const auto& judge : scored.roster.judges)
        live.connected.push_back(judge.number);
    std::uint64_t version = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        live.scored[1] = "9.5";
        model.apply(live, SavedScore{1, {0, 0}, "9.5"});
        const auto snapshot = model.snapshot(++version);
        bytes = snapshot.state.size() + snapshot.results.size();
        benchmark::DoNotOptimize(snapshot);
    }
    state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BoardUpdate)->ArgName("large")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
