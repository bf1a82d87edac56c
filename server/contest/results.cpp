// A contest's results from the stored scores: each category's result by its rule, the weighted
// total, rankings, the scores a trimmed mean drops and the scores far from the others.
#include "results.h"

#include <algorithm>
#include <numeric>
#include <string_view>
#include <unordered_map>

namespace benchpad::server {

namespace {

// The finest scale among the values, never below at_least. For 1.5 (scale 1) and 2.25 (scale 2) it
// gives 2, so both become whole hundredths that can be added exactly.
int finest_scale(std::span<const Decimal> values, int at_least = 0) {
    int scale = at_least;
    for (const auto& value : values)
        scale = std::max(scale, value.scale);
    return scale;
}

// The mean of the chosen scores, rounded once to `decimals` places.
Decimal mean(std::span<const Decimal> scores, const std::vector<bool>& dropped, int decimals) {
    // Every kept score is brought to one common scale, summed in whole units, and divided once
    // with divide_half_up. For 8.5, 9 and 9.25 with 2 decimals: 850+900+925 = 2675 over 3, giving
    // 267500/300, which is 892, or 8.92. At least one score must be kept, or count is zero;
    // apply_rule only calls this after checking.
    const int scale = finest_scale(scores);
    DecimalUnits sum = 0;
    DecimalUnits count = 0;
    for (std::size_t i = 0; i < scores.size(); ++i) {
        if (dropped[i]) continue;
        sum += scores[i].at_scale(scale);
        ++count;
    }
    return {divide_half_up(sum * power_of_ten(decimals), count * power_of_ten(scale)), decimals};
}

// Indices by value, highest first, with blanks after every value. The comparator puts a before b
// only when a has a value and b has none, which keeps the ordering strict. stable_sort keeps
// roster order among equal values and among blanks.
std::vector<std::size_t> ranking_order(std::span<const std::optional<Decimal>> values) {
    std::vector<std::size_t> order(values.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (!values[a] || !values[b]) return values[a].has_value() && !values[b].has_value();
        return compare(*values[a], *values[b]) == std::strong_ordering::greater;
    });
    return order;
}

} // namespace

RuleOutcome apply_rule(const Category& category, std::span<const Decimal> scores) {
    RuleOutcome outcome;
    // dropped always matches the scores in size, even when the result stays blank, so callers can
    // index it in step with the scores.
    outcome.dropped.assign(scores.size(), false);
    if (scores.empty()) return outcome;
    switch (category.rule) {
    case ResultRule::Mean:
        outcome.result = mean(scores, outcome.dropped, category.decimals);
        break;
    case ResultRule::TrimmedMean: {
        const auto trim = static_cast<std::size_t>(category.trim);
        // A trimmed mean needs 2K+1 scores so that at least one is left after trimming. With K=1
        // and two scores the result stays blank and nothing is marked dropped.
        if (scores.size() < 2 * trim + 1) break;
        std::vector<std::size_t> order(scores.size());
        std::iota(order.begin(), order.end(), 0);
        // Among equal scores the earlier judge counts as the lower one; which of two equal
        // scores is dropped never changes the result.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return compare(scores[a], scores[b]) == std::strong_ordering::less;
        });
        // Marks the K lowest and the K highest in sorted order. For scores 7, 9, 8, 9, 6 from
        // judges 0 to 4 with K=1, judge 4's 6 and judge 3's 9 are dropped (the later of two equal
        // 9s sorts higher). The mean of 7, 9 and 8 is 8.
        for (std::size_t i = 0; i < trim; ++i) {
            outcome.dropped[order[i]] = true;
            outcome.dropped[order[order.size() - 1 - i]] = true;
        }
        outcome.result = mean(scores, outcome.dropped, category.decimals);
        break;
    }
    case ResultRule::Sum: {
        const int scale = finest_scale(scores);
        DecimalUnits sum = 0;
        for (const auto& score : scores)
            sum += score.at_scale(scale);
        // With sum_keeps_keyed_places a keyed place survives. For 8.25 + 9 with 1 decimal the
        // result is 17.25 with the flag and 17.3 without it (half up).
        const int places = category.sum_keeps_keyed_places ? std::max(category.decimals, scale)
                                                           : category.decimals;
        outcome.result = round_half_up({sum, scale}, places);
        break;
    }
    }
    return outcome;
}

