// The contest's roster: who judges, what is scored, and who is scored.
#include "roster.h"

#include "contestants_import.h"
#include "csv.h"
#include "names.h"
#include "text.h"
#include "wire_protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <fstream>
#include <sstream>

namespace benchpad::server {

namespace {

// Why a name cannot be used, or empty when it can.
std::string name_problem(std::string_view text, bool is_field) {
    // Turns the code from name_problem_of into a sentence, or empty when the name can be used.
    // Callers test for empty and may rewrite its leading "the name" to fit what they check.
    return describe(name_problem_of(text, is_field));
}

// The key used to spot duplicates: two entries that differ only in their Unicode form get the same
// key.
std::string comparable(const std::string& name) {
    return comparable_name(name);
}

// Takes exactly one character, so only 0 to 9 can pass, and then only up to highest. A non-digit
// gives a value outside 0..highest and is refused; e.g. "7" with highest 6 gives nullopt.
std::optional<int> small_number(std::string_view text, int highest) {
    if (text.empty() || text.size() > 1) return std::nullopt;
    const int value = text[0] - '0';
    if (value < 0 || value > highest) return std::nullopt;
    return value;
}

// Returns an empty string when the file cannot be opened. Callers check that the file exists
// first, through listed_file.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// A position counted from 1 among count entries, as an index.
std::optional<std::size_t> position_of(std::string_view text, std::size_t count) {
    // At most six digits, so the value stays below 1000000 and cannot overflow. "3" with count 5
    // gives index 2; "0", "6" with count 5, or "+1" give nullopt.
    std::size_t position = 0;
    if (text.empty() || text.size() > 6) return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        position = position * 10 + static_cast<std::size_t>(c - '0');
    }
    if (position < 1 || position > count) return std::nullopt;
    return position - 1;
}

// Reads roster text line by line into m_roster. Each line goes to entry, which sends it to a
// helper by its first word. Any problem throws RosterError at once, so the Roster is returned only
// when every line was accepted.
class Parser {
  public:
    // may_be_empty lets a set-up still being built pass without judges, categories or contestants.
    // base_directory is where files named in the roster are looked up.
    explicit Parser(std::filesystem::path base_directory, bool may_be_empty = false)
        : m_base_directory(std::move(base_directory)), m_may_be_empty(may_be_empty) {}

    Roster parse(std::string_view text) {
        // Drops a leading three-byte mark before the UTF-8 check and the line split, so it never
        // becomes part of the first keyword.
        if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        if (!is_valid_utf8(text)) throw RosterError("roster: the file is not valid UTF-8");
        while (!text.empty()) {
            // Blank and comment lines are counted too, so errors cite the line as the organiser
            // sees it in the file.
            ++m_line_number;
            const auto end = text.find('\n');
            auto line = text.substr(0, end);
            // With no newline left, the last line is taken whole. A final "\n" leaves the text
            // empty, so no extra empty line is read.
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
            // Lines ending in CRLF lose the '\r' here, before trimming, so Windows files read the
            // same.
            if (line.ends_with('\r')) line.remove_suffix(1);
            line = trim(line);
            if (line.empty() || line.starts_with('#')) continue;
            entry(line);
        }
        // A set-up skips the three checks below, which need at least one judge, category and
        // contestant.
        if (m_may_be_empty) return std::move(m_roster);
        if (m_roster.judges.empty()) throw RosterError("roster: no judge is listed");
        if (m_roster.categories.empty()) throw RosterError("roster: no category is listed");
        if (m_roster.contestants.empty()) throw RosterError("roster: no contestant is listed");
        return std::move(m_roster);
    }

  private:
    // Every error from the parser goes through here, so each message starts with the roster line
    // being read. That holds even for lines inside a listed file, whose own name and line come
    // from the where prefix.
    [[noreturn]] void fail(const std::string& what) const {
        throw RosterError("roster line " + std::to_string(m_line_number) + ": " + what);
    }

