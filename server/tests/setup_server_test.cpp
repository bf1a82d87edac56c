// The set-up changed while the contest runs: scores stay with their entries, results follow the
// rules at once on the board, and what would orphan a score is refused.
#include "board_feed.h"
#include "follower_hub.h"
#include "organiser_desk.h"
#include "server.h"
#include "test_support.h"

#include "contest_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <sqlite3.h>

namespace benchpad::server {
namespace {

using testing::unchanged;

using namespace std::chrono_literals;
using board::BoardFeed;
using board::FollowerHub;
using Json = nlohmann::json;
using testing::eventually;
using testing::RunningServer;
using testing::stored_access_key;
using testing::TestClient;

// Roster text for the fixture: two judges, two categories and two contestants. The tests rely on
// its order: contestants[0] is 第一组, categories[0] is 唱功, and popping the last judge removes judge
// 2.
constexpr const char* kRoster = "judge 1 评委1\n"
                                "judge 2 评委2\n"
                                "category 10 唱功\n"
                                "category 10 台风\n"
                                "contestant 第一组\n"
                                "contestant 第二组\n";

// One value a query on the database gives, read through a connection of its own.
std::string query_text(const std::string& db_path, const char* sql) {
    // Opens a read-only connection of its own, apart from the server's, and gives the first column
    // of the first row. The result is an empty string if the open fails or the query yields no
    // row.
    sqlite3* db = nullptr;
    std::string text;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &select, nullptr);
        // Only the first row is read; later rows are ignored.
        if (sqlite3_step(select) == SQLITE_ROW)
            text = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
        sqlite3_finalize(select);
    }
    // Close runs on both paths because sqlite3_open_v2 can hand back a handle even when the open
    // fails; closing a null handle does nothing.
    sqlite3_close(db);
    return text;
}

// The server as the program wires it to the board, without the web part: the organiser's desk
// is called as the page's routes call it.
class SetupTest : public ::testing::Test {
  protected:
    // Members are built in declaration order (hub, organiser_hub, feed, server), so feed already
    // refers to both hubs when server is given &feed as its watcher; the server's events then
    // reach the board's hubs.
    SetupTest()
        : feed(hub, &organiser_hub), server(kRoster, 10s, [this](ServerOptions& options) {
              options.web_urls = {"http://127.0.0.1:1/"};
              options.watcher = &feed;
          }) {}

    // Read from the database on each call, so every desk call uses the organiser key the server
    // has stored.
    std::string key() const { return stored_access_key(server.db(), "organiser"); }

    // Blocks on the future until the desk's callback delivers the roster; the promise lives on
    // this frame, which is why the wait must finish before returning.
    Roster in_force() {
        std::promise<Roster> roster;
        server.server().organiser_desk().setup(
            key(), "127.0.0.1", [&](OrganiserAccess, Roster given) { roster.set_value(given); });
        return roster.get_future().get();
    }

    // Expects the organiser to be allowed, then waits up to testing::kPatience for the answer; a
    // late answer records a test failure before the future is read.
    SetupAnswer change(SetupDraft draft) {
        std::promise<SetupAnswer> answer;
        server.server().organiser_desk().change_setup(
            key(), "127.0.0.1", std::move(draft), [&](OrganiserAccess access, SetupAnswer given) {
                EXPECT_EQ(access.outcome, OrganiserAccess::Outcome::allowed);
                answer.set_value(std::move(given));
            });
        auto future = answer.get_future();
        EXPECT_EQ(future.wait_for(testing::kPatience), std::future_status::ready);
        return future.get();
    }

    // Judges 1 and 2 give the scores to 第一组 in 唱功.
    void score_first_cell(const char* one_score, const char* two_score) {
        // Both judges connect before the prompt, so the server reports 2 connected judges, and
        // each reads its prompt line before scoring. Both connections close when this function
        // returns.
        auto one = server.judge(1);
        auto two = server.judge(2);
        ASSERT_TRUE(server.command("prompt 1 1", "prompted 2 connected judges"));
        for (auto* judge : {one.get(), two.get()})
            ASSERT_TRUE(judge->read_line());
        give(*one, 1, "唱功", "第一组", one_score);
        give(*two, 2, "唱功", "第一组", two_score);
    }