std::vector<bool> far_off_scores(std::span<const Decimal> scores, const Decimal& highest) {
    std::vector<bool> flags(scores.size(), false);
    // With fewer than three scores the median is one of two values, or the only one, so no score
    // is flagged.
    if (scores.size() < 3) return flags;
    // The highest score's scale is included, so the limit is also a whole number of units.
    const int scale = finest_scale(scores, highest.scale);
    std::vector<DecimalUnits> sorted;
    sorted.reserve(scores.size());
    for (const auto& score : scores)
        sorted.push_back(score.at_scale(scale));
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    // Twice the median keeps an even count's median whole: sorted 6, 7, 9, 10 gives 16 (median 8)
    // with no half unit.
    const DecimalUnits twice_median =
        n % 2 == 1 ? 2 * sorted[n / 2] : sorted[n / 2 - 1] + sorted[n / 2];
    const DecimalUnits limit = highest.at_scale(scale);
    // The flags follow the caller's order of scores. sorted serves only to find the median.
    for (std::size_t i = 0; i < n; ++i) {
        // 2·|2s − 2m| > highest is |s − m| > highest/4 without division. With highest 10 and
        // scores 2, 8, 9 (median 8): the 2 gives 2·12 = 24 > 10, flagged; the 9 gives 2·2 = 4, not
        // flagged.
        DecimalUnits twice_distance = 2 * scores[i].at_scale(scale) - twice_median;
        if (twice_distance < 0) twice_distance = -twice_distance;
        // |score - median| > highest / 4, in whole numbers.
        flags[i] = 2 * twice_distance > limit;
    }
    return flags;
}

// Walks the ranking order and stops at the first blank, since blanks sort last. A value equal to
// the one before it takes that one's rank; otherwise the rank is its position plus one, which
// gives 1, 1, 3.
std::vector<std::optional<int>> rank_values(std::span<const std::optional<Decimal>> values) {
    std::vector<std::optional<int>> ranks(values.size());
    const auto order = ranking_order(values);
    for (std::size_t position = 0; position < order.size(); ++position) {
        const auto index = order[position];
        if (!values[index]) break;
        if (position > 0 && *values[order[position - 1]] == *values[index]) {
            ranks[index] = ranks[order[position - 1]];
        } else {
            ranks[index] = static_cast<int>(position) + 1;
        }
    }
    return ranks;
}

CategoryResult category_result(const Roster& roster, const Category& category,
                               const ScoreSheetRow* row) {
    CategoryResult cell;
    cell.scores.reserve(roster.judges.size());
    std::vector<Decimal> present;
    std::vector<std::size_t> present_judge;
    bool unreadable = false;
    for (const auto& judge : roster.judges) {
        JudgeScore score;
        score.judge = judge.number;
        // Judge numbers are used as 1-based positions in the row's scores, so a row must hold an
        // entry for every roster judge's number.
        if (row) score.text = row->scores[static_cast<std::size_t>(judge.number - 1)];
        if (score.text) {
            ++cell.scored;
            // A stored text that parses joins present. present_judge records where its JudgeScore
            // sits, so the rule's flags can be copied back. Unparsable text still counts as
            // scored.
            if (const auto value = parse_decimal(*score.text)) {
                present.push_back(*value);
                present_judge.push_back(cell.scores.size());
            } else {
                // One unreadable score marks both that score and the whole cell, which later
                // withholds the result.
                score.unreadable = unreadable = true;
            }
        } else {
            cell.missing.push_back(judge.number);
        }
        cell.scores.push_back(std::move(score));
    }
    // The rule and the far-off test see only readable scores. Their flags are mapped back through
    // present_judge.
    const auto outcome = apply_rule(category, present);
    const auto far_off = far_off_scores(present, category.highest_exact);
    for (std::size_t i = 0; i < present.size(); ++i) {
        cell.scores[present_judge[i]].dropped = outcome.dropped[i];
        cell.scores[present_judge[i]].far_off = far_off[i];
    }
    // A score that cannot be read could have changed the result either way.
    if (outcome.result && !unreadable) {
        // The dropped and far-off flags stay set even when the result is withheld.
        cell.value = outcome.result;
        cell.result = format_decimal(*outcome.result);
    }
    return cell;
}

