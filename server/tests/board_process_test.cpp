// The results board of the real benchpad-server program, with judges on loopback connections.
#include "judge_page_support.h"
#include "program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>

namespace benchpad::server {
namespace {

using namespace testing;

constexpr const char* kHostile = "<img src=x onerror=alert(1)>";

// A roster file in `dir` with judges 1..judges, the given categories and contestants.
std::string write_roster(const TempDir& dir, int judges,
                         const std::vector<std::pair<std::string, std::string>>& categories,
                         const std::vector<std::string>& contestants) {
    const auto path = dir.file("roster.txt");
    std::ofstream roster(path);
    for (int judge = 1; judge <= judges; ++judge)
        roster << "judge " << judge << " 评委" << judge << "\n";
    for (const auto& [highest, name] : categories)
        roster << "category " << highest << " " << name << "\n";
    for (const auto& name : contestants)
        roster << "contestant " << name << "\n";
    return path;
}

// The board's port from the console's second line.
std::uint16_t board_port(Program& program) {
    const auto line = program.line_with("board on http://127.0.0.1:");
    EXPECT_TRUE(line) << program.seen();
    if (!line) return 0;
    const auto start = line->find("127.0.0.1:") + 10;
    const auto port = static_cast<std::uint16_t>(std::stoi(line->substr(start)));
    // A slow machine (or a sanitizer) may still be making the first state; until then the web
    // part asks browsers to come back, which a stream opened now would take as its end.
    EXPECT_TRUE(eventually([&] { return http_get(port, "/api/state").status != 503; }));
    return port;
}

std::vector<std::unique_ptr<TestClient>> log_in(std::uint16_t port, int judges) {
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int judge = 1; judge <= judges; ++judge) {
        clients.push_back(std::make_unique<TestClient>(port));
        clients.back()->send_line("@User:" + std::to_string(judge));
        EXPECT_EQ(clients.back()->read_line(), "&评委" + std::to_string(judge));
    }
    return clients;
}

TEST(BoardProgram, ItsJsonAgreesWithTheConsoleAfterAContestScoredEndToEnd) {
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> categories = {
        {"10 rule=trimmed:1", "创意设计"}, {"9.5", "现场表现"}};
    const std::vector<std::string> contestants = {"第一组", kHostile, "星火小队"};
    const auto roster = write_roster(dir, 3, categories, contestants);
    Program server(
        server_arguments({.board = "127.0.0.1:0", .db = dir.file("contest.db"), .roster = roster}));
    const auto port = server.port_from_first_line();
    const auto board = board_port(server);
    ASSERT_NE(board, 0);
    // Output that is no terminal (a service's journal) never carries the organiser's key
    // unasked; the console gives it on request.
    ASSERT_TRUE(server.line_with("roster: 3 judges"));
    EXPECT_EQ(server.seen().find("#k="), std::string::npos) << server.seen();
    ASSERT_TRUE(server.type("organiser-link"));
    EXPECT_TRUE(server.line_with(":" + std::to_string(board) + "/organiser#k="));
    auto judges = log_in(port, 3);
    EventStream browser(board);

    // scores[category][contestant][judge - 1]
    const std::string scores[2][3][3] = {{{"8.5", "7", "9"}, {"9.5", "9", "8"}, {"6", "6.5", "1"}},
                                         {{"9", "9.5", "8.5"}, {"7", "8", "7.5"}, {"5", "6", "7"}}};
    for (int k = 0; k < 2; ++k) {
        for (int c = 0; c < 3; ++c) {
            ASSERT_TRUE(
                server.type("prompt " + std::to_string(k + 1) + " " + std::to_string(c + 1)));
            for (int j = 0; j < 3; ++j) {
                ASSERT_TRUE(judges[j]->read_line());
                ASSERT_TRUE(browser.until([&](const Json& state) {
                    const auto& prompt = prompt_of(state);
                    return prompt.value("contestant", "") == contestants[c] &&
                           prompt.value("category", "") == categories[k].second &&
                           prompt.value("scored", -1) == j;
                })) << k
                    << c << j;
                judges[j]->send_line(
                    score_line(j + 1, scores[k][c][j], categories[k].second, contestants[c]));
            }
            const auto done = browser.until([&](const Json& state) {
                const auto& prompt = prompt_of(state);
                return prompt.value("contestant", "") == contestants[c] &&
                       prompt.value("category", "") == categories[k].second &&
                       prompt.value("complete", false);
            });
            ASSERT_TRUE(done) << k << c;
            const auto& marks = done->data["prompt"]["marks"];
            ASSERT_EQ(marks.size(), 3u);
            for (int j = 0; j < 3; ++j)
                EXPECT_EQ(marks[j]["score"], scores[k][c][j]);
            EXPECT_FALSE(done->data["prompt"]["result"].is_null());
        }
    }

    // The console's table, its results and the board's results agree.
    ASSERT_TRUE(server.type("table"));
    ASSERT_TRUE(server.type("results"));
    ASSERT_TRUE(server.type("results 创意设计"));
    ASSERT_TRUE(server.type("results 现场表现"));
    const auto results = get_json(board, "/api/results");
    ASSERT_TRUE(results["withheld"].is_null());
    for (int k = 0; k < 2; ++k) {
        for (int c = 0; c < 3; ++c) {
            const auto& cell = results["categories"][k]["contestants"][c];
            std::string expected = "  " + categories[k].second + " / " + contestants[c] + ":";
            std::string from_board = expected;
            // "  rank 1: 第一组 8.50 — 1 评委1 8.5, 2 评委2 [7], 3 评委3 [9]"
            std::string category_line = "  rank " + std::to_string(cell["rank"].get<int>()) + ": " +
                                        contestants[c] + " " + cell["result"].get<std::string>() +
                                        " —";
            for (int j = 0; j < 3; ++j) {
                const auto judge = std::to_string(j + 1);
                expected += " " + judge + "=" + scores[k][c][j];
                from_board += " " + judge + "=" + cell["scores"].value(judge, "-");
                const auto flagged = [&](const char* list) {
                    const auto& judges = cell[list];
                    return std::find(judges.begin(), judges.end(), j + 1) != judges.end();
                };
                std::string score = cell["scores"].value(judge, "-");
                if (flagged("dropped")) score = "[" + score + "]";
                if (flagged("outliers")) score += " far off";
                category_line +=
                    std::string(j == 0 ? " " : ", ") + judge + " 评委" + judge + " " + score;
            }
            EXPECT_TRUE(server.line_with(expected)) << expected << "\n" << server.seen();
            EXPECT_EQ(from_board, expected);
            EXPECT_TRUE(server.line_with(category_line)) << category_line << "\n" << server.seen();
        }
    }
    // Both rules and the far-off flag took part.
    EXPECT_EQ(results["categories"][0]["contestants"][0]["dropped"], Json::array({2, 3}));
    EXPECT_EQ(results["categories"][0]["contestants"][2]["outliers"], Json::array({3}));

    // The ranking runs from the highest total down, as the console's results say, and every page
    // shows the same one.
    const auto state = get_json(board, "/api/state");
    ASSERT_EQ(state["ranking"].size(), 3u);
    ASSERT_EQ(results["ranking"].size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& entry = results["ranking"][i];
        EXPECT_EQ(state["ranking"][i]["contestant"], entry["contestant"]);
        EXPECT_EQ(state["ranking"][i]["total"], entry["total"]);
        EXPECT_EQ(state["ranking"][i]["rank"], entry["rank"]);
        // "  rank 1: 第一组 — 创意设计 8.50, 现场表现 9.00; total 17.50"
        const std::string line = "  rank " + std::to_string(entry["rank"].get<int>()) + ": " +
                                 entry["contestant"].get<std::string>() + " — 创意设计 " +
                                 entry["results"][0].get<std::string>() + ", 现场表现 " +
                                 entry["results"][1].get<std::string>() + "; total " +
                                 entry["total"].get<std::string>();
        EXPECT_TRUE(server.line_with(line)) << line << "\n" << server.seen();
    }
    EXPECT_EQ(state["ranking"][0]["contestant"], "第一组");
    EXPECT_EQ(state["ranking"][1]["contestant"], kHostile);
    EXPECT_EQ(state["ranking"][2]["contestant"], "星火小队");
    EXPECT_EQ(state["ranking"][0]["total"], "17.50");
}

// After kill -9 and a restart, the board and the organiser's progress page show the contest as it
// stood from their first answer: the standing prompt, who has scored it, and none of its scores.
TEST(BoardProgram, ARestartShowsTheStandingPromptAtOnceWithItsScoresHidden) {
    TempDir dir;
    const auto roster = write_roster(dir, 3, {{"10", "创意设计"}}, {"第一组", "第二组"});
    const auto arguments =
        server_arguments({.board = "127.0.0.1:0", .db = dir.file("contest.db"), .roster = roster});
    {
        Program server(arguments);
        const auto port = server.port_from_first_line();
        ASSERT_NE(port, 0);
        auto judges = log_in(port, 3);
        ASSERT_TRUE(server.type("prompt 1 2"));
        for (int j = 0; j < 3; ++j)
            ASSERT_EQ(judges[j]->read_line(), "0,创意设计,10,第二组,");
        judges[0]->send_line(score_line(1, "7.25", "创意设计", "第二组"));
        judges[1]->send_line(score_line(2, "6.75", "创意设计", "第二组"));
        ASSERT_TRUE(server.line_with("saved: judge 1 评委1 gave 7.25")) << server.seen();
        ASSERT_TRUE(server.line_with("saved: judge 2 评委2 gave 6.75")) << server.seen();
        server.kill_hard();
    }
    Program server(arguments);
    const auto board = board_port(server);
    ASSERT_NE(board, 0);
    // No judge is back yet. The web part may ask for a moment until its first state is made,
    // and that first state must already be the resumed one.
    HttpReply stored;
    ASSERT_TRUE(eventually([&] {
        stored = http_get(board, "/api/state");
        return stored.status != 503;
    }));
    ASSERT_EQ(stored.status, 200);
    EventStream browser(board);
    const auto first = browser.next();
    ASSERT_TRUE(first);
    for (const auto& [state, text] : {std::pair{Json::parse(stored.body), stored.body},
                                      std::pair{first->data, first->data.dump()}}) {
        const auto& prompt = prompt_of(state);
        EXPECT_EQ(prompt.value("contestant", ""), "第二组") << text;
        EXPECT_EQ(prompt.value("category", ""), "创意设计") << text;
        EXPECT_EQ(prompt.value("scored", -1), 2) << text;
        EXPECT_EQ(prompt.value("complete", true), false) << text;
        EXPECT_EQ(text.find("7.25"), std::string::npos) << text;
        EXPECT_EQ(text.find("6.75"), std::string::npos) << text;
        EXPECT_EQ(state["progress"][0][1]["missing"], Json::array({3})) << text;
    }
}

// How many changes the history holds for one judge's scores.
int history_rows(const std::string& db_path, int judge) {
    sqlite3* db = nullptr;
    int rows = -1;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* count = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM score_history WHERE judge = ?1", -1, &count,
                           nullptr);
        sqlite3_bind_int(count, 1, judge);
        if (sqlite3_step(count) == SQLITE_ROW) rows = sqlite3_column_int(count, 0);
        sqlite3_finalize(count);
    }
    sqlite3_close(db);
    return rows;
}

