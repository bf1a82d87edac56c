// The contest's set-up as the organiser edits it in the page: the whole set-up proposed at once,
// checked against the one in force and the scores already given, with every reason in Chinese.
#include "contest_setup.h"

#include "decimal.h"
#include "names.h"
#include "text.h"
#include "wire_protocol.h"

#include <algorithm>
#include <map>

namespace benchpad::server {

namespace {

// Turns an index counted from 0 into the Chinese ordinal the organiser reads, counted from 1. For
// example, ordinal(0, "位评委") gives "第 1 位评委".
std::string ordinal(std::size_t index, const char* what) {
    return "第 " + std::to_string(index + 1) + " " + what;
}

// Builds the key a SetupProblem points at, counted from 0 as the draft lists it. For example,
// field("judges", 2, "number") gives "judges.2.number", which is the third judge's number.
std::string field(const char* list, std::size_t index, const char* part) {
    return std::string(list) + "." + std::to_string(index) + "." + part;
}

// Phrase for a summary line when a category's rule or trim changes. A trimmed mean names its trim
// twice. For example, trim 2 reads "去掉 2 个最高分和 2 个最低分后取平均".
std::string rule_words(const Category& category) {
    switch (category.rule) {
    case ResultRule::Mean:
        return "全部评分取平均";
    case ResultRule::TrimmedMean:
        return "去掉 " + std::to_string(category.trim) + " 个最高分和 " +
               std::to_string(category.trim) + " 个最低分后取平均";
    case ResultRule::Sum:
        return "求和";
    }
    return {};
}

std::string judge_words(const Judge& judge) {
    return std::to_string(judge.number) + " 号评委 " + judge.name;
}

// An empty list means the judge may score from any address, so it reads "不限". Otherwise the
// addresses are joined with "、" in the order given.
std::string addresses_words(const std::vector<std::string>& addresses) {
    if (addresses.empty()) return "不限";
    std::string text;
    for (const auto& address : addresses)
        text += (text.empty() ? "" : "、") + address;
    return text;
}

// Makes one pass over a draft. It edits its own copy of the draft's roster in place (trimming
// names, filling in exact values) while it collects problems and summary lines side by side. A
// Checker is built for a single check() call.
class Checker {
  public:
    Checker(const Roster& current, const SetupDraft& draft, const SetupInUse& in_use)
        : m_current(current), m_draft(draft), m_in_use(in_use), m_roster(draft.roster) {}

    // Every step runs even after a problem is found, so the organiser gets every reason at once.
    // The order matters: categories() and contestants() each overwrite m_kept through match() and
    // read it back before the next step.
    SetupOutcome check() {
        // Only what the set-up is: the files a roster was read from are not the draft's to give.
        m_roster.source_files = m_current.source_files;
        // The source files and their encodings are copied from the roster in force, so a draft
        // cannot change them.
        m_roster.source_encodings = m_current.source_encodings;
        texts();
        judges();
        categories();
        contestants();
        awards();
        // A single problem refuses the whole draft. The summary lines gathered so far are then
        // dropped with the unreturned change.
        if (!m_problems.empty()) return m_problems;
        // The roster is moved in before summarise(), because summarise() compares against
        // m_change.roster, not m_roster.
        m_change.roster = std::move(m_roster);
        summarise();
        return std::move(m_change);
    }

  private:
    void problem(std::string where, std::string reason) {
        m_problems.push_back({std::move(where), std::move(reason)});
    }

    // Blanks around a name are not part of it, as the roster file reads a line.
    static void trim_name(std::string& name) { name = std::string(trim(name)); }

    // Empty when the text may stand as the name; otherwise why not, in Chinese.
    static std::string name_reason(const std::string& name, bool is_field) {
        // Categories and contestants pass is_field as true. Title, judges and awards pass false.
        return describe_in_chinese(name_problem_of(name, is_field));
    }

    // An empty title, Wi-Fi name, date or place is allowed, and only text that is present is
    // checked. A reason that starts with the generic word "名称" gets the field's own label instead.
    void texts() {
        const auto text = [&](std::string& value, const char* where, const char* what) {
            trim_name(value);
            if (value.empty()) return;
            if (auto reason = name_reason(value, false); !reason.empty()) {
                // In UTF-8 the two characters "名称" take 6 bytes, so this swaps exactly that word.
                // For example, it becomes "标题" for the title.
                if (reason.starts_with("名称")) reason.replace(0, 6, what);
                problem(where, std::string(what) + "：" + reason);
            }
        };
        text(m_roster.title, "title", "标题");
        text(m_roster.wifi, "wifi", "Wi-Fi 名称");
        text(m_roster.date, "date", "日期");
        text(m_roster.place, "place", "地点");
        // The limit is counted in bytes of the trimmed text, not in characters.
        if (m_roster.wifi.size() > kMaxWifiBytes) {
            problem("wifi", "Wi-Fi 名称最长 " + std::to_string(kMaxWifiBytes) +
                                " 字节（约 10 个汉字），手机上显示的就是这么长");
        }
    }

