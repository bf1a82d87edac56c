// The contest's spreadsheets: results and scores as CSV files an organiser opens.
#pragma once

#include "results.h"
#include "roster.h"
#include "score_sheet.h"

#include <string>
#include <vector>

namespace benchpad::server {

// Spreadsheet files (UTF-8 with the mark, RFC 4180, Chinese column titles). Results: rank,
// contestant, each category's result, total, in ranking order. Scores: category, contestant,
// each judge's score, the result, category by category.
std::string results_csv(const Roster& roster, const Results& results);
std::string scores_csv(const Roster& roster, const Results& results);
// The score history, oldest first: time, judge, judge's name, connection, address, category,
// contestant, old score, new score, request.
std::string history_csv(const Roster& roster, const std::vector<ScoreChange>& changes);

} // namespace benchpad::server
