// The set-up's JSON for the organiser's page. Reading a draft checks only that each field is of
// the kind the form sends and can be held as such (a number where a number goes, a highest
// score that is a decimal); whether the values make a contest is the set-up's own check, with the
// same words, so the page shows every reason beside its field either way.
#include "organiser_setup_json.h"

#include "decimal.h"
#include "wire_protocol.h"

#include <algorithm>
#include <cstdint>

namespace benchpad::server::board {

namespace {

using nlohmann::json;

// Each reason below is recorded through DraftReader::problem beside the field it names.
// kUnreadable is also the one reason given when the body as a whole is not a JSON object, under
// the empty field name.
constexpr const char* kUnreadable = "页面发来的设置无法读取，请刷新页面后重试";
constexpr const char* kNotText = "应填写文字";
constexpr const char* kNotList = "页面发来的列表无法读取，请刷新页面后重试";
constexpr const char* kJudgeNumber = "评委编号应为 1 到 20 的整数";
constexpr const char* kHighest = "满分应为大于 0 的数字，如 10 或 9.5（小数点后最多 9 位）";
constexpr const char* kRule = "计分方式应为平均分、去掉最高最低分后平均或总分";
constexpr const char* kTrim = "去掉的最高分和最低分个数应为 1 到 9";
constexpr const char* kDecimals = "小数位数应为 0 到 6，或自动";
constexpr const char* kWeight = "权重应为数字，如 1 或 0.4（小数点后最多 9 位）";
constexpr const char* kAddress =
    "地址应为数字形式的 IP 地址或网段，如 192.168.1.23 或 192.168.1.0/24";
constexpr const char* kAwardCount = "获奖人数应为整数";

// Gives the word the form uses for each rule. DraftReader::category accepts exactly these three
// words, so a set-up sent out and sent back keeps its rule. The return after the switch covers a
// value outside the enumerators.
const char* rule_name(ResultRule rule) {
    switch (rule) {
    case ResultRule::Mean:
        return "mean";
    case ResultRule::TrimmedMean:
        return "trimmed";
    case ResultRule::Sum:
        return "sum";
    }
    return "mean";
}

// Names a preview's column choice for the page. A value outside the enumerators falls back to
// "none".
const char* choice_name(ColumnChoice choice) {
    switch (choice) {
    case ColumnChoice::None:
        return "none";
    case ColumnChoice::Named:
        return "named";
    case ColumnChoice::Title:
        return "title";
    case ColumnChoice::OnlyText:
        return "only_text";
    }
    return "none";
}

// Collects the problems of one draft as it is read, each under its field's name.
class DraftReader {
  public:
    // Filled in reading order: title, wifi, date, place, awards, judges, categories, contestants.
    // Each entry carries a dotted path such as "judges.0.number". read_draft returns these instead
    // of the draft whenever any are present.
    std::vector<SetupProblem> problems;

    void problem(std::string field, std::string reason) {
        problems.push_back({std::move(field), std::move(reason)});
    }

    // A text field: absent is empty.
    std::string text(const json& object, const char* name, const std::string& field) {
        // Null is read like absent, so the page may send null for a blank field. A value of
        // another kind is recorded under the caller's path and read as empty, so the rest of the
        // draft is still checked and every problem is reported at once.
        const auto found = object.find(name);
        if (found == object.end() || found->is_null()) return {};
        if (!found->is_string()) {
            problem(field, kNotText);
            return {};
        }
        return found->get<std::string>();
    }

    // The name an entry had before: absent or null for a new one.
    std::optional<std::string> was(const json& object, const std::string& field) {
        // A "was" of the wrong kind gets kUnreadable rather than kNotText, because it is not a
        // field the organiser types.
        const auto found = object.find("was");
        if (found == object.end() || found->is_null()) return std::nullopt;
        if (!found->is_string()) {
            problem(field, kUnreadable);
            return std::nullopt;
        }
        return found->get<std::string>();
    }