    // Judges are matched to those in force by number alone. A changed name or address list is
    // therefore reported as a change to the same judge, never as a removal plus an addition.
    void judges() {
        std::map<int, std::size_t> numbers;
        for (std::size_t i = 0; i < m_roster.judges.size(); ++i) {
            auto& judge = m_roster.judges[i];
            const std::string who = ordinal(i, "位评委");
            const auto text = std::to_string(judge.number);
            // The number goes into the map before its range is checked. As a result, an
            // out-of-range number still counts as present when deletions are looked for below.
            const auto [at, added] = numbers.emplace(judge.number, i);
            // Runs the number's decimal text back through the judge-number parser, so the range
            // rule is the same one the wire uses.
            if (!parse_judge_number(text)) {
                problem(field("judges", i, "number"),
                        who + "：编号应为 " + std::to_string(wire::kFirstJudge) + " 到 " +
                            std::to_string(wire::kLastJudge));
            } else if (!added) {
                // at->second is the first judge that used this number, so every later duplicate
                // names that first one.
                problem(field("judges", i, "number"),
                        who + "：编号 " + text + " 与" + ordinal(at->second, "位评委") + "重复");
            }
            trim_name(judge.name);
            if (auto reason = name_reason(judge.name, false); !reason.empty()) {
                problem(field("judges", i, "name"), who + "：" + reason);
            } else if (judge_name_reads_as_address(judge.name)) {
                problem(field("judges", i, "name"),
                        who + "：名称最后一个词不能以 from= 开头（会被当作限定地址）");
            }
            // Each address is trimmed in place, so the trimmed form is what gets stored and
            // compared at the allowed_from check below.
            for (auto& address : judge.allowed_from) {
                trim_name(address);
                if (!is_address_or_block(address)) {
                    problem(field("judges", i, "from"),
                            who + "：限定地址“" + printable(address, 60) +
                                "”应为数字形式的 IPv4 或 IPv6 地址，或网段，如 192.168.1.23、"
                                "192.168.1.0/24、fd00::/64");
                }
            }
            const auto current =
                std::find_if(m_current.judges.begin(), m_current.judges.end(),
                             [&](const Judge& known) { return known.number == judge.number; });
            if (current == m_current.judges.end()) {
                m_change.summary.push_back("新增评委：" + judge_words(judge));
                // A new judge has nothing to compare against.
                continue;
            }
            if (current->name != judge.name) {
                m_change.summary.push_back(std::to_string(judge.number) + " 号评委改名：" +
                                           current->name + " → " + judge.name);
            }
            // The vectors are compared element by element, so listing the same addresses in
            // another order also counts as a change.
            if (current->allowed_from != judge.allowed_from) {
                m_change.summary.push_back(std::to_string(judge.number) +
                                           " 号评委的限定地址改为：" +
                                           addresses_words(judge.allowed_from));
            }
        }
        // A judge in force whose number no draft entry uses is being removed. The removal is
        // refused when that number already has scores.
        for (const auto& judge : m_current.judges) {
            if (numbers.contains(judge.number)) continue;
            if (m_in_use.judges.contains(judge.number)) {
                problem("judges", judge_words(judge) + " 已经打过分，不能删除：删除会丢掉这些分数");
            } else {
                m_change.summary.push_back("删除评委：" + judge_words(judge));
            }
        }
    }

