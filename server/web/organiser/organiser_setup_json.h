// The contest's set-up as the organiser's page reads and sends it: the set-up in force, the
// page's draft, what became of it, and the preview of contestants read from a spreadsheet.
#pragma once

#include "contest_setup.h"
#include "contestants_import.h"
#include "organiser_desk.h"
#include "roster.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace benchpad::server::board {

// The set-up in force, every entry with its own name as the name it had ("was"), so a page that
// sends it back unchanged changes nothing.
nlohmann::json setup_json(const Roster& roster);

// The page's draft read from the body of its request. Nothing in it is trusted: a field of the
// wrong kind is refused with where it is and why, in Chinese, and a body that is not the form's
// JSON at all is refused as a whole (field "").
using DraftReading = std::variant<SetupDraft, std::vector<SetupProblem>>;
DraftReading read_draft(std::string_view body);

nlohmann::json answer_json(const SetupAnswer& answer);
nlohmann::json problems_json(const std::vector<SetupProblem>& problems);

nlohmann::json preview_json(const ContestantsPreview& preview);

// How the page asks for a preview: source "file" or "pasted"; column empty (chosen by the
// titles) or the column's position counted from 1; titles "yes", "no" or empty (recognised).
// Nothing when one of them is not a value the page sends.
std::optional<ContestantsImportOptions>
import_options(std::string_view source, std::string_view column, std::string_view titles);

} // namespace benchpad::server::board