    // Returns the text unchanged once name_problem finds nothing. is_field is passed straight to
    // name_problem_of.
    std::string name(std::string_view text, bool is_field) const {
        if (const auto problem = name_problem(text, is_field); !problem.empty()) fail(problem);
        return std::string(text);
    }

    // where prefixes the error with a listed file's name and line; it is empty for a judge given
    // on the roster line itself.
    void add_judge(int number, std::string judge_name, const std::string& where,
                   std::vector<std::string> allowed_from = {}) {
        // Judge numbers must be unique across inline judge lines and judges files together; a
        // clash is found whichever comes second.
        if (m_roster.judge(number)) {
            fail(where + "judge " + std::to_string(number) + " is listed twice");
        }
        m_roster.judges.push_back({number, std::move(judge_name), std::move(allowed_from)});
    }

    // "from=ADDRESS" words at the end of a judge's line pin the judge to those addresses.
    std::vector<std::string> allowed_from(std::string_view& judge_name) const {
        std::vector<std::string> allowed;
        for (;;) {
            const auto blank = judge_name.find_last_of(" \t");
            const auto word =
                blank == std::string_view::npos ? judge_name : judge_name.substr(blank + 1);
            if (!word.starts_with("from=")) break;
            const auto address = word.substr(5);
            if (!is_address_or_block(address)) {
                fail("from= takes a numeric IPv4 or IPv6 address or a block such as "
                     "192.168.1.0/24 or fd00::/64, got \"" +
                     std::string(address) + "\"");
            }
            // Inserting at the front keeps the addresses in the order written, though they are
            // read from the right.
            allowed.insert(allowed.begin(), std::string(address));
            // When the last word had no blank before it, the whole name was a from= word and
            // judge_name becomes empty; name() then decides whether that is acceptable.
            judge_name = blank == std::string_view::npos ? std::string_view{}
                                                         : trim(judge_name.substr(0, blank));
        }
        return allowed;
    }

    // m_contestant_keys runs parallel to m_roster.contestants, so index i of a matching key names
    // the earlier contestant for the message.
    void add_contestant(std::string contestant, const std::string& where) {
        auto key = comparable(contestant);
        for (std::size_t i = 0; i < m_contestant_keys.size(); ++i) {
            if (m_contestant_keys[i] == key) {
                fail(where + "contestant " + contestant + " is listed twice" +
                     same_after_normalising(m_roster.contestants[i], contestant));
            }
        }
        m_contestant_keys.push_back(std::move(key));
        m_roster.contestants.push_back(std::move(contestant));
    }

    // An exact repeat needs no note. Only names equal after normalisation get the earlier
    // spelling, so the organiser can find the look-alike.
    static std::string same_after_normalising(const std::string& known, const std::string& added) {
        if (known == added) return {};
        return " (as " + known + ", the same after Unicode normalisation)";
    }

    // Files named in the roster are the organiser's own, next to it. A path out of that folder
    // would publish whatever it points at (system accounts, say) on the board.
    std::filesystem::path contained_path(std::string_view file_name) const {
        // The name is checked as written: an absolute path is refused before any lookup on disk.
        const std::filesystem::path name{std::string(file_name)};
        const std::string shown = "\"" + std::string(file_name) + "\"";
        if (name.has_root_path()) {
            fail("the file " + shown + " must lie beside the roster or in a folder below it; " +
                 "an absolute path is not taken");
        }
        // An empty base is the current folder, as a relative path is read from there.
        const std::filesystem::path folder =
            m_base_directory.empty() ? std::filesystem::path(".") : m_base_directory;
        std::error_code error;
        // weakly_canonical resolves ".." and symbolic links for the parts that exist, so
        // "sub/../../x" or a link out of the folder is caught.
        const auto base = std::filesystem::weakly_canonical(folder, error);
        const auto path = folder / name;
        // If the base could not be resolved, the error stays set and the check below fails, rather
        // than comparing against an unresolved base.
        const auto real = error ? path : std::filesystem::weakly_canonical(path, error);
        // A path outside base comes back starting with "..", and an unrelated one comes back
        // empty; both are refused.
        const auto inside = real.lexically_relative(base);
        if (error || inside.empty() || *inside.begin() == "..") {
            fail("the file " + shown + " must lie beside the roster or in a folder below it; " +
                 "it leads out of " + base.string());
        }
        // Returns the unresolved folder/name, so messages and source_files show the path the
        // roster gave.
        return path;
    }