    // Which entry of the set-up in force each of the draft's entries is: the one it names as its
    // name before, else one of the same name that no other entry claims. Empty for a new entry.
    template <class Named>
    std::vector<std::optional<std::size_t>>
    match(const std::vector<std::optional<std::string>>& was, const std::vector<std::string>& names,
          std::size_t known, const Named& named, const char* list, const char* what) {
        // Every entry starts unmatched, which means new.
        std::vector<std::optional<std::size_t>> found(names.size());
        // A non-empty *_was list must be exactly as long as the list it describes. When it is not,
        // m_kept is set to all true so that no entry in force reads as deleted. The draft is
        // refused anyway.
        if (!was.empty() && was.size() != names.size()) {
            problem(list, "设置不完整，请刷新页面后重试");
            m_kept.assign(known, true);
            return found;
        }
        std::vector<bool> taken(known, false);
        // Entries that name an earlier name claim first. For example, with [A, B] in force and a
        // draft of [C (was A), A], C takes A's place and its scores. The plain "A" then finds
        // index 0 already taken, so it is new.
        for (std::size_t i = 0; i < was.size(); ++i) {
            if (!was[i]) continue;
            const auto index = named(*was[i]);
            const std::string who = ordinal(i, what);
            // A stated earlier name that is unknown, or already claimed by another entry, is a
            // problem. That entry stays unmatched.
            if (!index || taken[*index]) {
                problem(field(list, i, "name"),
                        who + "：原名“" + printable(*was[i], 60) +
                            "”不在当前设置中或已对应另一项，请刷新页面后重试");
                continue;
            }
            taken[*index] = true;
            found[i] = index;
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            // An entry that stated an earlier name is never matched by its current name, even when
            // its claim failed.
            if (i < was.size() && was[i]) continue;
            const auto index = named(names[i]);
            if (index && !taken[*index]) {
                taken[*index] = true;
                found[i] = index;
            }
        }
        // What was claimed is exactly what the draft keeps. Every index left false is a deletion
        // for the caller to check.
        m_kept = std::move(taken);
        return found;
    }

    // Names equal after normalisation are one entry: the reason names the earlier one.
    static std::optional<std::size_t> same_as_earlier(std::vector<std::string>& keys,
                                                      const std::string& name) {
        // keys runs parallel to the entries. An empty key stands for an entry that is invalid or
        // already a duplicate, and it never matches.
        auto key = comparable_name(name);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (!keys[i].empty() && keys[i] == key) {
                // A duplicate also pushes an empty key. A third equal name then still points to
                // the first entry, not the second.
                keys.emplace_back();
                return i;
            }
        }
        keys.push_back(std::move(key));
        return std::nullopt;
    }

    void categories() {
        std::vector<std::string> keys;
        for (std::size_t i = 0; i < m_roster.categories.size(); ++i) {
            auto& category = m_roster.categories[i];
            const std::string who = ordinal(i, "个项目");
            trim_name(category.name);
            if (const auto reason = name_reason(category.name, true); !reason.empty()) {
                problem(field("categories", i, "name"), who + "：" + reason);
                // Keeps keys aligned with entry indices when a name is refused.
                keys.emplace_back();
            } else if (const auto earlier = same_as_earlier(keys, category.name)) {
                problem(field("categories", i, "name"),
                        who + "：与" + ordinal(*earlier, "个项目") + "重名");
            } else if (category_name_reads_as_option(category.name)) {
                problem(field("categories", i, "name"),
                        who + "：名称的第一个词不能含“=”（会被当作选项）");
            }
        }
        std::vector<std::string> names;
        for (const auto& category : m_roster.categories)
            names.push_back(category.name);
        // Matching uses the trimmed names, since trim_name ran in the loop above.
        const auto was_index = match(
            m_draft.category_was, names, m_current.categories.size(),
            [&](const std::string& name) { return m_current.category_named(name); }, "categories",
            "个项目");
        for (std::size_t i = 0; i < m_roster.categories.size(); ++i)
            category_fields(m_roster.categories[i], i, ordinal(i, "个项目"), was_index[i]);
        // Must run before contestants() replaces m_kept with the contestant list's.
        for (std::size_t k = 0; k < m_current.categories.size(); ++k) {
            if (m_kept[k]) continue;
            const auto& name = m_current.categories[k].name;
            // Scores are recorded under the name in force. That is why the old name is the one
            // looked up.
            if (m_in_use.categories.contains(name)) {
                problem("categories", "项目“" + name + "”已经有评分，不能删除：删除会丢掉这些分数");
            } else {
                m_change.summary.push_back("删除项目：" + name);
            }
        }
        order_changed(was_index, "项目顺序已调整");
    }

