// The board's copy of the contest, kept on the board's own thread, and the JSON it publishes.
#pragma once

#include "board_hub.h"
#include "board_results.h"
#include "contest_watch.h"

namespace benchpad::server::board {

class BoardModel {
  public:
    void open(const Roster& roster, const std::vector<ScoreSheetRow>& stored);
    void apply(const LiveView& live, const std::optional<SavedScore>& saved);

    // Until every judge present has scored the standing prompt, its scores are left out of
    // everything published (marks say only who has scored), so no screen gives a score away.
    bool prompt_complete() const;
    Snapshot snapshot(std::uint64_t version);

    const Roster& roster() const { return m_roster; }

  private:
    Roster m_roster;
    ScoreTable m_table;
    LiveView m_live;
};

} // namespace benchpad::server::board
