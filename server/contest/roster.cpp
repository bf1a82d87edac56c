// The contest's roster: who judges, what is scored, and who is scored.
#include "roster.h"

#include "csv.h"
#include "text.h"
#include "wire_protocol.h"

#include <fstream>
#include <sstream>

namespace benchpad::server {

namespace {

// Names end up inside lines sent to terminals, so they must fit in one line and, for
// categories and contestants, in one comma-separated field.
constexpr std::size_t kMaxNameBytes = 1000;

// Why a name cannot be used, or empty when it can.
std::string name_problem(std::string_view text, bool is_field) {
    if (text.empty()) return "the name is missing";
    if (text.size() > kMaxNameBytes) return "the name is longer than 1000 bytes";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return "the name holds a control character";
        if (is_field && c == ',') return "the name holds a comma, which the notices cannot carry";
    }
    return {};
}

std::optional<int> small_number(std::string_view text, int highest) {
    if (text.empty() || text.size() > 1) return std::nullopt;
    const int value = text[0] - '0';
    if (value < 0 || value > highest) return std::nullopt;
    return value;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// A position counted from 1 among count entries, as an index.
std::optional<std::size_t> position_of(std::string_view text, std::size_t count) {
    std::size_t position = 0;
    if (text.empty() || text.size() > 6) return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        position = position * 10 + static_cast<std::size_t>(c - '0');
    }
    if (position < 1 || position > count) return std::nullopt;
    return position - 1;
}

class Parser {
  public:
    explicit Parser(std::filesystem::path base_directory)
        : m_base_directory(std::move(base_directory)) {}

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
        if (const auto problem = name_problem(text, is_field); !problem.empty()) fail(problem);
        return std::string(text);
    }

    void add_judge(int number, std::string judge_name, const std::string& where) {
        if (m_roster.judge(number)) {
            fail(where + "judge " + std::to_string(number) + " is listed twice");
        }
        m_roster.judges.push_back({number, std::move(judge_name)});
    }

    void add_contestant(std::string contestant, const std::string& where) {
        for (const auto& known : m_roster.contestants) {
            if (known == contestant) fail(where + "contestant " + contestant + " is listed twice");
        }
        m_roster.contestants.push_back(std::move(contestant));
    }

    // Options stand between the highest score and the name, each a word KEY=VALUE.
    void category_option(Category& category, std::string_view option) {
        const auto equals = option.find('=');
        const auto key = option.substr(0, equals);
        const auto value = option.substr(equals + 1);
        if (key == "rule") {
            if (value == "mean") {
                category.rule = ResultRule::Mean;
            } else if (value == "sum") {
                category.rule = ResultRule::Sum;
            } else if (value.starts_with("trimmed:") &&
                       small_number(value.substr(8), kMaxTrim).value_or(0) > 0) {
                category.rule = ResultRule::TrimmedMean;
                category.trim = *small_number(value.substr(8), kMaxTrim);
            } else {
                fail("a rule is mean, sum or trimmed:K with K from 1 to 9, got \"" +
                     std::string(value) + "\"");
            }
        } else if (key == "decimals") {
            const auto decimals = small_number(value, kMaxDecimals);
            if (!decimals) fail("decimals is 0 to 6, got \"" + std::string(value) + "\"");
            category.decimals = *decimals;
        } else if (key == "weight") {
            const auto weight = parse_decimal(value);
            if (!weight || value == ".") {
                fail("a weight is digits with at most one \".\" (at most 9 decimals), got \"" +
                     std::string(value) + "\"");
            }
            category.weight = *weight;
            category.weight_text = format_decimal(*weight);
        } else {
            fail("unknown category option \"" + std::string(key) +
                 "\"; the options are rule, decimals and weight");
        }
    }

