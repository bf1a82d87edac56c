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

} // namespace
} // namespace benchpad::server
