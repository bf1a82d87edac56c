// The board's copy of the contest and its JSON.
#include "board_model.h"

#include "board_json.h"
#include "text.h"

#include <algorithm>
#include <set>

namespace benchpad::server::board {

namespace {

// Finds where a name stands by exact, case-sensitive match; with duplicate names the first one
// wins, and a name not in the list gives nullopt, which open uses to drop rows that belong to no
// category or contestant of this roster.
std::optional<std::size_t> position(const std::vector<std::string>& names,
                                    const std::string& name) {
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end()) return std::nullopt;
    return static_cast<std::size_t>(found - names.begin());
}

} // namespace

// Rebuilds everything from scratch: the roster is replaced, every cell is emptied to categories ×
// contestants, the stored rows are laid in, and results, ranking and the last-shown texts are
// computed once so that later calls to apply only send differences. The asked counts and finished
// flag come from the live view already held, since open leaves m_live as it stands.
void BoardModel::open(const Roster& roster, const std::vector<ScoreSheetRow>& stored) {
    m_roster = roster;
    // Every cell starts as an empty ScoreCell, so any category or contestant with no stored row
    // shows as unscored rather than missing.
    m_table.cells.assign(m_roster.categories.size(),
                         std::vector<ScoreCell>(m_roster.contestants.size()));
    std::vector<std::string> categories;
    for (const auto& category : m_roster.categories)
        categories.push_back(category.name);
    // Rows left in the table by another roster are not this contest's and stay off the board.
    for (const auto& row : stored) {
        const auto category = position(categories, row.category);
        const auto contestant = position(m_roster.contestants, row.contestant);
        if (!category || !contestant) continue;
        auto& cell = m_table.cells[*category][*contestant];
        // Judge slots are copied by the cell's own length, so row.scores must hold at least that
        // many entries; judge number n sits at index n − 1 throughout.
        for (std::size_t judge = 0; judge < cell.size(); ++judge) {
            cell[judge] = row.scores[judge];
        }
    }
    // Results come from the visible table, so the cached m_cells never holds values derived from
    // the withheld prompt's scores.
    const BoardResults results =
        compute_board_results(m_roster, visible_table(), m_live.asked_counts);
    m_cells = results.cells;
    m_total_decimals = total_decimals(m_roster);
    std::vector<std::optional<Decimal>> totals(m_roster.contestants.size());
    std::vector<std::optional<Decimal>> values(m_roster.categories.size());
    // Totals are gathered per contestant by reading one column across all categories, e.g. with 3
    // categories contestant 2's total comes from m_cells[0][2], m_cells[1][2] and m_cells[2][2].
    for (std::size_t contestant = 0; contestant < totals.size(); ++contestant) {
        for (std::size_t category = 0; category < values.size(); ++category)
            values[category] = m_cells[category][contestant].value;
        totals[contestant] = weighted_total(m_roster, values, m_total_decimals);
    }
    m_ranking.reset(std::move(totals));
    // These texts are the baseline apply compares against; without them the first change would
    // resend judges, prompt and corrections in full.
    m_judges_shown = dump(judges_json());
    m_prompt_shown = dump(prompt_json(m_cells));
    m_finished_shown = m_live.finished;
    m_corrections_shown = dump(corrections_json());
}

