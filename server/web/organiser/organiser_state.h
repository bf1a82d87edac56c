// The organiser's picture of the contest: everything, scores before they are revealed included,
// for the organiser's page only (never the public board).
#pragma once

#include "board_model.h"
#include "board_results.h"
#include "contest_watch.h"
#include "roster.h"
#include "total_ranking.h"

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>

namespace benchpad::server::board {

// Activities kept for the organiser's page, newest last.
constexpr std::size_t kKeptActivities = 50;

// The whole state as JSON (its shape is described in docs/threads.md). The results come from the
// same engine, on the same table, as the console's "results".
std::string organiser_state(const Roster& roster, const ScoreTable& table, const LiveView& live,
                            const std::deque<Activity>& activity, std::uint64_t version);

// A category's heading on the organiser's page: "技术难度（去掉最高最低分，×0.4）".
std::string category_heading(const Category& category);

// The organiser's page gets the whole state once and then only what each change altered, so a
// score costs the organiser's stream one cell, the ranks it moved and one move in the ranking,
// whatever the contest's size. It follows the board's copy of the contest (which holds every
// score, the withheld ones too) rather than keeping a second one.
class OrganiserModel {
  public:
    using Json = nlohmann::ordered_json;

    void open(const BoardModel& board);

    // What the page must change in its copy of the whole state to match the board's copy now,
    // with only the parts that changed; null when nothing the page shows changed:
    //   "judges", "prompt", "finished", "corrections": each again, whole (all small);
    //   "cells":    [[category, contestant, cell], ...], each cell as in "cells";
    //   "rank_shifts": [[category, lowest, highest, by], ...]: every cell of the category ranked
    //               from lowest to highest moves by `by` (what one cell's new result does to
    //               the others);
    //   "ranks":    [[category, contestant, rank], ...], other cells whose rank moved;
    // applied in that order, then "cells" (which hold their own ranks);
    //   "ranking":  [{"from": i, "to": j, "row": {...}}, ...] in order, as on the board: take the
    //               row out at i and put the new one in at j, then every rank follows from the
    //               order (none without a total, the previous row's when the total is the same,
    //               else the position counted from 1);
    //   "activity": entries to add at the end, keeping the last "activity_kept".
    // `saved` is the score just stored, when there is one. The version is the publisher's to add.
    Json apply(const BoardModel& board, const std::optional<SavedScore>& saved);
    Json note(const Activity& activity);

    std::string state(const BoardModel& board, std::uint64_t version) const;

  private:
    using Cells = std::vector<std::vector<CategoryResult>>; // [category][contestant]

    CategoryResult refresh(const BoardModel& board, const Cell& cell) const;
    Json ranking_row(std::size_t contestant, std::size_t position) const;

    Cells m_cells;
    TotalRanking m_ranking;
    int m_total_decimals = 0;
    std::map<Cell, int> m_asked_counts;
    std::deque<Activity> m_activity;
    std::string m_judges_shown;
    std::string m_prompt_shown;
    std::string m_corrections_shown;
    bool m_finished_shown = false;
};

} // namespace benchpad::server::board
