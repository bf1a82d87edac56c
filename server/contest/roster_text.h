// The contest's set-up written back in the roster file's format, to start from again.
#pragma once

#include "roster.h"

#include <string>

namespace benchpad::server {

// The roster as a roster file: parse_roster reads it back as the same title, judges (with their
// addresses), categories (with their rules, decimals and weights) and contestants, in order.
// Throws RosterError naming an entry whose name the format cannot carry (a judge's name ending
// in a word that starts with "from=", a category's name starting with a word holding "=").
std::string roster_text(const Roster& roster);

} // namespace benchpad::server
