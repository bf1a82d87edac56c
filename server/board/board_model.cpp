// The board's copy of the contest and its JSON.
#include "board_model.h"

#include "text.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace benchpad::server::board {

namespace {

using Json = nlohmann::ordered_json;

// An absent value becomes JSON null, so the pages always find the key and read null as "nothing
// yet".
Json optional_text(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

Json optional_number(const std::optional<int>& number) {
    return number ? Json(*number) : Json(nullptr);
}

// Index of the first entry equal to `name`, or nothing when it is absent; with duplicate names the
// first one wins.
std::optional<std::size_t> position(const std::vector<std::string>& names,
                                    const std::string& name) {
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end()) return std::nullopt;
    return static_cast<std::size_t>(found - names.begin());
}

bool contains(const std::vector<int>& judges, int judge) {
    return std::find(judges.begin(), judges.end(), judge) != judges.end();
}

} // namespace

// Starts the board's table afresh: one cell per category and contestant, indexed
// [category][contestant] in roster order. Stored rows are then matched to those positions by name.
void BoardModel::open(const Roster& roster, const std::vector<ScoreSheetRow>& stored) {
    m_roster = roster;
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
        // Slots are copied by index. As elsewhere in this file, slot i holds the score of judge
        // number i + 1.
        for (std::size_t judge = 0; judge < cell.size(); ++judge) {
            cell[judge] = row.scores[judge];
        }
    }
}

// The live view is replaced whole on every call. A saved score lands only when its category,
// contestant and judge are all in range, and otherwise is dropped without a word. Judge 3's score
// goes to slot 2.
void BoardModel::apply(const LiveView& live, const std::optional<SavedScore>& saved) {
    m_live = live;
    if (saved && saved->cell.category < m_table.cells.size() &&
        saved->cell.contestant < m_roster.contestants.size() && saved->judge >= wire::kFirstJudge &&
        saved->judge <= wire::kLastJudge) {
        m_table.cells[saved->cell.category][saved->cell.contestant][saved->judge - 1] =
            saved->score;
    }
}

// The empty check matters because all_of over an empty list is true. Without it, a prompt with
// nobody asked would count as complete and its cell would stop being withheld. Example: asked {1,
// 2, 3} with scored {1, 3} gives false.
bool BoardModel::prompt_complete() const {
    if (!m_live.prompt) return false;
    if (m_live.revealed) return true;
    if (m_live.asked.empty()) return false;
    return std::all_of(m_live.asked.begin(), m_live.asked.end(),
                       [&](int judge) { return m_live.scored.contains(judge); });
}

std::optional<Cell> BoardModel::withheld() const {
    if (m_live.prompt && !prompt_complete()) return m_live.prompt;
    return std::nullopt;
}

// Only the copy is cleared; m_table keeps the withheld scores, so they are back in every document
// once the prompt completes or is revealed.
ScoreTable BoardModel::visible_table() const {
    ScoreTable visible = m_table;
    if (const auto hidden = withheld()) visible.cells[hidden->category][hidden->contestant] = {};
    return visible;
}