    void give(TestClient& client, int judge, const std::string& category,
              const std::string& contestant, const std::string& score) {
        // Builds the judge's update line; for example judge 2 giving 9 to 第一组 in 唱功 sends
        // "@EXEC02:update score_detail set 分数2 =9 where 分数类别='唱功' and 小组名称='第一组'".
        client.send_line("@EXEC0" + std::to_string(judge) + ":update score_detail set 分数" +
                         std::to_string(judge) + " =" + score + " where 分数类别='" + category +
                         "' and 小组名称='" + contestant + "'");
        // Waits until the count of "saved: judge N " lines grows past the count taken here. This
        // only shows that some save happened for that judge, not which score, so use it only where
        // a save is expected.
        const auto saved = "saved: judge " + std::to_string(judge) + " ";
        const auto before = server.output().count(saved);
        EXPECT_TRUE(eventually([&] { return server.output().count(saved) > before; }))
            << server.output().all();
    }

    // The board's results once they show what is expected: a category's result for a
    // contestant, as the public sees it.
    std::string board_result(const std::string& category, const std::string& contestant) {
        // Empty when the hub has no snapshot yet or its results are empty.
        const auto latest = hub.latest();
        if (!latest || latest->results.empty()) return {};
        // Expects results shaped as categories[] of {name, contestants[] of {contestant, result}}.
        // A result that is not a string is skipped, so a cell still without a result reads as not
        // shown.
        const auto results = Json::parse(latest->results);
        for (const auto& each : results["categories"]) {
            if (each["name"] != category) continue;
            for (const auto& entry : each["contestants"]) {
                if (entry["contestant"] == contestant && entry["result"].is_string())
                    return entry["result"];
            }
        }
        return {};
    }

    bool board_shows(const std::string& category, const std::string& contestant,
                     const std::string& result) {
        // Polls until the board's result matches, calling hub.want_state() before each look. On
        // failure the message names the expected cell and result and prints the raw results JSON.
        const bool shown = eventually([&] {
            hub.want_state();
            return board_result(category, contestant) == result;
        });
        EXPECT_TRUE(shown) << category << " " << contestant << " " << result << ": "
                           << (hub.latest() ? hub.latest()->results : "");
        return shown;
    }

    FollowerHub hub;
    FollowerHub organiser_hub;
    BoardFeed feed;
    RunningServer server;
};

// Scores 8 and 9 average to the 8.50 the board shows. After the rename, judge 1's 8 must sit under
// the new names and no row may remain under the old ones.
TEST_F(SetupTest, ARenameKeepsTheScoresAndTheResults) {
    score_first_cell("8", "9");
    ASSERT_TRUE(board_shows("唱功", "第一组", "8.50"));
    // The draft starts from the roster in force, so only the edits below differ from it.
    auto draft = unchanged(in_force());
    draft.roster.contestants[0] = "第一队";
    draft.roster.categories[0].name = "演唱";
    const auto answer = change(draft);
    EXPECT_TRUE(answer.done) << answer.message;
    // The message lists the category rename before the contestant rename.
    EXPECT_EQ(answer.message, "设置已更改：项目改名：唱功 → 演唱；参赛者改名：第一组 → 第一队");
    EXPECT_TRUE(board_shows("演唱", "第一队", "8.50"));
    EXPECT_EQ(in_force().contestants[0], "第一队");
    const auto table = testing::read_table(server.db());
    EXPECT_EQ(table.rows.at({"演唱", "第一队"})[0], 8.0);
    EXPECT_EQ(table.rows.count({"唱功", "第一组"}), 0u);
    EXPECT_TRUE(server.output().wait_for("organiser's page at 127.0.0.1: set-up changed: "));
    // The standing prompt now has the new names: a judge's new score for it is taken.
    auto one = server.judge(1);
    // "again 1" re-sends judge 1 the standing prompt, which must now carry 第一队. A new 10 from
    // judge 1 replaces the 8, so (10 + 9) / 2 gives 9.50.
    ASSERT_TRUE(server.command("again 1", "asked judge 1"));
    const auto prompt = one->read_line();
    ASSERT_TRUE(prompt);
    EXPECT_NE(prompt->find("第一队"), std::string::npos) << *prompt;
    give(*one, 1, "演唱", "第一队", "10");
    EXPECT_TRUE(board_shows("演唱", "第一队", "9.50"));
}