    // Options stand between the highest score and the name, each a word KEY=VALUE.
    void category_option(Category& category, std::string_view option) {
        // Only called for words holding '=', so equals is always found and value is what follows
        // the first '='.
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
            const auto weight = parse_weight(value);
            if (!weight) {
                fail("a weight is digits with at most one \".\" (at most 9 decimals), got \"" +
                     std::string(value) + "\"");
            }
            category.weight = *weight;
            // weight_text is rebuilt from the parsed value rather than kept as typed.
            category.weight_text = format_decimal(*weight);
        } else {
            fail("unknown category option \"" + std::string(key) +
                 "\"; the options are rule, decimals and weight");
        }
    }

    // A file the roster names, to be read: where is how its lines are named in errors.
    std::filesystem::path listed_file(std::string_view file_name, std::string& where) {
        // The file is checked and recorded in source_files before it is read. where is set here
        // for every later message about the file's lines.
        if (file_name.empty()) fail("the file name is missing");
        const std::filesystem::path path = contained_path(file_name);
        where = path.filename().string() + " ";
        std::error_code error;
        // A folder or a missing path fails here, before read_file could quietly return empty text.
        if (!std::filesystem::is_regular_file(path, error)) fail("cannot open " + path.string());
        m_roster.source_files.push_back(path.string());
        return path;
    }

    // Each non-blank record after the first (the column titles) is one entry.
    std::vector<CsvRecord> csv_file(std::string_view file_name, std::string& where) {
        // listed_file has already pushed the path; the encoding is pushed once decoding succeeds,
        // so both lists keep the same order.
        const auto path = listed_file(file_name, where);
        try {
            TextEncoding encoding{};
            auto records = parse_csv(decode_organiser_text(read_file(path), &encoding));
            m_roster.source_encodings.push_back(encoding);
            // The first record is dropped as column titles, even when the file has only one
            // record.
            if (!records.empty()) records.erase(records.begin());
            return records;
        } catch (const CsvError& csv) {
            // fail never returns, so no value is needed after the catch.
            fail(where + csv.what());
        }
    }

    // A record short of fields gives an empty string for the missing column, which the name or
    // number check then refuses.
    static std::string trimmed_field(const CsvRecord& record, std::size_t index) {
        return index < record.fields.size() ? std::string(trim(record.fields[index])) : "";
    }

    // "FILE" or "FILE COLUMN". A file name may hold blanks, so the last word is the column only
    // when the whole is not a file.
    std::pair<std::string_view, std::string_view> file_and_column(std::string_view rest) const {
        // "my list.csv 2" is a file plus column 2 unless a file literally named "my list.csv 2"
        // exists. With no blank at all, the whole text is the file.
        const auto blank = rest.find_last_of(" \t");
        std::error_code error;
        if (blank == std::string_view::npos ||
            std::filesystem::is_regular_file(m_base_directory / std::string(rest), error))
            return {rest, {}};
        return {trim(rest.substr(0, blank)), rest.substr(blank + 1)};
    }

