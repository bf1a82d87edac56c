// The organiser's spreadsheets, byte for byte.
#include "spreadsheets.h"

#include <gtest/gtest.h>

#include <regex>

namespace benchpad::server {
namespace {

TEST(Spreadsheets, HistoryIsOneRowPerChangeUnderChineseTitles) {
    // Judge 5 is on the roster and judge 9 is not, so the third change tests the empty name
    // column.
    const Roster roster =
        parse_roster("judge 5 王芳\ncategory 10 舞蹈\ncontestant 第一组\ncontestant O'Brien\n");
    // Fields in the order the columns come out: time, judge, connection, address, category,
    // contestant, old score, new score, request. An empty old score stands for a first score, an
    // empty address stays an empty cell, and "a,b" carries the field separator.
    const std::vector<ScoreChange> changes{
        {"2026-05-01 14:03:07.250", 5, "terminal", "192.168.1.23:50112", "舞蹈", "第一组", "", "7",
         1},
        {"2026-05-01 14:05:00.000", 5, "terminal", "[fd00::5]:40000", "舞蹈", "第一组", "7", "8.50",
         2},
        {"2026-05-01 14:06:00.000", 9, "terminal", "", "舞蹈", "a,b", "", "1", 1},
    };
    // The file begins with the UTF-8 byte order mark, and every line ends in CR LF. Each time gets
    // a leading apostrophe so it stays text. The new score "8.50" is written as given. The
    // contestant "a,b" is wrapped in double quotes so its comma does not split the field.
    EXPECT_EQ(history_csv(roster, changes),
              "\xEF\xBB\xBF"
              "时间,评委,评委姓名,连接,地址,分数类别,参赛者,原分数,新分数,请求\r\n"
              "'2026-05-01 14:03:07.250,5,王芳,terminal,192.168.1.23:50112,舞蹈,第一组,,7,1\r\n"
              "'2026-05-01 14:05:00.000,5,王芳,terminal,[fd00::5]:40000,舞蹈,第一组,7,8.50,2\r\n"
              "'2026-05-01 14:06:00.000,9,,terminal,,舞蹈,\"a,b\",,1,1\r\n");
}

// One case: text is what goes in, shown is what spreadsheet_text must return.
struct Cell {
    std::string text;
    std::string shown;
};

class SpreadsheetText : public ::testing::TestWithParam<Cell> {};

TEST_P(SpreadsheetText, NeverStartsAFormula) {
    EXPECT_EQ(spreadsheet_text(GetParam().text), GetParam().shown);
}

// Every text starting with =, +, -, @, tab or CR gets an apostrophe, even "+5", "-2+3" and
// "-1.5e3". Plain decimals keep their sign and dots untouched, including "-0.25", ".5" and "10.".
// Text that already begins with an apostrophe, or has "=" only inside, is left alone.
INSTANTIATE_TEST_SUITE_P(
    Cells, SpreadsheetText,
    ::testing::Values(Cell{"=SUM(A1)", "'=SUM(A1)"},
                      Cell{"+86 138 0013 8000", "'+86 138 0013 8000"}, Cell{"-", "'-"},
                      Cell{"-2+3", "'-2+3"}, Cell{"-1.5e3", "'-1.5e3"}, Cell{"@cmd", "'@cmd"},
                      Cell{"\t=1", "'\t=1"}, Cell{"\r=1", "'\r=1"}, Cell{"+5", "'+5"},
                      Cell{"8.5", "8.5"}, Cell{"-3", "-3"}, Cell{"-0.25", "-0.25"},
                      Cell{".5", ".5"}, Cell{"10.", "10."}, Cell{"", ""}, Cell{"第一组", "第一组"},
                      Cell{"a=b", "a=b"}, Cell{"'quoted", "'quoted"}));

// Only judge 1 scores, and only "=SUM(A1)" in "@T", so "+86 138" has a row of empty cells. Titles
// and names that begin with formula characters gain the apostrophe, while the scores stay numbers.
TEST(Spreadsheets, ResultsAndScoresNeutraliseNamesButKeepNumbers) {
    const Roster roster =
        parse_roster("judge 1 =cmd\ncategory 10 @T\ncontestant =SUM(A1)\ncontestant +86 138\n");
    ScoreSheetRow row;
    row.category = "@T";
    row.contestant = "=SUM(A1)";
    row.scores[0] = "8.5";
    const auto results = compute_results(roster, std::vector<ScoreSheetRow>{row});
    const auto results_file = results_csv(roster, results);
    EXPECT_NE(results_file.find("名次,参赛者,'@T,'@T 已评,'@T 应评,总分\r\n"), std::string::npos)
        << results_file;
    // After the place column come the contestant, the category's score "8.50", one score in "已评",
    // an empty "应评" (nothing was noted as asked) and the total.
    EXPECT_NE(results_file.find(",'=SUM(A1),8.50,1,,8.50\r\n"), std::string::npos) << results_file;
    EXPECT_NE(results_file.find(",'+86 138,,"), std::string::npos) << results_file;
    const auto scores_file = scores_csv(roster, results);
    // The judge's name follows "评委1 " inside one title, so the cell does not start with "=" and
    // needs no apostrophe.
    EXPECT_NE(scores_file.find("评委1 =cmd"), std::string::npos) << scores_file;
    EXPECT_NE(scores_file.find("'@T,'=SUM(A1),8.5,8.50\r\n"), std::string::npos) << scores_file;
}

// What a spreadsheet program does with a cell of a CSV file it opens: runs it as a formula, or
// turns it into a date or a time. Written from what Excel and LibreOffice do, not from the code.
bool spreadsheet_would_convert(const std::string& cell) {
    // A cell already quoted with an apostrophe, or an empty one, is taken as typed.
    if (cell.empty() || cell.front() == '\'') return false;
    // This comes before the first-character check, so "-3" counts as a number and not as a
    // formula.
    if (std::regex_match(cell, std::regex(R"(-?[0-9]+(\.[0-9]+)?)"))) return false; // a number
    if (std::string("=+-@\t\r").find(cell.front()) != std::string::npos) return true;
    // Matches "3-2", "6/6", "2026-05-01" and "2026-05-01 14:03:07.250" (a date with text after a
    // space).
    static const std::regex date(R"([0-9]{1,4}[-/.][0-9]{1,2}([-/.][0-9]{1,4})?( .*)?)");
    // Matches "10:30" and "14:03:07.250".
    static const std::regex time(R"([0-9]{1,2}:[0-9]{2}(:[0-9]{2}(\.[0-9]+)?)?)");
    // Matches "3月5日", "5月" and "2026年5月".
    static const std::regex chinese(R"(([0-9]+年)?[0-9]+月([0-9]+日)?)");
    // A single dot with no "-" or "/" reads as a decimal. Without this, "1.5 加分" would match the
    // date pattern through its optional trailing text.
    if (cell.find('.') != std::string::npos && std::count(cell.begin(), cell.end(), '.') == 1 &&
        cell.find_first_of("-/") == cell.npos)
        return false; // "8.5" is a number, not a date
    return std::regex_match(cell, date) || std::regex_match(cell, time) ||
           std::regex_match(cell, chinese);
}

TEST(Spreadsheets, NoCellOfAnExportTurnsIntoADateOrAFormula) {
    // Names an organiser may well type: a group "3-2", a class "6/6", a date, a formula.
    const Roster roster = parse_roster("judge 1 @张伟\njudge 2 李娜\ncategory 10 +1 加分\n"
                                       "category 100 rule=sum 3月5日\ncontestant 3-2\n"
                                       "contestant 6/6\ncontestant 2026-05-01\n"
                                       "contestant 第一组\ncontestant 10:30\n");
    // Four contestants times two categories gives eight rows, each with "8" from judge 1 and "9.5"
    // from judge 2. The contestant "10:30" gets no row.
    std::vector<ScoreSheetRow> rows;
    for (const auto* contestant : {"3-2", "6/6", "2026-05-01", "第一组"}) {
        for (const auto* category : {"+1 加分", "3月5日"}) {
            ScoreSheetRow row;
            row.category = category;
            row.contestant = contestant;
            row.scores[0] = "8";
            row.scores[1] = "9.5";
            rows.push_back(row);
        }
    }
    auto results = compute_results(roster, rows);
    // Six judges asked, every one scored: once "6/6" in one cell.
    std::map<benchpad::server::Cell, int> asked;
    // Two in each of the ten (k, c) pairs, one per category and contestant of the roster.
    for (std::size_t k = 0; k < 2; ++k)
        for (std::size_t c = 0; c < 5; ++c)
            asked[{k, c}] = 2;
    note_asked(results, asked);
    // The second change names "=1+1", a contestant not on the roster, which must still come out
    // neutralised.
    const std::vector<ScoreChange> changes{
        {"2026-05-01 14:03:07.250", 1, "page", "192.168.1.23:50112", "+1 加分", "6/6", "", "8", 1},
        {"2026-05-01 14:04:00.000", 1, "page", "10.0.0.3:4000", "+1 加分", "=1+1", "8", "9", 2},
        {"2026-05-01 14:05:00.000", 2, "terminal", "[fd00::5]:40000", "3月5日", "3-2", "7", "9", 2},
    };
    const std::pair<const char*, std::string> files[] = {
        {"results", results_csv(roster, results)},
        {"scores", scores_csv(roster, results)},
        {"history", history_csv(roster, changes)},
    };
    for (const auto& [name, file] : files) {
        // parse_csv undoes the quoting. Each record keeps its fields and its line number for the
        // failure message.
        const auto records = parse_csv(file);
        ASSERT_GE(records.size(), 3u) << name;
        const auto& titles = records.front().fields;
        EXPECT_NE(std::find(titles.begin(), titles.end(), "参赛者"), titles.end()) << name;
        // Titles are checked too, such as the category "+1 加分", which starts with a formula
        // character.
        for (const auto& record : records)
            for (const auto& cell : record.fields)
                EXPECT_FALSE(spreadsheet_would_convert(cell))
                    << name << " line " << record.line << ": " << cell;
    }
    // The counts stay two numbers a formula can add up.
    const auto results_records = parse_csv(files[0].second);
    const auto& titles = results_records.front().fields;
    // The title carries the apostrophe because the category starts with "+". If the title is
    // missing, scored equals the title count and the assertion below stops the test.
    const auto scored = std::find(titles.begin(), titles.end(), "'+1 加分 已评") - titles.begin();
    ASSERT_LT(static_cast<std::size_t>(scored + 1), titles.size());
    EXPECT_EQ(titles[static_cast<std::size_t>(scored + 1)], "'+1 加分 应评");
    // Row 1 is the first contestant. The two counts sit in separate cells as plain "2", rather
    // than one text like "2/2" that a spreadsheet would take for a date.
    EXPECT_EQ(results_records[1].fields[static_cast<std::size_t>(scored)], "2");
    EXPECT_EQ(results_records[1].fields[static_cast<std::size_t>(scored + 1)], "2");
}

} // namespace
} // namespace benchpad::server
