// The score table as the contest's rules see it: each judge's score as stored, as text.
#pragma once

#include "wire_protocol.h"

#include <array>
#include <compare>
#include <cstddef>
#include <optional>
#include <string>

namespace benchpad::server {

// A category and a contestant, by their positions in the roster: what a prompt asks for and
// what a result is computed for.
struct Cell {
    std::size_t category = 0;
    std::size_t contestant = 0;
    auto operator<=>(const Cell&) const = default;
};

// Each judge's score in one cell, as the table holds it; index 0 is judge 1.
using JudgeScores = std::array<std::optional<std::string>, wire::kLastJudge>;

// One row of the score table.
struct ScoreSheetRow {
    std::string category;
    std::string contestant;
    JudgeScores scores;
};

} // namespace benchpad::server
