// The organiser's picture of the contest: whole for a page that opens, then change by change.
#include "organiser_state.h"

#include "board_json.h"
#include "results.h"

#include <algorithm>

namespace benchpad::server::board {

namespace {

// Null when no prompt is open. Otherwise there is one mark per roster judge, in roster order,
// whether asked or not; score is null for a judge who has not scored. The dumped result is also
// the snapshot that OrganiserModel compares to decide whether to resend.
Json prompt_json(const Roster& roster, const LiveView& live) {
    if (!live.prompt) return nullptr;
    Json marks = Json::array();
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
            {"complete", live.scores_final()},
            {"revealed", live.revealed},
            {"marks", std::move(marks)}};
}

// device is "page" or "terminal" from the known device's flag. Both device and address are null
// for a judge with no device on record.
Json judges_json(const Roster& roster, const LiveView& live) {
    Json judges = Json::array();
    for (const auto& judge : roster.judges) {
        const auto device = live.devices.find(judge.number);
        const bool known = device != live.devices.end();
        judges.push_back(
            {{"number", judge.number},
             {"name", judge.name},
             {"connected", contains(live.connected, judge.number)},
             {"device", known ? Json(device->second.page ? "page" : "terminal") : Json()},
             {"address", known ? Json(device->second.address) : Json()}});
    }
    return judges;
}

// One entry per pending correction, in the order live.corrections iterates, naming the judge and
// the cell.
Json corrections_json(const LiveView& live) {
    Json corrections = Json::array();
    for (const auto& [judge, cell] : live.corrections) {
        corrections.push_back(
            {{"judge", judge}, {"category", cell.category}, {"contestant", cell.contestant}});
    }
    return corrections;
}

// dropped and outliers list judge numbers, while scores lists each score's text in outcome order.
// prompted is sent separately so that asked can be null. judges is filled only when the cell is
// short of judges.
Json cell_json(const CategoryResult& outcome) {
    Json scores = Json::array();
    Json dropped = Json::array();
    Json outliers = Json::array();
    for (const auto& score : outcome.scores) {
        scores.push_back(optional_text(score.text));
        if (score.dropped) dropped.push_back(score.judge);
        if (score.far_off) outliers.push_back(score.judge);
    }
    return {{"prompted", outcome.asked.has_value()},
            {"asked", outcome.asked ? Json(*outcome.asked) : Json()},
            {"scored", outcome.scored},
            {"missing", outcome.missing},
            {"scores", std::move(scores)},
            {"dropped", std::move(dropped)},
            {"outliers", std::move(outliers)},
            {"result", optional_text(outcome.result)},
            {"judges", outcome.short_of_judges() ? Json(outcome.judges_text()) : Json()},
            {"rank", optional_number(outcome.rank)}};
}

// A row of the ranking: the total and, beside it, each category's result.
Json ranking_json(std::size_t contestant, std::optional<int> rank,
                  const std::optional<std::string>& total, Json results) {
    // contestant is the index into the roster's contestants, so the page can match a ranking row
    // to its column of cells.
    return {{"contestant", contestant},
            {"rank", optional_number(rank)},
            {"total", optional_text(total)},
            {"results", std::move(results)}};
}

// source tells apart an action taken on the organiser's page from one typed at the console.
Json activity_json(const Activity& entry) {
    return {{"time", entry.time},
            {"source", entry.from_page ? "page" : "console"},
            {"text", entry.text}};
}

// Sent to the page as [category, lowest, highest, by]: every contestant whose old rank lay in
// lowest..highest moves by `by`.
struct RankShift {
    int lowest = 0;  // the first rank moved
    int highest = 0; // the last
    int by = 0;
};

// Whether the ranks that moved (`moved`, none of them a cell sent whole) are exactly those from one
// rank to another, all moved the same way: what one cell's new result does to the others.
std::optional<RankShift> rank_shift(const std::vector<CategoryResult>& row,
                                    const std::vector<std::optional<int>>& fresh,
                                    const std::vector<std::size_t>& moved, std::size_t category,
                                    const std::set<Cell>& touched) {
    // Worked example: old ranks 2, 3 and 4 all becoming 3, 4 and 5 give {2, 4, 1}. A contestant
    // with no rank before or after, or moving by a different amount, makes the shift unusable, and
    // the caller then sends ranks one by one.
    if (moved.empty()) return std::nullopt;
    RankShift shift{*row[moved.front()].rank, *row[moved.front()].rank,
                    *fresh[moved.front()] - *row[moved.front()].rank};
    for (const auto contestant : moved) {
        const auto& before = row[contestant].rank;
        const auto& after = fresh[contestant];
        if (!before || !after || *after - *before != shift.by) return std::nullopt;
        shift.lowest = std::min(shift.lowest, *before);
        shift.highest = std::max(shift.highest, *before);
    }
    // Counts untouched contestants whose old rank falls in the range. Equality with moved.size()
    // proves none of them stayed put, so the page may move the whole range blindly.
    std::size_t within = 0;
    for (std::size_t contestant = 0; contestant < row.size(); ++contestant) {
        const auto& before = row[contestant].rank;
        if (before && *before >= shift.lowest && *before <= shift.highest &&
            !touched.contains(Cell{category, contestant}))
            ++within;
    }
    if (within != moved.size()) return std::nullopt;
    return shift;
}

} // namespace