    // The names are the column its title names (or the one given); a column of only numbers,
    // such as 序号, never is.
    void contestants_file(std::string_view rest) {
        // The contestants file comes from file_and_column, which may split off a column.
        const auto [file_name, column] = file_and_column(rest);
        std::string where;
        // Containment and existence are checked by listed_file on the file part only, after the
        // split.
        const auto path = listed_file(file_name, where);
        ContestantsImportOptions options;
        options.column = std::string(column);
        // The first row has always been the titles; it is read as names only when it plainly
        // continues a column of numbers.
        options.titles_when_unsure = true;
        ContestantsPreview preview;
        try {
            preview = preview_contestants(read_file(path), options);
        } catch (const CsvError& csv) {
            fail(where + csv.what());
        }
        // The encoding is recorded whether or not any name is found, matching the path listed_file
        // already pushed.
        m_roster.source_encodings.push_back(preview.encoding);
        // An empty file, with no rows, passes here and adds nobody. The "no contestant" check in
        // parse still applies unless this is a set-up.
        if (!preview.chosen && preview.rows > 0) {
            fail(path.filename().string() + ": no column can be taken as the contestants' names: " +
                 preview.why_in_english + "; give the column's title or number after the file " +
                 "name, as in \"contestants " + path.filename().string() + " 2\"");
        }
        for (const auto& name : preview.names) {
            // Each name keeps its line in the file, so a bad or duplicate name is reported as FILE
            // line N.
            const auto at = where + "line " + std::to_string(name.line) + ": ";
            if (name.problem) fail(at + describe(name.problem));
            add_contestant(name.name, at);
        }
    }

