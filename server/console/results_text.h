// Results as the organiser reads them on the console.
#pragma once

#include "results.h"
#include "roster.h"
#include "score_sheet.h"

#include <optional>
#include <string>
#include <vector>

namespace benchpad::server {

struct StandingPrompt {
    Cell cell;
    // Judges whose score is saved since the prompt was last given or repeated; empty: take the
    // stored table's word.
    std::optional<std::vector<int>> scored;
};

// The overall ranking, one line per contestant.
std::vector<std::string> results_lines(const Roster& roster, const Results& results);
// One category ranked by its result, with every judge's score, the dropped ones and the far-off
// ones marked.
std::vector<std::string> category_lines(const Roster& roster, const Results& results,
                                        std::size_t category);
// The standing prompt first, then one line per contestant with every category: how many judges
// have scored, who is missing, which scores are far off.
std::vector<std::string> progress_lines(const Roster& roster, const Results& results,
                                        const std::optional<StandingPrompt>& standing);

} // namespace benchpad::server