// Judge 1 scores before the rename and judge 2 after it. The pending judge is sent a fresh prompt
// under the new name, and the judge who has already scored is sent nothing.
TEST_F(SetupTest, AJudgeStillToScoreARenamedCellIsShownItsNewName) {
    auto one = server.judge(1);
    auto two = server.judge(2);
    ASSERT_TRUE(server.command("prompt 1 1", "prompted 2 connected judges"));
    ASSERT_TRUE(one->read_line());
    ASSERT_TRUE(two->read_line());
    give(*one, 1, "唱功", "第一组", "8");
    auto draft = unchanged(in_force());
    draft.roster.contestants[0] = "第一队";
    ASSERT_TRUE(change(draft).done);
    const auto prompt = two->read_line();
    ASSERT_TRUE(prompt);
    // The prompt line carries category, 10 and contestant, comma-separated, under the renamed
    // contestant.
    EXPECT_NE(prompt->find("唱功,10,第一队"), std::string::npos) << *prompt;
    give(*two, 2, "唱功", "第一队", "9");
    EXPECT_TRUE(board_shows("唱功", "第一队", "8.50"));
    // Judge 1 has scored it: nothing more is sent there.
    EXPECT_FALSE(one->read_line(200ms));
}

// Removing the last judge closes judge 2's open connection, and a later login as judge 2 is
// refused.
TEST_F(SetupTest, AJudgeTakenOffTheRosterIsDisconnected) {
    auto two = server.judge(2);
    auto draft = unchanged(in_force());
    draft.roster.judges.pop_back();
    const auto answer = change(draft);
    EXPECT_EQ(answer.message, "设置已更改：删除评委：2 号评委 评委2");
    EXPECT_FALSE(two->read_line());
    EXPECT_TRUE(server.output().wait_for("dropped judge 2 评委2"));
    auto again = server.connect();
    again->send_line("@User:2");
    EXPECT_FALSE(again->read_line());
    EXPECT_TRUE(server.output().wait_for("judge 2 is not on the roster"));
}

// Switching 唱功 to a sum turns the same scores 8 and 9 into 17. The newest row of contest_setup
// records both changes as its summary.
TEST_F(SetupTest, ARuleChangeRecomputesWhatTheBoardShows) {
    score_first_cell("8", "9");
    ASSERT_TRUE(board_shows("唱功", "第一组", "8.50"));
    auto draft = unchanged(in_force());
    draft.roster.categories[0].rule = ResultRule::Sum;
    draft.roster.categories[0].sum_keeps_keyed_places = true;
    const auto answer = change(draft);
    EXPECT_TRUE(answer.done) << answer.message;
    EXPECT_TRUE(board_shows("唱功", "第一组", "17"));
    // The set-up's history records it.
    EXPECT_TRUE(eventually([&] {
        return query_text(server.db(),
                          "SELECT summary FROM contest_setup ORDER BY id DESC LIMIT 1") ==
               "唱功：计分方式改为求和\n唱功：结果保留 0 位小数";
    }));
}

// contestants and contestant_was are erased and extended together so each entry stays matched with
// its old name; the empty entry marks 第三组 as new. The refusal is whole: 第三组 is not added,
// contest_setup keeps its single version, and the board still shows 8.50.
TEST_F(SetupTest, RemovingAContestantWithScoresIsRefusedAndChangesNothing) {
    score_first_cell("8", "9");
    const auto before = in_force();
    auto draft = unchanged(before);
    draft.roster.contestants.erase(draft.roster.contestants.begin());
    draft.contestant_was.erase(draft.contestant_was.begin());
    draft.roster.contestants.push_back("第三组"); // taken only with the rest
    draft.contestant_was.emplace_back();
    const auto answer = change(draft);
    EXPECT_FALSE(answer.done);
    ASSERT_EQ(answer.problems.size(), 1u);
    EXPECT_EQ(answer.problems[0].field, "contestants");
    EXPECT_EQ(answer.message, "设置未保存：参赛者“第一组”已经有评分，不能删除：删除会丢掉这些分数");
    EXPECT_EQ(in_force().contestants, before.contestants);
    EXPECT_EQ(query_text(server.db(), "SELECT count(*) FROM contest_setup"), "1");
    EXPECT_TRUE(board_shows("唱功", "第一组", "8.50"));
}

