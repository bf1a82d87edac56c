// The rules every name in the contest follows, in one place for the roster file and the set-up.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace benchpad::server {

// Names end up inside lines sent to terminals, so they must fit in one line and, for
// categories and contestants, in one comma-separated field.
inline constexpr std::size_t kMaxNameBytes = 1000;

enum class NameFault { None, Missing, TooLong, NotUtf8, Control, Direction, ZeroWidth, Comma };

struct NameProblem {
    NameFault fault = NameFault::None;
    char32_t code = 0; // the character at fault, for Control, Direction and ZeroWidth

    explicit operator bool() const { return fault != NameFault::None; }
    bool operator==(const NameProblem&) const = default;
};

// What, if anything, keeps text from being a name. Names are shown to the audience and judges:
// a character that is invisible or turns the text around would let two entries look alike or
// one look like another. is_field: the name travels inside comma-separated notices (categories
// and contestants), so it may not hold a comma.
NameProblem name_problem_of(std::string_view text, bool is_field);

// "the name holds a comma, which the notices cannot carry"; empty for no problem.
std::string describe(NameProblem problem);
// The same for an organiser who reads Chinese: "名称含逗号……".
std::string describe_in_chinese(NameProblem problem);

// Names that look the same are the same entry: full-width "Ａ" and "A", "ﬁ" and "fi". Two names
// are one when their comparable forms are equal.
std::string comparable_name(std::string_view name);

} // namespace benchpad::server
