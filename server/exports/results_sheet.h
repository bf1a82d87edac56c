// The results sheet to print and sign, and the fingerprint that ties a signed paper to the
// results file it was made with.
#pragma once

#include "results.h"
#include "roster.h"

#include <optional>
#include <string>
#include <string_view>

namespace benchpad::server {

// The first twelve hex digits of the SHA-256 of a results export's bytes, in groups of four
// ("3f2a-9b1c-0d4e"): short enough to read aloud and type, long enough that no edited file
// shares it by chance.
std::string results_fingerprint(std::string_view results_export);

// A fingerprint as typed, in any case, with or without the dashes and blanks: its twelve hex
// digits in lower case, or empty when it is not one.
std::string typed_fingerprint(std::string_view text);

// The award the roster's tiers give a rank: the first tier covers the first `count` places, the
// next one the places after them, and so on; contestants who share a rank share its award.
// Empty without a rank, or below the last tier.
std::optional<std::string> award_for(const Roster& roster, std::optional<int> rank);

struct SheetFacts {
    std::string fingerprint; // of the results export made from the same results
    std::string made_at;     // local time, "2026-05-01 14:03"
};

// A whole HTML document for A4 paper that needs nothing but itself: the contest's heading, the
// ranking with totals and awards, each category's scores judge by judge with the dropped ones
// marked, the fingerprint as text and QR code, and lines for the judges' and chief judge's
// signatures. Landscape when the columns need it.
std::string results_sheet_html(const Roster& roster, const Results& results,
                               const SheetFacts& facts);

// The sheet with the fingerprint of the very results export (results_csv) these results make.
std::string results_sheet(const Roster& roster, const Results& results, std::string made_at);

} // namespace benchpad::server
