// What one score costs the board, the old way against the new in the same run: the whole state
// made and sent to every page, against the change alone (one cell, one total, one move in the
// ranking), at 10, 100 and 500 contestants with 5 categories and 20 judges, every score given.
// Beside them, what the same score costs an organiser's page: its whole state made again (the old
// way) against its change alone. Baseline in the same run: the results engine alone on the same
// scores.
#include "board_model.h"
#include "organiser_state.h"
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

const Contest& contest(std::int64_t contestants) {
    static const Contest small = make_contest(10, 5, 20);
    static const Contest venue = make_contest(30, 3, 7);
    static const Contest middle = make_contest(100, 5, 20);
    static const Contest large = make_contest(500, 5, 20);
    return contestants <= 10    ? small
           : contestants <= 30  ? venue
           : contestants <= 100 ? middle
                                : large;
}

void BM_ResultsEngineAlone(benchmark::State& state) {
    const auto& scored = contest(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(compute_results(scored.roster, scored.rows));
}
BENCHMARK(BM_ResultsEngineAlone)
    ->ArgName("contestants")
    ->Arg(10)
    ->Arg(100)
    ->Arg(500)
    ->Unit(benchmark::kMillisecond);

// The standing prompt is a middle contestant's first category, every judge asked and scored, so
// each score shows at once. Judge 1 changes their mind between the lowest and the highest score:
// the result, the total and the place in the ranking all change every time, the place by far.
struct Scoring {
    explicit Scoring(const Contest& scored) : cell{0, scored.roster.contestants.size() / 2} {
        model.open(scored.roster, scored.rows);
        live.prompt = cell;
        for (const auto& judge : scored.roster.judges) {
            live.connected.push_back(judge.number);
            live.asked.push_back(judge.number);
            live.scored[judge.number] = *scored.rows[cell.contestant].scores[judge.number - 1];
        }
        model.apply(live, std::nullopt);
    }
    // Applies the next score.
    board::BoardModel::Json score() {
        high = !high;
        const std::string given = high ? "10.0" : "0.0";
        live.scored[1] = given;
        return model.apply(live, SavedScore{1, cell, given});
    }

    board::BoardModel model;
    LiveView live;
    Cell cell;
    bool high = false;
};

// The old way: after each score, the whole state for every page (and /api/results beside it).
void BM_WholeStatePerScore(benchmark::State& state) {
    Scoring scoring(contest(state.range(0)));
    std::uint64_t version = 0;
    std::size_t sent = 0;
    std::size_t both = 0;
    for (auto _ : state) {
        scoring.score();
        const auto snapshot = scoring.model.snapshot(++version);
        sent = snapshot.state.size();
        both = snapshot.state.size() + snapshot.results.size();
        benchmark::DoNotOptimize(snapshot);
    }
    state.counters["bytes_sent"] = static_cast<double>(sent);
    state.counters["json_bytes"] = static_cast<double>(both);
}
BENCHMARK(BM_WholeStatePerScore)
    ->ArgName("contestants")
    ->Arg(10)
    ->Arg(100)
    ->Arg(500)
    ->Unit(benchmark::kMillisecond);

// The new way: after each score, the change alone, as the board's thread publishes it.
void BM_ChangePerScore(benchmark::State& state) {
    Scoring scoring(contest(state.range(0)));
    std::uint64_t version = 0;
    std::size_t sent = 0;
    for (auto _ : state) {
        const auto change = scoring.score();
        board::BoardModel::Json delta = {{"version", ++version}};
        delta.update(change);
        const auto text = delta.dump();
        sent = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes_sent"] = static_cast<double>(sent);
}
BENCHMARK(BM_ChangePerScore)
    ->ArgName("contestants")
    ->Arg(10)
    ->Arg(100)
    ->Arg(500)
    ->Unit(benchmark::kMillisecond);

// The old way for the organiser's page: its whole state after each score.
void BM_OrganiserStatePerScore(benchmark::State& state) {
    Scoring scoring(contest(state.range(0)));
    std::uint64_t version = 0;
    std::size_t sent = 0;
    const std::deque<Activity> activity(board::kKeptActivities,
                                        Activity{"18:45:01", false,
                                                 "已请 20 位在线评委为 第250组 · "
                                                 "类别1（满分 10）打分"});
    for (auto _ : state) {
        scoring.score();
        const auto text = board::organiser_state(scoring.model.roster(), scoring.model.table(),
                                                 scoring.model.live(), activity, ++version);
        sent = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes_sent"] = static_cast<double>(sent);
}
BENCHMARK(BM_OrganiserStatePerScore)
    ->ArgName("contestants")
    ->Arg(10)
    ->Arg(30)
    ->Arg(100)
    ->Arg(500)
    ->Unit(benchmark::kMillisecond);

// The new way for the organiser's page: after each score, its change alone, as the board's thread
// publishes it on the organiser's stream.
void BM_OrganiserChangePerScore(benchmark::State& state) {
    Scoring scoring(contest(state.range(0)));
    board::OrganiserModel organiser;
    organiser.open(scoring.model);
    std::uint64_t version = 0;
    std::size_t sent = 0;
    for (auto _ : state) {
        scoring.score();
        const auto change = organiser.apply(
            scoring.model, SavedScore{1, scoring.cell, scoring.high ? "10.0" : "0.0"});
        board::OrganiserModel::Json delta = {{"version", ++version}};
        delta.update(change);
        const auto text = delta.dump();
        sent = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes_sent"] = static_cast<double>(sent);
}
BENCHMARK(BM_OrganiserChangePerScore)
    ->ArgName("contestants")
    ->Arg(10)
    ->Arg(30)
    ->Arg(100)
    ->Arg(500)
    ->Unit(benchmark::kMillisecond);

} // namespace
