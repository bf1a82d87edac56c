// The contest's roster: who judges, what is scored, and who is scored.
#pragma once

#include "error.h"

#include "csv.h"
#include "decimal.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace benchpad::server {

struct Judge {
    int number = 0;
    std::string name;
    // Addresses and blocks ("192.168.1.23", "192.168.1.0/24", "fd00::/64") this judge may log in
    // from, as written in the roster; any address when empty.
    std::vector<std::string> allowed_from;
};

// True when text is a numeric IPv4 or IPv6 address, optionally followed by "/" and a prefix
// length that fits it.
bool is_address_or_block(std::string_view text);

// How a category's result comes from its judges' scores.
enum class ResultRule {
    Mean,        // of all scores present
    TrimmedMean, // of the scores left after dropping the `trim` highest and `trim` lowest
    Sum,         // of all scores present
};

struct Category {
    std::string name;
    std::string highest; // sent to terminals as written in the roster
    Decimal highest_exact;
    ResultRule rule = ResultRule::Mean;
    int trim = 0; // scores dropped at each end by a trimmed mean
    // The result is rounded half up to this many places: 2 unless the roster says, but a sum
    // has the places of its highest score (none for 10).
    int decimals = 2;
    // Set for a sum whose places the roster did not give: a judge may key 8.5 out of 10, and a
    // sum is then shown with that place rather than rounded away from what was keyed.
    bool sum_keeps_keyed_places = false;
    Decimal weight{1, 0};
    std::string weight_text = "1";
};

// A prize given to the next `count` places of the ranking, e.g. 一等奖 for the first 3.
struct AwardTier {
    std::string name;
    int count = 0;
};

inline constexpr int kMaxTrim = 9;
inline constexpr int kMaxDecimals = 6;
// A Wi-Fi network's name as a phone lists it.
inline constexpr std::size_t kMaxWifiBytes = 32;
inline constexpr int kMaxAwardCount = 9999;

// The rules the roster file reads its fields by, for anything else that sets a contest up.
// A highest score: positive, in the form scores are keyed in.
std::optional<Decimal> parse_highest(std::string_view text);
// A weight: digits with at most one "." (at most 9 decimals).
std::optional<Decimal> parse_weight(std::string_view text);
// A sum whose places are not given has the places of its highest score.
int sum_decimals(const Decimal& highest);
// A judge's name whose last word starts with "from=" would be read as an address, a category's
// whose first word holds "=" as an option.
bool judge_name_reads_as_address(std::string_view name);
bool category_name_reads_as_option(std::string_view name);

struct Roster {
    // The contest's name as the audience sees it; empty when the roster gives none.
    std::string title;
    // The Wi-Fi the judges' phones join, printed on their cards; empty when the roster gives none.
    std::string wifi;
    // Only the printed results sheet shows these; empty when the roster gives none.
    std::string date;
    std::string place;
    std::vector<AwardTier> awards; // in the order given: the first goes to the top places
    std::vector<Judge> judges;
    std::vector<Category> categories;
    std::vector<std::string> contestants;
    // The roster file and the files it reads (contestants FILE, judges FILE), as opened: no
    // export may be written over them.
    std::vector<std::string> source_files;
    // How each of source_files was written, in the same order, for the organiser to check.
    std::vector<TextEncoding> source_encodings;

    const Judge* judge(int number) const;
    // By exact name only, as a judge's score line names them.
    std::optional<std::size_t> category_named(std::string_view name) const;
    std::optional<std::size_t> contestant_named(std::string_view name) const;
    // By exact name, or else by its position in the roster counted from 1, so the organiser can
    // name an entry whose text is awkward to type; "#N" is always position N. A word that is one
    // entry's name and another's position finds nothing, and *ambiguity (when given) says why.
    std::optional<std::size_t> find_category(std::string_view name_or_position,
                                             std::string* ambiguity = nullptr) const;
    std::optional<std::size_t> find_contestant(std::string_view name_or_position,
                                               std::string* ambiguity = nullptr) const;
};

using RosterError = Error<struct RosterErrorSource>;

// kFirstJudge..kLastJudge in decimal with no sign and no leading zero, the way a judge keys it.
std::optional<int> parse_judge_number(std::string_view text);

// Throws RosterError naming the line at fault. Files named in the roster (contestants FILE,
// judges FILE) are found relative to base_directory.
Roster parse_roster(std::string_view text, const std::filesystem::path& base_directory = {});
// The set-up the server keeps, in the same format; it may still lack judges, categories or
// contestants while the organiser builds it, and names no other file.
Roster parse_setup(std::string_view text);
Roster load_roster(const std::string& path);

// "roster.txt as UTF-8, 名单.csv as GB18030": each file the roster came from, by its name.
std::string files_read_as(const Roster& roster);

} // namespace benchpad::server
