// Results as the organiser reads them on the console.
#include "results_text.h"

#include <algorithm>

namespace benchpad::server {

namespace {

std::string or_blank(const std::optional<std::string>& text) {
    return text ? *text : "blank";
}

std::string rank_text(const std::optional<int>& rank) {
    return rank ? "rank " + std::to_string(*rank) : "no rank";
}

// A number not in the roster still prints, with ? in place of the name.
std::string judge_text(const Roster& roster, int number) {
    const Judge* judge = roster.judge(number);
    return std::to_string(number) + " " + (judge ? judge->name : "?");
}

// A score the engine dropped is shown in brackets, and its unreadable and far-off marks are
// appended in that order.
std::string score_text(const JudgeScore& score) {
    if (!score.text) return "missing";
    std::string text = score.dropped ? "[" + *score.text + "]" : *score.text;
    if (score.unreadable) text += " unreadable";
    if (score.far_off) text += " far off";
    return text;
}

std::string missing_text(const Roster& roster, const std::vector<int>& missing) {
    std::string text;
    for (const int number : missing) {
        if (!text.empty()) text += ", ";
        text += judge_text(roster, number);
    }
    return text;
}

// Only scores marked far off are listed, each as the judge followed by the score text.
std::string far_off_text(const Roster& roster, const CategoryResult& cell) {
    std::string text;
    for (const auto& score : cell.scores) {
        if (!score.far_off) continue;
        if (!text.empty()) text += ", ";
        text += judge_text(roster, score.judge) + " " + *score.text;
    }
    return text;
}

std::string cell_progress(const Roster& roster, const CategoryResult& cell) {
    // The denominator is the whole roster's judge count, so "3 of 5" means three of all five
    // judges scored.
    std::string line = std::to_string(cell.scored) + " of " + std::to_string(roster.judges.size());
    if (!cell.missing.empty()) line += ", missing " + missing_text(roster, cell.missing);
    if (const auto far_off = far_off_text(roster, cell); !far_off.empty()) {
        line += ", far off " + far_off;
    }
    return line;
}

} // namespace

// The first line counts contestants with a rank, because only they have a total. The rest follow
// the ranking order, with a blank standing for a missing result.
std::vector<std::string> results_lines(const Roster& roster, const Results& results) {
    std::vector<std::string> lines;
    const auto ranked = std::count_if(results.contestants.begin(), results.contestants.end(),
                                      [](const ContestantResult& c) { return c.rank.has_value(); });
    lines.push_back("results: " + std::to_string(ranked) + " of " +
                    std::to_string(results.contestants.size()) +
                    " contestants have a total (blank: a category result is missing)");
    for (const auto index : results.ranking) {
        const auto& contestant = results.contestants[index];
        std::string line = "  " + rank_text(contestant.rank) + ": " + contestant.name + " —";
        for (std::size_t k = 0; k < roster.categories.size(); ++k) {
            const auto& cell = contestant.categories[k];
            line += (k == 0 ? " " : ", ") + roster.categories[k].name + " " + or_blank(cell.result);
            // The note appears only for a cell the engine says is short of judges, and uses the
            // engine's own judge text.
            if (cell.short_of_judges()) line += " (" + cell.judges_text() + " judges)";
        }
        line += "; total " + or_blank(contestant.total);
        lines.push_back(std::move(line));
    }
    return lines;
}

// category_index must be a valid index into roster.categories; the contestants are listed in that
// category's own ranking order.
std::vector<std::string> category_lines(const Roster& roster, const Results& results,
                                        std::size_t category_index) {
    const Category& category = roster.categories[category_index];
    std::vector<std::string> lines;
    lines.push_back("results for " + category.name + ": " + rule_text(category) + ", " +
                    std::to_string(category.decimals) + " decimals, weight " +
                    category.weight_text + ", highest " + category.highest +
                    "; [x] dropped, \"far off\" more than a quarter of the highest score from "
                    "the median");
    for (const auto index : results.category_ranking[category_index]) {
        const auto& contestant = results.contestants[index];
        const auto& cell = contestant.categories[category_index];
        std::string line =
            "  " + rank_text(cell.rank) + ": " + contestant.name + " " + or_blank(cell.result) +
            (cell.short_of_judges() ? " (" + cell.judges_text() + " judges)" : "") + " —";
        // Every score the engine kept for the cell is listed, including dropped and missing ones,
        // in the engine's order.
        for (std::size_t j = 0; j < cell.scores.size(); ++j) {
            line += (j == 0 ? " " : ", ") + judge_text(roster, cell.scores[j].judge) + " " +
                    score_text(cell.scores[j]);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<std::string> progress_lines(const Roster& roster, const Results& results,
                                        const std::optional<StandingPrompt>& standing) {
    std::vector<std::string> lines;
    if (standing) {
        const auto& cell =
            results.contestants[standing->cell.contestant].categories[standing->cell.category];
        std::string line = "progress: standing prompt " +
                           roster.categories[standing->cell.category].name + " / " +
                           roster.contestants[standing->cell.contestant] + ": ";
        // When the standing prompt carries its own list of who scored, the count comes from that
        // list. A roster judge absent from it is missing, and numbers in it that are not roster
        // judges are not counted. Without the list the cell's stored progress is used instead.
        if (standing->scored) {
            std::vector<int> missing;
            for (const auto& judge : roster.judges) {
                if (std::find(standing->scored->begin(), standing->scored->end(), judge.number) ==
                    standing->scored->end()) {
                    missing.push_back(judge.number);
                }
            }
            line += std::to_string(roster.judges.size() - missing.size()) + " of " +
                    std::to_string(roster.judges.size());
            if (!missing.empty()) line += ", missing " + missing_text(roster, missing);
            if (const auto far_off = far_off_text(roster, cell); !far_off.empty()) {
                line += ", far off " + far_off;
            }
        } else {
            line += cell_progress(roster, cell);
        }
        lines.push_back(std::move(line));
    } else {
        lines.push_back("progress: no prompt stands");
    }
    // Counts cells no judge is missing across every contestant and category. With 2 categories and
    // 3 contestants the denominator is 6.
    std::size_t complete = 0;
    for (const auto& contestant : results.contestants) {
        std::string line = "  " + contestant.name + ":";
        for (std::size_t k = 0; k < roster.categories.size(); ++k) {
            const auto& cell = contestant.categories[k];
            // A cell counts as complete when its missing list is empty, whatever its far-off
            // scores.
            if (cell.missing.empty()) ++complete;
            line += (k == 0 ? " " : " | ") + roster.categories[k].name + " " +
                    cell_progress(roster, cell);
        }
        lines.push_back(std::move(line));
    }
    lines.push_back("progress: " + std::to_string(complete) + " of " +
                    std::to_string(roster.categories.size() * results.contestants.size()) +
                    " scored by every judge");
    return lines;
}

} // namespace benchpad::server