    // A whole number from low to high; none (and the problem said) otherwise.
    std::optional<int> whole(const json& object, const char* name, const std::string& field,
                             int low, int high, const char* reason) {
        // A missing field, a float such as 3.0 (is_number_integer is false) and a value outside
        // low..high all get the same reason. The value is range-checked as int64 before the cast
        // to int, so a number like 5000000000 is refused rather than narrowed.
        const auto found = object.find(name);
        if (found == object.end() || !found->is_number_integer()) {
            problem(field, reason);
            return std::nullopt;
        }
        const auto value = found->get<std::int64_t>();
        if (value < low || value > high) {
            problem(field, reason);
            return std::nullopt;
        }
        return static_cast<int>(value);
    }

    // The entries of a list, or none when it is not one; absent is empty.
    const json* list(const json& object, const char* name) {
        // The shared static empty array lets callers loop without checking for absence. nullptr
        // for a non-array makes read_draft skip that whole list after the single problem, which is
        // recorded under the list's bare name (e.g. "judges").
        static const json empty = json::array();
        const auto found = object.find(name);
        if (found == object.end() || found->is_null()) return &empty;
        if (!found->is_array()) {
            problem(name, kNotList);
            return nullptr;
        }
        return &*found;
    }

    // A judge with a bad number is still pushed with number 0 to fill the entry. Any problem makes
    // read_draft discard the draft, so that 0 is never put in force. A non-object entry records
    // the problem under "judges.N" and pushes nothing.
    void judge(const json& entry, std::size_t at, Roster& roster) {
        const auto where = "judges." + std::to_string(at) + ".";
        if (!entry.is_object()) return problem("judges." + std::to_string(at), kUnreadable);
        Judge judge;
        judge.number = whole(entry, "number", where + "number", wire::kFirstJudge, wire::kLastJudge,
                             kJudgeNumber)
                           .value_or(0);
        judge.name = text(entry, "name", where + "name");
        // Absent or null means no addresses. The loop stops at the first address that is not a
        // string or not an address or block, so a judge gets at most one "from" problem however
        // many entries are bad.
        if (const auto from = entry.find("from"); from != entry.end() && !from->is_null()) {
            if (!from->is_array()) {
                problem(where + "from", kAddress);
            } else {
                for (const auto& address : *from) {
                    if (!address.is_string() || !is_address_or_block(address.get<std::string>())) {
                        problem(where + "from", kAddress);
                        break;
                    }
                    judge.allowed_from.push_back(address.get<std::string>());
                }
            }
        }
        roster.judges.push_back(std::move(judge));
    }

    // The category is pushed even when the entry is not an object, so roster.categories and
    // category_was stay the same length and index for index.
    void category(const json& entry, std::size_t at, SetupDraft& draft) {
        const auto where = "categories." + std::to_string(at) + ".";
        Category category;
        std::optional<std::string> before;
        if (!entry.is_object()) {
            problem("categories." + std::to_string(at), kUnreadable);
        } else {
            category.name = text(entry, "name", where + "name");
            before = was(entry, where + "name");
            category.highest = text(entry, "highest", where + "highest");
            // The text must parse as a decimal, pass score_text_problem, and be non-zero. For
            // example, "0" or "0.0" has zero units and is refused, while "9.5" is accepted.
            // highest_exact is set only when all three hold.
            const auto highest = parse_decimal(category.highest);
            if (!highest || !score_text_problem(category.highest).empty() || highest->units == 0)
                problem(where + "highest", kHighest);
            else
                category.highest_exact = *highest;

            // A json value equals a string literal only when it is a string with that text. trim
            // is read only for "trimmed", from 1 to kMaxTrim; after a problem it falls back to 1
            // just to fill the entry.
            const auto rule = entry.find("rule");
            if (rule == entry.end() || !rule->is_string()) {
                problem(where + "rule", kRule);
            } else if (*rule == "mean") {
                category.rule = ResultRule::Mean;
            } else if (*rule == "sum") {
                category.rule = ResultRule::Sum;
            } else if (*rule == "trimmed") {
                category.rule = ResultRule::TrimmedMean;
                category.trim =
                    whole(entry, "trim", where + "trim", 1, kMaxTrim, kTrim).value_or(1);
            } else {
                problem(where + "rule", kRule);
            }

            // None: as the roster file without decimals=, two places, but a sum keeps the places
            // of its highest score and of what the judges keyed.
            const auto decimals = entry.find("decimals");
            // This reads category.rule, set just above, so the order of these blocks matters. For
            // example, a sum whose highest score is "9.5" (scale 1) gets 1 place, capped at
            // kMaxDecimals. Other rules keep Category's default.
            if (decimals == entry.end() || decimals->is_null()) {
                if (category.rule == ResultRule::Sum) {
                    category.decimals = std::min(category.highest_exact.scale, kMaxDecimals);
                    category.sum_keeps_keyed_places = true;
                }
            } else {
                // The value_or(2) only fills a refused entry; the problem already recorded
                // discards the draft.
                category.decimals =
                    whole(entry, "decimals", where + "decimals", 0, kMaxDecimals, kDecimals)
                        .value_or(2);
            }

            if (const auto weight = entry.find("weight");
                weight != entry.end() && !weight->is_null()) {
                // A weight sent as a JSON number rather than text is read as empty text and faces
                // the same check. A lone "." is refused explicitly. weight_text is re-formatted
                // from the parsed value, so setup_json sends back that form, not what was typed.
                // Absent or null keeps the default weight.
                const auto given = weight->is_string() ? weight->get<std::string>() : std::string();
                const auto exact = parse_decimal(given);
                if (!exact || given == ".") {
                    problem(where + "weight", kWeight);
                } else {
                    category.weight = *exact;
                    category.weight_text = format_decimal(*exact);
                }
            }
        }
        draft.roster.categories.push_back(std::move(category));
        draft.category_was.push_back(std::move(before));
    }