// Null when no prompt stands. Judges are listed in roster order, and one who is neither connected
// nor has scored is left out.
Json BoardModel::prompt_json(const BoardResults& results) const {
    if (!m_live.prompt) return nullptr;
    const bool complete = prompt_complete();
    const auto [category, contestant] = *m_live.prompt;
    const auto& cell = m_table.cells[category][contestant];
    // This outcome comes from the visible table. It is shown only when complete, and then nothing
    // is withheld, so it rests on the same scores as `stored`.
    const auto& outcome = results.cells[category][contestant];
    Json marks = Json::array();
    for (const auto& judge : m_roster.judges) {
        const bool connected = contains(m_live.connected, judge.number);
        const bool scored_now = m_live.scored.contains(judge.number);
        const auto& stored = cell[judge.number - 1];
        // Once complete the result rests on the stored row, which may hold the score of a
        // judge who has since left; before that only this round's answers count.
        const bool scored = complete ? stored.has_value() : scored_now;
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
    // The count under "scored" is this round's answers even after completion, while each mark's
    // flag then follows the stored row.
    return {{"category", m_roster.categories[category].name},
            {"contestant", m_roster.contestants[contestant]},
            {"highest", m_roster.categories[category].highest},
            {"complete", complete},
            {"scored", m_live.scored.size()},
            {"marks", std::move(marks)},
            {"result", complete ? optional_text(outcome.result) : Json(nullptr)},
            {"judges", complete ? optional_text(outcome.judges) : Json(nullptr)}};
}

// One document for the pages and /api/state: judges with their connection and, when known, their
// device; categories with their rule; the ranking; the standing prompt; and each cell's progress.
Json BoardModel::state_json(std::uint64_t version, const BoardResults& results) const {
    Json judges = Json::array();
    for (const auto& judge : m_roster.judges) {
        Json entry = {{"number", judge.number},
                      {"name", judge.name},
                      {"connected", contains(m_live.connected, judge.number)}};
        // Device and address appear only for judges the live view has a device entry for; the
        // other entries lack both keys.
        if (const auto device = m_live.devices.find(judge.number); device != m_live.devices.end()) {
            entry["device"] = device->second.page ? "page" : "terminal";
            entry["address"] = device->second.address;
        }
        judges.push_back(std::move(entry));
    }
    Json categories = Json::array();
    for (const auto& category : m_roster.categories) {
        categories.push_back({{"name", category.name},
                              {"highest", category.highest},
                              {"rule", rule_words(category)},
                              {"weight", optional_text(shown_weight(category))}});
    }
    Json ranking = Json::array();
    for (const auto& entry : results.ranking) {
        Json row = {{"contestant", m_roster.contestants[entry.contestant]},
                    {"rank", optional_number(entry.rank)},
                    {"total", optional_text(entry.total)}};
        // Category results beside the total, and, only where some rest on fewer judges than
        // were asked, how many did score: most rows never need the second list.
        Json per_category = Json::array();
        Json judges = Json::array();
        bool short_of_judges = false;
        for (const auto& category : results.cells) {
            const auto& cell = category[entry.contestant];
            per_category.push_back(optional_text(cell.result));
            judges.push_back(optional_text(cell.judges));
            // A cell's judge count has a value only where fewer judges scored than were asked, so
            // any value at all switches the second list on.
            short_of_judges = short_of_judges || cell.judges.has_value();
        }
        row["results"] = std::move(per_category);
        if (short_of_judges) row["judges"] = std::move(judges);
        ranking.push_back(std::move(row));
    }
    // How far each cell is: the withheld one counts its stored scores too, which says only who
    // has scored, never what.
    Json progress = Json::array();
    for (std::size_t category = 0; category < m_roster.categories.size(); ++category) {
        Json row = Json::array();
        for (std::size_t contestant = 0; contestant < m_roster.contestants.size(); ++contestant) {
            const auto& cell = m_table.cells[category][contestant];
            int scored = 0;
            Json missing = Json::array();
            // Both the count and the missing list follow the roster's judges in order. A cell with
            // judges 1 and 3 scored out of 1–3 gives scored 2, missing [2].
            for (const auto& judge : m_roster.judges) {
                if (cell[judge.number - 1]) {
                    ++scored;
                } else {
                    missing.push_back(judge.number);
                }
            }
            row.push_back({{"scored", scored},
                           {"missing", std::move(missing)},
                           {"outliers", results.cells[category][contestant].outliers}});
        }
        progress.push_back(std::move(row));
    }
    return {{"version", version},
            {"title", m_roster.title},
            {"judges", std::move(judges)},
            {"categories", std::move(categories)},
            {"contestants", m_roster.contestants},
            {"prompt", prompt_json(results)},
            {"ranking", std::move(ranking)},
            {"progress", std::move(progress)}};
}

// Built from the visible table, so a withheld cell's scores never appear here. Its "withheld"
// entry names that cell, so the pages can tell it is kept back rather than empty.
Json BoardModel::results_json(std::uint64_t version, const ScoreTable& visible,
                              const BoardResults& results) const {
    Json categories = Json::array();
    for (std::size_t category = 0; category < m_roster.categories.size(); ++category) {
        Json contestants = Json::array();
        for (std::size_t contestant = 0; contestant < m_roster.contestants.size(); ++contestant) {
            const auto& outcome = results.cells[category][contestant];
            Json scores = Json::object();
            // JSON object keys are strings, so scores are keyed by the judge's number as text
            // ("3"). A judge without a score has no key at all.
            for (const auto& judge : m_roster.judges) {
                const auto& score = visible.cells[category][contestant][judge.number - 1];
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
    for (const auto& entry : results.ranking) {
        Json per_category = Json::array();
        for (const auto& category : results.cells)
            per_category.push_back(optional_text(category[entry.contestant].result));
        ranking.push_back({{"rank", optional_number(entry.rank)},
                           {"contestant", m_roster.contestants[entry.contestant]},
                           {"total", optional_text(entry.total)},
                           {"results", std::move(per_category)}});
    }
    // Null when nothing is kept back. Otherwise it carries the names of the category and
    // contestant, not their indexes.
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
    // can give them away, whatever fails half-way.
    const ScoreTable visible = visible_table();
    // The ranking and every cell result derive from `visible`, the same table results_json prints
    // scores from, so both documents agree.
    const BoardResults results = compute_board_results(m_roster, visible, m_live.asked_counts);
    // Replacement characters instead of an exception: the roster is checked as UTF-8 already,
    // and a board must never stop over one name.
    const auto dump = [](const Json& json) {
        // No indentation, and non-ASCII text is kept as UTF-8 instead of being escaped; invalid
        // bytes become U+FFFD.
        return json.dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    return Snapshot{version, dump(state_json(version, results)),
                    dump(results_json(version, visible, results))};
}

} // namespace benchpad::server::board