    // Each non-blank record after the first (the column titles) is one entry.
    std::vector<CsvRecord> csv_file(std::string_view file_name, std::string& where) {
        if (file_name.empty()) fail("the file name is missing");
        const std::filesystem::path path = m_base_directory / std::filesystem::path(file_name);
        where = path.filename().string() + " ";
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error)) fail("cannot open " + path.string());
        m_roster.source_files.push_back(path.string());
        try {
            auto records = parse_csv(decode_organiser_text(read_file(path)));
            if (!records.empty()) records.erase(records.begin());
            return records;
        } catch (const CsvError& csv) {
            fail(where + csv.what());
        }
    }

    static std::string trimmed_field(const CsvRecord& record, std::size_t index) {
        return index < record.fields.size() ? std::string(trim(record.fields[index])) : "";
    }

    void contestants_file(std::string_view file_name) {
        std::string where;
        for (const auto& record : csv_file(file_name, where)) {
            const auto at = where + "line " + std::to_string(record.line) + ": ";
            auto contestant = trimmed_field(record, 0);
            if (const auto problem = name_problem(contestant, true); !problem.empty()) {
                fail(at + problem);
            }
            add_contestant(std::move(contestant), at);
        }
    }

    void judges_file(std::string_view file_name) {
        std::string where;
        for (const auto& record : csv_file(file_name, where)) {
            const auto at = where + "line " + std::to_string(record.line) + ": ";
            const auto number_text = trimmed_field(record, 0);
            const auto number = parse_judge_number(number_text);
            if (!number) fail(at + "a judge number is 1 to 20, got \"" + number_text + "\"");
            auto judge_name = trimmed_field(record, 1);
            if (const auto problem = name_problem(judge_name, false); !problem.empty()) {
                fail(at + problem);
            }
            add_judge(*number, std::move(judge_name), at);
        }
    }

    void entry(std::string_view line) {
        const auto [keyword, rest] = split_word(line);
        if (keyword == "judge") {
            const auto [number_text, judge_name] = split_word(rest);
            const auto number = parse_judge_number(number_text);
            if (!number)
                fail("a judge number is 1 to 20, got \"" + std::string(number_text) + "\"");
            add_judge(*number, name(judge_name, false), {});
        } else if (keyword == "category") {
            auto [highest, category_name] = split_word(rest);
            const auto exact = parse_decimal(highest);
            // The same form as the scores compared with it.
            if (!exact || !score_text_problem(highest).empty() || exact->units == 0) {
                fail("a highest score is a positive number of digits with at most one \".\" "
                     "(at most 9 before it and 9 after it, 15 significant digits), got \"" +
                     std::string(highest) + "\"");
            }
            Category category;
            category.highest = std::string(highest);
            category.highest_exact = *exact;
            for (;;) {
                const auto [word, after] = split_word(category_name);
                if (word.find('=') == std::string_view::npos) break;
                category_option(category, word);
                category_name = after;
            }
            category.name = name(category_name, true);
            for (const auto& known : m_roster.categories) {
                if (known.name == category.name) {
                    fail("category " + category.name + " is listed twice");
                }
            }
            m_roster.categories.push_back(std::move(category));
        } else if (keyword == "contestant") {
            add_contestant(name(rest, true), {});
        } else if (keyword == "contestants") {
            contestants_file(rest);
        } else if (keyword == "judges") {
            judges_file(rest);
        } else {
            fail("expected judge, category or contestant (or judges or contestants with a "
                 "file), got \"" +
                 std::string(keyword) + "\"");
        }
    }

    std::filesystem::path m_base_directory;
    Roster m_roster;
    int m_line_number = 0;
};

} // namespace

std::optional<int> parse_judge_number(std::string_view text) {
    if (text.empty() || text.size() > 2 || text[0] == '0') return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < wire::kFirstJudge || value > wire::kLastJudge) return std::nullopt;
    return value;
}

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
    if (const auto named = category_named(name_or_position)) return named;
    return position_of(name_or_position, categories.size());
}

std::optional<std::size_t> Roster::find_contestant(std::string_view name_or_position) const {
    if (const auto named = contestant_named(name_or_position)) return named;
    return position_of(name_or_position, contestants.size());
}

Roster parse_roster(std::string_view text, const std::filesystem::path& base_directory) {
    return Parser(base_directory).parse(text);
}

Roster load_roster(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw RosterError("roster: cannot open " + path);
    std::ostringstream content;
    content << file.rdbuf();
    auto roster = parse_roster(content.str(), std::filesystem::path(path).parent_path());
    roster.source_files.insert(roster.source_files.begin(), path);
    return roster;
}

} // namespace benchpad::server
