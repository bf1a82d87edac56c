// How each judge's scores lie against the panel's results: deviations, a corridor round each
// result, and how far the judge's order of contestants agrees with the panel's. Facts for the
// organiser to look at; the results themselves never change because of them.
#pragma once

#include "results.h"
#include "roster.h"

#include <optional>
#include <string>
#include <vector>

namespace benchpad::server {

inline constexpr int kDefaultCorridorPercent = 15;

// A score behind the figures: one judge's score in one cell that has a result.
struct ReportedScore {
    std::size_t category = 0;
    std::size_t contestant = 0;
    std::string score;  // as keyed
    std::string result; // the cell's result, as shown everywhere else
    // score - result, exact, signed ("+1.25", "-0.5", "0").
    std::string deviation;
    // The deviation as a share of the category's highest score, in per cent, one place.
    std::string deviation_percent;
    bool outside = false; // further from the result than the corridor allows
};

struct JudgeFigures {
    int judge = 0;
    std::string name;
    int scores = 0; // scores compared: cells with a result and a score from this judge
    // Means over those scores, rounded half up: points with two places, shares of the highest
    // score in per cent with one place; empty when the judge has no score to compare.
    std::string mean_deviation;
    std::string mean_deviation_percent;
    std::string mean_absolute;
    std::string mean_absolute_percent;
    int outside = 0;
    // Per roster category: Kendall's tau-b between the judge's scores and the results over the
    // contestants both exist for, two places; empty with fewer than two such contestants or
    // when either side is all ties.
    std::vector<std::string> agreement;
    std::vector<ReportedScore> cells; // in category, then roster order
};

struct JudgesReport {
    int corridor_percent = kDefaultCorridorPercent;
    std::vector<JudgeFigures> judges; // in roster order
};

// A corridor is a whole per cent of the highest score, 1 to 100.
bool corridor_percent_ok(int percent);

// From the results as computed for the board and the exports, never recomputed otherwise.
JudgesReport judges_report(const Roster& roster, const Results& results, int corridor_percent);

// Kendall's tau-b of two equally long lists, compared exactly; empty as described above.
std::optional<double> kendall_tau(const std::vector<Decimal>& a, const std::vector<Decimal>& b);

} // namespace benchpad::server