    void judges_file(std::string_view file_name) {
        std::string where;
        // Column 1 is the number and column 2 the name. Judges read from a file get no allowed
        // addresses, so they may log in from anywhere.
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

    // The judges' Wi-Fi, as a phone lists it: a network's name is 1 to 32 bytes.
    void wifi(std::string_view network) {
        // m_wifi_line doubles as the flag and as the line quoted in the message.
        if (m_wifi_line != 0)
            fail("the Wi-Fi name is given twice (first on line " + std::to_string(m_wifi_line) +
                 ")");
        auto problem = name_problem(network, false);
        // Rewrites the first eight characters, "the name", so the message reads "the Wi-Fi name
        // ...".
        if (problem.starts_with("the name")) problem.replace(0, 8, "the Wi-Fi name");
        if (!problem.empty()) fail(problem);
        // The limit counts bytes, not characters: eleven three-byte characters make 33 bytes and
        // are refused.
        if (network.size() > kMaxWifiBytes) {
            fail("a Wi-Fi name is at most 32 bytes, as a phone shows it; \"" +
                 std::string(network) + "\" has " + std::to_string(network.size()));
        }
        m_roster.wifi = std::string(network);
        m_wifi_line = m_line_number;
    }

    void entry(std::string_view line) {
        // The keyword is compared exactly, so "Judge" or "JUDGE" falls through to the final error.
        const auto [keyword, rest] = split_word(line);
        if (keyword == "wifi") return wifi(rest);
        if (keyword == "judge") {
            auto [number_text, judge_name] = split_word(rest);
            const auto number = parse_judge_number(number_text);
            if (!number)
                fail("a judge number is 1 to 20, got \"" + std::string(number_text) + "\"");
            // Addresses come off before the name check, so the name is checked without its from=
            // words.
            auto allowed = allowed_from(judge_name);
            add_judge(*number, name(judge_name, false), {}, std::move(allowed));
        } else if (keyword == "category") {
            auto [highest, category_name] = split_word(rest);
            const auto exact = parse_highest(highest);
            if (!exact) {
                fail("a highest score is a positive number of digits with at most one \".\" "
                     "(at most 9 before it and 9 after it, 15 significant digits), got \"" +
                     std::string(highest) + "\"");
            }
            Category category;
            // The highest score is kept as written, for terminals, and as an exact Decimal for
            // comparisons.
            category.highest = std::string(highest);
            category.highest_exact = *exact;
            bool decimals_given = false;
            // Words holding '=' right after the highest score are options; the first word without
            // one starts the name. So "category 10 rule=sum Dance" reads one option and the name
            // "Dance".
            for (;;) {
                const auto [word, after] = split_word(category_name);
                if (word.find('=') == std::string_view::npos) break;
                category_option(category, word);
                // Records an explicit decimals= in any position, so the sum default below never
                // overrides it.
                decimals_given = decimals_given || word.starts_with("decimals=");
                category_name = after;
            }
            // A sum of scores out of a whole number is a whole number: "494", not "494.00".
            if (category.rule == ResultRule::Sum && !decimals_given) {
                // E.g. highest "10" gives 0 places and "9.5" gives 1, capped at kMaxDecimals.
                category.decimals = sum_decimals(category.highest_exact);
                category.sum_keeps_keyed_places = true;
            }
            category.name = name(category_name, true);
            auto key = comparable(category.name);
            // Duplicate categories are found by normalised key, the same way as contestants.
            for (std::size_t i = 0; i < m_category_keys.size(); ++i) {
                if (m_category_keys[i] == key) {
                    fail("category " + category.name + " is listed twice" +
                         same_after_normalising(m_roster.categories[i].name, category.name));
                }
            }
            m_category_keys.push_back(std::move(key));
            m_roster.categories.push_back(std::move(category));
        } else if (keyword == "contestant") {
            // A contestant line takes the whole rest as one name, blanks included, checked as a
            // field.
            add_contestant(name(rest, true), {});
        } else if (keyword == "title") {
            // One title: a second would silently replace the first on the board.
            if (m_title_line != 0)
                fail("the title is given twice (first on line " + std::to_string(m_title_line) +
                     ")");
            // The title gets the same check as a judge's name, with the message reworded to "the
            // title".
            auto problem = name_problem(rest, false);
            if (problem.starts_with("the name")) problem.replace(0, 8, "the title");
            if (!problem.empty()) fail(problem);
            m_roster.title = std::string(rest);
            m_title_line = m_line_number;
        } else if (keyword == "contestants") {
            contestants_file(rest);
        } else if (keyword == "judges") {
            judges_file(rest);
        } else if (sheet_entry(keyword, rest)) {
        } else {
            fail("expected title, judge, category or contestant (or judges or contestants with "
                 "a file, or wifi, date, place or award), got \"" +
                 std::string(keyword) + "\"");
        }
    }

    // What the printed results sheet adds: date TEXT, place TEXT, award NAME COUNT. False when
    // keyword is none of them.
    bool sheet_entry(std::string_view keyword, std::string_view rest) {
        // once keeps date and place to a single line: a field already filled means a second line.
        const auto once = [&](std::string& field, const char* what) {
            if (!field.empty()) fail(std::string("the ") + what + " is given twice");
            auto problem = name_problem(rest, false);
            // Replaces the four characters "name" after "the ", so "the name ..." becomes e.g.
            // "the date ...".
            if (problem.starts_with("the name")) problem.replace(4, 4, what);
            if (!problem.empty()) fail(problem);
            field = std::string(rest);
        };
        if (keyword == "date") {
            once(m_roster.date, "date");
        } else if (keyword == "place") {
            once(m_roster.place, "place");
        } else if (keyword == "award") {
            // The count is the last word, so an award's name may hold blanks.
            const auto blank = rest.find_last_of(" \t");
            // With no blank, the whole rest is taken as the count and the award name is empty.
            const auto count_text = blank == std::string_view::npos ? rest : rest.substr(blank + 1);
            const auto award_name =
                trim(rest.substr(0, blank == std::string_view::npos ? 0 : blank));
            int count = 0;
            // At most four digits keeps the count within 1..9999, which is kMaxAwardCount, so stoi
            // cannot overflow. "0", "12a" and "" all leave count 0 and fail.
            const bool digits =
                !count_text.empty() && count_text.size() <= 4 &&
                count_text.find_first_not_of("0123456789") == std::string_view::npos;
            if (digits) count = std::stoi(std::string(count_text));
            if (count < 1) {
                fail("an award is a name, then how many places it goes to (1 to 9999), e.g. "
                     "\"award 一等奖 3\"");
            }
            AwardTier tier{name(award_name, false), count};
            // Award names are compared exactly, not by normalised key.
            for (const auto& given : m_roster.awards) {
                if (given.name == tier.name) fail("award " + tier.name + " is listed twice");
            }
            m_roster.awards.push_back(std::move(tier));
        } else {
            return false;
        }
        return true;
    }

    // Files named in the roster are found below this folder; when empty, the current folder is
    // used.
    std::filesystem::path m_base_directory;
    bool m_may_be_empty = false;
    Roster m_roster;
    // Each entry's name in Unicode's compatibility form, to find duplicates that only look alike.
    std::vector<std::string> m_contestant_keys;
    // Normalised category names, parallel to m_roster.categories.
    std::vector<std::string> m_category_keys;
    // Counts every physical line read so far, used in each error message.
    int m_line_number = 0;
    int m_title_line = 0; // where the title was given; 0 while none was
    int m_wifi_line = 0;  // where the Wi-Fi name was given; 0 while none was
};

} // namespace

