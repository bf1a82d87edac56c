// The judges' report as the organiser takes it away (a spreadsheet) and as the organiser's page
// draws it (JSON).
#pragma once

#include "judges_report.h"
#include "roster.h"

#include <string>

namespace benchpad::server {

// A spreadsheet file like the others (UTF-8 with the mark, Chinese column titles): a line per
// judge with the figures, then, after a blank line, every score behind them.
std::string judges_report_csv(const Roster& roster, const JudgesReport& report);

// The same figures and scores for the organiser's page, with the categories' and contestants'
// names it needs to show the scores behind each figure.
std::string judges_report_json(const Roster& roster, const JudgesReport& report);

} // namespace benchpad::server