// Gives the category name with, in full-width parentheses, the rule's wording and, when
// shown_weight gives one, "，×" and the weight.
std::string category_heading(const Category& category) {
    const auto weight = shown_weight(category);
    return category.name + "（" + rule_words(category, RuleWording::heading) +
           (weight ? "，×" + *weight : "") + "）";
}

std::string organiser_state(const Roster& roster, const ScoreTable& table, const LiveView& live,
                            const std::deque<Activity>& activity, std::uint64_t version) {
    const Results results = results_with_asked(roster, table, live.asked_counts);
    Json categories = Json::array();
    for (const auto& category : roster.categories) {
        Json shown = category_json(category);
        shown["header"] = category_heading(category);
        categories.push_back(std::move(shown));
    }
    Json cells = Json::array();
    for (std::size_t category = 0; category < roster.categories.size(); ++category) {
        Json row = Json::array();
        for (const auto& contestant : results.contestants)
            row.push_back(cell_json(contestant.categories[category]));
        cells.push_back(std::move(row));
    }
    Json ranking = Json::array();
    for (const auto contestant : results.ranking) {
        const auto& entry = results.contestants[contestant];
        Json results_shown = Json::array();
        for (const auto& category : entry.categories)
            results_shown.push_back(optional_text(category.result));
        ranking.push_back(
            ranking_json(contestant, entry.rank, entry.total, std::move(results_shown)));
    }
    Json done = Json::array();
    for (const auto& entry : activity)
        done.push_back(activity_json(entry));
    const Json state = {{"version", version},
                        {"title", roster.title},
                        {"categories", std::move(categories)},
                        {"contestants", roster.contestants},
                        {"judges", judges_json(roster, live)},
                        {"prompt", prompt_json(roster, live)},
                        {"finished", live.finished},
                        {"corrections", corrections_json(live)},
                        {"cells", std::move(cells)},
                        {"ranking", std::move(ranking)},
                        {"activity", std::move(done)},
                        {"activity_kept", kKeptActivities}};
    return dump(state);
}

// Seeds everything apply compares against: the cells, the ranking totals, the asked counts and the
// dumped judges, prompt and corrections. It must run before apply, which indexes m_cells by
// category and contestant.
void OrganiserModel::open(const BoardModel& board) {
    const Roster& roster = board.roster();
    const LiveView& live = board.live();
    const Results results = results_with_asked(roster, board.table(), live.asked_counts);
    m_cells.assign(roster.categories.size(), {});
    for (std::size_t category = 0; category < roster.categories.size(); ++category) {
        for (const auto& contestant : results.contestants)
            m_cells[category].push_back(contestant.categories[category]);
    }
    std::vector<std::optional<Decimal>> totals;
    for (const auto& contestant : results.contestants)
        totals.push_back(contestant.total_value);
    m_ranking.reset(std::move(totals));
    m_total_decimals = results.total_decimals;
    m_asked_counts = live.asked_counts;
    m_judges_shown = dump(judges_json(roster, live));
    m_prompt_shown = dump(prompt_json(roster, live));
    m_corrections_shown = dump(corrections_json(live));
    m_finished_shown = live.finished;
}

