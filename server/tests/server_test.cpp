// The server on a loopback port, driven by judge clients and console commands.
#include "server.h"
#include "test_support.h"
#include "text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <latch>
#include <memory>

namespace benchpad::server {
namespace {

using namespace testing;

// Builds a roster with every judge from 1 to wire::kLastJudge as "judge N 评委N", and two categories
// with their highest scores, 10 for T and 9.5 for 舞蹈. The four contestants take positions 1 to 4
// in the order listed, and include a quote, an SQL-like text with blanks and non-ASCII characters.
std::string all_judges_roster() {
    std::string text;
    for (int judge = 1; judge <= wire::kLastJudge; ++judge) {
        text += "judge " + std::to_string(judge) + " 评委" + std::to_string(judge) + "\n";
    }
    return text + "category 10 T\n"
                  "category 9.5 舞蹈\n"
                  "contestant G\n"
                  "contestant O'Brien\n"
                  "contestant x' or '1'='1\n"
                  "contestant 第一组\n";
}

TEST(Server, ListensOnTheLoopbackPortItWasGiven) {
    RunningServer server(all_judges_roster());
    // A nonzero port shows that one was assigned, and the server reports it on the loopback
    // address.
    EXPECT_NE(server.server().port(), 0);
    EXPECT_EQ(server.server().listening_on(),
              "127.0.0.1:" + std::to_string(server.server().port()));
}

TEST(Server, LoginAnswersWithTheJudgesName) {
    RunningServer server(all_judges_roster());
    auto judge = server.connect();
    // send_raw carries its own CRLF. The answer is "&" followed by the judge's roster name.
    judge->send_raw("@User:5\r\n");
    EXPECT_EQ(judge->read_line(), "&评委5");
    // The console line names the judge number, its roster name and the peer address.
    EXPECT_TRUE(server.output().wait_for("judge 5 评委5 logged in from 127.0.0.1:"));
    EXPECT_EQ(server.server().judges_connected(), 1);
}

// name becomes the instance's suffix, line is what the intruder sends, and reason is part of the
// expected console report.
struct LoginAttempt {
    std::string name;
    std::string line;
    std::string reason;
};

class RefusedLogin : public ::testing::TestWithParam<LoginAttempt> {};

TEST_P(RefusedLogin, ClosesTheConnectionAndSaysWhy) {
    // The roster holds only judge 5, and judge 5 is already logged in, so "@User:5" collides and
    // "@User:7" is off the roster.
    const auto& [name, line, reason] = GetParam();
    RunningServer server("judge 5 评委5\ncategory 10 T\ncontestant G\n");
    auto judge = server.judge(5);
    auto intruder = server.connect();
    intruder->send_line(line);
    // Every refused line closes the connection, including a score sent before login.
    EXPECT_TRUE(intruder->closed_by_server());
    const auto report = server.output().wait_for("refused login from 127.0.0.1:");
    ASSERT_TRUE(report);
    EXPECT_NE(report->find(reason), std::string::npos) << *report;
    // The judge who was already there is not disturbed.
    ASSERT_TRUE(server.command("prompt T G", "prompted 1 connected judges"));
    // A prompt line has five fields: a kind, the category, its highest score, the contestant and a
    // last field. Kind 0 is a fresh prompt and leaves the last field empty.
    EXPECT_EQ(judge->read_line(), "0,T,10,G,");
}

// "05" is refused although it reads as 5, and 21 is past the last judge. The lambda names each
// instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Lines, RefusedLogin,
    ::testing::Values(LoginAttempt{"JudgeAlreadyIn", "@User:5",
                                   "judge 5 评委5 is already connected from 127.0.0.1:"},
                      LoginAttempt{"NotOnTheRoster", "@User:7", "judge 7 is not on the roster"},
                      LoginAttempt{"Judge21", "@User:21", "not a judge number from 1 to 20"},
                      LoginAttempt{"LeadingZero", "@User:05", "not a judge number from 1 to 20"},
                      LoginAttempt{"NoNumber", "@User:", "not a judge number from 1 to 20"},
                      LoginAttempt{"NotALoginLine", "hello", "expected a login line"},
                      LoginAttempt{"ScoreBeforeLogin", score_line(5, "9", "T", "G"),
                                   "expected a login line"}),
    [](const auto& info) { return info.param.name; });

TEST(Server, AJudgeNumberIsFreeAgainOnceItsConnectionEnds) {
    RunningServer server(all_judges_roster());
    auto first = server.judge(5);
    first->close();
    // After the close the server reports the disconnection under the judge's name, and the same
    // number can log in again.
    ASSERT_TRUE(server.output().wait_for("disconnected"));
    EXPECT_TRUE(server.output().wait_for("judge 5 评委5 (127.0.0.1:"));
    auto second = server.judge(5);
    EXPECT_EQ(server.server().judges_connected(), 1);
}

TEST(Server, DropClosesOnlyTheNamedJudgesConnectionAndSaysSo) {
    RunningServer server(all_judges_roster());
    auto dropped = server.judge(5);
    auto other = server.judge(6);
    // The dropped judge is reported as dropped "as asked"; the other keeps its connection and its
    // prompts.
    ASSERT_TRUE(server.command("drop 5", "dropped judge 5 评委5 (127.0.0.1:"));
    EXPECT_TRUE(server.output().wait_for(") as asked")) << server.output().all();
    EXPECT_TRUE(dropped->closed_by_server());
    // The count falls asynchronously, hence the polling.
    ASSERT_TRUE(eventually([&] { return server.server().judges_connected() == 1; }));

    // The judge left is still served, and the one dropped may come back.
    ASSERT_TRUE(server.command("prompt T G", "prompted 1"));
    EXPECT_EQ(other->read_line(), "0,T,10,G,");
    // The dropped judge logs in again and is sent the standing prompt on login.
    auto back = server.judge(5);
    EXPECT_EQ(back->read_line(), "0,T,10,G,");
    EXPECT_EQ(server.server().judges_connected(), 2);
}

TEST(Server, DropRefusesWhatNamesNoConnectedJudge) {
    RunningServer server(all_judges_roster());
    // Each refusal is checked in turn. A judge number must be plain digits from 1 to 20 and must
    // name a connected judge.
    for (const auto& [command, report] : std::vector<std::pair<std::string, std::string>>{
             {"drop 5", "drop: judge 5 评委5 is not connected"},
             {"drop", "drop: give a judge number from 1 to 20"},
             {"drop 21", "drop: give a judge number from 1 to 20"},
             {"drop 05", "drop: give a judge number from 1 to 20"},
             {"drop five", "drop: give a judge number from 1 to 20"},
         }) {
        ASSERT_TRUE(server.command(command, report));
    }
}

TEST(Server, RosterListsJudgesCategoriesAndContestantsWithTheirPositions) {
    RunningServer server(all_judges_roster());
    // Waits for the last contestant line before reading the whole output, so the listing is
    // complete when it is searched.
    ASSERT_TRUE(server.command("roster", "  4. 第一组"));
    std::string expected = "judges:\n";
    for (int judge = 1; judge <= wire::kLastJudge; ++judge)
        expected += "  judge " + std::to_string(judge) + " 评委" + std::to_string(judge) + "\n";
    expected += "categories:\n"
                "  1. T (highest 10)\n"
                "  2. 舞蹈 (highest 9.5)\n"
                "contestants:\n"
                "  1. G\n"
                "  2. O'Brien\n"
                "  3. x' or '1'='1\n"
                "  4. 第一组\n";
    // The listing must appear as one unbroken block, with categories and contestants numbered in
    // roster order.
    EXPECT_NE(server.output().all().find(expected), std::string::npos) << server.output().all();
}

TEST(Server, PromptsReachTheJudgesTheyAddress) {
    RunningServer server(all_judges_roster());
    auto judge1 = server.judge(1);
    auto judge5 = server.judge(5);
    auto judge12 = server.judge(12);
    // Connected but never logged in, so it counts as no judge.
    auto not_logged_in = server.connect();

    // Only logged-in judges are counted: three, not four.
    ASSERT_TRUE(
        server.command("prompt T G", "prompted 3 connected judges to score G in T (highest 10)"));
    for (auto* judge : {judge1.get(), judge5.get(), judge12.get()}) {
        EXPECT_EQ(judge->read_line(), "0,T,10,G,");
    }
    // "again 5" sends judge 5 alone a kind-2 line with its number in the last field. "again" with
    // no number sends kind 1 to every connected judge.
    ASSERT_TRUE(
        server.command("again 5", "asked judge 5 评委5 to score G in T (highest 10) again"));
    ASSERT_TRUE(server.command("again", "asked 3 connected judges"));
    // Judge 5 gets both lines in the order the commands were given.
    EXPECT_EQ(judge5->read_line(), "2,T,10,G,5");
    EXPECT_EQ(judge5->read_line(), "1,T,10,G,");
    // Had they been sent the notice for judge 5, it would come before this one.
    EXPECT_EQ(judge1->read_line(), "1,T,10,G,");
    EXPECT_EQ(judge12->read_line(), "1,T,10,G,");

    // Nothing went to the connection that had not logged in; it gets the open prompt on login.
    not_logged_in->send_line("@User:3");
    // On login the connection gets its name and then the open prompt, but not the earlier repeat,
    // which was never queued for it.
    EXPECT_EQ(not_logged_in->read_line(), "&评委3");
    EXPECT_EQ(not_logged_in->read_line(), "0,T,10,G,");
}

TEST(Server, PromptTakesNamesWithBlanksOrPositions) {
    RunningServer server(all_judges_roster());
    auto judge = server.judge(2);
    // A contestant name with blanks is taken whole after the category. Plain numbers pick by
    // position, so "2 4" means 舞蹈 and 第一组.
    ASSERT_TRUE(server.command("prompt T x' or '1'='1", "prompted 1"));
    EXPECT_EQ(judge->read_line(), "0,T,10,x' or '1'='1,");
    ASSERT_TRUE(server.command("prompt 2 4", "prompted 1"));
    EXPECT_EQ(judge->read_line(), "0,舞蹈,9.5,第一组,");
    // An unknown name is refused with the number of contestants and the nearest names.
    ASSERT_TRUE(server.command("prompt T nobody",
                               "prompt: no contestant \"nobody\" among the 4 contestants; "
                               "nearest: "));
    // A judge number after again must be digits only.
    ASSERT_TRUE(server.command("again 7x", "again: \"7x\" is not a judge on the roster"));
    ASSERT_TRUE(server.command("frobnicate", "unknown command \"frobnicate\""));
}

// What an organiser with a Chinese input method types, and what a slip of the keyboard does.
TEST(Server, ConsoleReadsFullWidthFormsAndAsksBeforeReplacingAFinishedCell) {
    // The category name uses full-width brackets. Contestant #1 is 第1组 and #2 is 第11组, one digit
    // apart.
    RunningServer server("judge 1 评委1\njudge 2 评委2\ncategory 10 技术（A）\n"
                         "contestant 第1组\ncontestant 第11组\ncontestant 星火小队\n");
    auto zhang = server.judge(1);
    auto li = server.judge(2);
    // Both judges are sent every prompt, and this helper checks that both read the same line.
    const auto both_read = [&](const std::string& line) {
        EXPECT_EQ(zhang->read_line(), line);
        EXPECT_EQ(li->read_line(), line);
    };
    struct Typed {
        std::string command;
        std::string answer;
    };
    for (const auto& [command, answer] : std::vector<Typed>{
             // Full-width digits and an ideographic space read as ASCII.
             {"prompt　１　＃２", "prompted 2 connected judges to score 第11组 in 技术（A）"},
             // Full-width brackets in a name match the ASCII ones typed, and the reverse.
             {"prompt 技术(A) 第１组", "prompted 2 connected judges to score 第1组 in 技术（A）"},
             {"prompt 技术（A） 星火小队", "prompted 2 connected judges to score 星火小队"},
         }) {
        ASSERT_TRUE(server.command(command, answer));
        // Only that a line arrived matters here; its text was checked through the console answer.
        EXPECT_TRUE(zhang->read_line());
        EXPECT_TRUE(li->read_line());
    }
    // 星火 is only the start of 星火小队, so it is no match, but it is offered as the nearest.
    ASSERT_TRUE(server.command("prompt 1 星火",
                               "prompt: no contestant \"星火\" among the 3 contestants; "
                               "nearest: #3 星火小队"));
    // 技木 differs from 技术 in one character, and 技术（A） is offered as the nearest category.
    ASSERT_TRUE(server.command("prompt 技木 星火小队",
                               "prompt: no category \"技木\" among the 1 category; "
                               "nearest: #1 技术（A）"));

    ASSERT_TRUE(server.command("prompt 1 2", "prompted 2"));
    both_read("0,技术（A）,10,第11组,");
    // Judges 1 and 2 give 8 and 9, so every judge asked has scored the cell, and its result is the
    // mean, 8.50.
    zhang->send_line(score_line(1, "8", "技术（A）", "第11组"));
    li->send_line(score_line(2, "9", "技术（A）", "第11组"));
    ASSERT_TRUE(server.await_saved(1));
    ASSERT_TRUE(server.await_saved(2));
    // "1 1" typed for "1 11" would ask both again for a finished cell: it asks first.
    ASSERT_TRUE(server.command("prompt 1 2",
                               "prompt: every judge has scored 第11组 in 技术（A） (highest 10) "
                               "already (1 评委1 8, 2 评委2 9; result 8.50); \"prompt! 1 2\""));
    // The refused prompt sent nothing, so the judge reads no line within 200 ms.
    EXPECT_FALSE(zhang->read_line(200ms));
    // The "!" form skips the question and prompts the finished cell again.
    ASSERT_TRUE(server.command("prompt! 1 2", "prompted 2"));
    both_read("0,技术（A）,10,第11组,");
    // A full-width digit is read in drop too.
    ASSERT_TRUE(server.command("drop ２", "dropped judge 2"));
}

TEST(Server, AWordThatIsOneNameAndAnothersPositionIsRefusedNamingBoth) {
    // Category #1 and contestant #1 are both named "2". The word "2" is therefore the name of one
    // entry and the position of another, and it is refused as ambiguous.
    RunningServer server("judge 1 评委1\ncategory 10 2\ncategory 10 T\ncontestant 2\n"
                         "contestant G\n");
    auto judge = server.judge(1);
    ASSERT_TRUE(server.command("prompt T 2",
                               "prompt: \"2\" is the name of contestant #1 and the position of "
                               "contestant #2 G; write #1 or #2"));
    ASSERT_TRUE(server.command("results 2",
                               "results: \"2\" is the name of category #1 and the position of "
                               "category #2 T; write #1 or #2"));
    // With "#", 2 is taken as a position: category #2 T and contestant #2 G.
    ASSERT_TRUE(server.command("prompt #2 #2", "prompted 1 connected judges to score G in T"));
    EXPECT_EQ(judge->read_line(), "0,T,10,G,");
    // "#1" picks contestant #1, the one named "2".
    ASSERT_TRUE(server.command("prompt T #1", "prompted 1 connected judges to score 2 in T"));
    EXPECT_EQ(judge->read_line(), "0,T,10,2,");
}

TEST(Server, AValidScoreSetsExactlyOneCellBeforeItIsAcknowledged) {
    RunningServer server(all_judges_roster());
    auto judge = server.judge(5);
    ASSERT_TRUE(server.command("prompt T G", "prompted 1"));
    ASSERT_EQ(judge->read_line(), "0,T,10,G,");
    // The score arrives as the raw statement a terminal sends: an update of judge 5's column for
    // one category and contestant.
    judge->send_line(
        "@EXEC05:update score_detail set 分数5 =8.5 where 分数类别='T' and 小组名称='G'");
    // Waits for the console to report judge 5's score as saved.
    ASSERT_TRUE(server.await_saved(5));
    // Read at once through a separate connection: the acknowledgement follows the commit.
    const auto table = read_table(server.db());
    EXPECT_EQ(table.rows.size(), 8u); // every category with every contestant
    EXPECT_EQ(table.filled_cells(), 1);
    EXPECT_EQ(table.rows.at({"T", "G"})[4], 8.5);
    // One judge has scored the current prompt.
    EXPECT_EQ(server.server().judges_scored(), 1);

    // The table command lists each judge's cell, with "-" where it is empty.
    ASSERT_TRUE(server.command("table", "T / G: 1=- 2=- 3=- 4=- 5=8.5 6=-"));
    ASSERT_TRUE(server.command("judges", "judge 5 评委5: on a terminal from 127.0.0.1:"));
    EXPECT_TRUE(server.output().wait_for("judge 5 评委5: on a terminal from 127.0.0.1:"));
    EXPECT_TRUE(server.output().wait_for(", scored 8.5"));

    // Asking judge 5 again reopens its answer to the prompt, so the count of judges who have
    // scored drops back to 0.
    ASSERT_TRUE(server.command("again 5", "asked judge 5"));
    EXPECT_EQ(server.server().judges_scored(), 0);
}

TEST(Server, AQuoteInAContestantsNameRoundTrips) {
    RunningServer server(all_judges_roster());
    auto judge = server.judge(5);
    ASSERT_TRUE(server.command("prompt T O'Brien", "prompted 1"));
    ASSERT_EQ(judge->read_line(), "0,T,10,O'Brien,");
    // The quote in the contestant's name is doubled inside the SQL literal and must still match
    // O'Brien.
    judge->send_line("@EXEC05:update score_detail set 分数5 =9.5 where 分数类别='T' and "
                     "小组名称='O''Brien'");
    ASSERT_TRUE(server.await_saved(5));
    EXPECT_EQ(read_table(server.db()).rows.at({"T", "O'Brien"})[4], 9.5);
}

TEST(Server, AScoreTheTableRefusesIsReportedAndNotAcknowledged) {
    RunningServer server(all_judges_roster());
    // The table refuses judge 5's scores; judge 6 serves as a control.
    ASSERT_TRUE(refuse_scores_of(server.db(), 5));
    auto refused = server.judge(5);
    auto other = server.judge(6);
    ASSERT_TRUE(server.command("prompt T G", "prompted 2"));
    ASSERT_EQ(refused->read_line(), "0,T,10,G,");
    ASSERT_EQ(other->read_line(), "0,T,10,G,");
    refused->send_line(score_line(5, "8.5", "T", "G"));
    // The report names the score, the contestant and the category, followed by the refusal text
    // and advice to ask the judge again.
    const auto report = server.output().wait_for("NOT SAVED: judge 5 评委5 gave 8.5 to G in T");
    ASSERT_TRUE(report) << server.output().all();
    EXPECT_NE(report->find("judge 5 may not score"), std::string::npos) << *report;
    EXPECT_NE(report->find("ask this judge to score again"), std::string::npos) << *report;

    // The next judge's score is saved as usual; the refused one counts nowhere.
    ASSERT_TRUE(server.score(*other, 6, "7", "T", "G"));
    // The refused score is neither reported saved nor counted: one save and one judge scored.
    EXPECT_EQ(server.output().count("saved: judge 5"), 0u) << server.output().all();
    EXPECT_EQ(server.server().scores_saved(), 1u);
    EXPECT_EQ(server.server().judges_scored(), 1);
    // Records the output size first, so the search covers only lines after this point.
    const auto from = server.output().size();
    server.server().command("judges");
    const auto listed = server.output().wait_for("  judge 5 评委5: on a terminal from", from);
    ASSERT_TRUE(listed) << server.output().all();
    // The judges listing shows judge 5 as not having scored.
    EXPECT_TRUE(listed->ends_with(", not scored yet")) << *listed;
    const auto table = read_table(server.db());
    EXPECT_EQ(table.filled_cells(), 1);
    EXPECT_EQ(table.rows.at({"T", "G"})[4], std::nullopt);
    EXPECT_EQ(table.rows.at({"T", "G"})[5], 7);
}

TEST(Server, ScoresForAnEarlierPromptAreTakenAndFlagged) {
    RunningServer server(all_judges_roster());
    auto judge = server.judge(5);
    ASSERT_TRUE(server.command("prompt T G", "prompted 1"));
    ASSERT_TRUE(server.command("prompt T O'Brien", "prompted 1"));
    // Judge 5 scores G after the prompt has moved on to O'Brien. The score is saved and flagged as
    // belonging to an earlier prompt.
    ASSERT_TRUE(server.score(*judge, 5, "7", "T", "G"));
    EXPECT_TRUE(server.output().wait_for("saved: judge 5 评委5 gave 7 to G in T (for an earlier "
                                         "prompt, not the current one)"));
    EXPECT_EQ(read_table(server.db()).rows.at({"T", "G"})[4], 7);
    EXPECT_EQ(server.server().judges_scored(), 0); // the current prompt is still open
}

// line is sent raw with a CRLF added, and report is part of the console line expected for it.
struct BadScore {
    std::string name;
    std::string line; // sent by judge 5 while G in T is the current prompt
    std::string report;
};

class BadScoreLine : public ::testing::TestWithParam<BadScore> {};

TEST_P(BadScoreLine, ChangesNothingAndIsReported) {
    RunningServer server(all_judges_roster());
    // Judge 6 logs in first as a witness. Its later saved score shows that the writer has dealt
    // with everything before it.
    auto witness = server.judge(6);
    auto judge = server.judge(5);
    ASSERT_TRUE(server.command("prompt T G", "prompted 2"));
    ASSERT_EQ(judge->read_line(), "0,T,10,G,");

    // Only console lines written after this point are searched.
    const auto from = server.output().size();
    judge->send_raw(GetParam().line + "\r\n");
    const auto report = server.output().wait_for("judge 5 评委5 (127.0.0.1:", from);
    ASSERT_TRUE(report) << server.output().all();
    EXPECT_NE(report->find(GetParam().report), std::string::npos) << *report;
    // Some bad lines drop the connection, while others are reported and the connection stays open.
    // The report's first word tells which.
    if (report->starts_with("dropped")) {
        EXPECT_TRUE(judge->closed_by_server());
    }

    // The writer works in order: once a later score is saved, an earlier one would be too.
    ASSERT_TRUE(server.score(*witness, 6, "6", "T", "G"));
    const auto table = read_table(server.db());
    ASSERT_TRUE(table.table_exists);
    EXPECT_EQ(table.rows.size(), 8u);
    // One filled cell, judge 6's: judge 5's line changed nothing, and all eight rows are still
    // there.
    EXPECT_EQ(table.filled_cells(), 1);
    EXPECT_EQ(table.rows.at({"T", "G"})[5], 6);
    EXPECT_EQ(server.output().count("saved: judge 5"), 0u);
}

// A prefix of judge 5's update that sets its column to 9; each case adds its own tail.
const std::string kSet5 = "@EXEC05:update score_detail set 分数5 =9";

// The number limits appear in the cases. "1234567.123456789" has 7 + 9 = 16 significant digits,
// one over 15. "00008.5" has four leading zeros, one over 3. "8.5000000001" has 10 digits after
// the point, one over 9. Upper-case UPDATE is refused, and the length 12 keeps the embedded zero
// byte in the Garbage line.
INSTANTIATE_TEST_SUITE_P(
    Attempts, BadScoreLine,
    ::testing::Values(
        BadScore{"UnquotedOrClause", kSet5 + " where 分数类别='T' and 小组名称='x' or '1'='1'",
                 "dropped judge 5 评委5 (127.0.0.1:"},
        BadScore{"QuotedContestantNotPrompted", score_line(5, "9", "T", "x' or '1'='1"),
                 "nothing was prompted for x' or '1'='1 in T"},
        BadScore{"TrailingDropTable",
                 kSet5 + " where 分数类别='T' and 小组名称='G'; drop table score_detail",
                 "unexpected text after the statement"},
        BadScore{"AnotherJudgesColumn",
                 "@EXEC05:update score_detail set 分数7 =9 where 分数类别='T' and 小组名称='G'",
                 "it sets column 分数7, but this connection is judge 5"},
        BadScore{"AnotherJudgesPrefix",
                 "@EXEC07:update score_detail set 分数5 =9 where 分数类别='T' and 小组名称='G'",
                 "its id names judge 7, but this connection is judge 5"},
        BadScore{"AnotherJudgesLine", score_line(7, "9", "T", "G"),
                 "its id names judge 7, but this connection is judge 5"},
        BadScore{"AboveTheHighest", score_line(5, "10.5", "T", "G"),
                 "score 10.5 is above the highest score 10 of T"},
        BadScore{"CategoryNotPrompted", score_line(5, "9", "舞蹈", "G"),
                 "nothing was prompted for G in 舞蹈"},
        BadScore{"UnknownCategory", score_line(5, "9", "T2", "G"), "nothing was prompted"},
        BadScore{"NegativeScore", score_line(5, "-1", "T", "G"), "is not digits"},
        BadScore{"LonePoint", score_line(5, ".", "T", "G"), "score . has no digits"},
        BadScore{"SixteenSignificantDigits", score_line(5, "1234567.123456789", "T", "G"),
                 "has more than 15 significant digits"},
        BadScore{"PaddedWithZeros", score_line(5, "00008.5", "T", "G"),
                 "starts with more than 3 zeros"},
        BadScore{"TenDecimals", score_line(5, "8.5000000001", "T", "G"),
                 "has more than 9 digits before or after the \".\""},
        BadScore{"UpperCaseKeyword",
                 "@EXEC05:UPDATE score_detail set 分数5 =9 where 分数类别='T' and 小组名称='G'",
                 "malformed score line"},
        BadScore{"Garbage", std::string("\x01\xFF\xFEgarbage\x00z", 12), "unexpected line"},
        BadScore{"SecondLogin", "@User:5", "a second login on one connection"}),
    [](const auto& info) { return info.param.name; });

TEST(Server, TwentyJudgesScoringAtOnceSetAllTwentyCells) {
    // All twenty judges score one cell at once. Judge n gives n * 0.25 + 4, from 4.25 for judge 1
    // to 9 for judge 20, all within 舞蹈's highest 9.5.
    RunningServer server(all_judges_roster());
    std::vector<std::unique_ptr<TestClient>> judges;
    for (int number = 1; number <= wire::kLastJudge; ++number)
        judges.push_back(server.judge(number));
    // One word is not enough: prompt needs both a category and a contestant.
    ASSERT_TRUE(server.command("prompt 第一组", "prompt: give")); // a category is needed too
    ASSERT_TRUE(server.command("prompt 舞蹈 第一组", "prompted 20 connected judges"));

    // Each thread reads its prompt, then waits here so that all twenty score lines go out
    // together.
    std::latch start(wire::kLastJudge);
    std::vector<std::thread> threads;
    for (int number = 1; number <= wire::kLastJudge; ++number) {
        threads.emplace_back([&, number] {
            auto& judge = *judges[number - 1];
            EXPECT_EQ(judge.read_line(), "0,舞蹈,9.5,第一组,");
            start.arrive_and_wait();
            judge.send_line(score_line(number, format_number(number * 0.25 + 4), "舞蹈", "第一组"));
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Polled, because saves are settled on the writer's thread.
    ASSERT_TRUE(eventually([&] { return server.server().scores_saved() == wire::kLastJudge; }));

    const auto table = read_table(server.db());
    EXPECT_EQ(table.filled_cells(), wire::kLastJudge);
    const auto& row = table.rows.at({"舞蹈", "第一组"});
    for (int number = 1; number <= wire::kLastJudge; ++number) {
        // Each column holds its judge's score. Quarter steps are exact in binary, so the doubles
        // compare equal.
        EXPECT_EQ(row[number - 1], number * 0.25 + 4) << "judge " << number;
    }
    EXPECT_EQ(server.server().judges_scored(), wire::kLastJudge);
}

TEST(Server, AFloodOfScoresIsTakenInOrderAtTheDisksPace) {
    // One judge sends 401 scores in a single write. scores_saved must reach 401, the connection
    // must stay open, and the cell must end with the last value sent.
    RunningServer server(all_judges_roster());
    auto judge = server.judge(9);
    // Asked too and never scoring, so the cell stays open to changes throughout the flood.
    auto slow = server.judge(10);
    ASSERT_TRUE(server.command("prompt T G", "prompted 2"));
    ASSERT_EQ(judge->read_line(), "0,T,10,G,");
    // Far more than the server lets one judge have waiting for the disk, in one burst.
    std::string burst;
    constexpr int kScores = 400;
    for (int i = 1; i <= kScores; ++i) {
        // Scores cycle through (i % 20) * 0.5, from 0 to 9.5, all within T's highest 10.
        burst += score_line(9, format_number((i % 20) * 0.5), "T", "G") + "\r\n";
    }
    // A value used nowhere in the cycle, so the final cell shows which score was written last.
    burst += score_line(9, "9.75", "T", "G") + "\r\n";
    ASSERT_TRUE(judge->send_raw(burst));
    ASSERT_TRUE(eventually([&] { return server.server().scores_saved() == kScores + 1; }));
    EXPECT_EQ(read_table(server.db()).rows.at({"T", "G"})[8], 9.75);
    // Both judges stay connected: the flood is slowed down, not cut off.
    EXPECT_EQ(server.server().judges_connected(), 2);
}

// The longest line a terminal may send is 16384 bytes before its LF, CR included.
std::string score_line_of_size(std::size_t bytes_with_cr) {
    // The line with no padding. Zeros put before 8.5 grow it to the size asked for without
    // changing the value.
    const std::string shortest = score_line(5, "8.5", "T", "G");
    // One byte is left for the CR, so the line plus its CR comes to bytes_with_cr. For 16384 and a
    // shortest line of L bytes, that is 16383 - L zeros; bytes_with_cr must be at least L + 1.
    const std::string zeros(bytes_with_cr - 1 - shortest.size(), '0');
    return score_line(5, zeros + "8.5", "T", "G");
}

TEST(Server, ALineOfTheLongestLengthIsReadAndOneByteMoreIsDropped) {
    // A line exactly at wire::kMaxLineBytes is read whole and then refused by the score rules. A
    // line one byte longer drops the connection for its length.
    RunningServer server(all_judges_roster());
    auto witness = server.judge(6);
    auto judge = server.judge(5);
    ASSERT_TRUE(server.command("prompt T G", "prompted 2"));

    // Read whole, and refused for its padding, on a connection that stays open.
    judge->send_line(score_line_of_size(wire::kMaxLineBytes));
    EXPECT_TRUE(server.output().wait_for("starts with more than 3 zeros"));
    judge->send_line(score_line_of_size(wire::kMaxLineBytes + 1));
    EXPECT_TRUE(judge->closed_by_server());
    EXPECT_TRUE(server.output().wait_for("dropped judge 5 评委5 (127.0.0.1:"));
    EXPECT_TRUE(server.output().wait_for("it sent a line longer than 16384 bytes"));
    EXPECT_EQ(server.output().count("saved: judge 5"), 0u);

    // The witness's score is still saved afterwards.
    ASSERT_TRUE(server.score(*witness, 6, "6", "T", "G"));
}

TEST(Server, MisbehavingConnectionsAreDroppedWithoutDisturbingOthers) {
    RunningServer server(all_judges_roster());
    auto judge = server.judge(1);

    auto endless = server.connect(); // no line end at all
    // More bytes than the longest line allows, with no line end, from a connection that has not
    // logged in.
    endless->send_raw(std::string(wire::kMaxLineBytes + 100, 'a'));
    EXPECT_TRUE(endless->closed_by_server());

    auto garbage = server.connect();
    // Non-text bytes followed by a line end, again before any login.
    garbage->send_raw(std::string("\xFF\xFE\x00\x01\n", 5));
    EXPECT_TRUE(garbage->closed_by_server());

    auto vanishing = server.judge(2);
    // Half a score line, then a reset instead of a clean close.
    vanishing->send_raw("@EXEC02:update sco");
    vanishing->reset();
    // The broken connection is reported under judge 2's name, and its number is freed.
    ASSERT_TRUE(server.output().wait_for("judge 2 评委2 (127.0.0.1:"));
    ASSERT_TRUE(eventually([&] { return server.server().judges_connected() == 1; }));
    auto returned = server.judge(2); // its number is free again

    ASSERT_TRUE(server.command("prompt T G", "prompted 2"));
    EXPECT_EQ(judge->read_line(), "0,T,10,G,");
    // The one judge who behaved still scores, and the table holds exactly its cell.
    ASSERT_TRUE(server.score(*judge, 1, "3", "T", "G"));
    EXPECT_EQ(read_table(server.db()).filled_cells(), 1);
}

TEST(Server, SilentAndStalledConnectionsAreDroppedButIdleJudgesStay) {
    // The second argument sets the timeout to 300 ms.
    RunningServer server(all_judges_roster(), 300ms);
    auto idle_judge = server.judge(4);
    auto silent = server.connect();
    auto stalled = server.judge(3);
    // The stalled judge begins a line and never finishes it.
    stalled->send_raw("@EXEC03:update score_detail");

    EXPECT_TRUE(silent->closed_by_server());
    EXPECT_TRUE(stalled->closed_by_server());
    EXPECT_TRUE(server.output().wait_for("it did not log in within 0.3 s"));
    EXPECT_TRUE(server.output().wait_for("it began a line and did not finish it within 0.3 s"));

    // The idle judge has begun nothing, so the timeout does not apply to it.
    std::this_thread::sleep_for(400ms); // longer than the timeout, with nothing begun
    ASSERT_TRUE(server.command("prompt T G", "prompted 1 connected judges"));
    EXPECT_EQ(idle_judge->read_line(), "0,T,10,G,");
}

TEST(Server, AJudgeWhoReconnectsAfterScoringIsNotPromptedAgain) {
    RunningServer server(all_judges_roster());
    // Given before any judge is connected; judges who log in later receive it on login.
    ASSERT_TRUE(server.command("prompt T G", "judges who log in later get it then"));
    auto judge = server.judge(5);
    EXPECT_EQ(judge->read_line(), "0,T,10,G,");
    ASSERT_TRUE(server.score(*judge, 5, "8", "T", "G"));
    judge->close();
    ASSERT_TRUE(eventually([&] { return server.server().judges_connected() == 0; }));

    auto back = server.judge(5);
    ASSERT_TRUE(server.command("again 5", "asked judge 5"));
    // Judge 5 had scored the standing prompt before reconnecting, so login sends no fresh prompt
    // and the first line is the repeat.
    EXPECT_EQ(back->read_line(), "2,T,10,G,5"); // and no "0,..." before it
}

TEST(Server, AJudgeBackBeforeScoringGetsTheStandingPromptRightAfterItsName) {
    RunningServer server(all_judges_roster());
    auto judge = server.judge(5);
    ASSERT_TRUE(server.command("prompt T G", "prompted 1"));
    ASSERT_EQ(judge->read_line(), "0,T,10,G,");
    judge->close(); // the terminal lost its connection before the judge could score
    ASSERT_TRUE(eventually([&] { return server.server().judges_connected() == 0; }));

    auto back = server.connect();
    back->send_line("@User:5");
    EXPECT_EQ(back->read_line(), "&评委5");
    // The standing prompt follows the name at login because judge 5 had not scored it yet.
    EXPECT_EQ(back->read_line(), "0,T,10,G,");
    ASSERT_TRUE(server.score(*back, 5, "7.5", "T", "G"));
    // The score sent after reconnecting counts for the standing prompt.
    EXPECT_EQ(server.server().judges_scored(), 1);
}

TEST(Server, ScoresAreTakenOnlyForPromptsSentToThatJudge) {
    // Judge 5 is prompted for G and then for O'Brien. Judge 6 logs in only after the prompt has
    // moved on to O'Brien.
    RunningServer server(all_judges_roster());
    auto early = server.judge(5);
    ASSERT_TRUE(server.command("prompt T G", "prompted 1"));
    ASSERT_EQ(early->read_line(), "0,T,10,G,");
    ASSERT_TRUE(server.command("prompt T O'Brien", "prompted 1"));
    ASSERT_EQ(early->read_line(), "0,T,10,O'Brien,");
    auto late = server.judge(6);
    // On login judge 6 is sent only the standing prompt.
    ASSERT_EQ(late->read_line(), "0,T,10,O'Brien,");

    // Judge 6 never had G in T on its terminal: refused like any other bad line.
    const auto from = server.output().size();
    late->send_line(score_line(6, "9", "T", "G"));
    // A score for a cell never sent to this judge is refused, with that reason.
    const auto report = server.output().wait_for("refused a score from judge 6 评委6", from);
    ASSERT_TRUE(report) << server.output().all();
    EXPECT_NE(report->find("this judge was never asked to score G in T"), std::string::npos)
        << *report;
    ASSERT_TRUE(server.score(*late, 6, "8", "T", "O'Brien"));

    // Judge 5 was asked, and stays asked on a new connection: its late score counts, flagged.
    early->close();
    ASSERT_TRUE(eventually([&] { return server.server().judges_connected() == 1; }));
    auto back = server.judge(5);
    // On its new connection judge 5 is sent the standing prompt, and its earlier G prompt still
    // counts.
    EXPECT_EQ(back->read_line(), "0,T,10,O'Brien,");
    ASSERT_TRUE(server.score(*back, 5, "7", "T", "G"));
    EXPECT_TRUE(server.output().wait_for("saved: judge 5 评委5 gave 7 to G in T (for an earlier "
                                         "prompt, not the current one)"));

    const auto table = read_table(server.db());
    // Two cells: judge 5's late score for G and judge 6's score for O'Brien.
    EXPECT_EQ(table.filled_cells(), 2);
    EXPECT_EQ(table.rows.at({"T", "G"})[4], 7);
    EXPECT_EQ(table.rows.at({"T", "O'Brien"})[5], 8);
    EXPECT_EQ(server.output().count("saved: judge 6"), 1u);
}

TEST(Server, AScoreWaitsForALockedDatabaseAndIsSavedOnceItIsFree) {
    // save_patience sets how long a score may be held before the judge is asked again; here 300
    // ms.
    RunningServer server(all_judges_roster(), 10s,
                         [](ServerOptions& options) { options.save_patience = 300ms; });
    auto judge = server.judge(5);
    ASSERT_TRUE(server.command("prompt T G", "prompted 1"));
    ASSERT_EQ(judge->read_line(), "0,T,10,G,");
    // Holds the database's write lock until end().
    OpenWrite shell(server.db());
    judge->send_line(score_line(5, "8.5", "T", "G"));
    EXPECT_TRUE(server.output().wait_for(
        "waiting for the database: 1 scores and records held (locked by another program?)"));
    // Past the patience the judge is asked to score again, for that prompt, and the console
    // says why.
    EXPECT_EQ(judge->read_line(), "2,T,10,G,5");
    // The console reports the held score as not yet saved.
    EXPECT_TRUE(server.output().wait_for("NOT SAVED YET: judge 5 评委5 gave 8.5 to G in T"));
    // quit refuses while anything is held, and names the count.
    ASSERT_TRUE(server.command("quit", "quit: 1 scores and records are held"));
    EXPECT_EQ(server.output().count("saved: judge 5"), 0u);
    EXPECT_EQ(read_table(server.db()).filled_cells(), 0);

    shell.end();
    // Once the lock is released, the held score is written and reported.
    ASSERT_TRUE(server.await_saved(5));
    EXPECT_EQ(read_table(server.db()).rows.at({"T", "G"})[4], 8.5);
    EXPECT_EQ(server.server().judges_scored(), 1);
    // A judge who scores again replaces nothing: the new score is saved and said as usual.
    ASSERT_TRUE(server.score(*judge, 5, "9", "T", "G", 2));
    // The held 8.5 is reported saved exactly once, after the lock ends.
    EXPECT_EQ(server.output().count("saved: judge 5 评委5 gave 8.5"), 1u);
    // The new 9 replaces the 8.5 in the cell.
    EXPECT_EQ(read_table(server.db()).rows.at({"T", "G"})[4], 9);
}

TEST(Server, QuitAnywayStopsOnALockedDatabaseAndNamesWhatWasLost) {
    // Declared outside the block so that the lock outlives the server. quit! must then stop on a
    // database that stays locked.
    std::optional<OpenWrite> shell;
    {
        RunningServer server(all_judges_roster());
        auto judge = server.judge(5);
        ASSERT_TRUE(server.command("prompt T G", "prompted 1"));
        ASSERT_EQ(judge->read_line(), "0,T,10,G,");
        shell.emplace(server.db());
        judge->send_line(score_line(5, "8.5", "T", "G"));
        ASSERT_TRUE(
            server.output().wait_for("waiting for the database: 1 scores and records held"));
        ASSERT_TRUE(server.command("quit", "quit: 1 scores and records are held"));
        // quit! stops even though a score is held.
        ASSERT_TRUE(server.command("quit!", "stopping"));
        // The held score is named as lost, and no save is ever reported.
        EXPECT_TRUE(server.output().wait_for("LOST: judge 5 评委5 gave 8.5 to G in T"));
        EXPECT_EQ(server.output().count("saved:"), 0u);
    }
}

TEST(Server, BackupCopiesEveryAcknowledgedScoreAndNeverTheLiveDatabase) {
    RunningServer server(all_judges_roster());
    auto judge5 = server.judge(5);
    auto judge6 = server.judge(6);
    ASSERT_TRUE(server.command("prompt T G", "prompted 2"));
    judge5->send_line(score_line(5, "8.5", "T", "G"));
    judge6->send_line(score_line(6, "10", "T", "G"));
    // Both scores are confirmed saved before the backup, so the copy must hold them.
    ASSERT_TRUE(server.await_saved(5));
    ASSERT_TRUE(server.await_saved(6));

    const auto copy = server.file("copy.db");
    // The answer counts the scores copied, here 2.
    ASSERT_TRUE(server.command("backup " + copy, "backed up 2 scores to " + copy));
    const auto table = read_table(copy);
    EXPECT_EQ(table.filled_cells(), 2);
    EXPECT_EQ(table.rows.at({"T", "G"})[4], 8.5);
    EXPECT_EQ(table.rows.at({"T", "G"})[5], 10);
    // Once more over the copy: replaced whole.
    ASSERT_TRUE(server.command("backup " + copy, "backed up 2 scores to " + copy));

    // Backup and export both refuse the database file and its -wal file as targets.
    for (const auto& target : {server.db(), server.db() + "-wal"}) {
        ASSERT_TRUE(
            server.command("backup " + target, "backup: " + target + " is the score database"));
        ASSERT_TRUE(server.command("export scores " + target,
                                   "export: " + target + " is the score database"));
    }
    // backup with no file name is refused.
    ASSERT_TRUE(server.command("backup", "backup: give a file name"));
    // The refused targets left the live table as it was.
    EXPECT_EQ(read_table(server.db()).filled_cells(), 2);
    ASSERT_TRUE(server.command("again 5", "asked judge 5"));
    // Judge 5 never read the prompt sent earlier in this test, so that line comes first and the
    // repeat second.
    ASSERT_EQ(judge5->read_line(), "0,T,10,G,");
    ASSERT_EQ(judge5->read_line(), "2,T,10,G,5");
    ASSERT_TRUE(server.score(*judge5, 5, "9", "T", "G", 2));
}

// Sends a score and returns the console line that settles it: saved or refused.
std::string outcome(RunningServer& server, TestClient& judge, int number, const std::string& score,
                    const std::string& contestant = "G") {
    // Records the output size first, so only lines caused by this score are matched.
    const auto from = server.output().size();
    judge.send_line(score_line(number, score, "T", contestant));
    const std::string who = "judge " + std::to_string(number) + " 评委" + std::to_string(number);
    // Polls for either a saved line with this score or a refusal for this judge. Each check waits
    // only 1 ms, so both are tried on every round.
    const auto settled = eventually([&] {
        return server.output().wait_for("saved: " + who + " gave " + score, from, 1ms) ||
               server.output().wait_for("refused a score from " + who, from, 1ms);
    });
    // When neither line appeared, returns the whole console output so the failing matcher prints
    // it.
    if (!settled) return "nothing: " + server.output().all();
    // Checked again to return the line's text; a saved line wins when both appear.
    if (const auto saved = server.output().wait_for("saved: " + who + " gave " + score, from, 1ms))
        return *saved;
    return *server.output().wait_for("refused a score from " + who, from, 1ms);
}

// Judges 5 and 6 logged in, both asked to score G in T; nothing when they could not be asked.
std::optional<std::pair<std::unique_ptr<TestClient>, std::unique_ptr<TestClient>>>
judges_5_and_6_asked_for_t_g(RunningServer& server) {
    // Both judges log in before the prompt, so it counts two.
    auto judge5 = server.judge(5);
    auto judge6 = server.judge(6);
    // Returns nothing when the prompt is not answered as expected; the caller asserts on that.
    if (!server.command("prompt T G", "prompted 2")) return std::nullopt;
    EXPECT_EQ(judge5->read_line(), "0,T,10,G,");
    EXPECT_EQ(judge6->read_line(), "0,T,10,G,");
    return std::make_pair(std::move(judge5), std::move(judge6));
}

TEST(Server, ASavedScoreChangesOnlyWhileTheCellIsOpenOrWhenAskedAgain) {
    RunningServer server(all_judges_roster());
    auto asked = judges_5_and_6_asked_for_t_g(server);
    ASSERT_TRUE(asked);
    auto& [judge5, judge6] = *asked;

    // Judge 5's 7 can be changed to 8 while judge 6 has not scored. Once both have scored, the
    // cell is on show and judge 5's 9 is refused.
    EXPECT_THAT(outcome(server, *judge5, 5, "7"), ::testing::StartsWith("saved:"));
    // Judge 6 has not scored yet, so nothing is shown and judge 5 may still correct a slip.
    EXPECT_THAT(outcome(server, *judge5, 5, "8"), ::testing::HasSubstr("(replaces 7"));
    EXPECT_THAT(outcome(server, *judge6, 6, "6"), ::testing::StartsWith("saved:"));

    // Complete: the scores are on show and stay as they are.
    EXPECT_THAT(outcome(server, *judge5, 5, "9"),
                ::testing::HasSubstr("it would change the saved score 8 for G in T (highest 10), "
                                     "and every judge asked has scored it; \"again 5\""));
    // "again 5" allows one more answer: 9.5 is saved and 9.75 is refused again.
    ASSERT_TRUE(server.command("again 5", "asked judge 5"));
    ASSERT_EQ(judge5->read_line(), "2,T,10,G,5");
    EXPECT_THAT(outcome(server, *judge5, 5, "9.5"), ::testing::StartsWith("saved:"));
    // The request was answered; one more change needs one more request.
    EXPECT_THAT(outcome(server, *judge5, 5, "9.75"), ::testing::HasSubstr("every judge asked"));

    // After the prompt moves on, judge 6's change to G no longer stands.
    ASSERT_TRUE(server.command("prompt T O'Brien", "prompted 2"));
    EXPECT_THAT(outcome(server, *judge6, 6, "1"), ::testing::HasSubstr("no longer stands"));

    const auto table = read_table(server.db());
    // The table keeps judge 5's 9.5 and judge 6's 6.
    EXPECT_EQ(table.rows.at({"T", "G"})[4], 9.5);
    EXPECT_EQ(table.rows.at({"T", "G"})[5], 6);
}

TEST(Server, AJudgeMayCorrectARepeatedCellUntilEveryJudgeHasAnsweredThisRound) {
    RunningServer server(all_judges_roster());
    auto asked = judges_5_and_6_asked_for_t_g(server);
    ASSERT_TRUE(asked);
    auto& [judge5, judge6] = *asked;
    ASSERT_THAT(outcome(server, *judge5, 5, "4"), ::testing::StartsWith("saved:"));
    ASSERT_THAT(outcome(server, *judge6, 6, "5"), ::testing::StartsWith("saved:"));

    // Asked again: judge 6 has not answered this round, so judge 5 may still correct a slip,
    // as on the first prompt; the scores of the round before say nothing about who answered.
    ASSERT_TRUE(server.command("prompt! T G", "prompted 2"));
    ASSERT_EQ(judge5->read_line(), "0,T,10,G,");
    ASSERT_EQ(judge6->read_line(), "0,T,10,G,");
    // Judge 5's first answer this round is saved even though it repeats its earlier 4.
    EXPECT_THAT(outcome(server, *judge5, 5, "4"), ::testing::StartsWith("saved:"));
    EXPECT_THAT(outcome(server, *judge5, 5, "4.5"), ::testing::HasSubstr("(replaces 4"));
    EXPECT_THAT(outcome(server, *judge6, 6, "6"), ::testing::StartsWith("saved:"));
    // Now every judge has answered this round: the scores stand.
    EXPECT_THAT(outcome(server, *judge5, 5, "3"),
                ::testing::HasSubstr("every judge asked has scored it"));
    // The refused 3 left judge 5's 4.5 in place.
    EXPECT_EQ(read_table(server.db()).rows.at({"T", "G"})[4], 4.5);
}

// However a judge pads a score, the console, the table, the history and every export see one
// form of it: the one the table gives back.
TEST(Server, AScoreIsKeptInOneFormFromTheMomentItArrives) {
    RunningServer server(all_judges_roster());
    auto judge = server.judge(5);
    ASSERT_TRUE(server.command("prompt T G", "prompted 1"));
    ASSERT_EQ(judge->read_line(), "0,T,10,G,");
    // Three leading zeros are allowed. The 2000 zeros after 8.5 are accepted although TenDecimals
    // is refused for ten digits after the point, so trailing zeros are not counted.
    const std::string padded = "0008.5" + std::string(2000, '0');
    judge->send_line(score_line(5, padded, "T", "G"));
    // The console shows 8.5, the form the table gives back.
    EXPECT_TRUE(server.output().wait_for("saved: judge 5 评委5 gave 8.5 to G in T"))
        << server.output().all();
    ASSERT_TRUE(server.command("judges", "judge 5 评委5: on a terminal from"));
    EXPECT_TRUE(server.output().wait_for(", scored 8.5")) << server.output().all();
    // history shows the cell changing from empty to 8.5.
    ASSERT_TRUE(server.command("history", "T / G: - -> 8.5"));
    // No padded form appears anywhere in the output.
    EXPECT_EQ(server.output().all().find("0008"), std::string::npos) << server.output().all();
}

// What the organiser does is in force at once, but confirmed only once its record is on disk:
// while another program holds the database the console says so, and says it again when the
// record is written, in order, after the scores before it.
TEST(Server, TheCoursesRecordsWaitForALockedDatabaseAndAreConfirmedOnceOnDisk) {
    // A folder of the test's own, so the restarted server finds the same database.
    TempDir dir;
    const auto db = dir.file("contest.db");
    // Points every server in this test at that database.
    const auto on_db = [&](ServerOptions& options) { options.db_path = db; };
    {
        RunningServer server(all_judges_roster(), 10s, on_db);
        auto judge = server.judge(5);
        ASSERT_TRUE(server.command("prompt T G",
                                   "prompted 1 connected judges to score G in T (highest 10)"));
        ASSERT_EQ(judge->read_line(), "0,T,10,G,");
        ASSERT_THAT(outcome(server, *judge, 5, "7"), ::testing::StartsWith("saved:"));
        // The access key stored for judge 5 before the lock is taken.
        const auto old_key = stored_access_key(db, "judge 5");

        OpenWrite shell(db);
        // The prompt takes effect at once, but the console says its record is not on disk yet.
        ASSERT_TRUE(server.command("prompt T O'Brien",
                                   "; NOT YET ON DISK: another program holds the database"));
        // The judge is sent the new prompt even though its record waits.
        ASSERT_EQ(judge->read_line(), "0,T,10,O'Brien,");
        // The reveal waits for the disk as well. It shows 0 of 1 because judge 5 has not scored
        // O'Brien.
        ASSERT_TRUE(
            server.command("reveal", "revealed the scores of O'Brien in T (highest 10): 0 of 1"));
        EXPECT_THAT(server.output().all(), ::testing::HasSubstr("not scored: 5; NOT YET ON DISK"));
        ASSERT_TRUE(server.command("revoke 5", "judge 5 评委5 has a new link"));
        // revoke gives judge 5 a new link at once, but the stored key stays the old one while the
        // database is held.
        EXPECT_EQ(stored_access_key(db, "judge 5"), old_key);
        shell.end();
        // After the lock ends, each waiting record is confirmed in the order it was given.
        for (const char* confirmed :
             {"now on disk: prompted 1 connected judges to score O'Brien in T",
              "now on disk: revealed the scores of O'Brien in T", "now on disk: judge 5 评委5"}) {
            EXPECT_TRUE(server.output().wait_for(confirmed)) << server.output().all();
        }
        // Only now is the new key on disk.
        EXPECT_NE(stored_access_key(db, "judge 5"), old_key);
    }
    // A restart reads the course back and resumes O'Brien, the last prompt written.
    RunningServer restarted(all_judges_roster(), 10s, on_db);
    EXPECT_TRUE(restarted.output().wait_for("resumed the standing prompt O'Brien in T"))
        << restarted.output().all();
}

TEST(Server, ARestartResumesTheLastConfirmedPromptWhenALaterOneWasNeverWritten) {
    TempDir dir;
    const auto db = dir.file("contest.db");
    const auto on_db = [&](ServerOptions& options) { options.db_path = db; };
    std::optional<OpenWrite> shell;
    {
        RunningServer server(all_judges_roster(), 10s, on_db);
        auto judge = server.judge(5);
        ASSERT_TRUE(server.command("prompt T G",
                                   "prompted 1 connected judges to score G in T (highest 10)"));
        ASSERT_EQ(judge->read_line(), "0,T,10,G,");
        // Held through the server's stop, and released only just before the restart.
        shell.emplace(db);
        ASSERT_TRUE(server.command("prompt T O'Brien", "; NOT YET ON DISK"));
        ASSERT_TRUE(server.command("quit!", "stopping"));
        // quit! gives up on the second prompt and names it as not recorded.
        EXPECT_TRUE(server.output().wait_for("NOT RECORDED: the database was still held"))
            << server.output().all();
    }
    shell->end();
    RunningServer restarted(all_judges_roster(), 10s, on_db);
    // The restart resumes G, the last prompt that reached the file.
    EXPECT_TRUE(restarted.output().wait_for("resumed the standing prompt G in T"))
        << restarted.output().all();
}

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A judge's slip found later (a 6 that meant 6.6) is put right by that judge alone: nobody else
// is asked anything, the standing prompt keeps its count, the cell's result stands until the new
// score is saved, and then the judge is back on the standing prompt.
TEST(Server, OneJudgeScoresAnEarlierCellAgainWhileEveryoneElseStaysPut) {
    RunningServer server(all_judges_roster());
    auto judge5 = server.judge(5);
    auto judge6 = server.judge(6);
    ASSERT_TRUE(server.command("prompt T G", "prompted 2"));
    ASSERT_EQ(judge5->read_line(), "0,T,10,G,");
    ASSERT_EQ(judge6->read_line(), "0,T,10,G,");
    ASSERT_THAT(outcome(server, *judge5, 5, "6"), StartsWith("saved:"));
    ASSERT_THAT(outcome(server, *judge6, 6, "8"), StartsWith("saved:"));
    ASSERT_TRUE(server.command("prompt T O'Brien", "prompted 2"));
    ASSERT_EQ(judge5->read_line(), "0,T,10,O'Brien,");
    ASSERT_EQ(judge6->read_line(), "0,T,10,O'Brien,");
    ASSERT_THAT(outcome(server, *judge6, 6, "7", "O'Brien"), StartsWith("saved:"));
    // Judge 6 has scored O'Brien; judge 5 has not.
    ASSERT_EQ(server.server().judges_scored(), 1);

    // again with a category and a contestant asks one judge about an earlier cell, and the answer
    // gives its current score, 6.
    ASSERT_TRUE(server.command("again 5 T G",
                               "asked judge 5 评委5 to score G in T (highest 10) again (now 6)"));
    EXPECT_EQ(judge5->read_line(), "2,T,10,G,5");
    // Judge 6 is sent nothing within 300 ms.
    EXPECT_EQ(judge6->read_line(300ms), std::nullopt);
    EXPECT_EQ(server.server().judges_scored(), 1);
    // The results still use the old score: the mean of 6 and 8 is 7.00.
    ASSERT_TRUE(server.command("results T", "rank 1: G 7.00"));

    // Until the judge answers, judge 6's score of the standing prompt counts as it did.
    EXPECT_THAT(outcome(server, *judge5, 5, "6.6"),
                StartsWith("saved: judge 5 评委5 gave 6.6 to G"));
    // Once it has answered, judge 5 is sent the standing prompt again.
    EXPECT_EQ(judge5->read_line(), "0,T,10,O'Brien,");
    EXPECT_EQ(judge6->read_line(300ms), std::nullopt);
    // With 6.6 and 8 the mean is 7.30.
    ASSERT_TRUE(server.command("results T", "rank 1: G 7.30"));
    ASSERT_TRUE(server.command("history T G", "T / G: 6 -> 6.6"));
    // Judge 6's 8 at index 5 is untouched.
    EXPECT_EQ(read_table(server.db()).rows.at({"T", "G"})[5], 8);
    // Answered: a further change needs a further request.
    EXPECT_THAT(outcome(server, *judge5, 5, "6.7"), HasSubstr("no longer stands"));
    EXPECT_THAT(outcome(server, *judge5, 5, "9", "O'Brien"), StartsWith("saved:"));
    // Judge 5's score for O'Brien makes two judges scored on the standing prompt.
    EXPECT_EQ(server.server().judges_scored(), 2);
}

struct RefusedCorrection {
    std::string name;
    std::string command;
    std::string report;
};

class CorrectionRefused : public ::testing::TestWithParam<RefusedCorrection> {};

TEST_P(CorrectionRefused, SaysWhyAndAsksNobody) {
    // Judge 5 scored G and was then prompted for O'Brien, so "again 5 T G" would be accepted. Each
    // case changes one part of that command so that it is refused.
    RunningServer server(all_judges_roster());
    auto judge5 = server.judge(5);
    ASSERT_TRUE(server.command("prompt T G", "prompted 1"));
    ASSERT_EQ(judge5->read_line(), "0,T,10,G,");
    ASSERT_THAT(outcome(server, *judge5, 5, "6"), StartsWith("saved:"));
    ASSERT_TRUE(server.command("prompt T O'Brien", "prompted 1"));
    ASSERT_EQ(judge5->read_line(), "0,T,10,O'Brien,");
    ASSERT_TRUE(server.command(GetParam().command, GetParam().report));
    // A refused request sends no line to judge 5.
    EXPECT_EQ(judge5->read_line(300ms), std::nullopt);
}

// The cases cover a judge who is not connected, a cell that was never prompted, an unknown
// contestant and a judge number out of range.
INSTANTIATE_TEST_SUITE_P(
    Cases, CorrectionRefused,
    ::testing::Values(
        RefusedCorrection{
            "NotConnected", "again 7 T G",
            "again: judge 7 评委7 is not connected; ask again once the judge is back"},
        RefusedCorrection{"NeverPrompted", "again 5 舞蹈 G",
                          "again: G in 舞蹈 (highest 9.5) was never prompted"},
        RefusedCorrection{"NoSuchCell", "again 5 T nobody", "again: no contestant \"nobody\""},
        RefusedCorrection{"NoSuchJudge", "again 21 T G", "again: \"21\" is not a judge"}),
    [](const auto& info) { return info.param.name; });

// A restart between the request and the answer asks the judge again, correction first.
TEST(Server, ARestartAsksAJudgeForTheCorrectionStillOwedThenTheStandingPrompt) {
    TempDir dir;
    const auto db = dir.file("contest.db");
    const auto on_db = [&](ServerOptions& options) { options.db_path = db; };
    {
        RunningServer server(all_judges_roster(), 10s, on_db);
        auto judge5 = server.judge(5);
        ASSERT_TRUE(server.command("prompt T G", "prompted 1"));
        ASSERT_EQ(judge5->read_line(), "0,T,10,G,");
        ASSERT_THAT(outcome(server, *judge5, 5, "6"), StartsWith("saved:"));
        ASSERT_TRUE(server.command("prompt T O'Brien", "prompted 1"));
        ASSERT_EQ(judge5->read_line(), "0,T,10,O'Brien,");
        ASSERT_TRUE(server.command("again 5 T G",
                                   "asked judge 5 评委5 to score G in T (highest 10) again"));
        ASSERT_EQ(judge5->read_line(), "2,T,10,G,5");
    }
    // The new server reads the open request from the database and reports it.
    RunningServer restarted(all_judges_roster(), 10s, on_db);
    EXPECT_TRUE(restarted.output().wait_for(
        "resumed the request that judge 5 评委5 score G in T (highest 10) again"))
        << restarted.output().all();
    auto judge5 = restarted.judge(5);
    // At login the owed correction is sent first; the standing prompt follows only after it is
    // answered.
    EXPECT_EQ(judge5->read_line(), "2,T,10,G,5");
    EXPECT_THAT(outcome(restarted, *judge5, 5, "6.6"), StartsWith("saved:"));
    EXPECT_EQ(judge5->read_line(), "0,T,10,O'Brien,");
    EXPECT_THAT(outcome(restarted, *judge5, 5, "8", "O'Brien"), StartsWith("saved:"));
}

// The end of the contest stands across a restart until it is taken back, and while it stands no
// prompt goes out and no score is taken.
TEST(Server, FinishEndsTheContestAcrossARestartUntilItIsUndone) {
    TempDir dir;
    const auto db = dir.file("contest.db");
    const auto on_db = [&](ServerOptions& options) { options.db_path = db; };
    {
        RunningServer server(all_judges_roster(), 10s, on_db);
        auto judge5 = server.judge(5);
        ASSERT_TRUE(server.command("prompt T G", "prompted 1"));
        ASSERT_EQ(judge5->read_line(), "0,T,10,G,");
        ASSERT_TRUE(
            server.command("finish", "finished the contest: the board shows the final ranking"));
        // No lock is held, so finish reaches the disk at once.
        EXPECT_THAT(server.output().all(), Not(HasSubstr("NOT YET ON DISK")));
        // Scores are refused while the contest is ended.
        EXPECT_THAT(outcome(server, *judge5, 5, "7"), HasSubstr("the contest has ended"));
        // Prompts are refused too, with a pointer to "finish undo".
        ASSERT_TRUE(
            server.command("prompt T O'Brien", "prompt: the contest has ended; \"finish undo\""));
        // A second finish is refused.
        ASSERT_TRUE(server.command("finish", "finish: the contest has ended already"));
        // Judge 5 is sent nothing.
        EXPECT_EQ(judge5->read_line(300ms), std::nullopt);
    }
    {
        RunningServer restarted(all_judges_roster(), 10s, on_db);
        // After a restart, the ended contest is reported.
        EXPECT_TRUE(restarted.output().wait_for("the contest has ended"))
            << restarted.output().all();
        auto judge5 = restarted.judge(5);
        // A judge who logs in is sent no prompt while the contest is ended.
        EXPECT_EQ(judge5->read_line(300ms), std::nullopt);
        EXPECT_THAT(outcome(restarted, *judge5, 5, "7"), HasSubstr("the contest has ended"));
        // finish undo restores the standing prompt G in T and sends it out.
        ASSERT_TRUE(
            restarted.command("finish undo", "the contest goes on; the standing prompt is G in T"));
        EXPECT_EQ(judge5->read_line(), "0,T,10,G,");
        EXPECT_THAT(outcome(restarted, *judge5, 5, "7"), StartsWith("saved:"));
    }
    // A third start resumes G and does not report the contest as ended.
    RunningServer again(all_judges_roster(), 10s, on_db);
    EXPECT_TRUE(again.output().wait_for("resumed the standing prompt G in T"))
        << again.output().all();
    EXPECT_THAT(again.output().all(), Not(HasSubstr("the contest has ended")));
}

TEST(Server, AThousandIdleConnectionsNeverKeepAJudgeOut) {
    // A thousand connections that never log in must not keep judges from logging in.
    constexpr int kIdle = 1000;
    // The idle connections and the server share this process's descriptors.
    if (!allow_open_files(kIdle + 500)) {
        // Skipped when the process may not hold kIdle + 500 descriptors.
        GTEST_SKIP() << "the hard limit on open files is below " << kIdle + 500;
    }
    RunningServer server(all_judges_roster());
    using Milliseconds = std::chrono::duration<double, std::milli>;
    auto start = Clock::now();
    auto present = server.judge(1);
    // The login time with nothing else connected, as a baseline.
    const Milliseconds quiet = Clock::now() - start;
    std::vector<std::unique_ptr<TestClient>> idle;
    for (int i = 0; i < kIdle; ++i)
        idle.push_back(server.connect()); // they send nothing

    // Logging in right behind the flood also waits for the server to accept all of it.
    start = Clock::now();
    // Logging in right after the flood of connections.
    auto behind = server.judge(5);
    const Milliseconds behind_flood = Clock::now() - start;
    start = Clock::now();
    auto judge = server.judge(6);
    const Milliseconds crowded = Clock::now() - start;
    // RecordProperty adds the timings to the test's report.
    RecordProperty("login_ms_quiet", std::to_string(quiet.count()));
    RecordProperty("login_ms_right_behind_1000_connections", std::to_string(behind_flood.count()));
    RecordProperty("login_ms_with_1000_idle", std::to_string(crowded.count()));
    std::cout << "login: " << quiet.count() << " ms on a quiet server, " << behind_flood.count()
              << " ms right behind " << kIdle << " new connections, " << crowded.count()
              << " ms while they stay open\n";

    // The judge who was there before the flood was not closed to make room.
    ASSERT_TRUE(server.command("prompt T G", "prompted 3 connected judges"));
    // All three judges are sent the prompt.
    for (auto* client : {present.get(), behind.get(), judge.get()})
        EXPECT_EQ(client->read_line(), "0,T,10,G,");

    // All but the newest few idle connections were closed, and the console heard of it once.
    int closed = 0;
    // closed_by_server returns a bool that is added to the count; each check waits 10 ms.
    for (auto& connection : idle)
        closed += connection->closed_by_server(10ms);
    // At most the default max_waiting_logins may still be open, so every other idle connection
    // must have been closed.
    EXPECT_GE(closed, kIdle - static_cast<int>(ServerOptions{}.max_waiting_logins));
    EXPECT_TRUE(
        server.output().wait_for("connections that had not logged in, to admit newer ones"));
    // The closing is reported in a few lines, fewer than ten, not once per connection.
    EXPECT_LT(server.output().count("connections that had not logged in"), 10u);
}

} // namespace
} // namespace benchpad::server
