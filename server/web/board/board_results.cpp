// The contest's results in the board's shape: a thin translation of the results engine's output.
#include "board_results.h"

#include "results.h"

#include <array>

namespace benchpad::server::board {

std::string rule_words(const Category& category) {
    switch (category.rule) {
    case ResultRule::Mean:
        return "全部评分取平均";
    case ResultRule::TrimmedMean: {
        // "两" rather than "二" before a measure word.
        static constexpr std::array<const char*, kMaxTrim + 1> kCount = {
            "", "一", "两", "三", "四", "五", "六", "七", "八", "九"};
        const bool known = category.trim >= 1 && category.trim <= kMaxTrim;
        const std::string count =
            known ? kCount[static_cast<std::size_t>(category.trim)] : std::to_string(category.trim);
        return "去掉" + count + "个最高分和" + count + "个最低分后取平均";
    }
    case ResultRule::Sum:
        return "求和";
    }
    return {};
}

std::optional<std::string> shown_weight(const Category& category) {
    if (category.weight == Decimal{1, 0}) return std::nullopt;
    return category.weight_text;
}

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

CellResult cell_result(const Roster& roster, std::size_t category, const ScoreCell& scores,
                       std::optional<int> asked) {
    const Category& rule = roster.categories[category];
    const ScoreSheetRow row{rule.name, {}, scores};
    CategoryResult outcome = category_result(roster, rule, &row);
    outcome.asked = asked;
    return board_cell(outcome);
}

BoardResults compute_board_results(const Roster& roster, const ScoreTable& table,
                                   const std::map<Cell, int>& asked_counts) {
    std::vector<ScoreSheetRow> rows;
    rows.reserve(roster.categories.size() * roster.contestants.size());
    for (std::size_t category = 0; category < roster.categories.size(); ++category) {
        for (std::size_t contestant = 0; contestant < roster.contestants.size(); ++contestant) {
            rows.push_back(ScoreSheetRow{roster.categories[category].name,
                                         roster.contestants[contestant],
                                         table.cells[category][contestant]});
        }
    }
    Results results = compute_results(roster, rows);
    note_asked(results, asked_counts);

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
