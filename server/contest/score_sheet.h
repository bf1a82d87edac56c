// The score table as the contest's rules see it: each judge's score as stored, as text.
#pragma once

#include "wire_protocol.h"

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// Every score, by [category][contestant] as positioned in the roster.
struct ScoreTable {
    std::vector<std::vector<JudgeScores>> cells;
};

// One change to a score as the history keeps it: who gave what, from where, in answer to which
// request. old_score is empty when the cell had no score from that judge.
struct ScoreChange {
    std::string time; // local time, "2026-05-01 14:03:07.250"
    int judge = 0;
    std::string connection; // "terminal"
    std::string address;    // "192.168.1.23:50112"
    std::string category;
    std::string contestant;
    std::string old_score;
    std::string new_score;
    std::uint64_t request = 0;
};

} // namespace benchpad::server
