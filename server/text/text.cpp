// Small text helpers shared by the server's parsers and its console output.
#include "text.h"

#include <algorithm>

#include <charconv>
#include <cstdint>
#include <tuple>

namespace benchpad::server {

namespace {

// Only space and tab count as blanks; trim and split_word keep CR, LF and other whitespace.
constexpr std::string_view kBlanks = " \t";

} // namespace

// Decodes the sequence at the front into its code point and byte length, or {0, 0} for empty text,
// a bad lead or continuation byte, a cut-off sequence, an overlong form, a surrogate or anything
// above U+10FFFF. Example: E4 B8 AD gives 4, then 4<<6|0x38 = 0x138, then 0x138<<6|0x2D = 0x4E2D,
// length 3.
std::pair<char32_t, std::size_t> next_code_point(std::string_view text) {
    if (text.empty()) return {0, 0};
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    std::uint32_t min = 0;
    std::uint32_t code = 0;
    // C0 and C1 could only start overlong two-byte forms and F5 and above exceed U+10FFFF, so
    // those leads fall to the final else; longer overlongs are caught by min, e.g. E0 80 80
    // decodes to 0, below 0x800.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, min = 0x80, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, min = 0x800, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, min = 0x10000, code = lead & 0x07;
    } else {
        return {0, 0};
    }
    // Checked before the loop so byte(i) never reads past the text.
    if (text.size() < length) return {0, 0};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {0, 0};
        code = (code << 6) | (byte(i) & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0, 0};
    return {code, length};
}

namespace {

std::size_t utf8_sequence_length(std::string_view text) {
    return next_code_point(text).second;
}

} // namespace

// Classes the characters printable shows escaped: C0 and C1 controls and DEL as Control;
// bidirectional embeddings, overrides, isolates and marks as Direction; zero-width space, joiners,
// word joiner and U+FEFF as ZeroWidth.
HiddenCharacter hidden_character(char32_t code) {
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return HiddenCharacter::Control;
    if ((code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) ||
        code == 0x200E || code == 0x200F || code == 0x061C) {
        return HiddenCharacter::Direction;
    }
    if ((code >= 0x200B && code <= 0x200D) || code == 0x2060 || code == 0xFEFF) {
        return HiddenCharacter::ZeroWidth;
    }
    return HiddenCharacter::None;
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    // find_last_not_of cannot be npos here, since first already found a non-blank.
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::pair<std::string_view, std::string_view> split_word(std::string_view text) {
    text = trim(text);
    const auto blank = text.find_first_of(kBlanks);
    if (blank == std::string_view::npos) return {text, {}};
    // Example: "  add  7 " gives the word "add" and the rest "7".
    return {text.substr(0, blank), trim(text.substr(blank))};
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> result;
    // split_word returns an empty word only when the rest is blank, so stopping there drops no
    // word.
    for (auto [word, rest] = split_word(text); !word.empty();
         std::tie(word, rest) = split_word(rest))
        result.push_back(word);
    return result;
}

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = utf8_sequence_length(text);
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

// An address holding a colon is bracketed so a port can follow it: "::1" becomes "[::1]".
std::string host_for_port(std::string_view address) {
    if (address.find(':') == std::string_view::npos) return std::string(address);
    return "[" + std::string(address) + "]";
}

std::string format_number(double value) {
    char buffer[64];
    // to_chars with no format gives the shortest text that reads back exactly, independent of
    // locale; "?" only if 64 bytes were not enough.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc{}) return "?";
    return std::string(buffer, end);
}

// Folds the ideographic space to a blank and full-width digits, parentheses and '#' to ASCII;
// every other byte is copied as it stands.
std::string fold_typed(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        // U+FF01..U+FF5E are EF BC 81..EF BD 9E; U+3000 is E3 80 80.
        if (text.size() >= 3 && text.substr(0, 3) == "\xE3\x80\x80") {
            out += ' ';
            text.remove_prefix(3);
            continue;
        }
        if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
            static_cast<unsigned char>(text[1]) == 0xBC) {
            const auto low = static_cast<unsigned char>(text[2]);
            const bool digit = low >= 0x90 && low <= 0x99;
            if (digit || low == 0x88 || low == 0x89 || low == 0x83) {
                // U+FF00 + c maps to c + 0x20 for these.
                out += static_cast<char>(low - 0x80 + 0x20);
                text.remove_prefix(3);
                continue;
            }
        }
        out += text[0];
        text.remove_prefix(1);
    }
    return out;
}

namespace {

// A byte that starts no valid sequence becomes a one-byte piece, so invalid text still advances.
std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t length = std::max<std::size_t>(1, utf8_sequence_length(text));
        out.push_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return out;
}

} // namespace

// Edit distance over characters, not bytes, keeping one row; diagonal carries the previous row's
// value at j-1. One changed Chinese character therefore counts 1, not up to 3.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    const auto left = characters(a);
    const auto right = characters(b);
    std::vector<std::size_t> row(right.size() + 1);
    for (std::size_t j = 0; j <= right.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= left.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= right.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min(
                {row[j] + 1, row[j - 1] + 1, diagonal + (left[i - 1] == right[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[right.size()];
}

// Example: "12.", ".5" and "." pass; "", "1.2.3" and "-1" do not.
bool is_keypad_number(std::string_view text) {
    if (text.empty()) return false;
    bool seen_point = false;
    for (const char c : text) {
        if (c == '.') {
            if (seen_point) return false;
            seen_point = true;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// The cut is made on bytes before escaping, so the result may exceed max_bytes; "..." marks that
// text was dropped.
std::string printable(std::string_view text, std::size_t max_bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    const bool cut = text.size() > max_bytes;
    if (cut) text = text.substr(0, max_bytes);
    while (!text.empty()) {
        const auto lead = static_cast<unsigned char>(text[0]);
        const std::size_t length = utf8_sequence_length(text);
        // Escaped one byte at a time: a byte that starts no valid sequence, a control byte, DEL,
        // or a backslash, which is doubled so input cannot pass off a \x of its own as one made
        // here.
        if (length == 0 || lead < 0x20 || lead == 0x7F || lead == '\\') {
            if (lead == '\\') {
                out += "\\\\";
            } else {
                out += "\\x";
                out += hex[lead >> 4];
                out += hex[lead & 0x0F];
            }
            text.remove_prefix(1);
        } else if (const auto code = next_code_point(text).first;
                   length > 1 && hidden_character(code) != HiddenCharacter::None) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += hex[(code >> shift) & 0x0F];
            text.remove_prefix(length);
        } else {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    if (cut) out += "...";
    return out;
}

} // namespace benchpad::server