// While another program holds the database the change waits, and so does everything that would
// use the old names: a judge's score for a renamed contestant is taken, under the new name, once
// the change is in force.
TEST_F(SetupTest, AChangeWaitingForABusyDatabaseHoldsTheScoresGivenMeanwhile) {
    auto one = server.judge(1);
    auto two = server.judge(2);
    ASSERT_TRUE(server.command("prompt 1 1", "prompted 2 connected judges"));
    ASSERT_TRUE(one->read_line());
    ASSERT_TRUE(two->read_line());
    give(*one, 1, "唱功", "第一组", "8");

    // Holding a write on the database while the change is asked for makes the answer done but
    // pending. The std::optional lets reset() release the hold partway through the test.
    std::optional<testing::OpenWrite> shell(std::in_place, server.db());
    auto draft = unchanged(in_force());
    draft.roster.contestants[0] = "第一队";
    const auto answer = change(draft);
    EXPECT_TRUE(answer.done);
    EXPECT_TRUE(answer.pending);
    EXPECT_EQ(answer.message, "数据库被其他程序占用：设置的更改写入磁盘后才会生效");
    // Sent under the name the judge was shown, while the change waits.
    two->send_line("@EXEC02:update score_detail set 分数2 =9 where 分数类别='唱功' and "
                   "小组名称='第一组'");
    // While the change waits, "next" is refused, the old roster stays in force, and judge 2's
    // score is not yet saved.
    ASSERT_TRUE(server.command("next", "the set-up is being changed; \"next\" ignored"));
    EXPECT_EQ(in_force().contestants[0], "第一组");
    EXPECT_EQ(server.output().count("saved: judge 2 "), 0u);

    // Releasing the database lets the change go through first; judge 2's score, sent as 第一组, is
    // then saved under 第一队, and no row remains under 第一组.
    shell.reset();
    EXPECT_TRUE(server.await_saved(2));
    EXPECT_TRUE(server.output().wait_for("saved: judge 2 评委2 gave 9 to 第一队 in 唱功"))
        << server.output().all();
    EXPECT_EQ(in_force().contestants[0], "第一队");
    EXPECT_TRUE(board_shows("唱功", "第一队", "8.50"));
    const auto table = testing::read_table(server.db());
    EXPECT_EQ(table.rows.count({"唱功", "第一组"}), 0u);
}

TEST_F(SetupTest, AJudgeWhoLogsInWhileAChangeWaitsIsAskedUnderTheNewNames) {
    {
        // Judge 1 scores inside this block, so its connection is closed before the change is asked
        // for.
        auto one = server.judge(1);
        ASSERT_TRUE(server.command("prompt 1 1", "prompted 1 connected judges"));
        ASSERT_TRUE(one->read_line());
        give(*one, 1, "唱功", "第一组", "8");
    }
    std::optional<testing::OpenWrite> shell(std::in_place, server.db());
    auto draft = unchanged(in_force());
    draft.roster.contestants[0] = "第一队";
    EXPECT_TRUE(change(draft).pending);
    auto two = server.judge(2);
    // A judge who logs in while the change waits gets no prompt within 200 ms. The prompt comes
    // only after the hold is released, and under the new name.
    EXPECT_FALSE(two->read_line(200ms));
    shell.reset();
    const auto prompt = two->read_line();
    ASSERT_TRUE(prompt);
    EXPECT_NE(prompt->find("唱功,10,第一队"), std::string::npos) << *prompt;
    give(*two, 2, "唱功", "第一队", "9");
    EXPECT_TRUE(board_shows("唱功", "第一队", "8.50"));
}

TEST_F(SetupTest, ContestantsReadFromASpreadsheetAreCheckedAgainstTheContestsOwn) {
    // Each call reads a contestant file through the organiser desk and blocks until the preview
    // arrives.
    const auto read = [&](std::string text) {
        std::promise<ContestantsPreview> preview;
        server.server().organiser_desk().read_contestants(
            key(), "127.0.0.1", std::move(text), {},
            [&](OrganiserAccess, ContestantsPreview given) { preview.set_value(given); });
        return preview.get_future().get();
    };
    // The 姓名 column is chosen. 第一组 is already in the contest and is not accepted; 第九组 is, so one
    // name is accepted.
    const auto preview = read("序号,姓名\n1,第一组\n2,第九组\n");
    ASSERT_TRUE(preview.chosen);
    EXPECT_EQ(preview.columns[*preview.chosen].title, "姓名");
    ASSERT_EQ(preview.names.size(), 2u);
    EXPECT_FALSE(preview.names[0].accepted()); // already in the contest
    EXPECT_EQ(preview.names[0].same_as_line, 0);
    EXPECT_TRUE(preview.names[1].accepted());
    EXPECT_EQ(preview.accepted(), 1u);

    // 3 MiB of text is over the 2 MB limit in the message, so no names are read and the reason is
    // given instead.
    const auto too_big = read(std::string(3 * 1024 * 1024, 'a'));
    EXPECT_TRUE(too_big.names.empty());
    EXPECT_EQ(too_big.why, "文件太大（超过 2 MB），不像是参赛者名单");
    // A quote left open gives no names and a non-empty reason.
    const auto broken = read("姓名\n\"第九组\n");
    EXPECT_TRUE(broken.names.empty());
    EXPECT_FALSE(broken.why.empty());
}