std::optional<Decimal> parse_highest(std::string_view text) {
    // The highest score must also pass score_text_problem, the form checks applied to keyed
    // scores, so a highest score never has a form a score could not.
    const auto exact = parse_decimal(text);
    // The same form as the scores compared with it.
    if (!exact || !score_text_problem(text).empty() || exact->units == 0) return std::nullopt;
    return exact;
}

std::optional<Decimal> parse_weight(std::string_view text) {
    // A lone "." is refused here before parse_decimal sees it.
    if (text == ".") return std::nullopt;
    return parse_decimal(text);
}

int sum_decimals(const Decimal& highest) {
    // The places follow the highest score's scale, so a sum of scores out of 10 has no places.
    return std::min(highest.scale, kMaxDecimals);
}

// Checks only the last word, the same one allowed_from would read first, so a name passing this
// test never loses words to it.
bool judge_name_reads_as_address(std::string_view name) {
    const auto blank = name.find_last_of(" \t");
    return (blank == std::string_view::npos ? name : name.substr(blank + 1)).starts_with("from=");
}

// Mirrors the option loop in entry: only the first word of the name is tested for '='.
bool category_name_reads_as_option(std::string_view name) {
    return split_word(name).first.find('=') != std::string_view::npos;
}

bool is_address_or_block(std::string_view text) {
    const auto slash = text.find('/');
    // Only the part before any '/' is parsed as an address; inet_pton needs a NUL-terminated
    // string, hence the copy.
    const std::string address(text.substr(0, slash));
    unsigned char bytes[sizeof(in6_addr)];
    int width = 0;
    if (inet_pton(AF_INET, address.c_str(), bytes) == 1) {
        width = 32;
    } else if (inet_pton(AF_INET6, address.c_str(), bytes) == 1) {
        width = 128;
    } else {
        return false;
    }
    // With no '/', any valid address is accepted. A block must give 1 to 3 digits not exceeding
    // the address width, e.g. "/24" for IPv4 or "/64" for IPv6; "/33" on IPv4 is refused.
    if (slash == std::string_view::npos) return true;
    const auto prefix = text.substr(slash + 1);
    if (prefix.empty() || prefix.size() > 3) return false;
    int bits = 0;
    for (const char c : prefix) {
        if (c < '0' || c > '9') return false;
        bits = bits * 10 + (c - '0');
    }
    return bits <= width;
}

std::optional<int> parse_judge_number(std::string_view text) {
    // Refuses a leading zero and more than two digits before the range check, so "07", "007" and
    // "100" fail at once.
    if (text.empty() || text.size() > 2 || text[0] == '0') return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < wire::kFirstJudge || value > wire::kLastJudge) return std::nullopt;
    return value;
}

// Exact byte comparison, without the folding or positions that find_category allows.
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

// Returns a pointer into judges, which stays valid only while that vector is not changed.
const Judge* Roster::judge(int number) const {
    for (const auto& judge : judges) {
        if (judge.number == number) return &judge;
    }
    return nullptr;
}