// Works in a fixed order: find the cells whose asked count, score or withheld state changed,
// recompute only those, move the contestants whose row changed, then compare each whole-list part
// with what was last sent.
BoardModel::Json BoardModel::apply(const LiveView& live, const std::optional<SavedScore>& saved) {
    // Only cells whose scores, visibility or count of judges asked changed are computed again.
    std::set<Cell> touched;
    // Taken before m_live is replaced, because withheld() reads m_live and must give the old
    // answer here.
    const auto was_withheld = withheld();
    // New or changed counts and counts that disappeared both touch their cell; e.g. before {A:3},
    // now {A:3, B:2} touches only B, and now {} would touch A.
    if (live.asked_counts != m_live.asked_counts) {
        for (const auto& [cell, count] : live.asked_counts) {
            const auto before = m_live.asked_counts.find(cell);
            if (before == m_live.asked_counts.end() || before->second != count)
                touched.insert(cell);
        }
        for (const auto& [cell, count] : m_live.asked_counts) {
            if (!live.asked_counts.contains(cell)) touched.insert(cell);
        }
    }
    // The live view is replaced before the saved score and the second withheld() call, so both see
    // the new prompt and whether its scores are final.
    m_live = live;
    // A save that names a cell outside the table or a judge outside kFirstJudge..kLastJudge is
    // ignored rather than indexing out of range.
    if (saved && saved->cell.category < m_table.cells.size() &&
        saved->cell.contestant < m_roster.contestants.size() && saved->judge >= wire::kFirstJudge &&
        saved->judge <= wire::kLastJudge) {
        m_table.cells[saved->cell.category][saved->cell.contestant][saved->judge - 1] =
            saved->score;
        touched.insert(saved->cell);
    }
    // When the withheld cell changes, the old one is recomputed to show its now-visible scores and
    // the new one to hide them; e.g. a prompt becoming final touches only the old cell.
    if (const auto now_withheld = withheld(); now_withheld != was_withheld) {
        if (was_withheld) touched.insert(*was_withheld);
        if (now_withheld) touched.insert(*now_withheld);
    }

    Json progress = Json::array();
    std::set<std::size_t> moved;
    // Touched cells can come from asked counts that name cells outside this roster, so the bounds
    // are checked again before m_cells is indexed.
    for (const auto& cell : touched) {
        if (cell.category >= m_cells.size() || cell.contestant >= m_roster.contestants.size())
            continue;
        if (refresh_cell(cell, progress)) moved.insert(cell.contestant);
    }
    Json ranking = Json::array();
    // Contestants are moved one at a time in ascending index order, and each move is described
    // against the ranking as left by the moves before it, which is why pages must apply the list
    // in order.
    for (const auto contestant : moved)
        ranking.push_back(move_in_ranking(contestant));

    Json delta = Json::object();
    // Whole parts are compared as dumped text, so any change inside the list resends it entirely.
    if (auto judges = judges_json(); dump(judges) != m_judges_shown) {
        m_judges_shown = dump(judges);
        delta["judges"] = std::move(judges);
    }
    if (auto prompt = prompt_json(m_cells); dump(prompt) != m_prompt_shown) {
        m_prompt_shown = dump(prompt);
        delta["prompt"] = std::move(prompt);
    }
    if (live.finished != m_finished_shown) {
        m_finished_shown = live.finished;
        delta["finished"] = live.finished;
    }
    if (auto corrections = corrections_json(); dump(corrections) != m_corrections_shown) {
        m_corrections_shown = dump(corrections);
        delta["corrections"] = std::move(corrections);
    }
    if (!progress.empty()) delta["progress"] = std::move(progress);
    if (!ranking.empty()) delta["ranking"] = std::move(ranking);
    // An empty object becomes null, the signal that nothing a page shows has changed.
    return delta.empty() ? Json() : delta;
}

// The withheld cell is computed from an empty ScoreCell, so its public result stays blank while
// its stored scores still feed progress_cell.
bool BoardModel::refresh_cell(const Cell& cell, Json& progress) {
    const auto [category, contestant] = cell;
    const auto hidden = withheld();
    // Comparing the optional with the cell is false when nothing is withheld.
    const ScoreCell& scores = hidden == cell ? ScoreCell{} : m_table.cells[category][contestant];
    std::optional<int> asked;
    if (const auto found = m_live.asked_counts.find(cell); found != m_live.asked_counts.end())
        asked = found->second;
    CellResult fresh = cell_result(m_roster, category, scores, asked);
    auto& kept = m_cells[category][contestant];
    // Only the shown result and judges texts decide whether the ranking row must be sent again.
    const bool row_changed = fresh.result != kept.result || fresh.judges != kept.judges;
    kept = std::move(fresh);
    // Progress is pushed even when the row is unchanged, since a score that arrives in the
    // withheld cell alters its count of scorers and nothing else.
    progress.push_back(
        Json::array({category, contestant,
                     progress_cell(category, contestant, m_cells[category][contestant])}));
    return row_changed;
}

// Rebuilds the contestant's total from the cached category values, lets the ranking place it, and
// returns the row at its new place with the rank found there.
Json BoardModel::move_in_ranking(std::size_t contestant) {
    std::vector<std::optional<Decimal>> values(m_roster.categories.size());
    for (std::size_t category = 0; category < values.size(); ++category)
        values[category] = m_cells[category][contestant].value;
    const auto move =
        m_ranking.update(contestant, weighted_total(m_roster, values, m_total_decimals));
    // A contestant without a total gets a null total and, through rank_at, whatever rank the
    // ranking gives that position.
    const auto& total = m_ranking.total(contestant);
    return {{"from", move.from},
            {"to", move.to},
            {"row",
             ranking_row(contestant, m_ranking.rank_at(move.to),
                         total ? std::optional(format_decimal(*total)) : std::nullopt, m_cells)}};
}

// Several judges correcting the same cell yield one entry, and the set orders the list by Cell, so
// the dumped text is stable and apply does not resend unchanged corrections.
Json BoardModel::corrections_json() const {
    // The cells a judge is correcting, each once: their scores stand until the new one is in.
    std::set<Cell> cells;
    for (const auto& [judge, cell] : m_live.corrections)
        cells.insert(cell);
    Json list = Json::array();
    for (const auto& cell : cells)
        list.push_back({cell.category, cell.contestant});
    return list;
}

