// The board's copy of the contest, kept on the board's own thread, and the JSON it publishes.
#pragma once

#include "board_results.h"
#include "contest_watch.h"
#include "follower_hub.h"
#include "total_ranking.h"

#include <nlohmann/json.hpp>

namespace benchpad::server::board {

// The pages get the whole state once and then only what each change altered (see apply); the
// copy kept here is updated the same way, so a score costs one cell, one total and one move in
// the ranking, whatever the contest's size.
class BoardModel {
  public:
    using Json = nlohmann::ordered_json;

    void open(const Roster& roster, const std::vector<ScoreSheetRow>& stored);

    // What a page must change in its copy of the state (the one state_json makes) to match, as
    // an object with only the parts that changed; null when nothing a page shows changed:
    //   "judges":   the whole list again (one entry per judge, so always small);
    //   "prompt":   the standing prompt again, or null;
    //   "finished": whether the contest has ended (the ranking is final);
    //   "corrections": [[category, contestant], ...], cells a judge is scoring again;
    //   "progress": [[category, contestant, cell], ...], each cell as in "progress";
    //   "ranking":  [{"from": i, "to": j, "row": {...}}, ...] in order: take the row out at
    //               i and put the new row in at j. Afterwards every rank follows from the order:
    //               none without a total, the previous row's rank when the total is the same
    //               text, else the position counted from 1.
    // The version is the publisher's to add.
    Json apply(const LiveView& live, const std::optional<SavedScore>& saved);

    // Until every judge asked has scored the standing prompt (or the organiser reveals it), its
    // scores are left out of everything published (marks say only who has scored), so no
    // screen gives a score away.
    bool prompt_complete() const { return m_live.scores_final(); }
    Snapshot snapshot(std::uint64_t version) const;

    const Roster& roster() const { return m_roster; }
    // Every score, the withheld ones too: for the organiser only.
    const ScoreTable& table() const { return m_table; }
    const LiveView& live() const { return m_live; }

  private:
    using Cells = std::vector<std::vector<CellResult>>; // [category][contestant]

    // The standing prompt's cell while its scores are kept back.
    std::optional<Cell> withheld() const;
    // The table as the public may see it.
    ScoreTable visible_table() const;
    Json judges_json() const;
    Json corrections_json() const;
    Json prompt_json(const Cells& cells) const;
    Json ranking_row(std::size_t contestant, std::optional<int> rank,
                     const std::optional<std::string>& total, const Cells& cells) const;
    Json progress_cell(std::size_t category, std::size_t contestant,
                       const CellResult& outcome) const;
    // Recomputes one cell from the visible scores; true when its row in the ranking changes.
    bool refresh_cell(const Cell& cell, Json& progress);
    // Moves a contestant whose total may have changed to its place in the ranking.
    Json move_in_ranking(std::size_t contestant);
    Json state_json(std::uint64_t version, const BoardResults& results) const;
    Json results_json(std::uint64_t version, const ScoreTable& visible,
                      const BoardResults& results) const;

    Roster m_roster;
    ScoreTable m_table;
    LiveView m_live;

    // What the pages were last told, kept current change by change.
    Cells m_cells; // from the visible table
    TotalRanking m_ranking;
    int m_total_decimals = 0;
    std::string m_judges_shown;
    std::string m_prompt_shown;
    bool m_finished_shown = false;
    std::string m_corrections_shown = "[]";
};

} // namespace benchpad::server::board
