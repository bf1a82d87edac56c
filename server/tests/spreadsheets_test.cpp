// The organiser's spreadsheets, byte for byte.
#include "spreadsheets.h"

#include <gtest/gtest.h>

namespace benchpad::server {
namespace {

TEST(Spreadsheets, HistoryIsOneRowPerChangeUnderChineseTitles) {
    const Roster roster =
        parse_roster("judge 5 王芳\ncategory 10 舞蹈\ncontestant 第一组\ncontestant O'Brien\n");
    const std::vector<ScoreChange> changes{
        {"2026-05-01 14:03:07.250", 5, "terminal", "192.168.1.23:50112", "舞蹈", "第一组", "", "7",
         1},
        {"2026-05-01 14:05:00.000", 5, "terminal", "[fd00::5]:40000", "舞蹈", "第一组", "7", "8.50",
         2},
        {"2026-05-01 14:06:00.000", 9, "terminal", "", "舞蹈", "a,b", "", "1", 1},
    };
    EXPECT_EQ(history_csv(roster, changes),
              "\xEF\xBB\xBF"
              "时间,评委,评委姓名,连接,地址,分数类别,小组名称,原分数,新分数,请求\r\n"
              "2026-05-01 14:03:07.250,5,王芳,terminal,192.168.1.23:50112,舞蹈,第一组,,7,1\r\n"
              "2026-05-01 14:05:00.000,5,王芳,terminal,[fd00::5]:40000,舞蹈,第一组,7,8.50,2\r\n"
              "2026-05-01 14:06:00.000,9,,terminal,,舞蹈,\"a,b\",,1,1\r\n");
}

struct Cell {
    std::string text;
    std::string shown;
};

class SpreadsheetText : public ::testing::TestWithParam<Cell> {};

TEST_P(SpreadsheetText, NeverStartsAFormula) {
    EXPECT_EQ(spreadsheet_text(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cells, SpreadsheetText,
    ::testing::Values(Cell{"=SUM(A1)", "'=SUM(A1)"},
                      Cell{"+86 138 0013 8000", "'+86 138 0013 8000"}, Cell{"-", "'-"},
                      Cell{"-2+3", "'-2+3"}, Cell{"-1.5e3", "'-1.5e3"}, Cell{"@cmd", "'@cmd"},
                      Cell{"\t=1", "'\t=1"}, Cell{"\r=1", "'\r=1"}, Cell{"+5", "'+5"},
                      Cell{"8.5", "8.5"}, Cell{"-3", "-3"}, Cell{"-0.25", "-0.25"},
                      Cell{".5", ".5"}, Cell{"10.", "10."}, Cell{"", ""}, Cell{"第一组", "第一组"},
                      Cell{"a=b", "a=b"}, Cell{"'quoted", "'quoted"}));

TEST(Spreadsheets, ResultsAndScoresNeutraliseNamesButKeepNumbers) {
    const Roster roster =
        parse_roster("judge 1 =cmd\ncategory 10 @T\ncontestant =SUM(A1)\ncontestant +86 138\n");
    ScoreSheetRow row;
    row.category = "@T";
    row.contestant = "=SUM(A1)";
    row.scores[0] = "8.5";
    const auto results = compute_results(roster, std::vector<ScoreSheetRow>{row});
    const auto results_file = results_csv(roster, results);
    EXPECT_NE(results_file.find("名次,小组名称,'@T,'@T评委,总分\r\n"), std::string::npos)
        << results_file;
    EXPECT_NE(results_file.find(",'=SUM(A1),8.50,1,8.50\r\n"), std::string::npos) << results_file;
    EXPECT_NE(results_file.find(",'+86 138,,"), std::string::npos) << results_file;
    const auto scores_file = scores_csv(roster, results);
    EXPECT_NE(scores_file.find("评委1 =cmd"), std::string::npos) << scores_file;
    EXPECT_NE(scores_file.find("'@T,'=SUM(A1),8.5,8.50\r\n"), std::string::npos) << scores_file;
}

} // namespace
} // namespace benchpad::server