// The most decimals any category shows, or 0 with no categories.
int total_decimals(const Roster& roster) {
    int decimals = 0;
    for (const auto& category : roster.categories)
        decimals = std::max(decimals, category.decimals);
    return decimals;
}

std::optional<Decimal>
weighted_total(const Roster& roster, std::span<const std::optional<Decimal>> values, int decimals) {
    // Exact first, at the places the finest weighted result needs, then rounded once; never to
    // fewer places than a result beside it shows (a sum may keep a place a judge keyed).
    int exact_scale = 0;
    // exact_scale is the largest sum of a value's scale and its weight's scale, so every product
    // is whole units. For 8.92 × 0.6 and 7.5 × 0.4 it is 3: 892·6 = 5352 and 75·4·10 = 3000. The
    // total is 8.352, which rounds to 8.35 at 2 places.
    int places = decimals;
    for (std::size_t k = 0; k < roster.categories.size(); ++k) {
        // A missing or blank result for any roster category makes the total blank, and so
        // unranked.
        if (k >= values.size() || !values[k]) return std::nullopt;
        exact_scale = std::max(exact_scale, values[k]->scale + roster.categories[k].weight.scale);
        places = std::max(places, values[k]->scale);
    }
    DecimalUnits total = 0;
    for (std::size_t k = 0; k < roster.categories.size(); ++k) {
        const Category& category = roster.categories[k];
        total += values[k]->units * category.weight.units *
                 power_of_ten(exact_scale - values[k]->scale - category.weight.scale);
    }
    return round_half_up(Decimal{total, exact_scale}, places);
}

namespace {

// Ranks every contestant by total and within each category.
void rank(Results& results, std::size_t category_count) {
    // Totals are ranked first, then each category in turn, reusing one values vector.
    // category_ranking is appended to, so it must start empty; compute_results calls this once on
    // fresh Results.
    const std::size_t contestant_count = results.contestants.size();
    std::vector<std::optional<Decimal>> values(contestant_count);
    for (std::size_t c = 0; c < contestant_count; ++c)
        values[c] = results.contestants[c].total_value;
    const auto ranks = rank_values(values);
    for (std::size_t c = 0; c < contestant_count; ++c)
        results.contestants[c].rank = ranks[c];
    results.ranking = ranking_order(values);

    for (std::size_t k = 0; k < category_count; ++k) {
        for (std::size_t c = 0; c < contestant_count; ++c)
            values[c] = results.contestants[c].categories[k].value;
        const auto category_ranks = rank_values(values);
        for (std::size_t c = 0; c < contestant_count; ++c)
            results.contestants[c].categories[k].rank = category_ranks[c];
        results.category_ranking.push_back(ranking_order(values));
    }
}

} // namespace