// The prompt's cell is withheld only while it exists and its scores are not final; with no prompt
// nothing is withheld.
std::optional<Cell> BoardModel::withheld() const {
    if (m_live.prompt && !m_live.scores_final()) return m_live.prompt;
    return std::nullopt;
}

// A full copy of the table with the withheld cell emptied; everything published is built from this
// copy or from results computed from it.
ScoreTable BoardModel::visible_table() const {
    ScoreTable visible = m_table;
    if (const auto hidden = withheld()) visible.cells[hidden->category][hidden->contestant] = {};
    return visible;
}

// Null when there is no prompt; until the scores are final each mark tells only who is connected
// and who has answered this round, and scores, dropped and outlier flags, result and judges text
// appear only once complete.
Json BoardModel::prompt_json(const Cells& cells) const {
    if (!m_live.prompt) return nullptr;
    const bool complete = m_live.scores_final();
    const auto [category, contestant] = *m_live.prompt;
    const auto& cell = m_table.cells[category][contestant];
    const auto& outcome = cells[category][contestant];
    Json marks = Json::array();
    for (const auto& judge : m_roster.judges) {
        const bool connected = contains(m_live.connected, judge.number);
        const bool scored_now = m_live.scored.contains(judge.number);
        const auto& stored = cell[judge.number - 1];
        // Once complete the result rests on the stored row, which may hold the score of a
        // judge who has since left; before that only this round's answers count.
        const bool scored = complete ? stored.has_value() : scored_now;
        // A judge who is neither connected nor counted as scored is left out of the marks
        // altogether.
        if (!connected && !scored) continue;
        Json mark = {{"judge", judge.number},
                     {"name", judge.name},
                     {"connected", connected},
                     {"scored", scored}};
        if (complete && stored) {
            mark["score"] = *stored;
            mark["dropped"] = contains(outcome.dropped, judge.number);
            mark["outlier"] = contains(outcome.outliers, judge.number);
        }
        marks.push_back(std::move(mark));
    }
    // The top-level "scored" counts this round's answers even after completion, when the marks
    // count stored scores instead.
    return {{"category", m_roster.categories[category].name},
            {"contestant", m_roster.contestants[contestant]},
            {"highest", m_roster.categories[category].highest},
            {"complete", complete},
            {"scored", m_live.scored.size()},
            {"marks", std::move(marks)},
            {"result", complete ? optional_text(outcome.result) : Json(nullptr)},
            {"judges", complete ? optional_text(outcome.judges) : Json(nullptr)}};
}

// One entry per roster judge in roster order, so the dumped text changes only when a name, number
// or connection changes.
Json BoardModel::judges_json() const {
    Json judges = Json::array();
    for (const auto& judge : m_roster.judges) {
        Json entry = {{"number", judge.number},
                      {"name", judge.name},
                      {"connected", contains(m_live.connected, judge.number)}};
        judges.push_back(std::move(entry));
    }
    return judges;
}

// The row pages show in the ranking; the "results" list has one entry per category, in category
// order, with null where a category has no result.
Json BoardModel::ranking_row(std::size_t contestant, std::optional<int> rank,
                             const std::optional<std::string>& total, const Cells& cells) const {
    Json row = {{"contestant", m_roster.contestants[contestant]},
                {"rank", optional_number(rank)},
                {"total", optional_text(total)}};
    // Category results beside the total, and, only where some rest on fewer judges than were
    // asked, how many did score: most rows never need the second list.
    Json per_category = Json::array();
    Json judges = Json::array();
    bool short_of_judges = false;
    for (const auto& category : cells) {
        const auto& cell = category[contestant];
        per_category.push_back(optional_text(cell.result));
        judges.push_back(optional_text(cell.judges));
        // Set once any category carries a judges text, which board_cell fills only when that
        // category is short of judges.
        short_of_judges = short_of_judges || cell.judges.has_value();
    }
    row["results"] = std::move(per_category);
    if (short_of_judges) row["judges"] = std::move(judges);
    return row;
}

// How far a cell is: the withheld one counts its stored scores too, which says only who has
// scored, never what.
Json BoardModel::progress_cell(std::size_t category, std::size_t contestant,
                               const CellResult& outcome) const {
    // Reads the stored table, not the visible one: e.g. 4 judges with judges 1 and 3 stored gives
    // scored 2 and missing [2, 4].
    const auto& cell = m_table.cells[category][contestant];
    int scored = 0;
    Json missing = Json::array();
    for (const auto& judge : m_roster.judges) {
        if (cell[judge.number - 1]) {
            ++scored;
        } else {
            missing.push_back(judge.number);
        }
    }
    // The outliers come from the visible outcome, so a withheld cell, computed from no scores,
    // reports none.
    return {{"scored", scored}, {"missing", std::move(missing)}, {"outliers", outcome.outliers}};
}

