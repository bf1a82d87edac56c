// The results the board shows, in the shape the board needs; computed by the contest's rules.
#pragma once

#include "results.h"
#include "roster.h"
#include "score_sheet.h"
#include "wire_protocol.h"

#include <nlohmann/json.hpp>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace benchpad::server::board {

// One contestant in one category: each judge's score as keyed (index 0 is judge 1).
using ScoreCell = JudgeScores;

struct CellResult {
    std::vector<int> dropped;  // judges whose score the rule leaves out
    std::vector<int> outliers; // judges whose score lies far from the others'
    std::optional<std::string> result;
    std::optional<Decimal> value; // the result, exactly
    std::optional<int> rank;      // within the category
    // "4/5" when the result rests on fewer judges than were asked.
    std::optional<std::string> judges;
};

struct RankEntry {
    std::size_t contestant = 0;
    std::optional<int> rank; // none while the total is blank
    std::optional<std::string> total;
};

struct BoardResults {
    std::vector<std::vector<CellResult>> cells; // [category][contestant]
    std::vector<RankEntry> ranking;             // best first, then the unranked in roster order
};

// How a category's result comes from the scores: in the audience's words ("求和",
// "去掉一个最高分和一个最低分后取平均"), or as short as a column heading allows ("去掉最高最低分").
enum class RuleWording { whole, heading };
std::string rule_words(const Category& category, RuleWording wording = RuleWording::whole);

// The weight as the board shows it ("0.4"), or none when the category simply counts once.
std::optional<std::string> shown_weight(const Category& category);

// A category as the pages show it: its name, highest score, rule and weight.
nlohmann::ordered_json category_json(const Category& category);

// One cell's result in the board's shape (its rank within the category left blank).
CellResult board_cell(const CategoryResult& outcome);

// One cell's result from its scores alone, for when a single score changes; `asked` is how many
// judges were asked to score it, when known.
CellResult cell_result(const Roster& roster, std::size_t category, const ScoreCell& scores,
                       std::optional<int> asked);

BoardResults compute_board_results(const Roster& roster, const ScoreTable& table,
                                   const std::map<Cell, int>& asked_counts = {});

} // namespace benchpad::server::board
