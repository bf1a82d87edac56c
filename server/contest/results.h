// A contest's results from the stored scores: each category's result by its rule, the weighted
// total, rankings, the scores a trimmed mean drops and the scores far from the others.
#pragma once

#include "decimal.h"
#include "roster.h"
#include "score_sheet.h"

#include <array>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace benchpad::server {

// What one rule makes of a list of scores.
struct RuleOutcome {
    std::optional<Decimal> result; // rounded to the category's decimals; empty: blank
    std::vector<bool> dropped;     // parallel to the scores
};

// Blank when there is no score, or for a trimmed mean fewer than 2K+1.
RuleOutcome apply_rule(const Category& category, std::span<const Decimal> scores);

// A score is far off when it lies more than a quarter of the category's highest score away from
// the median of all the scores given to that contestant in that category. The median of all
// (not of the others) keeps one wild score in a panel of three from making the other two look
// wild as well; two scores alone are never judged. Only a flag: the result stays as the rule
// makes it.
std::vector<bool> far_off_scores(std::span<const Decimal> scores, const Decimal& highest);

// Highest first; equal values share a rank and the next rank skips (1, 1, 3); blanks get none.
std::vector<std::optional<int>> rank_values(std::span<const std::optional<Decimal>> values);

struct JudgeScore {
    int judge = 0;                   // number
    std::optional<std::string> text; // as keyed; empty: not scored
    bool dropped = false;            // left out by a trimmed mean
    bool far_off = false;
    bool unreadable = false; // the stored text is not a score (the table was edited by hand)
};

// One contestant in one category.
struct CategoryResult {
    std::vector<JudgeScore> scores; // one per roster judge, in roster order
    std::optional<std::string> result;
    std::optional<Decimal> value;
    std::optional<int> rank; // within the category
    int scored = 0;
    std::vector<int> missing; // judge numbers, in roster order
    // Judges asked to score this cell, when the server knows; a result from fewer judges than
    // asked says so wherever it is shown.
    std::optional<int> asked;
    bool short_of_judges() const { return asked && result && scored < *asked; }
    // "4/5" for the eyes: judges who scored out of those asked ("4" when that is not known).
    std::string judges_text() const;
};

struct ContestantResult {
    std::string name;
    std::vector<CategoryResult> categories; // in roster order
    std::optional<std::string> total;       // blank when any category result is
    std::optional<Decimal> total_value;
    std::optional<int> rank;
};

// Everything the console, the exports and the board show, computed once.
struct Results {
    std::vector<ContestantResult> contestants; // in roster order
    // Indices into contestants: ranked ones by rank, then the unranked in roster order.
    std::vector<std::size_t> ranking;
    std::vector<std::vector<std::size_t>> category_ranking; // per category, the same way
    // A total shows as many places as the category result with the most, never more than its
    // parts: computed exactly, rounded half up once, and ranked as shown.
    int total_decimals = 0;
};

// One contestant in one category from its row of the table (none: nothing scored yet).
CategoryResult category_result(const Roster& roster, const Category& category,
                               const ScoreSheetRow* row);

// The places every total is shown with: the most any category's result shows.
int total_decimals(const Roster& roster);

// Every category's result weighted and added up exactly, then rounded half up to `decimals`
// places; blank when any category's result is. `values` holds one result per roster category.
std::optional<Decimal> weighted_total(const Roster& roster,
                                      std::span<const std::optional<Decimal>> values, int decimals);

// Rows naming a category or contestant that is not in the roster, and scores of judges who are
// not, are left out.
Results compute_results(const Roster& roster, std::span<const ScoreSheetRow> rows);

// Notes how many judges were asked to score each cell.
void note_asked(Results& results, const std::map<Cell, int>& asked_counts);

// Every cell's result, each knowing how many judges were asked to score it: the results as every
// view of them shows them, from the table's rows or from the table as positioned in the roster.
Results results_with_asked(const Roster& roster, std::span<const ScoreSheetRow> rows,
                           const std::map<Cell, int>& asked_counts);
Results results_with_asked(const Roster& roster, const ScoreTable& table,
                           const std::map<Cell, int>& asked_counts);

// "trimmed mean (K=1)" and the like, for the organiser's eyes.
std::string rule_text(const Category& category);

} // namespace benchpad::server
