// The board's copy of the contest, kept on the board's own thread, and the JSON it publishes.
#pragma once

#include "board_hub.h"
#include "board_results.h"
#include "contest_watch.h"

#include <nlohmann/json.hpp>

namespace benchpad::server::board {

class BoardModel {
  public:
    void open(const Roster& roster, const std::vector<ScoreSheetRow>& stored);
    void apply(const LiveView& live, const std::optional<SavedScore>& saved);

    // Until every judge asked has scored the standing prompt (or the organiser reveals it), its
    // scores are left out of everything published (marks say only who has scored), so no
    // screen gives a score away.
    bool prompt_complete() const;
    Snapshot snapshot(std::uint64_t version) const;

    const Roster& roster() const { return m_roster; }

  private:
    using Json = nlohmann::ordered_json;

    // The standing prompt's cell while its scores are kept back.
    std::optional<Cell> withheld() const;
    // The table as the public may see it.
    ScoreTable visible_table() const;
    Json prompt_json(const BoardResults& results) const;
    Json state_json(std::uint64_t version, const BoardResults& results) const;
    Json results_json(std::uint64_t version, const ScoreTable& visible,
                      const BoardResults& results) const;

    Roster m_roster;
    ScoreTable m_table;
    LiveView m_live;
};

} // namespace benchpad::server::board