// Computes one cell alone, from that cell of the table. The asked count comes from m_asked_counts,
// so apply stores the new counts before it calls this. The rank is left to apply.
CategoryResult OrganiserModel::refresh(const BoardModel& board, const Cell& cell) const {
    const Roster& roster = board.roster();
    const ScoreSheetRow row{{}, {}, board.table().cells[cell.category][cell.contestant]};
    CategoryResult fresh = category_result(roster, roster.categories[cell.category], &row);
    if (const auto asked = m_asked_counts.find(cell); asked != m_asked_counts.end())
        fresh.asked = asked->second;
    return fresh;
}

// The rank is looked up by position in m_ranking, and the total is formatted from the exact
// decimal. The category results are read from m_cells, so they must already be up to date.
OrganiserModel::Json OrganiserModel::ranking_row(std::size_t contestant,
                                                 std::size_t position) const {
    const auto& total = m_ranking.total(contestant);
    Json results = Json::array();
    for (const auto& category : m_cells)
        results.push_back(optional_text(category[contestant].result));
    return ranking_json(contestant, m_ranking.rank_at(position),
                        total ? std::optional(format_decimal(*total)) : std::nullopt,
                        std::move(results));
}

// Returns only the parts of the picture that changed since open or the last apply, or null when
// none did. touched holds the saved score's cell and every cell whose asked count was added,
// changed or removed.
OrganiserModel::Json OrganiserModel::apply(const BoardModel& board,
                                           const std::optional<SavedScore>& saved) {
    const Roster& roster = board.roster();
    const LiveView& live = board.live();
    // Only cells whose scores or count of judges asked changed are computed again.
    std::set<Cell> touched;
    // Compares both ways: entries new or different in live, then entries live no longer has.
    if (live.asked_counts != m_asked_counts) {
        for (const auto& [cell, count] : live.asked_counts) {
            const auto before = m_asked_counts.find(cell);
            if (before == m_asked_counts.end() || before->second != count) touched.insert(cell);
        }
        for (const auto& [cell, count] : m_asked_counts) {
            if (!live.asked_counts.contains(cell)) touched.insert(cell);
        }
        m_asked_counts = live.asked_counts;
    }
    if (saved) touched.insert(saved->cell);

    std::set<std::size_t> categories;
    std::set<std::size_t> moved;
    for (auto cell = touched.begin(); cell != touched.end();) {
        // A cell beyond the current categories or contestants is dropped from touched, so it is
        // neither computed nor sent.
        if (cell->category >= m_cells.size() || cell->contestant >= roster.contestants.size()) {
            cell = touched.erase(cell);
            continue;
        }
        auto fresh = refresh(board, *cell);
        auto& kept = m_cells[cell->category][cell->contestant];
        // Only a changed value or result re-ranks the category and moves the contestant in the
        // ranking. A touched cell whose value held, for example one where only the asked count
        // changed, is still sent whole below.
        if (fresh.value != kept.value || fresh.result != kept.result) {
            categories.insert(cell->category);
            moved.insert(cell->contestant);
        }
        // The old rank is carried over so that it can be compared with the fresh ranks below.
        fresh.rank = kept.rank;
        kept = std::move(fresh);
        ++cell;
    }

    // A result that changed moves the ranks of the cells between its old place and its new one
    // in its category by one: sent as that shift, or cell by cell when it is not one.
    Json shifts = Json::array();
    Json ranks = Json::array();
    // Touched cells are left out of moved_ranks because their whole cell, built after the new
    // ranks are stored, already carries the rank. Entries go out as [category, lowest, highest,
    // by] or [category, contestant, rank or null].
    for (const auto category : categories) {
        auto& row = m_cells[category];
        std::vector<std::optional<Decimal>> values;
        values.reserve(row.size());
        for (const auto& cell : row)
            values.push_back(cell.value);
        const auto fresh = rank_values(values);
        std::vector<std::size_t> moved_ranks;
        for (std::size_t contestant = 0; contestant < row.size(); ++contestant) {
            if (fresh[contestant] != row[contestant].rank &&
                !touched.contains(Cell{category, contestant}))
                moved_ranks.push_back(contestant);
        }
        if (const auto shift = rank_shift(row, fresh, moved_ranks, category, touched)) {
            shifts.push_back(Json::array({category, shift->lowest, shift->highest, shift->by}));
        } else {
            for (const auto contestant : moved_ranks) {
                ranks.push_back(
                    Json::array({category, contestant, optional_number(fresh[contestant])}));
            }
        }
        // The new ranks are stored before the touched cells are sent, so each sent cell shows its
        // current rank.
        for (std::size_t contestant = 0; contestant < row.size(); ++contestant)
            row[contestant].rank = fresh[contestant];
    }
    Json cells = Json::array();
    for (const auto& cell : touched) {
        cells.push_back(Json::array(
            {cell.category, cell.contestant, cell_json(m_cells[cell.category][cell.contestant])}));
    }
    Json ranking = Json::array();
    // Each moved contestant's weighted total is recomputed from every category's value. update
    // returns the old and new positions, and the row is built at the new one. Contestants are
    // handled in index order.
    for (const auto contestant : moved) {
        std::vector<std::optional<Decimal>> values;
        for (const auto& category : m_cells)
            values.push_back(category[contestant].value);
        const auto move =
            m_ranking.update(contestant, weighted_total(roster, values, m_total_decimals));
        ranking.push_back(
            {{"from", move.from}, {"to", move.to}, {"row", ranking_row(contestant, move.to)}});
    }

    Json change = Json::object();
    // judges, prompt and corrections are compared as dumped text against what was last sent. Only
    // a difference is included, and it becomes the new snapshot.
    if (auto judges = judges_json(roster, live); dump(judges) != m_judges_shown) {
        m_judges_shown = dump(judges);
        change["judges"] = std::move(judges);
    }
    if (auto prompt = prompt_json(roster, live); dump(prompt) != m_prompt_shown) {
        m_prompt_shown = dump(prompt);
        change["prompt"] = std::move(prompt);
    }
    if (live.finished != m_finished_shown) {
        m_finished_shown = live.finished;
        change["finished"] = live.finished;
    }
    if (auto corrections = corrections_json(live); dump(corrections) != m_corrections_shown) {
        m_corrections_shown = dump(corrections);
        change["corrections"] = std::move(corrections);
    }
    if (!cells.empty()) change["cells"] = std::move(cells);
    if (!shifts.empty()) change["rank_shifts"] = std::move(shifts);
    if (!ranks.empty()) change["ranks"] = std::move(ranks);
    if (!ranking.empty()) change["ranking"] = std::move(ranking);
    // A null result lets the caller send nothing when no part changed.
    return change.empty() ? Json() : change;
}

// Keeps at most kKeptActivities entries, dropping the oldest first. The change returned carries
// only this one entry.
OrganiserModel::Json OrganiserModel::note(const Activity& activity) {
    m_activity.push_back(activity);
    if (m_activity.size() > kKeptActivities) m_activity.pop_front();
    return {{"activity", Json::array({activity_json(activity)})}};
}

// The whole picture is computed fresh from the board, not from m_cells, with only the activity
// taken from the model.
std::string OrganiserModel::state(const BoardModel& board, std::uint64_t version) const {
    return organiser_state(board.roster(), board.table(), board.live(), m_activity, version);
}

} // namespace benchpad::server::board
