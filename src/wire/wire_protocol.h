// The judges' line protocol as both ends speak it: the terminal and the scoring server share
// these values so that neither can drift from the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace benchpad::wire {

// A judge logs in with "@User:" followed by the judge number.
inline constexpr std::string_view kLoginPrefix = "@User:";
// A score travels as "@EXEC", the two-digit judge number ("05", "12"), ":" and an update
// statement put together from the fragments below, in this order and with nothing between them:
//   @EXEC05:update score_detail set 分数5 =8.5 where 分数类别='T' and 小组名称='G'
// The column names are UTF-8, as is the whole line.
inline constexpr std::string_view kStatementPrefix = "@EXEC";
inline constexpr std::string_view kJudgeNumberEnd = ":";
inline constexpr std::string_view kScoreUpdate = "update score_detail set ";
// Followed directly by the unpadded judge number: judge 7 scores in column 分数7.
inline constexpr std::string_view kScoreColumnPrefix = "分数";
// A blank before the "=" and none after it: the score as keyed follows directly.
inline constexpr std::string_view kScoreAssignment = " =";
inline constexpr std::string_view kWhere = " where ";
inline constexpr std::string_view kCategoryColumn = "分数类别";
inline constexpr std::string_view kAnd = " and ";
inline constexpr std::string_view kContestantColumn = "小组名称";
// Between a condition's column and its literal, no blanks round it.
inline constexpr std::string_view kEquals = "=";
// A literal is the text between two quotes, with every quote inside it written twice.
inline constexpr std::string_view kQuote = "'";
inline constexpr std::string_view kQuoteInsideLiteral = "''";
// Longest line, in bytes before the LF, that either end accepts.
inline constexpr std::size_t kMaxLineBytes = 16384;
// The scoring server's TCP port unless a site chooses another.
inline constexpr std::uint16_t kDefaultPort = 9000;
// Judge numbers a panel can use.
inline constexpr int kFirstJudge = 1;
inline constexpr int kLastJudge = 20;

} // namespace benchpad::wire
