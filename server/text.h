// Small text helpers shared by the server's parsers and its console output.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace benchpad::server {

// Without leading and trailing blanks and tabs.
std::string_view trim(std::string_view text);

// "word rest": the first word, and the trimmed rest after the first blank or tab following it.
std::pair<std::string_view, std::string_view> split_word(std::string_view text);

// The words separated by blanks and tabs.
std::vector<std::string_view> words(std::string_view text);

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid_utf8(std::string_view text);

// Reads a score or highest score as the keypad produces it: decimal digits with at most one
// ".", which may stand first or last. A lone "." is 0, as the terminal reads it. No sign, no
// blanks, no exponent.
std::optional<double> parse_score(std::string_view text);

// Shortest text that reads back as the same value, with "." as the separator whatever the locale.
std::string format_score(double value);

// Text received from the network made safe for the console: control bytes and invalid UTF-8
// are shown as \xNN escapes, and only the first max_bytes are kept.
std::string printable(std::string_view text, std::size_t max_bytes = 120);

} // namespace benchpad::server
