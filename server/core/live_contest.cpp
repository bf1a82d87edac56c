/*
 * Answers two questions from LiveContest's state alone: whether a cell has every score it was
 * asked for, and what an onlooker is told about the standing prompt.
 */
#include "live_contest.h"

#include <algorithm>

namespace benchpad::server {

// For the standing prompt, only this round counts: every judge in standing_asked must be in
// round_answered. For example, asked {1,2} with answered {1} is not complete. An empty asked set
// is complete.
bool LiveContest::complete(const Cell& key) const {
    if (standing == key) {
        return std::all_of(standing_asked.begin(), standing_asked.end(),
                           [&](int judge) { return round_answered.contains(judge); });
    }
    // For any other cell, each judge whose asked set holds it must have a given score. A cell
    // asked of nobody is complete.
    for (int judge = wire::kFirstJudge; judge <= wire::kLastJudge; ++judge) {
        if (asked[judge].contains(key) && !given.contains({judge, key})) return false;
    }
    return true;
}

LiveView LiveContest::view() const {
    LiveView live;
    // Once finished, no prompt is shown, but its scores, the reveal and the counts are still
    // passed on.
    live.prompt = finished ? std::nullopt : standing;
    live.finished = finished;
    live.corrections = corrections;
    live.scored = standing_scores;
    // The set is copied in ascending judge order.
    live.asked.assign(standing_asked.begin(), standing_asked.end());
    live.revealed = revealed;
    live.asked_counts = asked_counts;
    return live;
}

} // namespace benchpad::server