Results compute_results(const Roster& roster, std::span<const ScoreSheetRow> rows) {
    const std::size_t category_count = roster.categories.size();
    const std::size_t contestant_count = roster.contestants.size();
    // The keys are views of the roster's own names and live only for this call. emplace keeps the
    // first of two equal names.
    std::unordered_map<std::string_view, std::size_t> category_index;
    std::unordered_map<std::string_view, std::size_t> contestant_index;
    for (std::size_t i = 0; i < category_count; ++i)
        category_index.emplace(roster.categories[i].name, i);
    for (std::size_t i = 0; i < contestant_count; ++i)
        contestant_index.emplace(roster.contestants[i], i);
    std::vector<const ScoreSheetRow*> cells(category_count * contestant_count, nullptr);
    for (const auto& row : rows) {
        const auto category = category_index.find(row.category);
        const auto contestant = contestant_index.find(row.contestant);
        if (category == category_index.end() || contestant == contestant_index.end()) continue;
        // Cells are laid out contestant-major at c × category_count + k. If two rows name the same
        // cell, the later one wins. A missing cell stays null and reads as nothing scored.
        cells[contestant->second * category_count + category->second] = &row;
    }

    Results results;
    results.total_decimals = total_decimals(roster);
    results.contestants.reserve(contestant_count);
    for (std::size_t c = 0; c < contestant_count; ++c) {
        ContestantResult contestant;
        contestant.name = roster.contestants[c];
        for (std::size_t k = 0; k < category_count; ++k) {
            contestant.categories.push_back(
                category_result(roster, roster.categories[k], cells[c * category_count + k]));
        }
        std::vector<std::optional<Decimal>> values;
        values.reserve(category_count);
        for (const auto& category : contestant.categories)
            values.push_back(category.value);
        contestant.total_value = weighted_total(roster, values, results.total_decimals);
        if (contestant.total_value) contestant.total = format_decimal(*contestant.total_value);
        results.contestants.push_back(std::move(contestant));
    }
    rank(results, category_count);
    return results;
}

std::string CategoryResult::judges_text() const {
    // Gives "4/5" when the asked count is known, and "4" when it is not.
    return std::to_string(scored) + (asked ? "/" + std::to_string(*asked) : std::string());
}

// Counts for a contestant or category outside the results are skipped, not stored.
void note_asked(Results& results, const std::map<Cell, int>& asked_counts) {
    for (const auto& [cell, count] : asked_counts) {
        if (cell.contestant >= results.contestants.size()) continue;
        auto& categories = results.contestants[cell.contestant].categories;
        if (cell.category < categories.size()) categories[cell.category].asked = count;
    }
}

Results results_with_asked(const Roster& roster, std::span<const ScoreSheetRow> rows,
                           const std::map<Cell, int>& asked_counts) {
    Results results = compute_results(roster, rows);
    note_asked(results, asked_counts);
    return results;
}

// The table is indexed [category][contestant]. Positions beyond either the roster or the table are
// cut off by the min calls. Each cell becomes a named row, so compute_results maps it back through
// the same name lookup.
Results results_with_asked(const Roster& roster, const ScoreTable& table,
                           const std::map<Cell, int>& asked_counts) {
    std::vector<ScoreSheetRow> rows;
    rows.reserve(roster.categories.size() * roster.contestants.size());
    const std::size_t categories = std::min(roster.categories.size(), table.cells.size());
    for (std::size_t category = 0; category < categories; ++category) {
        const auto& row = table.cells[category];
        const std::size_t contestants = std::min(roster.contestants.size(), row.size());
        for (std::size_t contestant = 0; contestant < contestants; ++contestant) {
            rows.push_back({roster.categories[category].name, roster.contestants[contestant],
                            row[contestant]});
        }
    }
    return results_with_asked(roster, rows, asked_counts);
}

// The "?" is reached only for a rule value outside the three listed.
std::string rule_text(const Category& category) {
    switch (category.rule) {
    case ResultRule::Mean:
        return "mean";
    case ResultRule::TrimmedMean:
        return "trimmed mean (K=" + std::to_string(category.trim) + ")";
    case ResultRule::Sum:
        return "sum";
    }
    return "?";
}

} // namespace benchpad::server
