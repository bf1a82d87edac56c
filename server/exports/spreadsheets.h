// The contest's spreadsheets: results and scores as CSV files an organiser opens.
#pragma once

#include "results.h"
#include "roster.h"
#include "score_sheet.h"

#include <string>
#include <string_view>
#include <vector>

namespace benchpad::server {

// The text as a cell a spreadsheet shows and never runs: text that would start a formula (=, +,
// -, @, tab, CR) gets a leading apostrophe; numbers such as "-3" and "8.5" stay numbers.
std::string spreadsheet_text(std::string_view text);

// One CSV line of such cells.
std::string sheet_row(const std::vector<std::string>& fields);

// Spreadsheet files (UTF-8 with the mark, RFC 4180, Chinese column titles). Results: rank,
// contestant, each category's result, total, in ranking order. Scores: category, contestant,
// each judge's score, the result, category by category.
std::string results_csv(const Roster& roster, const Results& results);
std::string scores_csv(const Roster& roster, const Results& results);
// The score history, oldest first: time, judge, judge's name, connection, address, category,
// contestant, old score, new score, request.
std::string history_csv(const Roster& roster, const std::vector<ScoreChange>& changes);

} // namespace benchpad::server
