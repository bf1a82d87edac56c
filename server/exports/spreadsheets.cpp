// The contest's spreadsheets: results and scores as CSV files an organiser opens.
#include "spreadsheets.h"

#include "csv.h"

#include <algorithm>
#include <iterator>

namespace benchpad::server {

namespace {

// "-3", "8.5", "-0.25": digits with at most one point, perhaps after a minus.
bool is_plain_number(std::string_view text) {
    if (text.starts_with('-')) text.remove_prefix(1);
    bool digits = false;
    bool point = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digits;
}

// "6/6", "1-2", "14:03", "2026-05-01 14:03:07", "3月5日", "6.6.2026": digits joined by what a
// spreadsheet takes for a date or a time, which it would turn into one ("6/6" becomes 6月6日).
bool reads_as_date(std::string_view text) {
    static constexpr std::string_view kDateWords[] = {"年", "月", "日", "时", "分", "秒"};
    bool digits = false;
    bool date_mark = false;
    int points = 0;
    while (!text.empty()) {
        const char c = text.front();
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '-' || c == '/' || c == ':') {
            date_mark = true;
        } else if (c == '.') {
            ++points;
        } else if (c != ' ') {
            const auto word = std::find_if(std::begin(kDateWords), std::end(kDateWords),
                                           [&](std::string_view w) { return text.starts_with(w); });
            if (word == std::end(kDateWords)) return false;
            date_mark = true;
            text.remove_prefix(word->size());
            continue;
        }
        text.remove_prefix(1);
    }
    // Three points or more make an address ("192.168.1.23:50112"), not a date.
    return digits && (date_mark || points == 2) && points < 3;
}

} // namespace

// Names come from organisers' files and judges' lines; a spreadsheet that opened "=HYPERLINK(…)"
// or "+86 138…" would run it as a formula on the organiser's machine, and one that opened a
// group called "3-2" would show a date. The apostrophe keeps either as the text it is.
std::string spreadsheet_text(std::string_view text) {
    if (text.empty() || is_plain_number(text)) return std::string(text);
    const char first = text.front();
    if (first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' ||
        first == '\r' || reads_as_date(text)) {
        return "'" + std::string(text);
    }
    return std::string(text);
}

std::string sheet_row(const std::vector<std::string>& fields) {
    std::vector<std::string> cells;
    cells.reserve(fields.size());
    for (const auto& field : fields)
        cells.push_back(spreadsheet_text(field));
    return csv_row(cells);
}

std::string results_csv(const Roster& roster, const Results& results) {
    std::string csv(kUtf8ByteOrderMark);
    std::vector<std::string> fields{"名次", "参赛者"};
    // Beside each result, how many judges it rests on and how many were asked, as two numbers:
    // "6/6" in one cell would open as a date.
    for (const auto& category : roster.categories) {
        fields.push_back(category.name);
        fields.push_back(category.name + " 已评");
        fields.push_back(category.name + " 应评");
    }
    fields.push_back("总分");
    csv += sheet_row(fields);
    for (const auto index : results.ranking) {
        const auto& contestant = results.contestants[index];
        fields.clear();
        fields.push_back(contestant.rank ? std::to_string(*contestant.rank) : "");
        fields.push_back(contestant.name);
        for (const auto& cell : contestant.categories) {
            fields.push_back(cell.result.value_or(""));
            fields.push_back(cell.scored > 0 ? std::to_string(cell.scored) : "");
            fields.push_back(cell.scored > 0 && cell.asked ? std::to_string(*cell.asked) : "");
        }
        fields.push_back(contestant.total.value_or(""));
        csv += sheet_row(fields);
    }
    return csv;
}

std::string scores_csv(const Roster& roster, const Results& results) {
    std::string csv(kUtf8ByteOrderMark);
    std::vector<std::string> fields{"分数类别", "参赛者"};
    for (const auto& judge : roster.judges)
        fields.push_back("评委" + std::to_string(judge.number) + " " + judge.name);
    fields.push_back("结果");
    csv += sheet_row(fields);
    for (std::size_t k = 0; k < roster.categories.size(); ++k) {
        for (const auto& contestant : results.contestants) {
            const auto& cell = contestant.categories[k];
            fields.clear();
            fields.push_back(roster.categories[k].name);
            fields.push_back(contestant.name);
            for (const auto& score : cell.scores)
                fields.push_back(score.text.value_or(""));
            fields.push_back(cell.result.value_or(""));
            csv += sheet_row(fields);
        }
    }
    return csv;
}

std::string history_csv(const Roster& roster, const std::vector<ScoreChange>& changes) {
    std::string csv(kUtf8ByteOrderMark);
    csv += sheet_row({"时间", "评委", "评委姓名", "连接", "地址", "分数类别", "参赛者", "原分数",
                      "新分数", "请求"});
    for (const auto& change : changes) {
        const Judge* judge = roster.judge(change.judge);
        csv += sheet_row({change.time, std::to_string(change.judge), judge ? judge->name : "",
                          change.connection, change.address, change.category, change.contestant,
                          change.old_score, change.new_score, std::to_string(change.request)});
    }
    return csv;
}

} // namespace benchpad::server