    void category_fields(Category& category, std::size_t i, const std::string& who,
                         const std::optional<std::size_t>& was) {
        // The text is trimmed before parsing. It is stored as trimmed unless the value turns out
        // unchanged (see below).
        category.highest = std::string(trim(category.highest));
        const auto highest = parse_highest(category.highest);
        if (!highest) {
            problem(field("categories", i, "highest"),
                    who + "：满分应为正数，最多一个小数点（如 10、100、9.5）");
        } else {
            // highest_exact is set only when the text parses. Otherwise it stays as drafted, but
            // the draft is refused anyway.
            category.highest_exact = *highest;
        }
        if (category.rule == ResultRule::TrimmedMean) {
            if (category.trim < 1 || category.trim > kMaxTrim) {
                problem(field("categories", i, "trim"),
                        who + "：去掉的最高分和最低分个数应为 1 到 " + std::to_string(kMaxTrim));
            }
        } else {
            // A trim is kept only for a trimmed mean. A value left in the form for another rule is
            // neither stored nor compared as a change further down.
            category.trim = 0;
        }
        if (category.rule == ResultRule::Sum && category.sum_keeps_keyed_places) {
            // Here the places come from the highest score and are not range-checked. If the
            // highest score does not parse, decimals stay as drafted, and the draft is already
            // refused.
            if (highest) category.decimals = sum_decimals(*highest);
        } else {
            // The flag survives only for a sum, so it is cleared for every other rule.
            category.sum_keeps_keyed_places = false;
            if (category.decimals < 0 || category.decimals > kMaxDecimals) {
                problem(field("categories", i, "decimals"),
                        who + "：小数位数应为 0 到 " + std::to_string(kMaxDecimals));
            }
        }
        category.weight_text = std::string(trim(category.weight_text));
        const auto weight = parse_weight(category.weight_text);
        if (!weight) {
            problem(field("categories", i, "weight"),
                    who + "：权重应为数字，最多一个小数点、9 位小数（如 1、0.4、1.5）");
        } else {
            category.weight = *weight;
            // The stored text is rewritten from the parsed value, so the text and weight always
            // agree.
            category.weight_text = format_decimal(*weight);
        }
        // A new category has no earlier values to compare against.
        if (!was) {
            m_change.summary.push_back("新增项目：" + category.name);
            return;
        }
        const auto& old = m_current.categories[*was];
        if (old.name != category.name) {
            // Recorded as (before, after) so the stored scores can follow the category's new name.
            m_change.category_renames.emplace_back(old.name, category.name);
            m_change.summary.push_back("项目改名：" + old.name + " → " + category.name);
        }
        // Values are compared as exact decimals, not as text. Each given score above the new
        // highest adds its own problem. Raising the highest finds no such score.
        if (highest && compare(*highest, old.highest_exact) != std::strong_ordering::equal) {
            for (const auto& [name, score] : m_in_use.category_scores) {
                const auto given = parse_decimal(score);
                if (name == old.name && given &&
                    compare(*given, *highest) == std::strong_ordering::greater) {
                    problem(field("categories", i, "highest"),
                            who + "：已有评分 " + printable(score, 20) + "，满分不能低于它");
                }
            }
            m_change.summary.push_back(category.name + "：满分改为 " + category.highest);
            m_change.results_change = true;
        } else if (highest) {
            // The same value as before: written as before, as the terminals were sent it.
            category.highest = old.highest;
        }
        // A change of trim alone also counts as a change of rule.
        if (old.rule != category.rule || old.trim != category.trim) {
            m_change.summary.push_back(category.name + "：计分方式改为" + rule_words(category));
            m_change.results_change = true;
        }
        if (old.decimals != category.decimals) {
            m_change.summary.push_back(category.name + "：结果保留 " +
                                       std::to_string(category.decimals) + " 位小数");
            m_change.results_change = true;
        }
        // Compared only when the weight parsed. The line shows the normalised text.
        if (weight && !(old.weight == *weight)) {
            m_change.summary.push_back(category.name + "：权重改为 " + category.weight_text);
            m_change.results_change = true;
        }
    }

