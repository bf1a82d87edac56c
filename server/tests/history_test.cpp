// The score history: every change kept with who made it, from where, and what it replaced.
#include "score_store.h"
#include "server.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace benchpad::server {
namespace {

using namespace testing;
using ::testing::HasSubstr;

// The store is opened in an inner block so it is closed before the second store reopens the same
// file: the history read below has to come from disk, not from the first store's memory.
TEST(ScoreHistory, KeepsEveryChangeWithTheScoreItReplacedAndCannotBeRewritten) {
    TempDir dir;
    const auto path = dir.file("scores.db");
    {
        ScoreStore store(path);
        // The T/G cell is created here, before any write, so the first change has no score to
        // replace; that is why history[0].old_score is empty.
        store.add_rows({"T"}, {"G"});
        ScoreWrite first{5, "T", "G", "7"};
        first.time = "2026-05-01 14:03:07.250";
        first.address = "192.168.1.23:50112";
        first.request = 1;
        // A single write goes in as a one-element span, its own batch. This separates it from the
        // two-write batch below.
        store.apply(std::span(&first, 1));
        // Two changes to one cell in one transaction: the second replaces the first.
        ScoreWrite second{5, "T", "G", "8.50"};
        second.request = 2;
        ScoreWrite third{5, "T", "G", "9"};
        third.request = 3;
        const std::vector<ScoreWrite> batch{second, third};
        // Both writes in this batch name the same cell. Each is still kept as its own history row,
        // each with the score it replaced: "7" to "8.50", then "8.5" to "9".
        store.apply(batch);
    }
    ScoreStore store(path);
    const auto history = store.score_history();
    // One row per ScoreWrite, not per cell or per batch, so 1 + 2 = 3.
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0].time, "2026-05-01 14:03:07.250");
    EXPECT_EQ(history[0].judge, 5);
    // The first write sets no connection, yet it reads back as "terminal".
    EXPECT_EQ(history[0].connection, "terminal");
    EXPECT_EQ(history[0].address, "192.168.1.23:50112");
    EXPECT_EQ(history[0].category, "T");
    EXPECT_EQ(history[0].contestant, "G");
    EXPECT_EQ(history[0].old_score, "");
    EXPECT_EQ(history[0].new_score, "7");
    EXPECT_EQ(history[0].request, 1u);
    EXPECT_EQ(history[1].old_score, "7");
    // "8.50" comes back as "8.5": the history records the score as the table stored it, as a
    // number, not the text the judge sent.
    EXPECT_EQ(history[1].new_score, "8.5");
    EXPECT_EQ(history[2].old_score, "8.5"); // as the table holds it: a number
    EXPECT_EQ(history[2].new_score, "9");
    EXPECT_EQ(history[2].request, 3u);
    // Stamped by the database's clock when the server gave no time.
    EXPECT_THAT(history[1].time, ::testing::MatchesRegex("20[0-9][0-9]-[0-9-]+ [0-9:.]+"));

    // The table is opened directly through SQLite, around ScoreStore. This shows the database
    // itself refuses to rewrite or erase history, not just the store's interface.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_NE(
        sqlite3_exec(db, "UPDATE score_history SET new_score = '10'", nullptr, nullptr, nullptr),
        SQLITE_OK);
    EXPECT_NE(sqlite3_exec(db, "DELETE FROM score_history", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // After both refused statements, all three rows are still there.
    EXPECT_EQ(store.score_history().size(), 3u);
}

// The roster has two judges and two categories. It also has a contestant whose name holds a single
// quote.
std::string all_judges_roster() {
    return "judge 5 评委5\njudge 6 评委6\ncategory 10 T\ncategory 10 U\ncontestant G\n"
           "contestant O'Brien\n";
}

TEST(ScoreHistory, TwoScoresAndAChangeAskedForAreThreeRows) {
    RunningServer server(all_judges_roster());
    auto judge5 = server.judge(5);
    auto judge6 = server.judge(6);
    ASSERT_TRUE(server.command("prompt T G", "prompted 2"));
    ASSERT_EQ(judge5->read_line(), "0,T,10,G,");
    ASSERT_TRUE(server.score(*judge5, 5, "7", "T", "G"));
    ASSERT_TRUE(server.score(*judge6, 6, "6.5", "T", "G"));
    // "again 5" asks judge 5 alone to score again. The 2 passed to score() is the request number
    // that judge's reply should carry, and it shows up as "#2" in the third row.
    ASSERT_TRUE(server.command("again 5", "asked judge 5"));
    ASSERT_TRUE(server.score(*judge5, 5, "8", "T", "G", 2));

    ScoreStore store(server.db());
    const auto history = store.score_history();
    ASSERT_EQ(history.size(), 3u);
    const auto row = [](const ScoreChange& change) {
        return std::to_string(change.judge) + " " + change.old_score + "->" + change.new_score +
               " #" + std::to_string(change.request);
    };
    EXPECT_EQ(row(history[0]), "5 ->7 #1");
    EXPECT_EQ(row(history[1]), "6 ->6.5 #1");
    // The re-score's old score is judge 5's earlier 7, not judge 6's 6.5: history is kept per
    // judge's cell.
    EXPECT_EQ(row(history[2]), "5 7->8 #2");
    EXPECT_THAT(history[2].address, ::testing::StartsWith("127.0.0.1:"));

    ASSERT_TRUE(server.command("history T G", "judge 5 评委5 (terminal 127.0.0.1:"));
    EXPECT_TRUE(server.output().wait_for("T / G: 7 -> 8 (request 2)"));
    ASSERT_TRUE(server.command("history U", "score history: no score has been given there"));
    ASSERT_TRUE(
        server.command("history nothing here", "history: \"nothing here\" names no category"));

    TempDir dir;
    const auto csv = dir.file("history.csv");
    ASSERT_TRUE(server.command("export history " + csv, "exported 3 score changes to"));
    const auto text = file_text(csv);
    // The export starts with the UTF-8 byte order mark, then a ten-column header ending in CRLF.
    // Lines below it also end in CRLF.
    EXPECT_THAT(text, ::testing::StartsWith("\xEF\xBB\xBF时间,评委,评委姓名,连接,地址,分数类别,"
                                            "参赛者,原分数,新分数,请求\r\n"));
    EXPECT_THAT(text, HasSubstr(",5,评委5,terminal,127.0.0.1:"));
    // The last five columns are the category, the contestant, the old score, the new score and the
    // request number.
    EXPECT_THAT(text, HasSubstr(",T,G,7,8,2\r\n"));
}

} // namespace
} // namespace benchpad::server