// A page's score was saved and then the server died before its answer left: the page sends it
// again, with the same id, to the server that took its place. Whether or not the other judge
// finished the cell meanwhile, the answer is the first one, saved, and the score is stored once.
class ResendAfterRestart : public ::testing::TestWithParam<bool> {};

TEST_P(ResendAfterRestart, IsAnsweredSavedAndStoredOnce) {
    const bool finished = GetParam();
    TempDir dir;
    const auto db = dir.file("contest.db");
    const auto roster = write_roster(dir, 2, {{"10", "创意设计"}}, {"第一组"});
    const auto arguments = server_arguments({.board = "127.0.0.1:0", .db = db, .roster = roster});
    const std::string id = "resent-after-a-restart";
    {
        Program server(arguments);
        const auto port = server.port_from_first_line();
        const auto board = board_port(server);
        ASSERT_NE(board, 0);
        PageClient page(board, link_key(db, 1));
        ASSERT_EQ(page.status(), 200);
        TestClient terminal(port);
        terminal.send_line("@User:2");
        ASSERT_EQ(terminal.read_line(), "&评委2");
        ASSERT_TRUE(server.type("prompt 1 1"));
        ASSERT_TRUE(page.until("prompt"));
        ASSERT_EQ(terminal.read_line(), "0,创意设计,10,第一组,");
        const auto first = page.score(id, "创意设计", "第一组", "8.5");
        ASSERT_EQ(Json::parse(first.body).value("outcome", ""), "saved") << first.body;
        if (finished) {
            terminal.send_line(score_line(2, "7", "创意设计", "第一组"));
            ASSERT_TRUE(server.line_with("saved: judge 2 评委2 gave 7")) << server.seen();
        }
        server.kill_hard();
    }
    Program server(arguments);
    const auto board = board_port(server);
    ASSERT_NE(board, 0);
    PageClient page(board, link_key(db, 1));
    ASSERT_EQ(page.status(), 200);
    const auto again = page.score(id, "创意设计", "第一组", "8.5");
    EXPECT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(Json::parse(again.body).value("outcome", ""), "saved") << again.body;
    EXPECT_EQ(history_rows(db, 1), 1);
    EXPECT_EQ(stored_score(db, 1, "创意设计", "第一组"), "8.5");
}

