// The contest's roster: who judges, what is scored, and who is scored.
#include "roster.h"

#include "judge_lines.h"
#include "text.h"

#include <fstream>
#include <sstream>

namespace benchpad::server {

namespace {

// Names end up inside lines sent to terminals, so they must fit in one line and, for
// categories and contestants, in one comma-separated field.
constexpr std::size_t kMaxNameBytes = 1000;

// A position counted from 1 among count entries, as an index.
std::optional<std::size_t> position_of(std::string_view text, std::size_t count) {
    std::size_t position = 0;
    // At most six digits, so the value cannot overflow. Zero or a value past count is refused.
    // With count 5, "3" gives index 2; with count 10, "07" gives 6.
    if (text.empty() || text.size() > 6) return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        position = position * 10 + static_cast<std::size_t>(c - '0');
    }
    if (position < 1 || position > count) return std::nullopt;
    return position - 1;
}

// Reads the text line by line into m_roster, keeping the line number for errors. parse moves
// m_roster out, so each Parser is used once.
class Parser {
  public:
    Roster parse(std::string_view text) {
        // A leading UTF-8 byte order mark is dropped before validation, so a file saved with one
        // parses the same.
        if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        if (!is_valid_utf8(text)) throw RosterError("roster: the file is not valid UTF-8");
        while (!text.empty()) {
            ++m_line_number;
            const auto end = text.find('\n');
            auto line = text.substr(0, end);
            // A last line without a newline has end at npos: substr takes the rest and the whole
            // text is consumed, which ends the loop.
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
            if (line.ends_with('\r')) line.remove_suffix(1);
            line = trim(line);
            // Blank lines and lines starting with "#" are skipped but still counted, so error line
            // numbers match the file.
            if (line.empty() || line.starts_with('#')) continue;
            entry(line);
        }
        // The three checks come only after the whole file, so the entries may appear in any order.
        if (m_roster.judges.empty()) throw RosterError("roster: no judge is listed");
        if (m_roster.categories.empty()) throw RosterError("roster: no category is listed");
        if (m_roster.contestants.empty()) throw RosterError("roster: no contestant is listed");
        return std::move(m_roster);
    }

  private:
    [[noreturn]] void fail(const std::string& what) const {
        throw RosterError("roster line " + std::to_string(m_line_number) + ": " + what);
    }

    // The limit counts bytes, not characters. Tabs and line breaks count as control characters.
    // Commas are refused only when is_field is set, which is for category and contestant names.
    std::string name(std::string_view text, bool is_field) const {
        if (text.empty()) fail("the name is missing");
        if (text.size() > kMaxNameBytes) fail("the name is longer than 1000 bytes");
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F) fail("the name holds a control character");
            if (is_field && c == ',')
                fail("the name holds a comma, which the notices cannot carry");
        }
        return std::string(text);
    }

    void entry(std::string_view line) {
        const auto [keyword, rest] = split_word(line);
        if (keyword == "judge") {
            const auto [number_text, judge_name] = split_word(rest);
            const auto number = parse_judge_number(number_text);
            if (!number)
                fail("a judge number is 1 to 20, got \"" + std::string(number_text) + "\"");
            // Judge numbers are looked up through m_roster.judge, so a duplicate is caught even
            // when the two entries are far apart.
            if (m_roster.judge(*number)) {
                fail("judge " + std::to_string(*number) + " is listed twice");
            }
            m_roster.judges.push_back({*number, name(judge_name, false)});
        } else if (keyword == "category") {
            const auto [highest, category_name] = split_word(rest);
            const auto value = parse_score(highest);
            // Refused when parse_score gives nothing, when the text is a lone ".", or when the
            // value is zero or negative. The text is kept as written, beside its value.
            if (!value || highest == "." || *value <= 0) {
                fail("a highest score is a positive number of digits with at most one \".\", "
                     "got \"" +
                     std::string(highest) + "\"");
            }
            auto category = name(category_name, true);
            // Names are compared byte for byte, so two names that differ only in case are both
            // accepted.
            for (const auto& known : m_roster.categories) {
                if (known.name == category) fail("category " + category + " is listed twice");
            }
            m_roster.categories.push_back({std::move(category), std::string(highest), *value});
        } else if (keyword == "contestant") {
            auto contestant = name(rest, true);
            for (const auto& known : m_roster.contestants) {
                if (known == contestant) fail("contestant " + contestant + " is listed twice");
            }
            m_roster.contestants.push_back(std::move(contestant));
        } else {
            fail("expected judge, category or contestant, got \"" + std::string(keyword) + "\"");
        }
    }

    Roster m_roster;
    int m_line_number = 0;
};

} // namespace

// Returns the first exact match; parse_roster refuses duplicate names, so there is only one.
std::optional<std::size_t> Roster::category_named(std::string_view name) const {
    for (std::size_t i = 0; i < categories.size(); ++i) {
        if (categories[i].name == name) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> Roster::contestant_named(std::string_view name) const {
    for (std::size_t i = 0; i < contestants.size(); ++i) {
        if (contestants[i] == name) return i;
    }
    return std::nullopt;
}

const Judge* Roster::judge(int number) const {
    for (const auto& judge : judges) {
        if (judge.number == number) return &judge;
    }
    return nullptr;
}

std::optional<std::size_t> Roster::find_category(std::string_view name_or_position) const {
    // An exact name wins over a position, so a category named "2" is found by name before position
    // 2.
    if (const auto named = category_named(name_or_position)) return named;
    return position_of(name_or_position, categories.size());
}

std::optional<std::size_t> Roster::find_contestant(std::string_view name_or_position) const {
    if (const auto named = contestant_named(name_or_position)) return named;
    return position_of(name_or_position, contestants.size());
}

Roster parse_roster(std::string_view text) {
    return Parser().parse(text);
}

Roster load_roster(const std::string& path) {
    // Opened in binary so carriage returns reach the parser unchanged, which strips them itself;
    // the whole file is read into memory first.
    std::ifstream file(path, std::ios::binary);
    if (!file) throw RosterError("roster: cannot open " + path);
    std::ostringstream content;
    content << file.rdbuf();
    return parse_roster(content.str());
}

} // namespace benchpad::server
