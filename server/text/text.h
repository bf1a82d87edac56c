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

// A numeric host as it stands before ":PORT" and in a URL: an IPv6 address in brackets.
std::string host_for_port(std::string_view address);

// Shortest text that reads back as the same value, "." as the separator whatever the locale.
// For durations the console shows; scores are never doubles.
std::string format_number(double value);

// What a Chinese input method types, read as its ASCII form: full-width digits, "＃", full-width
// brackets and the ideographic space. Everything else stays as it is.
std::string fold_typed(std::string_view text);

// How many characters (code points) must be inserted, removed or replaced to turn a into b.
std::size_t edit_distance(std::string_view a, std::string_view b);

// Decimal digits with at most one ".", which may stand first or last, as the keypad makes them:
// no sign, no blanks, no exponent. What the number is, is the contest's business.
bool is_keypad_number(std::string_view text);

// What kind of character, if any, can hide or rearrange text on a screen without being seen:
// control characters (C0, DEL, C1), bidirectional controls that reorder what follows, and
// characters of no width.
enum class HiddenCharacter { None, Control, Direction, ZeroWidth };
HiddenCharacter hidden_character(char32_t code);

// The code point of the UTF-8 sequence at the start of text and its length in bytes, or a length
// of 0 when the text does not start with a well-formed one.
std::pair<char32_t, std::size_t> next_code_point(std::string_view text);

// Text received from the network made safe for the console: control bytes and invalid UTF-8
// are shown as \xNN escapes, the other hidden characters as \uNNNN, and only the first max_bytes
// are kept.
std::string printable(std::string_view text, std::size_t max_bytes = 120);

} // namespace benchpad::server