    void contestant(const json& entry, std::size_t at, SetupDraft& draft) {
        // Both the name and its "was" report under the name's path. The entry is pushed even when
        // it is not an object, keeping contestants and contestant_was in step.
        const auto where = "contestants." + std::to_string(at) + ".name";
        std::string name;
        std::optional<std::string> before;
        if (!entry.is_object()) {
            problem(where, kUnreadable);
        } else {
            name = text(entry, "name", where);
            before = was(entry, where);
        }
        draft.roster.contestants.push_back(std::move(name));
        draft.contestant_was.push_back(std::move(before));
    }

    // A count may be 0; the upper bound is 1 << 20, i.e. 1048576. A non-object entry records a
    // problem under "awards.N" and pushes nothing.
    void award(const json& entry, std::size_t at, Roster& roster) {
        const auto where = "awards." + std::to_string(at) + ".";
        if (!entry.is_object()) return problem("awards." + std::to_string(at), kUnreadable);
        AwardTier tier;
        tier.name = text(entry, "name", where + "name");
        tier.count = whole(entry, "count", where + "count", 0, 1 << 20, kAwardCount).value_or(0);
        roster.awards.push_back(std::move(tier));
    }
};

} // namespace

// Categories and contestants carry their current name as "was"; judges and awards carry none. For
// a sum that keeps keyed places, decimals is sent as null. read_draft turns that null back into
// the same sum default, so an unchanged round trip keeps the setting.
json setup_json(const Roster& roster) {
    json judges = json::array();
    for (const auto& judge : roster.judges)
        judges.push_back(
            {{"number", judge.number}, {"name", judge.name}, {"from", judge.allowed_from}});
    json categories = json::array();
    for (const auto& category : roster.categories) {
        json entry = {{"name", category.name},       {"was", category.name},
                      {"highest", category.highest}, {"rule", rule_name(category.rule)},
                      {"trim", category.trim},       {"weight", category.weight_text}};
        entry["decimals"] =
            category.sum_keeps_keyed_places ? json(nullptr) : json(category.decimals);
        categories.push_back(std::move(entry));
    }
    json contestants = json::array();
    for (const auto& name : roster.contestants)
        contestants.push_back({{"name", name}, {"was", name}});
    json awards = json::array();
    for (const auto& tier : roster.awards)
        awards.push_back({{"name", tier.name}, {"count", tier.count}});
    return {{"title", roster.title},    {"wifi", roster.wifi},       {"date", roster.date},
            {"place", roster.place},    {"awards", awards},          {"judges", judges},
            {"categories", categories}, {"contestants", contestants}};
}

// Parsing with exceptions off yields a discarded value for malformed JSON. That value is not an
// object, so every unparsable body gets the single whole-body problem.
DraftReading read_draft(std::string_view body) {
    const auto given = json::parse(body, nullptr, false);
    if (!given.is_object()) return std::vector<SetupProblem>{{"", kUnreadable}};
    DraftReader reader;
    SetupDraft draft;
    draft.roster.title = reader.text(given, "title", "title");
    draft.roster.wifi = reader.text(given, "wifi", "wifi");
    draft.roster.date = reader.text(given, "date", "date");
    draft.roster.place = reader.text(given, "place", "place");
    if (const auto* awards = reader.list(given, "awards")) {
        for (std::size_t at = 0; at < awards->size(); ++at)
            reader.award((*awards)[at], at, draft.roster);
    }
    if (const auto* judges = reader.list(given, "judges")) {
        for (std::size_t at = 0; at < judges->size(); ++at)
            reader.judge((*judges)[at], at, draft.roster);
    }
    if (const auto* categories = reader.list(given, "categories")) {
        for (std::size_t at = 0; at < categories->size(); ++at)
            reader.category((*categories)[at], at, draft);
    }
    if (const auto* contestants = reader.list(given, "contestants")) {
        for (std::size_t at = 0; at < contestants->size(); ++at)
            reader.contestant((*contestants)[at], at, draft);
    }
    // A single problem anywhere discards the whole draft; a partly valid draft is never returned.
    if (!reader.problems.empty()) return std::move(reader.problems);
    return draft;
}

// Keeps each problem's dotted field path as sent, so the page can place the reason beside that
// field.
json problems_json(const std::vector<SetupProblem>& problems) {
    json list = json::array();
    for (const auto& problem : problems)
        list.push_back({{"field", problem.field}, {"reason", problem.reason}});
    return list;
}

json answer_json(const SetupAnswer& answer) {
    return {{"done", answer.done},
            {"problems", problems_json(answer.problems)},
            {"message", answer.message},
            {"pending", answer.pending}};
}

// The separator goes out as a one-character string. same_as_line and same_as appear only for a
// name that repeats an earlier line. chosen is null when no column was chosen.
json preview_json(const ContestantsPreview& preview) {
    json columns = json::array();
    for (const auto& column : preview.columns) {
        columns.push_back({{"position", column.position},
                           {"title", column.title},
                           {"samples", column.samples},
                           {"values", column.values},
                           {"numbers_only", column.numbers_only},
                           {"name_title", column.name_title},
                           {"note", column.note}});
    }
    json names = json::array();
    for (const auto& name : preview.names) {
        json entry = {{"line", name.line},
                      {"name", name.name},
                      {"accepted", name.accepted()},
                      {"reason", name.reason}};
        if (name.same_as_line) {
            entry["same_as_line"] = *name.same_as_line;
            entry["same_as"] = name.same_as;
        }
        names.push_back(std::move(entry));
    }
    json result = {{"encoding", std::string(encoding_name(preview.encoding))},
                   {"separator", std::string(1, preview.separator)},
                   {"has_titles", preview.has_titles},
                   {"rows", preview.rows},
                   {"columns", columns},
                   {"choice", choice_name(preview.choice)},
                   {"why", preview.why},
                   {"names", names},
                   {"unnamed_rows", preview.unnamed_rows},
                   {"accepted", preview.accepted()}};
    result["chosen"] = preview.chosen ? json(*preview.chosen) : json(nullptr);
    return result;
}

// The source must be exactly "file" or "pasted". titles must be "yes", "no" or empty; empty leaves
// first_row_is_titles at its default.
std::optional<ContestantsImportOptions>
import_options(std::string_view source, std::string_view column, std::string_view titles) {
    ContestantsImportOptions options;
    if (source == "file")
        options.source = ContestantsSource::File;
    else if (source == "pasted")
        options.source = ContestantsSource::Pasted;
    else
        return std::nullopt;
    // For example, "1" to "9999" pass, while "0", "07", "1a" and "12345" are refused. The position
    // is kept as its text.
    if (!column.empty()) {
        // A position the page offered: a few digits, never 0.
        if (column.size() > 4 || column.find_first_not_of("0123456789") != std::string::npos ||
            column.front() == '0')
            return std::nullopt;
        options.column = std::string(column);
    }
    if (titles == "yes")
        options.first_row_is_titles = true;
    else if (titles == "no")
        options.first_row_is_titles = false;
    else if (!titles.empty())
        return std::nullopt;
    return options;
}

} // namespace benchpad::server::board
