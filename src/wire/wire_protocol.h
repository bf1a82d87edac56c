// The judges' line protocol as both ends speak it: the terminal and the scoring server share
// these values so that neither can drift from the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace benchpad::wire {

// A judge logs in with "@User:" followed by the judge number.
inline constexpr std::string_view kLoginPrefix = "@User:";
// A score travels as "@EXEC" followed by the two-digit judge number and an update statement.
inline constexpr std::string_view kStatementPrefix = "@EXEC";
// Longest line, in bytes before the LF, that either end accepts.
inline constexpr std::size_t kMaxLineBytes = 16384;
// The scoring server's TCP port unless a site chooses another.
inline constexpr std::uint16_t kDefaultPort = 9000;
// Judge numbers a panel can use.
inline constexpr int kFirstJudge = 1;
inline constexpr int kLastJudge = 20;

} // namespace benchpad::wire
