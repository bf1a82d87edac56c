// The organiser's picture of the contest, made whole for each change: a few organisers' pages
// follow it, so it is only made while one is open.
#include "organiser_state.h"

#include "board_json.h"
#include "results.h"

#include <algorithm>
#include <array>

namespace benchpad::server::board {

namespace {

// The rule as short as a column heading allows.
std::string short_rule(const Category& category) {
    // The switch covers each rule; a value outside them falls through to the empty string after
    // it.
    switch (category.rule) {
    case ResultRule::Mean:
        return "取平均";
    case ResultRule::TrimmedMean: {
        // The table is indexed by the trim count itself, so slots 0 and 1 hold no word. A trim of
        // 1 therefore adds no count, which gives the plain form used in the header's example
        // heading.
        static constexpr std::array<const char*, kMaxTrim + 1> kCount = {
            "", "", "两个", "三个", "四个", "五个", "六个", "七个", "八个", "九个"};
        // A trim of 0, a negative one or one past kMaxTrim cannot index the table, so its digits
        // are spelt out with the counter appended instead.
        const bool known = category.trim >= 1 && category.trim <= kMaxTrim;
        const std::string count = known ? kCount[static_cast<std::size_t>(category.trim)]
                                        : std::to_string(category.trim) + "个";
        return "去掉" + count + "最高最低分";
    }
    case ResultRule::Sum:
        return "求和";
    }
    return {};
}

// Null when no prompt stands, so the page shows no prompt panel rather than an empty one.
Json prompt_json(const Roster& roster, const LiveView& live) {
    if (!live.prompt) return nullptr;
    // A revealed prompt always counts as complete. Otherwise every asked judge must have a saved
    // score, and an empty asked list is never complete: all_of would be true on it, so the
    // emptiness check comes first.
    const bool complete =
        live.revealed ||
        (!live.asked.empty() && std::all_of(live.asked.begin(), live.asked.end(), [&](int judge) {
            return live.scored.contains(judge);
        }));
    Json marks = Json::array();
    // Every roster judge gets a mark, asked or not, so the page can show the whole panel; the
    // score is null until that judge has scored.
    for (const auto& judge : roster.judges) {
        const auto score = live.scored.find(judge.number);
        marks.push_back({{"judge", judge.number},
                         {"asked", contains(live.asked, judge.number)},
                         {"connected", contains(live.connected, judge.number)},
                         {"scored", score != live.scored.end()},
                         {"score", score != live.scored.end() ? Json(score->second) : Json()}});
    }
    return {{"category", live.prompt->category},
            {"contestant", live.prompt->contestant},
            {"complete", complete},
            {"revealed", live.revealed},
            {"marks", std::move(marks)}};
}

} // namespace

std::string category_heading(const Category& category) {
    const auto weight = shown_weight(category);
    return category.name + "（" + short_rule(category) + (weight ? "，×" + *weight : "") + "）";
}

// Builds the results first and then serialises each part in roster order. The page can therefore
// index categories, contestants and judges by position across all the arrays.
std::string organiser_state(const Roster& roster, const ScoreTable& table, const LiveView& live,
                            const std::deque<Activity>& activity, std::uint64_t version) {
    // One row per cell, category-major: with 2 categories and 3 contestants the rows go c0/p0,
    // c0/p1, c0/p2, c1/p0 and so on. This is the same table the results engine reads elsewhere.
    std::vector<ScoreSheetRow> rows;
    rows.reserve(roster.categories.size() * roster.contestants.size());
    for (std::size_t category = 0; category < roster.categories.size(); ++category) {
        for (std::size_t contestant = 0; contestant < roster.contestants.size(); ++contestant) {
            rows.push_back({roster.categories[category].name, roster.contestants[contestant],
                            table.cells[category][contestant]});
        }
    }
    // Results are indexed by roster position, so the cells below can look up contestant, then
    // category, with the same indices used here.
    Results results = compute_results(roster, rows);
    note_asked(results, live.asked_counts);

    Json categories = Json::array();
    for (const auto& category : roster.categories) {
        categories.push_back({{"name", category.name},
                              {"highest", category.highest},
                              {"rule", rule_words(category)},
                              {"weight", optional_text(shown_weight(category))},
                              {"header", category_heading(category)}});
    }
    Json judges = Json::array();
    for (const auto& judge : roster.judges) {
        // Device and address are null for a judge the live view has never seen, whether or not
        // they are connected now.
        const auto device = live.devices.find(judge.number);
        const bool known = device != live.devices.end();
        judges.push_back(
            {{"number", judge.number},
             {"name", judge.name},
             {"connected", contains(live.connected, judge.number)},
             {"device", known ? Json(device->second.page ? "page" : "terminal") : Json()},
             {"address", known ? Json(device->second.address) : Json()}});
    }
    // Cells form a grid, outer index category and inner index contestant, matching table.cells
    // rather than the results' contestant-first layout.
    Json cells = Json::array();
    for (std::size_t category = 0; category < roster.categories.size(); ++category) {
        Json row = Json::array();
        for (std::size_t contestant = 0; contestant < roster.contestants.size(); ++contestant) {
            const CategoryResult& outcome = results.contestants[contestant].categories[category];
            // A cell counts as prompted only if it has an entry in asked_counts, keyed by the
            // category and contestant pair. Its asked count is null otherwise.
            const auto asked = live.asked_counts.find({category, contestant});
            Json scores = Json::array();
            Json dropped = Json::array();
            Json outliers = Json::array();
            // Scores keep the engine's order, one text or null per entry. Dropped and outliers
            // list judge numbers, not positions, so the page matches them to judges itself.
            for (const auto& score : outcome.scores) {
                scores.push_back(optional_text(score.text));
                if (score.dropped) dropped.push_back(score.judge);
                if (score.far_off) outliers.push_back(score.judge);
            }
            row.push_back(
                {{"prompted", asked != live.asked_counts.end()},
                 {"asked", asked != live.asked_counts.end() ? Json(asked->second) : Json()},
                 {"scored", outcome.scored},
                 {"missing", outcome.missing},
                 {"scores", std::move(scores)},
                 {"dropped", std::move(dropped)},
                 {"outliers", std::move(outliers)},
                 {"result", optional_text(outcome.result)},
                 {"judges", outcome.short_of_judges() ? Json(outcome.judges_text()) : Json()},
                 {"rank", optional_number(outcome.rank)}});
        }
        cells.push_back(std::move(row));
    }
    Json ranking = Json::array();
    // Follows the engine's ranking order. Unranked contestants get a null rank and total, but
    // their per-category results are still listed.
    for (const auto contestant : results.ranking) {
        const auto& entry = results.contestants[contestant];
        Json per_category = Json::array();
        for (const auto& category : entry.categories)
            per_category.push_back(optional_text(category.result));
        ranking.push_back({{"contestant", contestant},
                           {"rank", optional_number(entry.rank)},
                           {"total", optional_text(entry.total)},
                           {"results", std::move(per_category)}});
    }
    Json corrections = Json::array();
    for (const auto& [judge, cell] : live.corrections) {
        corrections.push_back(
            {{"judge", judge}, {"category", cell.category}, {"contestant", cell.contestant}});
    }
    Json done = Json::array();
    // The deque is written oldest first, so the page shows newest last.
    for (const auto& entry : activity) {
        done.push_back({{"time", entry.time},
                        {"source", entry.from_page ? "page" : "console"},
                        {"text", entry.text}});
    }
    const Json state = {{"version", version},
                        {"title", roster.title},
                        {"categories", std::move(categories)},
                        {"contestants", roster.contestants},
                        {"judges", std::move(judges)},
                        {"prompt", prompt_json(roster, live)},
                        {"finished", live.finished},
                        {"corrections", std::move(corrections)},
                        {"cells", std::move(cells)},
                        {"ranking", std::move(ranking)},
                        {"activity", std::move(done)}};
    // The version lets a page tell one whole state from the next.
    return dump(state);
}

} // namespace benchpad::server::board