namespace {

// A contestant called "2" must not be taken for the second one, nor the other way round: the
// organiser is told and writes "#2" for the position.
std::optional<std::size_t> find_entry(std::string_view word, std::optional<std::size_t> named,
                                      const std::vector<std::string_view>& names, const char* kind,
                                      std::string* ambiguity) {
    // "#N" is only a position; the name lookup is ignored, so "#2" reaches entry 2 even when some
    // entry is called "2".
    if (word.starts_with('#')) return position_of(word.substr(1), names.size());
    const auto position = position_of(word, names.size());
    // With names ["2", "Ann"], the word "1" finds only position 0 and returns it, and "2" finds
    // name 0 and position 1 and is refused. A name matching its own position, as in "1" at index
    // 0, is taken.
    if (!named || !position || *named == *position) return named ? named : position;
    if (ambiguity) {
        *ambiguity = "\"" + std::string(word) + "\" is the name of " + kind + " #" +
                     std::to_string(*named + 1) + " and the position of " + kind + " #" +
                     std::to_string(*position + 1) + " " + std::string(names[*position]) +
                     "; write #" + std::to_string(*named + 1) + " or #" +
                     std::to_string(*position + 1);
    }
    return std::nullopt;
}

} // namespace

namespace {

// By exact name, or else by the name as an input method's full-width forms read.
std::optional<std::size_t> named_as_typed(std::string_view word,
                                          const std::vector<std::string_view>& names) {
    // The exact pass runs first, so an exact match wins over an earlier entry that only matches
    // after folding.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == word) return i;
    }
    const auto folded = fold_typed(word);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (fold_typed(names[i]) == folded) return i;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::size_t> Roster::find_category(std::string_view name_or_position,
                                                 std::string* ambiguity) const {
    std::vector<std::string_view> names;
    for (const auto& category : categories)
        names.emplace_back(category.name);
    // find_entry gets the folded word, so positions and '#' are read after folding. The name
    // lookup starts from the word as typed.
    return find_entry(fold_typed(name_or_position), named_as_typed(name_or_position, names), names,
                      "category", ambiguity);
}

std::optional<std::size_t> Roster::find_contestant(std::string_view name_or_position,
                                                   std::string* ambiguity) const {
    // The views point into contestants and are used only within this call.
    const std::vector<std::string_view> names(contestants.begin(), contestants.end());
    return find_entry(fold_typed(name_or_position), named_as_typed(name_or_position, names), names,
                      "contestant", ambiguity);
}

// The base directory decides where contestants and judges files are found.
Roster parse_roster(std::string_view text, const std::filesystem::path& base_directory) {
    return Parser(base_directory).parse(text);
}

// A set-up uses an empty base, which contained_path takes as the current folder, and may lack
// entries.
Roster parse_setup(std::string_view text) {
    return Parser({}, true).parse(text);
}

Roster load_roster(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw RosterError("roster: cannot open " + path);
    std::ostringstream content;
    content << file.rdbuf();
    const auto text = content.str();
    // File names in the roster are resolved beside the roster file itself.
    auto roster = parse_roster(text, std::filesystem::path(path).parent_path());
    // The roster goes first in both lists, so source_files and source_encodings still pair by
    // index.
    roster.source_files.insert(roster.source_files.begin(), path);
    // The roster itself is read only as UTF-8.
    roster.source_encodings.insert(roster.source_encodings.begin(),
                                   std::string_view(text).starts_with(kUtf8ByteOrderMark)
                                       ? TextEncoding::Utf8WithMark
                                       : TextEncoding::Utf8);
    return roster;
}

std::string files_read_as(const Roster& roster) {
    std::string text;
    // Only file names are shown, not folders. A file without a recorded encoding is listed without
    // "as".
    for (std::size_t i = 0; i < roster.source_files.size(); ++i) {
        if (!text.empty()) text += ", ";
        text += std::filesystem::path(roster.source_files[i]).filename().string();
        if (i < roster.source_encodings.size()) {
            text += " as ";
            text += encoding_name(roster.source_encodings[i]);
        }
    }
    return text;
}

} // namespace benchpad::server