INSTANTIATE_TEST_SUITE_P(Cells, ResendAfterRestart, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Finished" : "StillOpen"; });

TEST(BoardProgram, JudgesAreServedWhenTheBoardsAddressIsTaken) {
    TempDir dir;
    Program first(server_arguments({.board = "127.0.0.1:0"}));
    const auto taken = board_port(first);
    ASSERT_NE(taken, 0);

    Program second(server_arguments(
        {.board = "127.0.0.1:" + std::to_string(taken), .db = dir.file("contest.db")}));
    const auto port = second.port_from_first_line();
    ASSERT_NE(port, 0);
    const auto said = second.line_with("board");
    ASSERT_TRUE(said) << second.seen();
    EXPECT_NE(said->find("board not started: cannot listen on 127.0.0.1:" + std::to_string(taken)),
              std::string::npos)
        << *said;
    EXPECT_NE(said->find("--web ADDR:PORT"), std::string::npos) << *said;
    EXPECT_NE(said->find("--web off"), std::string::npos) << *said;

    TestClient judge(port);
    EXPECT_TRUE(wang_fang_scores(second, judge, "prompt 1 2"));
    // The first server's board still answers, untouched.
    EXPECT_EQ(http_get(taken, "/api/state").status, 200);
}

TEST(BoardProgram, TakesItsAddressOrOffAndRefusesAnythingElse) {
    for (const std::string bad : {"nowhere", "127.0.0.1", "127.0.0.1:70000", "127.0.0.1:-1", ""}) {
        Program server(server_arguments({.board = bad}));
        EXPECT_EQ(server.wait_for_exit(), 2) << bad;
    }
    Program off(server_arguments());
    ASSERT_NE(off.port_from_first_line(), 0);
    EXPECT_TRUE(off.line_with("board off")) << off.seen();
}

TEST(BoardProgram, CrowdedAndStalledBrowsersNeverHoldUpTwentyJudges) {
    constexpr int kJudges = 20;
    TempDir dir;
    const std::vector<std::string> contestants = {"第一组", "第二组", "第三组"};
    const auto roster = write_roster(dir, kJudges, {{"10", "创意设计"}}, contestants);
    const auto db = dir.file("contest.db");
    Program server(server_arguments({.board = "127.0.0.1:0", .db = db, .roster = roster}));
    const auto port = server.port_from_first_line();
    const auto board = board_port(server);
    ASSERT_NE(board, 0);

    // A browser that asks for the stream and never reads, then 200 connections at once: half
    // of them streams nobody reads, half that never even send a request.
    std::vector<std::unique_ptr<TestClient>> browsers;
    browsers.push_back(std::make_unique<TestClient>(board));
    browsers.back()->send_raw("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    {
        std::vector<std::thread> openers;
        std::mutex mutex;
        for (int i = 0; i < 200; ++i) {
            openers.emplace_back([&, i] {
                auto browser = std::make_unique<TestClient>(board);
                if (i % 2 == 0)
                    browser->send_raw("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
                std::lock_guard lock(mutex);
                browsers.push_back(std::move(browser));
            });
        }
        for (auto& opener : openers)
            opener.join();
    }

    auto judges = log_in(port, kJudges);
    for (std::size_t c = 0; c < contestants.size(); ++c) {
        ASSERT_TRUE(server.type("prompt 1 " + std::to_string(c + 1)));
        for (int j = 0; j < kJudges; ++j) {
            ASSERT_EQ(judges[j]->read_line(), "0,创意设计,10," + contestants[c] + ",");
            judges[j]->send_line(
                score_line(j + 1, std::to_string(j % 10) + ".5", "创意设计", contestants[c]));
        }
        for (int j = 1; j <= kJudges; ++j) {
            ASSERT_TRUE(server.line_with("saved: judge " + std::to_string(j) + " 评委" +
                                         std::to_string(j) + " gave " +
                                         std::to_string((j - 1) % 10) + ".5 to " + contestants[c]))
                << server.seen();
        }
    }
    EXPECT_EQ(read_table(db).filled_cells(), kJudges * 3);

    // The crowd's streams hold every audience place their address may take, so a browser
    // arriving from it now is turned away and told when to try again, never let in by pushing
    // out a page that was there first.
    const auto turned_away = http_get(board, "/api/state");
    EXPECT_EQ(turned_away.status, 503);
    EXPECT_EQ(turned_away.headers.count("Retry-After"), 1u);

    // Once the crowd leaves (noticed at the next change), it sees the contest as it stands.
    browsers.clear();
    judges.front().reset();
    std::optional<EventStream::Event> seen;
    for (int attempt = 0; attempt < 50 && !seen; ++attempt) {
        EventStream fresh(board);
        seen = fresh.until(
            [&](const Json& state) {
                return prompt_of(state).value("contestant", "") == contestants.back() &&
                       prompt_of(state).value("complete", false);
            },
            200ms);
    }
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->data["prompt"]["marks"].size(), static_cast<std::size_t>(kJudges));
    EXPECT_EQ(http_get(board, "/").status, 200);
}

// Each score, from the judge's line through the durable save, reaches an open page as one
// change numbered one past the page's version, never as the whole state again; a repeat of the
// prompt and the next score travel the same way. How fast is for the benchmarks
// (benchpad_web_load_bench).
TEST(BoardProgram, EachScoreReachesAnOpenPageAsOneChangeNotTheWholeState) {
    TempDir dir;
    Program server(server_arguments({.board = "127.0.0.1:0", .db = dir.file("contest.db")}));
    const auto port = server.port_from_first_line();
    const auto board = board_port(server);
    ASSERT_NE(board, 0);
    TestClient judge(port);
    judge.send_line("@User:5");
    ASSERT_EQ(judge.read_line(), "&王芳");
    EventStream browser(board);
    ASSERT_TRUE(server.type("prompt 1 2"));
    ASSERT_TRUE(judge.read_line());
    ASSERT_TRUE(browser.until(
        [](const Json& state) { return prompt_of(state).value("contestant", "") == "第二组"; }));

    for (int round = 0; round < 3; ++round) {
        if (round > 0) {
            ASSERT_TRUE(server.type("again"));
            ASSERT_TRUE(judge.read_line());
            ASSERT_TRUE(browser.until(
                [](const Json& state) { return prompt_of(state).value("scored", -1) == 0; }));
        }
        const std::string score = std::to_string(round) + ".5";
        judge.send_line(score_line(5, score, "创意设计", "第二组"));
        // Every event up to the one that shows the score is a change following the one before.
        std::uint64_t version = 0;
        std::optional<EventStream::Event> event;
        while ((event = browser.next())) {
            SCOPED_TRACE(event->id);
            EXPECT_EQ(event->name, "delta");
            EXPECT_FALSE(event->change.contains("categories")) << event->change;
            EXPECT_FALSE(event->change.contains("title")) << event->change;
            const auto now = event->data["version"].get<std::uint64_t>();
            if (version != 0) {
                EXPECT_EQ(now, version + 1);
            }
            version = now;
            const auto& prompt = prompt_of(event->data);
            if (prompt.value("complete", false) && prompt["marks"][0].value("score", "") == score)
                break;
        }
        ASSERT_TRUE(event) << "round " << round << ": the score never reached the page";
        EXPECT_TRUE(event->change.contains("prompt")) << event->change;
    }
    EXPECT_FALSE(browser.ended());
}

// Started without a roster on a new database: the board, the organiser's page and its commands
// and downloads all answer for an empty contest.
TEST(BoardProgram, AnEmptyContestIsServedWithoutAnyFault) {
    TempDir dir;
    const auto db = dir.file("contest.db");
    Program server(server_arguments({.board = "127.0.0.1:0", .db = db, .roster = std::nullopt}));
    const auto board = board_port(server);
    ASSERT_NE(board, 0);
    for (const char* path : {"/", "/api/state", "/api/results", "/organiser", "/judge"})
        EXPECT_EQ(http_get(board, path).status, 200) << path;
    const auto key = stored_access_key(db, "organiser");
    ASSERT_FALSE(key.empty());
    WebClient client("127.0.0.1", board);
    client.set_read_timeout(kPatience);
    const WebHeaders with_key = {{"Authorization", "Bearer " + key}};
    for (const char* what : {"results", "scores", "sheet", "history", "judges-report"}) {
        const auto got = client.Get(std::string("/organiser/api/download?what=") + what, with_key);
        ASSERT_TRUE(got) << what;
        EXPECT_EQ(got->status, 200) << what << ": " << got->body;
    }
    for (const char* action :
         {R"({"action":"prompt","category":0,"contestant":0})",
          R"({"action":"next","what":"contestant"})", R"({"action":"again","judge":0})",
          R"({"action":"reveal"})", R"({"action":"finish"})"}) {
        const auto got = client.Post("/organiser/api/act", with_key, action, "application/json");
        ASSERT_TRUE(got) << action;
        EXPECT_EQ(got->status, 200) << action << ": " << got->body;
    }
    ASSERT_TRUE(server.type("quit"));
    EXPECT_EQ(server.wait_for_exit(), 0) << server.seen();
}

} // namespace
} // namespace benchpad::server
