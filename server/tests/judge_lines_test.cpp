// The judge lines as the server reads and writes them, byte for byte.
#include "judge_lines.h"
#include "text.h"

#include <gtest/gtest.h>

namespace benchpad::server {
namespace {

// The judge number is written as two digits after "@EXEC" but bare in the column name (5 gives
// "05" and "5"). A quote inside text is doubled, so one quote becomes two.
TEST(ScoreLine, IsBuiltAsTheTerminalBuildsIt) {
    EXPECT_EQ(score_line(5, "8.5", "T", "G"),
              "@EXEC05:update score_detail set 分数5 =8.5 where 分数类别='T' and 小组名称='G'");
    EXPECT_EQ(score_line(12, "10", "舞蹈", "O'Brien"),
              "@EXEC12:update score_detail set 分数12 =10 where 分数类别='舞蹈' and "
              "小组名称='O''Brien'");
}

// One accepted line, with the parts parsing must recover from it. The judge field is checked
// against both places the number appears.
struct Accepted {
    std::string name;
    std::string line;
    int judge;
    std::string score_text;
    std::string category;
    std::string contestant;
};

class AcceptedScoreLine : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedScoreLine, YieldsItsParts) {
    const auto& expected = GetParam();
    // The result holds either a ScoreLine or a LineError. If it is an error, its reason is printed
    // so a failure says why the line was refused.
    const auto parsed = parse_score_line(expected.line);
    ASSERT_TRUE(std::holds_alternative<ScoreLine>(parsed)) << std::get<LineError>(parsed).reason;
    const auto& line = std::get<ScoreLine>(parsed);
    // The prefix and the column are read separately. In every accepted case they name the same
    // judge.
    EXPECT_EQ(line.prefix_judge, expected.judge);
    EXPECT_EQ(line.column_judge, expected.judge);
    EXPECT_EQ(line.score_text, expected.score_text);
    EXPECT_EQ(line.category, expected.category);
    EXPECT_EQ(line.contestant, expected.contestant);
}

// This is the fixed statement text up to the column's judge number. Each case appends that number
// and the rest.
const std::string kUpdate = "update score_detail set 分数";

// The score text comes back exactly as typed: "007", "5." and "." are not normalised. Quoted texts
// come back with doubled quotes made single again. A value ends only at a lone quote, so in
// SqlLookingText the words that look like a second condition stay inside the category.
INSTANTIATE_TEST_SUITE_P(
    Forms, AcceptedScoreLine,
    ::testing::Values(
        Accepted{"Plain", "@EXEC05:" + kUpdate + "5 =8.5 where 分数类别='T' and 小组名称='G'", 5,
                 "8.5", "T", "G"},
        Accepted{"JudgeTwenty", "@EXEC20:" + kUpdate + "20 =10 where 分数类别='T' and 小组名称='G'",
                 20, "10", "T", "G"},
        // The keypad lets a point stand first or last, or alone (read as 0).
        Accepted{"PointLast", "@EXEC01:" + kUpdate + "1 =5. where 分数类别='T' and 小组名称='G'", 1,
                 "5.", "T", "G"},
        Accepted{"PointFirst", "@EXEC01:" + kUpdate + "1 =.5 where 分数类别='T' and 小组名称='G'",
                 1, ".5", "T", "G"},
        Accepted{"PointAlone", "@EXEC01:" + kUpdate + "1 =. where 分数类别='T' and 小组名称='G'", 1,
                 ".", "T", "G"},
        Accepted{"LeadingZeros",
                 "@EXEC01:" + kUpdate + "1 =007 where 分数类别='T' and 小组名称='G'", 1, "007", "T",
                 "G"},
        // Doubled quotes come back single; text that looks like SQL stays text.
        Accepted{"DoubledQuotes",
                 "@EXEC07:" + kUpdate +
                     "7 =9 where 分数类别='it''s' and 小组名称='x'' or ''1''=''1'",
                 7, "9", "it's", "x' or '1'='1"},
        Accepted{"QuoteOnlyAndEmpty",
                 "@EXEC07:" + kUpdate + "7 =9 where 分数类别='''' and 小组名称=''", 7, "9", "'",
                 ""},
        Accepted{
            "SqlLookingText",
            "@EXEC07:" + kUpdate +
                "7 =9 where 分数类别='a and 小组名称=' and 小组名称='; drop table score_detail'",
            7, "9", "a and 小组名称=", "; drop table score_detail"}),
    [](const auto& info) { return info.param.name; });

struct Refused {
    std::string name;
    std::string line;
};

class RefusedScoreLine : public ::testing::TestWithParam<Refused> {};

// The line only has to be refused; the reason given is not checked.
TEST_P(RefusedScoreLine, IsAnError) {
    const auto parsed = parse_score_line(GetParam().line);
    EXPECT_TRUE(std::holds_alternative<LineError>(parsed)) << GetParam().line;
}

// The line has to match the terminal's statement byte for byte. Judge numbers run from 1 to 20,
// written as exactly two digits after the prefix and with no leading zero in the column. Any extra
// clause, blank, comment, semicolon, change of keyword case or swap of clause order is refused. So
// is a score outside keypad form, invalid UTF-8, or a line cut short.
INSTANTIATE_TEST_SUITE_P(
    Forms, RefusedScoreLine,
    ::testing::Values(
        // Statements that would do more than set one cell.
        Refused{"TrailingDropTable",
                "@EXEC05:" + kUpdate +
                    "5 =8.5 where 分数类别='T' and 小组名称='G'; drop table score_detail"},
        Refused{"UnquotedOrClause",
                "@EXEC05:" + kUpdate + "5 =8.5 where 分数类别='T' and 小组名称='x' or '1'='1'"},
        Refused{"TrailingComment",
                "@EXEC05:" + kUpdate + "5 =8.5 where 分数类别='T' and 小组名称='G' --"},
        Refused{"SecondColumn",
                "@EXEC05:" + kUpdate + "5 =8.5, 分数6 =9 where 分数类别='T' and 小组名称='G'"},
        Refused{"Subquery",
                "@EXEC05:" + kUpdate + "5 =(select 1) where 分数类别='T' and 小组名称='G'"},
        // Scores the keypad cannot produce.
        Refused{"EmptyScore", "@EXEC05:" + kUpdate + "5 = where 分数类别='T' and 小组名称='G'"},
        Refused{"NegativeScore",
                "@EXEC05:" + kUpdate + "5 =-1 where 分数类别='T' and 小组名称='G'"},
        Refused{"PlusSign", "@EXEC05:" + kUpdate + "5 =+1 where 分数类别='T' and 小组名称='G'"},
        Refused{"Exponent", "@EXEC05:" + kUpdate + "5 =1e1 where 分数类别='T' and 小组名称='G'"},
        Refused{"TwoPointsTogether",
                "@EXEC05:" + kUpdate + "5 =1..5 where 分数类别='T' and 小组名称='G'"},
        Refused{"TwoPoints", "@EXEC05:" + kUpdate + "5 =1.5.5 where 分数类别='T' and 小组名称='G'"},
        // The judge id and the column.
        Refused{"OneDigitId", "@EXEC5:" + kUpdate + "5 =8 where 分数类别='T' and 小组名称='G'"},
        Refused{"IdZero", "@EXEC00:" + kUpdate + "5 =8 where 分数类别='T' and 小组名称='G'"},
        Refused{"Judge21", "@EXEC21:" + kUpdate + "21 =8 where 分数类别='T' and 小组名称='G'"},
        Refused{"ColumnWithLeadingZero",
                "@EXEC05:" + kUpdate + "05 =8 where 分数类别='T' and 小组名称='G'"},
        Refused{"ColumnZero", "@EXEC05:" + kUpdate + "0 =8 where 分数类别='T' and 小组名称='G'"},
        Refused{"BlankBeforeColon",
                "@EXEC05 :" + kUpdate + "5 =8 where 分数类别='T' and 小组名称='G'"},
        Refused{"PrefixOnly", "@EXEC"}, Refused{"PrefixWithOneDigit", "@EXEC0"},
        // The statement word for word: case, blanks, order, quoting.
        Refused{"UpperCaseKeyword",
                "@EXEC05:UPDATE score_detail set 分数5 =8 where 分数类别='T' and 小组名称='G'"},
        Refused{"BlankAfterColon",
                "@EXEC05: " + kUpdate + "5 =8 where 分数类别='T' and 小组名称='G'"},
        Refused{"NoBlankBeforeEquals",
                "@EXEC05:" + kUpdate + "5=8 where 分数类别='T' and 小组名称='G'"},
        Refused{"BlankAfterEquals",
                "@EXEC05:" + kUpdate + "5 = 8 where 分数类别='T' and 小组名称='G'"},
        Refused{"TwoBlanksBeforeWhere",
                "@EXEC05:" + kUpdate + "5 =8  where 分数类别='T' and 小组名称='G'"},
        Refused{"BlanksAroundEquals",
                "@EXEC05:" + kUpdate + "5 =8 where 分数类别 = 'T' and 小组名称='G'"},
        Refused{"ClausesSwapped",
                "@EXEC05:" + kUpdate + "5 =8 where 小组名称='G' and 分数类别='T'"},
        Refused{"DoubleQuotes",
                "@EXEC05:" + kUpdate + "5 =8 where 分数类别=\"T\" and 小组名称='G'"},
        Refused{"UnclosedQuote", "@EXEC05:" + kUpdate + "5 =8 where 分数类别='T' and 小组名称='G"},
        Refused{"TrailingBlank",
                "@EXEC05:" + kUpdate + "5 =8 where 分数类别='T' and 小组名称='G' "},
        Refused{"TrailingSemicolon",
                "@EXEC05:" + kUpdate + "5 =8 where 分数类别='T' and 小组名称='G';"},
        Refused{"NoContestantClause",
                "@EXEC05:update score_detail set 分数5 =8 where 分数类别='T'"},
        Refused{"InvalidUtf8",
                std::string("@EXEC05:") + kUpdate + "5 =8 where 分数类别='\xFF' and 小组名称='G'"},
        Refused{"Empty", ""}),
    [](const auto& info) { return info.param.name; });

struct LoginCase {
    std::string name;
    std::string line;
    // Using 0 to mean "refused" is unambiguous only because "@User:0" is itself a refused line.
    int judge; // 0: refused
};

class Login : public ::testing::TestWithParam<LoginCase> {};

// Accepted judges are exactly 1 to 20, written without padding. A blank, a sign, a point, a
// leading zero or a lower-case prefix makes the line an error.
TEST_P(Login, AcceptsOnlyOneToTwentyAsKeyed) {
    const auto parsed = parse_login(GetParam().line);
    if (GetParam().judge == 0) {
        EXPECT_TRUE(std::holds_alternative<LineError>(parsed)) << GetParam().line;
    } else {
        ASSERT_TRUE(std::holds_alternative<server::Login>(parsed)) << GetParam().line;
        EXPECT_EQ(std::get<server::Login>(parsed).judge, GetParam().judge);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Login,
    ::testing::Values(
        LoginCase{"One", "@User:1", 1}, LoginCase{"Five", "@User:5", 5},
        LoginCase{"Twenty", "@User:20", 20}, LoginCase{"Zero", "@User:0", 0},
        LoginCase{"TwentyOne", "@User:21", 0}, LoginCase{"LeadingZero", "@User:05", 0},
        LoginCase{"BlankBefore", "@User: 5", 0}, LoginCase{"BlankAfter", "@User:5 ", 0},
        LoginCase{"PlusSign", "@User:+5", 0}, LoginCase{"NoNumber", "@User:", 0},
        LoginCase{"LowerCasePrefix", "@user:5", 0}, LoginCase{"TrailingPoint", "@User:5.", 0},
        LoginCase{"Hundred", "@User:100", 0}, LoginCase{"NoPrefix", "5", 0}),
    [](const auto& info) { return info.param.name; });

// A name line is the name after "&". A notice line has five comma-separated fields: the code,
// category, score, contestant, and a judge number. The fifth field is empty unless one judge is
// asked again, so an empty field still ends the line with a comma.
TEST(ServerLines, NamesAndNoticesHaveTheFieldsInOrder) {
    EXPECT_EQ(name_line("王芳"), "&王芳");
    EXPECT_EQ(notice_line(NoticeCode::ScoreNow, "T", "10", "G"), "0,T,10,G,");
    EXPECT_EQ(notice_line(NoticeCode::ScoreAgain, "T", "9.5", "G"), "1,T,9.5,G,");
    EXPECT_EQ(notice_line(NoticeCode::ScoreAgainOneJudge, "T", "10", "G", 5), "2,T,10,G,5");
    EXPECT_EQ(notice_line(NoticeCode::ScoreAgainOneJudge, "T", "10", "G", 12), "2,T,10,G,12");
}

TEST(Printable, KeepsReceivedBytesFromSteeringTheConsole) {
    EXPECT_EQ(printable("评委 ok"), "评委 ok");
    EXPECT_EQ(printable("a\rb\n\x1B[2J"), "a\\x0Db\\x0A\\x1B[2J");
    EXPECT_EQ(printable("\xFF\xC3"), "\\xFF\\xC3");
    // A C1 control, a right-to-left override, a zero-width space, an isolate, a byte order mark.
    EXPECT_EQ(printable("a\xC2\x85"
                        "b\u202E"
                        "c\u200B"
                        "d\u2067"
                        "e\uFEFF"
                        "f"),
              "a\\u0085b\\u202Ec\\u200Bd\\u2067e\\uFEFFf");
    // With a limit of 3, only the first three characters are kept, followed by "...".
    EXPECT_EQ(printable("abcdef", 3), "abc...");
}

// A keypad number is one or more ASCII digits with at most one point, anywhere, and a point alone
// counts. A comma, a sign, an exponent, a blank or a full-width digit is refused.
TEST(KeypadNumber, TakesDigitsWithOnePointOnly) {
    for (const char* text : {"0", "8.5", ".5", "10.", "007"})
        EXPECT_TRUE(is_keypad_number(text)) << text;
    for (const char* text : {"", "8,5", "1.2.3", "-1", "+1", "1e3", " 1", "８"})
        EXPECT_FALSE(is_keypad_number(text)) << text;
}

} // namespace
} // namespace benchpad::server