    // Contestants follow the same path as categories. Their names are the list entries themselves.
    void contestants() {
        std::vector<std::string> keys;
        for (std::size_t i = 0; i < m_roster.contestants.size(); ++i) {
            auto& name = m_roster.contestants[i];
            const std::string who = ordinal(i, "位参赛者");
            trim_name(name);
            if (const auto reason = name_reason(name, true); !reason.empty()) {
                problem(field("contestants", i, "name"), who + "：" + reason);
                keys.emplace_back();
            } else if (const auto earlier = same_as_earlier(keys, name)) {
                problem(field("contestants", i, "name"),
                        who + "：与" + ordinal(*earlier, "位参赛者") + "重名");
            }
        }
        const auto was_index = match(
            m_draft.contestant_was, m_roster.contestants, m_current.contestants.size(),
            [&](const std::string& name) { return m_current.contestant_named(name); },
            "contestants", "位参赛者");
        for (std::size_t i = 0; i < m_roster.contestants.size(); ++i) {
            const auto& name = m_roster.contestants[i];
            if (!was_index[i]) {
                m_change.summary.push_back("新增参赛者：" + name);
            } else if (const auto& old = m_current.contestants[*was_index[i]]; old != name) {
                m_change.contestant_renames.emplace_back(old, name);
                m_change.summary.push_back("参赛者改名：" + old + " → " + name);
            }
        }
        // Uses m_kept as set by the contestant match just above.
        for (std::size_t c = 0; c < m_current.contestants.size(); ++c) {
            if (m_kept[c]) continue;
            const auto& name = m_current.contestants[c];
            if (m_in_use.contestants.contains(name)) {
                problem("contestants",
                        "参赛者“" + name + "”已经有评分，不能删除：删除会丢掉这些分数");
            } else {
                m_change.summary.push_back("删除参赛者：" + name);
            }
        }
        order_changed(was_index, "参赛者顺序已调整");
    }

    // The entries kept from before, in a new order among themselves.
    void order_changed(const std::vector<std::optional<std::size_t>>& was, const char* line) {
        // Walks the matched indices in draft order and skips new entries. Any step down means kept
        // entries were reordered, for example [0, none, 2, 1]. Removed entries do not count, and
        // the line is added at most once.
        std::optional<std::size_t> last;
        for (const auto& index : was) {
            if (!index) continue;
            if (last && *index < *last) {
                m_change.summary.push_back(line);
                return;
            }
            last = index;
        }
    }

    void awards() {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < m_roster.awards.size(); ++i) {
            auto& award = m_roster.awards[i];
            const std::string who = ordinal(i, "个奖项");
            trim_name(award.name);
            if (auto reason = name_reason(award.name, false); !reason.empty()) {
                problem(field("awards", i, "name"), who + "：" + reason);
            } else if (std::find(names.begin(), names.end(), award.name) != names.end()) {
                problem(field("awards", i, "name"), who + "：奖项名称重复");
            }
            // Invalid names are pushed too, so a later entry repeating one is also reported as a
            // duplicate.
            names.push_back(award.name);
            if (award.count < 1 || award.count > kMaxAwardCount) {
                problem(field("awards", i, "count"),
                        who + "：获奖名额应为 1 到 " + std::to_string(kMaxAwardCount));
            }
        }
    }

    // Runs only for an accepted draft. It compares the roster in force with the trimmed roster
    // being put in force.
    void summarise() {
        const auto changed = [&](const std::string& before, const std::string& after,
                                 const char* what) {
            if (before == after) return;
            // A field emptied by the draft reads as cleared, not as changed to nothing.
            m_change.summary.push_back(after.empty() ? std::string(what) + "已清空"
                                                     : std::string(what) + "改为：" + after);
        };
        changed(m_current.title, m_change.roster.title, "标题");
        changed(m_current.wifi, m_change.roster.wifi, "Wi-Fi 名称");
        changed(m_current.date, m_change.roster.date, "日期");
        changed(m_current.place, m_change.roster.place, "地点");
        // The whole award list becomes one string. Any change in a name, a count or the order
        // therefore gives one "奖项" line. Removing every award reads as cleared.
        const auto award_text = [](const std::vector<AwardTier>& awards) {
            std::string text;
            for (const auto& award : awards)
                text += (text.empty() ? "" : "、") + award.name + " " +
                        std::to_string(award.count) + " 名";
            return text;
        };
        changed(award_text(m_current.awards), award_text(m_change.roster.awards), "奖项");
    }

    // Held by reference, so the Checker must not outlive check_setup's arguments.
    const Roster& m_current;
    const SetupDraft& m_draft;
    const SetupInUse& m_in_use;
    Roster m_roster;
    SetupChange m_change;
    std::vector<SetupProblem> m_problems;
    // Of the set-up in force's entries, those the draft keeps (of the list matched last).
    std::vector<bool> m_kept;
};

} // namespace

// Builds a fresh Checker for each call. The draft's roster is copied, so none of the three
// arguments is changed.
SetupOutcome check_setup(const Roster& current, const SetupDraft& draft, const SetupInUse& in_use) {
    return Checker(current, draft, in_use).check();
}

} // namespace benchpad::server
