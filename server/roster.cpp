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

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Splits "word rest" at the first blank or tab.
std::pair<std::string_view, std::string_view> split_word(std::string_view text) {
    const auto blank = text.find_first_of(" \t");
    if (blank == std::string_view::npos) return {text, {}};
    return {text.substr(0, blank), trim(text.substr(blank))};
}

std::optional<std::size_t> find_entry(const std::vector<std::string_view>& names,
                                      std::string_view name_or_position) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name_or_position) return i;
    }
    std::size_t position = 0;
    if (name_or_position.empty() || name_or_position.size() > 6) return std::nullopt;
    for (const char c : name_or_position) {
        if (c < '0' || c > '9') return std::nullopt;
        position = position * 10 + static_cast<std::size_t>(c - '0');
    }
    if (position < 1 || position > names.size()) return std::nullopt;
    return position - 1;
}

class Parser {
  public:
    Roster parse(std::string_view text) {
        if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        if (!is_valid_utf8(text)) throw RosterError("roster: the file is not valid UTF-8");
        while (!text.empty()) {
            ++m_line_number;
            const auto end = text.find('\n');
            auto line = text.substr(0, end);
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
            if (line.ends_with('\r')) line.remove_suffix(1);
            line = trim(line);
            if (line.empty() || line.starts_with('#')) continue;
            entry(line);
        }
        if (m_roster.judges.empty()) throw RosterError("roster: no judge is listed");
        if (m_roster.categories.empty()) throw RosterError("roster: no category is listed");
        if (m_roster.contestants.empty()) throw RosterError("roster: no contestant is listed");
        return std::move(m_roster);
    }

  private:
    [[noreturn]] void fail(const std::string& what) const {
        throw RosterError("roster line " + std::to_string(m_line_number) + ": " + what);
    }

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
            if (m_roster.judge(*number)) {
                fail("judge " + std::to_string(*number) + " is listed twice");
            }
            m_roster.judges.push_back({*number, name(judge_name, false)});
        } else if (keyword == "category") {
            const auto [highest, category_name] = split_word(rest);
            const auto value = parse_score(highest);
            if (!value || highest == "." || *value <= 0) {
                fail("a highest score is a positive number of digits with at most one \".\", "
                     "got \"" +
                     std::string(highest) + "\"");
            }
            auto category = name(category_name, true);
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

const Judge* Roster::judge(int number) const {
    for (const auto& judge : judges) {
        if (judge.number == number) return &judge;
    }
    return nullptr;
}

std::optional<std::size_t> Roster::find_category(std::string_view name_or_position) const {
    std::vector<std::string_view> names;
    for (const auto& category : categories)
        names.push_back(category.name);
    return find_entry(names, name_or_position);
}

std::optional<std::size_t> Roster::find_contestant(std::string_view name_or_position) const {
    std::vector<std::string_view> names(contestants.begin(), contestants.end());
    return find_entry(names, name_or_position);
}

Roster parse_roster(std::string_view text) {
    return Parser().parse(text);
}

Roster load_roster(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw RosterError("roster: cannot open " + path);
    std::ostringstream content;
    content << file.rdbuf();
    return parse_roster(content.str());
}

} // namespace benchpad::server