TEST_F(SetupTest, ALateJudgeLogsInAndIsAskedTheStandingPrompt) {
    score_first_cell("8", "9");
    {
        // Judge 3 is not on the roster yet, so this login gets no reply.
        auto refused = server.connect();
        refused->send_line("@User:3");
        EXPECT_FALSE(refused->read_line());
    }
    auto draft = unchanged(in_force());
    draft.roster.judges.push_back({3, "评委3", {}});
    const auto answer = change(draft);
    EXPECT_TRUE(answer.done) << answer.message;
    EXPECT_EQ(answer.message, "设置已更改：新增评委：3 号评委 评委3");
    // Judge 3 is added after judges 1 and 2 have scored, and on logging in is still sent the
    // standing prompt for 第一组.
    auto three = server.judge(3);
    const auto prompt = three->read_line();
    ASSERT_TRUE(prompt);
    EXPECT_NE(prompt->find("第一组"), std::string::npos) << *prompt;
    // The new judge has a link of its own for a page.
    EXPECT_TRUE(eventually([&] { return stored_access_key(server.db(), "judge 3").size() >= 22; }));
}

// The feed opened a second time, as a change of set-up opens it: whoever follows the board or
// the organiser's page is sent the whole contest anew, under its new names.
TEST(SetupFeed, ASecondOpeningSendsFollowersTheWholeStateAnew) {
    // The feed is driven directly, with no server. The first opening must reach both hubs before
    // cursors are taken.
    FollowerHub hub;
    FollowerHub organiser_hub;
    BoardFeed feed(hub, &organiser_hub);
    auto roster = parse_roster(kRoster);
    feed.opened(roster, {}, {});
    ASSERT_TRUE(eventually([&] { return hub.version() > 0 && organiser_hub.version() > 0; }));
    board::HubCursor board(hub, std::nullopt);
    board::HubCursor organiser(organiser_hub, std::nullopt);
    // Polls the cursor until it yields a whole snapshot and returns the last one seen; it returns
    // null, with a failure recorded, if none comes in time.
    const auto first = [](board::HubCursor& cursor) {
        std::shared_ptr<const board::Snapshot> whole;
        EXPECT_TRUE(eventually([&] {
            auto next = cursor.next();
            if (next.whole) whole = next.whole;
            return whole != nullptr;
        }));
        return whole;
    };
    ASSERT_TRUE(first(board));
    ASSERT_TRUE(first(organiser));
    // A change follows as a change.
    LiveView live;
    // A change with judge 1 connected must come through the board cursor as changes, not as a
    // whole snapshot.
    live.connected = {1};
    feed.changed(live, std::nullopt);
    ASSERT_TRUE(eventually([&] { return !board.next().changes.empty(); }));

    roster.contestants[0] = "第一队";
    // Opening again with a renamed roster makes both cursors receive a whole snapshot that
    // contains 第一队.
    feed.opened(roster, {}, live);
    const auto again = first(board);
    ASSERT_TRUE(again);
    EXPECT_NE(again->state.find("第一队"), std::string::npos) << again->state;
    const auto organiser_again = first(organiser);
    ASSERT_TRUE(organiser_again);
    EXPECT_NE(organiser_again->state.find("第一队"), std::string::npos);
}

