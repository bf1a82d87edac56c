// The contest as it stands on the network thread: the standing prompt, who was asked what and
// what each judge gave. The rules that read only this state live here; what needs the roster or
// the connections stays with the server.
#pragma once

#include "contest_watch.h"
#include "score_sheet.h"
#include "wire_protocol.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace benchpad::server {

struct LiveContest {
    // The prompt the judges are asked to score now.
    std::optional<Cell> standing;
    // Every cell ever prompted.
    std::set<Cell> prompted;
    // What each judge number was asked to score, on any of its connections: only these scores
    // are taken from it.
    std::array<std::set<Cell>, wire::kLastJudge + 1> asked;
    // How many judges were asked to score each cell ever prompted, kept as asked grows so
    // that telling the board costs no count.
    std::map<Cell, int> asked_counts;
    // Saved scores for the standing prompt since it was last given or repeated, by judge.
    std::map<int, std::string> standing_scores;
    // Judges sent the standing prompt since it was given: its scores are final once all of
    // them have scored, or once the organiser reveals them.
    std::set<int> standing_asked;
    // Of those, the judges who have given a score since they were last asked: whether every
    // judge has answered this round, which a score from an earlier round does not tell.
    std::set<int> round_answered;
    bool revealed = false;
    // The organiser ended the contest: no prompt stands, no score is taken, the ranking is final.
    bool finished = false;
    // Earlier cells a judge was asked to score again on its own, by judge, until the judge's new
    // score for it is saved; that judge's other notices wait until then.
    std::map<int, Cell> corrections;
    // The last score each judge gave each cell, from the table at start and from every score
    // taken since (counted once it is on its way to the disk, so two quick lines are one change).
    std::map<std::pair<int, Cell>, std::string> given;
    // Cells a judge has been asked to score and has not scored since: a change is welcome here
    // even once the cell is complete.
    std::set<std::pair<int, Cell>> open;
    // Bumped whenever a judge is asked to score anew, so a save that was already under way
    // answers the request it was made for and not the new one.
    std::array<std::uint64_t, wire::kLastJudge + 1> request{};
    // Every judge asked to score key has scored it. The standing prompt is judged by this
    // round's answers: after "prompt!" or "again", a score from the round before says nothing
    // about who has answered now.
    bool complete(const Cell& key) const;
    // Notes that judge was asked to score cell, on any of its connections.
    void mark_asked(int judge, const Cell& cell) {
        if (asked[judge].insert(cell).second) ++asked_counts[cell];
    }
    // The prompt, its scores and who was asked, as an onlooker is told them; the connections
    // are the server's to add.
    LiveView view() const;
};

} // namespace benchpad::server