// The whole state a page starts from, in the same shapes apply's delta replaces; progress is a
// grid indexed [category][contestant].
Json BoardModel::state_json(std::uint64_t version, const BoardResults& results) const {
    Json categories = Json::array();
    for (const auto& category : m_roster.categories)
        categories.push_back(category_json(category));
    Json ranking = Json::array();
    for (const auto& entry : results.ranking)
        ranking.push_back(ranking_row(entry.contestant, entry.rank, entry.total, results.cells));
    Json progress = Json::array();
    for (std::size_t category = 0; category < m_roster.categories.size(); ++category) {
        Json row = Json::array();
        for (std::size_t contestant = 0; contestant < m_roster.contestants.size(); ++contestant)
            row.push_back(progress_cell(category, contestant, results.cells[category][contestant]));
        progress.push_back(std::move(row));
    }
    return {{"version", version},
            {"title", m_roster.title},
            {"judges", judges_json()},
            {"categories", std::move(categories)},
            {"contestants", m_roster.contestants},
            {"prompt", prompt_json(results.cells)},
            {"finished", m_live.finished},
            {"corrections", corrections_json()},
            {"ranking", std::move(ranking)},
            {"progress", std::move(progress)}};
}

// Per-category detail with each judge's score keyed by the judge number as text; since it reads
// the visible table, the withheld cell lists no scores.
Json BoardModel::results_json(std::uint64_t version, const ScoreTable& visible,
                              const BoardResults& results) const {
    Json categories = Json::array();
    for (std::size_t category = 0; category < m_roster.categories.size(); ++category) {
        Json contestants = Json::array();
        for (std::size_t contestant = 0; contestant < m_roster.contestants.size(); ++contestant) {
            const auto& outcome = results.cells[category][contestant];
            Json scores = Json::object();
            for (const auto& judge : m_roster.judges) {
                const auto& score = visible.cells[category][contestant][judge.number - 1];
                // Judges who have not scored are absent from the object rather than null.
                if (score) scores[std::to_string(judge.number)] = *score;
            }
            contestants.push_back({{"contestant", m_roster.contestants[contestant]},
                                   {"scores", std::move(scores)},
                                   {"dropped", outcome.dropped},
                                   {"outliers", outcome.outliers},
                                   {"result", optional_text(outcome.result)},
                                   {"judges", optional_text(outcome.judges)},
                                   {"rank", optional_number(outcome.rank)}});
        }
        categories.push_back({{"name", m_roster.categories[category].name},
                              {"highest", m_roster.categories[category].highest},
                              {"contestants", std::move(contestants)}});
    }
    Json ranking = Json::array();
    // The ranking follows results.ranking order, each entry with its per-category results in
    // category order.
    for (const auto& entry : results.ranking) {
        Json per_category = Json::array();
        for (const auto& category : results.cells)
            per_category.push_back(optional_text(category[entry.contestant].result));
        ranking.push_back({{"rank", optional_number(entry.rank)},
                           {"contestant", m_roster.contestants[entry.contestant]},
                           {"total", optional_text(entry.total)},
                           {"results", std::move(per_category)}});
    }
    // Names the withheld cell by category and contestant name so a reader can tell why it is
    // blank; null when nothing is withheld.
    Json withheld_json = nullptr;
    if (const auto hidden = withheld()) {
        withheld_json = {{"category", m_roster.categories[hidden->category].name},
                         {"contestant", m_roster.contestants[hidden->contestant]}};
    }
    return {{"version", version},
            {"withheld", std::move(withheld_json)},
            {"categories", std::move(categories)},
            {"ranking", std::move(ranking)}};
}

Snapshot BoardModel::snapshot(std::uint64_t version) const {
    // Results and documents come from a copy without the withheld scores, so nothing published
    // can give them away, whatever fails half-way. Computed whole, not from the copy kept for
    // the changes: a page that followed every change ends where a fresh page starts only if
    // the two ways agree, which the tests hold them to.
    const ScoreTable visible = visible_table();
    const BoardResults results = compute_board_results(m_roster, visible, m_live.asked_counts);
    // Both documents carry the same version and come from the same results, so a page reading both
    // sees one consistent state.
    return Snapshot{version, dump(state_json(version, results)),
                    dump(results_json(version, visible, results))};
}

} // namespace benchpad::server::board
