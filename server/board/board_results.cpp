// Stand-in results for the board until the contest's result rules are in the server: the plain
// mean of the scores present, two decimals, no dropped scores and no outliers. Replaced by a
// thin translation of the results engine's output; nothing else in the board depends on it.
#include "board_results.h"

#include "text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace benchpad::server::board {

namespace {

// snprintf never writes past the buffer; 7.5 becomes "7.50".
std::string two_decimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Equal values share a rank and the next rank skips (1, 1, 3).
template <typename Entry, typename Value>
void assign_ranks(std::vector<Entry*>& entries, Value value_of) {
    // The sort is stable and descending, so equal values keep their input order, which is
    // contestant order here.
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const Entry* a, const Entry* b) { return value_of(*a) > value_of(*b); });
    // Totals 9.00, 8.50, 8.50 and 7.00 rank 1, 2, 2, 4.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0 && value_of(*entries[i]) == value_of(*entries[i - 1])) {
            entries[i]->rank = entries[i - 1]->rank;
        } else {
            entries[i]->rank = static_cast<int>(i) + 1;
        }
    }
}

} // namespace

// Each cell's result is the mean of its present scores, ranked within its category. A contestant's
// total sums the means, and it exists only if every category has one.
BoardResults compute_board_results(const Roster& roster, const ScoreTable& table) {
    const std::size_t contestants = roster.contestants.size();
    BoardResults results;
    results.cells.resize(roster.categories.size(), std::vector<CellResult>(contestants));
    // Every total starts at zero and is reset at the first category with no scores for that
    // contestant, which keeps them out of the ranking.
    std::vector<std::optional<double>> totals(contestants, 0.0);
    for (std::size_t category = 0; category < roster.categories.size(); ++category) {
        std::vector<std::pair<CellResult*, double>> ranked;
        for (std::size_t contestant = 0; contestant < contestants; ++contestant) {
            double sum = 0;
            int count = 0;
            for (const auto& score : table.cells[category][contestant]) {
                if (!score) continue;
                // A score parse_score cannot read adds 0 but still counts toward the mean.
                sum += parse_score(*score).value_or(0);
                ++count;
            }
            auto& cell = results.cells[category][contestant];
            if (count == 0) {
                totals[contestant].reset();
                continue;
            }
            // Scores 7, 8 and 8 give 23 / 3 = 7.666…, which becomes 766.67 after ×100, rounds to
            // 767, and ends as 7.67.
            const double mean = std::round(sum / count * 100) / 100;
            cell.result = two_decimals(mean);
            if (totals[contestant]) *totals[contestant] += mean;
            ranked.emplace_back(&cell, mean);
        }
        std::vector<std::pair<CellResult*, double>*> order;
        for (auto& entry : ranked)
            order.push_back(&entry);
        // Same ranking rule as assign_ranks, applied to the (cell, mean) pairs.
        std::stable_sort(order.begin(), order.end(),
                         [](auto* a, auto* b) { return a->second > b->second; });
        for (std::size_t i = 0; i < order.size(); ++i) {
            const bool tie = i > 0 && order[i]->second == order[i - 1]->second;
            order[i]->first->rank = tie ? order[i - 1]->first->rank : static_cast<int>(i) + 1;
        }
    }
    std::vector<RankEntry> entries(contestants);
    std::vector<RankEntry*> ranked;
    std::vector<RankEntry*> unranked;
    for (std::size_t contestant = 0; contestant < contestants; ++contestant) {
        entries[contestant].contestant = contestant;
        // With no categories every total would stay 0.0 and all would tie, so no one is ranked
        // then.
        if (totals[contestant] && !roster.categories.empty()) {
            entries[contestant].total = two_decimals(*totals[contestant]);
            ranked.push_back(&entries[contestant]);
        } else {
            unranked.push_back(&entries[contestant]);
        }
    }
    assign_ranks(ranked, [&](const RankEntry& entry) { return *totals[entry.contestant]; });
    // Ranked contestants come first in rank order, then the unranked ones in roster order with no
    // rank or total.
    for (auto* entry : ranked)
        results.ranking.push_back(*entry);
    for (auto* entry : unranked)
        results.ranking.push_back(*entry);
    return results;
}

} // namespace benchpad::server::board
