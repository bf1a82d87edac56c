// The judges' report as the organiser takes it away (a spreadsheet) and as the organiser's page
// draws it (JSON).
#include "judges_report_files.h"

#include "csv.h"
#include "spreadsheets.h"

#include <nlohmann/json.hpp>

namespace benchpad::server {

namespace {

// "+1.25" as a spreadsheet reads a number: a leading plus would have to be quoted as text.
std::string number(const std::string& signed_text) {
    // Only a leading plus is removed, so "+1.25" becomes "1.25" and "-0.5" stays as it is. Without
    // this, spreadsheet_text inside sheet_row would prefix the '+' value with an apostrophe and
    // the cell would open as text instead of a number.
    return signed_text.starts_with('+') ? signed_text.substr(1) : signed_text;
}

// Judge 3 named Li gives "评委3 Li", the same form scores_csv uses for its judge columns.
std::string judge_title(const JudgeFigures& figures) {
    return "评委" + std::to_string(figures.judge) + " " + figures.name;
}

} // namespace

// The sheet is the byte order mark and a header row, then one row per judge, an empty line, and a
// second header with one row per compared score.
std::string judges_report_csv(const Roster& roster, const JudgesReport& report) {
    // A corridor_percent of 10 makes the last fixed column read "超出±10%范围的评分数".
    const std::string corridor = std::to_string(report.corridor_percent) + "%";
    std::string csv(kUtf8ByteOrderMark);
    std::vector<std::string> fields{"评委",
                                    "评委姓名",
                                    "比较的评分数",
                                    "平均偏差",
                                    "平均偏差占满分%",
                                    "平均绝对偏差",
                                    "平均绝对偏差占满分%",
                                    "超出±" + corridor + "范围的评分数"};
    // There is one τ column per roster category, in roster order. Each judge's agreement values
    // are appended in their own order, so the columns line up when agreement holds one entry per
    // category in that order.
    for (const auto& category : roster.categories)
        fields.push_back(category.name + " 排序一致性τ");
    csv += sheet_row(fields);
    for (const auto& figures : report.judges) {
        // Assigning to fields replaces the header contents. Only the signed deviation figures go
        // through number(); the absolute ones are passed as they are.
        fields = {std::to_string(figures.judge),          figures.name,
                  std::to_string(figures.scores),         number(figures.mean_deviation),
                  number(figures.mean_deviation_percent), figures.mean_absolute,
                  figures.mean_absolute_percent,          std::to_string(figures.outside)};
        for (const auto& tau : figures.agreement)
            fields.push_back(tau);
        csv += sheet_row(fields);
    }
    // This empty line parts the per-judge table from the per-score table below it.
    csv += "\r\n";
    csv += sheet_row({"评委", "评委姓名", "分数类别", "参赛者", "评分", "结果", "偏差",
                      "偏差占满分%", "超出范围"});
    for (const auto& figures : report.judges) {
        for (const auto& cell : figures.cells) {
            // cell.category and cell.contestant are indices into the roster's lists, turned into
            // names here. An outside score is marked "是" and any other is left blank.
            csv += sheet_row(
                {std::to_string(figures.judge), figures.name, roster.categories[cell.category].name,
                 roster.contestants[cell.contestant], cell.score, cell.result,
                 number(cell.deviation), number(cell.deviation_percent), cell.outside ? "是" : ""});
        }
    }
    return csv;
}

std::string judges_report_json(const Roster& roster, const JudgesReport& report) {
    using nlohmann::json;
    json categories = json::array();
    for (const auto& category : roster.categories)
        categories.push_back({{"name", category.name}, {"highest", category.highest}});
    json judges = json::array();
    for (const auto& figures : report.judges) {
        json cells = json::array();
        for (const auto& cell : figures.cells) {
            // category and contestant stay as indices here. The page resolves them through the
            // "categories" and "contestants" arrays sent in the same body.
            cells.push_back({{"category", cell.category},
                             {"contestant", cell.contestant},
                             {"score", cell.score},
                             {"result", cell.result},
                             {"deviation", cell.deviation},
                             {"percent", cell.deviation_percent},
                             {"outside", cell.outside}});
        }
        judges.push_back({{"judge", figures.judge},
                          {"name", figures.name},
                          {"title", judge_title(figures)},
                          {"scores", figures.scores},
                          {"meanDeviation", figures.mean_deviation},
                          {"meanDeviationPercent", figures.mean_deviation_percent},
                          {"meanAbsolute", figures.mean_absolute},
                          {"meanAbsolutePercent", figures.mean_absolute_percent},
                          {"outside", figures.outside},
                          {"agreement", figures.agreement},
                          {"cells", std::move(cells)}});
    }
    const json body = {{"corridor", report.corridor_percent},
                       {"categories", std::move(categories)},
                       {"contestants", roster.contestants},
                       {"judges", std::move(judges)}};
    // An indent of -1 gives a single line, and ensure_ascii false keeps the Chinese text as UTF-8.
    // The replace handler writes U+FFFD for invalid UTF-8 in any name instead of throwing.
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace benchpad::server
