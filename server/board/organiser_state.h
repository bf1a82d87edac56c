// The organiser's picture of the contest: everything, scores before they are revealed included,
// for the organiser's page only (never the public board).
#pragma once

#include "board_results.h"
#include "contest_watch.h"
#include "roster.h"

#include <cstdint>
#include <deque>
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

} // namespace benchpad::server::board
