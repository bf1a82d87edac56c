// The contest's results in the board's shape: a thin translation of the results engine's output.
#include "board_results.h"

#include "board_json.h"
#include "results.h"

#include <array>

namespace benchpad::server::board {

// Describes how a category's result is formed, in a short heading form or a full sentence; e.g.
// trim 2 gives "去掉两个最高最低分" as a heading and "去掉两个最高分和两个最低分后取平均" in full.
std::string rule_words(const Category& category, RuleWording wording) {
    const bool heading = wording == RuleWording::heading;
    switch (category.rule) {
    case ResultRule::Mean:
        return heading ? "取平均" : "全部评分取平均";
    case ResultRule::TrimmedMean: {
        // "两" rather than "二" before a measure word.
        static constexpr std::array<const char*, kMaxTrim + 1> kCount = {
            "", "一", "两", "三", "四", "五", "六", "七", "八", "九"};
        // A trim outside 1..kMaxTrim falls back to its decimal digits, e.g. 12 gives "12个", and 0
        // gives "0个".
        const bool known = category.trim >= 1 && category.trim <= kMaxTrim;
        const std::string count = (known ? kCount[static_cast<std::size_t>(category.trim)]
                                         : std::to_string(category.trim)) +
                                  std::string("个");
        // A heading leaves out the count when it is one: "去掉最高最低分".
        if (heading) return "去掉" + (category.trim == 1 ? std::string() : count) + "最高最低分";
        return "去掉" + count + "最高分和" + count + "最低分后取平均";
    }
    case ResultRule::Sum:
        return "求和";
    }
    // A rule value matching no case gives an empty text.
    return {};
}

// A weight equal to Decimal{1, 0} is not shown; any other weight is shown as its entered text, not
// reformatted.
std::optional<std::string> shown_weight(const Category& category) {
    if (category.weight == Decimal{1, 0}) return std::nullopt;
    return category.weight_text;
}

Json category_json(const Category& category) {
    return {{"name", category.name},
            {"highest", category.highest},
            {"rule", rule_words(category)},
            {"weight", optional_text(shown_weight(category))}};
}

// Dropped and far-off judges are listed in the order of outcome.scores; the judges text is filled
// only when the outcome is short of judges, which ranking_row uses to decide whether to send its
// judges list.
CellResult board_cell(const CategoryResult& outcome) {
    CellResult cell;
    for (const auto& score : outcome.scores) {
        if (score.dropped) cell.dropped.push_back(score.judge);
        if (score.far_off) cell.outliers.push_back(score.judge);
    }
    cell.result = outcome.result;
    cell.value = outcome.value;
    cell.rank = outcome.rank;
    if (outcome.short_of_judges()) cell.judges = outcome.judges_text();
    return cell;
}

// Computes one cell alone by wrapping its scores in a one-row sheet with an empty contestant name;
// asked is set on the outcome before board_cell reads it.
CellResult cell_result(const Roster& roster, std::size_t category, const ScoreCell& scores,
                       std::optional<int> asked) {
    const Category& rule = roster.categories[category];
    const ScoreSheetRow row{rule.name, {}, scores};
    CategoryResult outcome = category_result(roster, rule, &row);
    outcome.asked = asked;
    return board_cell(outcome);
}

// The engine's results are kept per contestant and then per category; this turns them into the
// board's [category][contestant] grid and copies the ranking in the engine's order.
BoardResults compute_board_results(const Roster& roster, const ScoreTable& table,
                                   const std::map<Cell, int>& asked_counts) {
    const Results results = results_with_asked(roster, table, asked_counts);

    BoardResults board;
    board.cells.resize(roster.categories.size(),
                       std::vector<CellResult>(roster.contestants.size()));
    for (std::size_t contestant = 0; contestant < results.contestants.size(); ++contestant) {
        const auto& categories = results.contestants[contestant].categories;
        for (std::size_t category = 0; category < categories.size(); ++category) {
            board.cells[category][contestant] = board_cell(categories[category]);
        }
    }
    for (const auto contestant : results.ranking) {
        const auto& entry = results.contestants[contestant];
        board.ranking.push_back(RankEntry{contestant, entry.rank, entry.total});
    }
    return board;
}

} // namespace benchpad::server::board
