// Results, progress and exports through the running server's console and its results call.
#include "results.h"
#include "roster_text.h"
#include "server.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

namespace benchpad::server {
namespace {

using namespace testing;

const std::string kRoster = "judge 1 评委1\njudge 2 评委2\njudge 3 评委3\n"
                            "category 10 rule=trimmed:1 T\ncategory 9.5 decimals=1 U\n"
                            "contestant G\ncontestant H\n";

// A console command the server must refuse: name labels the test case, line is what is typed, and
// report is text the refusal must contain.
struct BadCommand {
    std::string name;
    std::string line;
    std::string report;
};

class RefusedReportCommand : public ::testing::TestWithParam<BadCommand> {};

// Waiting for the refusal first means this command's reply is already in the output when the test
// checks that no line says "exported".
TEST_P(RefusedReportCommand, SaysWhyAndWritesNothing) {
    RunningServer server(kRoster);
    ASSERT_TRUE(server.command(GetParam().line, GetParam().report));
    EXPECT_EQ(server.output().count("exported"), 0u);
}

// A bare number such as 3 is looked up as a category name, not as a roster position, so it is
// refused like any unknown name. The last case's report carries the system's reason for the
// missing folder.
INSTANTIATE_TEST_SUITE_P(
    Commands, RefusedReportCommand,
    ::testing::Values(
        BadCommand{"UnknownCategory", "results V", "results: no category \"V\"; give its name"},
        BadCommand{"CategoryPosition", "results 3", "results: no category \"3\""},
        BadCommand{"ExportNothing", "export",
                   "export: give results, scores, history, judge-cards, roster, sheet or "
                   "judges-report, then a file name"},
        BadCommand{"ExportNoFile", "export results",
                   "export: give results, scores, history, judge-cards, roster, sheet or"},
        BadCommand{"ExportWhat", "export tables x.csv",
                   "export: give results, scores, history, judge-cards, roster, sheet or"},
        BadCommand{"ExportRosterNoFile", "export roster ",
                   "export: give results, scores, history, judge-cards, roster, sheet or"},
        BadCommand{"ExportNowhere", "export results /nonexistent-benchpad/x.csv",
                   "export: cannot create a file in /nonexistent-benchpad: No such file or "
                   "directory; nothing was written"}),
    [](const auto& info) { return info.param.name; });

TEST(ResultsServer, ExportRosterWritesTheSetUpToStartFromAgain) {
    const auto roster = parse_roster("title 春季决赛\n" + kRoster);
    RunningServer server(roster);
    const auto path = server.file("again.txt");
    ASSERT_TRUE(server.command("export roster " + path, "exported the roster to " + path));
    std::ostringstream written;
    // Reading the file's raw bytes keeps the UTF-8 title exactly as written, so parse_roster sees
    // what a later start would see.
    written << std::ifstream(path, std::ios::binary).rdbuf();
    const auto again = parse_roster(written.str());
    EXPECT_EQ(again.title, "春季决赛");
    EXPECT_EQ(again.contestants, roster.contestants);
    // Comparing roster_text of both rosters covers every judge, category and option, beyond the
    // title and the contestants.
    EXPECT_EQ(roster_text(again), roster_text(roster));
}

TEST(ResultsServer, ExportRosterRefusesANameItCannotWrite) {
    auto roster = parse_roster(kRoster);
    roster.judges[0].name = "评委 from=10.0.0.1"; // as a judges file may name one
    RunningServer server(roster);
    const auto path = server.file("again.txt");
    // The refusal names the judge and the trailing part that would be mistaken for an address when
    // the roster is read back.
    ASSERT_TRUE(server.command(
        "export roster " + path,
        "export: judge 1's name ends in \"from=10.0.0.1\", which a roster line would "
        "read as an address; nothing was written"));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ResultsServer, ResultsCallComputesFromTheStoredScores) {
    RunningServer server(kRoster);
    std::vector<std::unique_ptr<TestClient>> judges;
    for (int number = 1; number <= 3; ++number)
        judges.push_back(server.judge(number));
    // The reply counts the judges asked. All three are connected, and each must receive the prompt
    // line before its score is taken.
    ASSERT_TRUE(server.command("prompt T G", "prompted 3"));
    const std::vector<std::string> scores{"8.34", "8.35", "9.9"};
    for (int number = 1; number <= 3; ++number) {
        ASSERT_EQ(judges[number - 1]->read_line(), "0,T,10,G,");
        ASSERT_TRUE(server.score(*judges[number - 1], number, scores[number - 1], "T", "G"));
    }
    // results() answers through a callback. The promise lets the test wait at most kPatience, so
    // an answer that never comes fails the test instead of hanging it.
    std::promise<Results> promise;
    server.server().results([&](const Results& results) { promise.set_value(results); });
    auto future = promise.get_future();
    ASSERT_EQ(future.wait_for(kPatience), std::future_status::ready);
    const auto results = future.get();
    ASSERT_EQ(results.contestants.size(), 2u);
    const auto& cell = results.contestants[0].categories[0];
    EXPECT_EQ(cell.result, "8.35"); // 8.34 and 8.35 kept: 8.345
    EXPECT_EQ(cell.scores[1].text, "8.35");
    // Of three scores with one trimmed from each end only the middle counts: 8.34 and 9.9 are
    // dropped, and 8.35 stands alone.
    EXPECT_TRUE(cell.scores[2].dropped);
    // No judge scored U, so every judge number is listed as missing and G gets no total.
    EXPECT_EQ(results.contestants[0].categories[1].missing, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(results.contestants[0].total, std::nullopt);
    EXPECT_EQ(server.server().roster().categories[1].decimals, 1);
}

TEST(ResultsServer, ProgressOfTheStandingPromptCountsOnlyAnswersToTheLatestRequest) {
    RunningServer server(kRoster);
    auto judge1 = server.judge(1);
    auto judge2 = server.judge(2);
    // Judge 3 never connects, so only two judges are asked, yet progress still counts out of all
    // three in the roster.
    ASSERT_TRUE(server.command("prompt U H", "prompted 2"));
    ASSERT_EQ(judge1->read_line(), "0,U,9.5,H,");
    ASSERT_TRUE(server.score(*judge1, 1, "9", "U", "H"));
    ASSERT_TRUE(server.command(
        "progress", "progress: standing prompt U / H: 1 of 3, missing 2 评委2, 3 评委3"));
    // again repeats the standing prompt to the connected judges, which starts a new request that
    // judge 1's earlier answer does not meet.
    ASSERT_TRUE(server.command("again", "asked 2 connected judges"));
    // The table still holds judge 1's score, but the request stands again for everyone.
    ASSERT_TRUE(server.command(
        "progress", "progress: standing prompt U / H: 0 of 3, missing 1 评委1, 2 评委2"));
    // The per-contestant lines still read the score table, so U shows judge 1's stored 9 while T
    // has none.
    EXPECT_TRUE(
        server.output().wait_for("  H: T 0 of 3, missing 1 评委1, 2 评委2, 3 评委3 | U 1 of 3, "
                                 "missing 2 评委2, 3 评委3"))
        << server.output().all();
}

TEST(ResultsServer, AScoreTheResultsCouldNotReadIsRefused) {
    RunningServer server(kRoster);
    auto judge = server.judge(1);
    ASSERT_TRUE(server.command("prompt T G", "prompted 1"));
    ASSERT_EQ(judge->read_line(), "0,T,10,G,");
    // This text has ten digits after the point; the score accepted next has nine.
    judge->send_line(score_line(1, "1.0000000001", "T", "G"));
    ASSERT_TRUE(server.output().wait_for("refused a score from judge 1 评委1 (127.0.0.1:"))
        << server.output().all();
    EXPECT_TRUE(server.output().wait_for("score 1.0000000001 has more than 9 digits"));
    ASSERT_TRUE(server.score(*judge, 1, "1.000000000", "T", "G"));
    // Only the accepted score reached the table.
    EXPECT_EQ(read_table(server.db()).filled_cells(), 1);
}

} // namespace
} // namespace benchpad::server