// Set up from nothing, as the organiser does on the page of a server started without a roster.
TEST(SetupFromEmpty, AnEmptyContestIsSetUpAndRun) {
    FollowerHub hub;
    FollowerHub organiser_hub;
    BoardFeed feed(hub, &organiser_hub);
    // Started with an empty roster, the board shows no categories. "prompt 1 1" is answered
    // without prompting any judge, and results report 0 of 0 contestants.
    RunningServer server(Roster{}, 10s, [&](ServerOptions& options) {
        options.web_urls = {"http://127.0.0.1:1/"};
        options.watcher = &feed;
    });
    ASSERT_TRUE(eventually([&] { return hub.latest() && !hub.latest()->results.empty(); }));
    EXPECT_TRUE(Json::parse(hub.latest()->results)["categories"].empty());
    ASSERT_TRUE(server.command("prompt 1 1", "prompt: "));
    ASSERT_TRUE(server.command("results", "results: 0 of 0 contestants"));

    // With no contestant_was entries in the draft, the whole roster is taken as new.
    SetupDraft draft;
    draft.roster = parse_roster(kRoster);
    std::promise<SetupAnswer> answer;
    server.server().organiser_desk().change_setup(
        stored_access_key(server.db(), "organiser"), "127.0.0.1", draft,
        [&](OrganiserAccess, SetupAnswer given) { answer.set_value(given); });
    const auto done = answer.get_future().get();
    EXPECT_TRUE(done.done) << done.message;
    auto judge = server.judge(2);
    // Now the prompt can name its cell by category and contestant. Judge 2's 7.5 must then show on
    // the board as "7.50".
    ASSERT_TRUE(server.command("prompt 台风 第二组", "prompted 1 connected judges"));
    ASSERT_TRUE(judge->read_line());
    judge->send_line("@EXEC02:update score_detail set 分数2 =7.5 where 分数类别='台风' and "
                     "小组名称='第二组'");
    ASSERT_TRUE(server.await_saved(2));
    EXPECT_TRUE(eventually([&] {
        hub.want_state();
        return hub.latest()->results.find("\"7.50\"") != std::string::npos;
    })) << hub.latest()->results;
}

TEST(SetupRestart, ARestartKeepsTheChangedSetUp) {
    testing::TempDir dir;
    const auto db = dir.file("scores.db");
    // Each run opens its own Server on the same database file, with port 0, and runs it on a
    // thread while during() acts from the test thread. It stops and joins before returning, so the
    // captured console output is complete.
    const auto run = [&](const Roster& roster, const std::function<void(Server&)>& during) {
        ServerOptions options;
        options.port = 0;
        options.db_path = db;
        options.web_urls = {"http://127.0.0.1:1/"};
        testing::RecordingOutput output;
        Server server(options, roster, output);
        std::thread thread([&] { server.run(); });
        during(server);
        server.stop();
        thread.join();
        return output.all();
    };
    run(parse_roster(kRoster), [&](Server& server) {
        // Adds 第三组 with an empty old name and renames 第一组 to 第一队 in a single change.
        auto draft = unchanged(server.roster());
        draft.roster.contestants.push_back("第三组");
        draft.contestant_was.emplace_back();
        draft.roster.contestants[0] = "第一队";
        std::promise<SetupAnswer> answer;
        server.organiser_desk().change_setup(
            stored_access_key(db, "organiser"), "127.0.0.1", draft,
            [&](OrganiserAccess, SetupAnswer given) { answer.set_value(given); });
        EXPECT_TRUE(answer.get_future().get().done);
    });
    // Started again without a roster, and with the first roster: the database's set-up holds,
    // and the console says how the file differs.
    run(Roster{}, [&](Server& server) {
        // Restarted with no roster, the set-up stored in the database is in force.
        EXPECT_EQ(server.roster().contestants,
                  (std::vector<std::string>{"第一队", "第二组", "第三组"}));
    });
    // Restarted with the original roster file, the database's set-up still wins with three
    // contestants. The console lists the file's 第一组 as an addition and the stored 第三组 as a
    // deletion; it does not report a rename.
    const auto told = run(parse_roster(kRoster), [&](Server& server) {
        EXPECT_EQ(server.roster().contestants.size(), 3u);
    });
    EXPECT_NE(told.find("the database keeps its own set-up, which stays in force"),
              std::string::npos)
        << told;
    EXPECT_NE(told.find("新增参赛者：第一组"), std::string::npos) << told;
    EXPECT_NE(told.find("删除参赛者：第三组"), std::string::npos) << told;
}

} // namespace
} // namespace benchpad::server
