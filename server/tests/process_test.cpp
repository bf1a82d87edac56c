// The benchpad-server program itself: its first line, its script and console, and durability.
#include "program.h"
#include "score_store.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

namespace benchpad::server {
namespace {

using namespace testing;

TEST(Program, AnAcknowledgedScoreSurvivesKillNine) {
    TempDir dir;
    const auto db = dir.file("contest.db");
    Program server(server_arguments({.db = db}));
    const auto port = server.port_from_first_line();
    ASSERT_NE(port, 0);

    TestClient judge(port);
    ASSERT_TRUE(wang_fang_scores(server, judge));
    server.kill_hard();

    const auto table = read_table(db);
    EXPECT_EQ(table.filled_cells(), 1);
    EXPECT_EQ(table.rows.at({"创意设计", "第二组"})[4], 8.5);
}

// A crash with a prompt standing and two of three judges scored: the restarted server takes up
// the contest where it stood, and nobody who scored is asked again.
TEST(Program, ARestartAfterKillNineResumesTheStandingPrompt) {
    TempDir dir;
    const auto db = dir.file("contest.db");
    {
        Program server(server_arguments({.db = db}));
        const auto port = server.port_from_first_line();
        ASSERT_NE(port, 0);
        TestClient zhang(port), li(port), wang(port);
        for (const auto& [judge, number, name] :
             {std::tuple{&zhang, 1, "&张伟"}, std::tuple{&li, 3, "&李娜"},
              std::tuple{&wang, 5, "&王芳"}}) {
            judge->send_line("@User:" + std::to_string(number));
            ASSERT_EQ(judge->read_line(), name);
        }
        ASSERT_TRUE(server.type("prompt 创意设计 第二组"));
        for (auto* judge : {&zhang, &li, &wang})
            ASSERT_EQ(judge->read_line(), "0,创意设计,10,第二组,");
        zhang.send_line(score_line(1, "8", "创意设计", "第二组"));
        li.send_line(score_line(3, "9", "创意设计", "第二组"));
        ASSERT_TRUE(server.line_with("saved: judge 3 李娜 gave 9")) << server.seen();
        ASSERT_TRUE(server.line_with("saved: judge 1 张伟 gave 8")) << server.seen();
        // Judge 3 is asked again: the 9 on disk no longer answers the latest request.
        ASSERT_TRUE(server.type("again 3"));
        ASSERT_EQ(li.read_line(), "2,创意设计,10,第二组,3");
        ASSERT_TRUE(server.line_with("asked judge 3 李娜 to score")) << server.seen();
        server.kill_hard();
    }

    Program server(server_arguments({.db = db}));
    const auto port = server.port_from_first_line();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(server.line_with("the database holds 2 scores and 1 prompts")) << server.seen();
    EXPECT_TRUE(server.line_with("resumed the standing prompt 第二组 in 创意设计 (highest 10): "
                                 "scored 1; still to score 3 5"))
        << server.seen();
    TestClient wang(port), zhang(port), li(port);
    li.send_line("@User:3");
    EXPECT_EQ(li.read_line(), "&李娜");
    EXPECT_EQ(li.read_line(), "0,创意设计,10,第二组,");
    wang.send_line("@User:5");
    EXPECT_EQ(wang.read_line(), "&王芳");
    EXPECT_EQ(wang.read_line(), "0,创意设计,10,第二组,");
    zhang.send_line("@User:1");
    EXPECT_EQ(zhang.read_line(), "&张伟");
    EXPECT_FALSE(zhang.read_line(300ms)) << "a judge who had scored is not asked again";
    // The standing prompt's scores stay hidden until the last judge asked has scored.
    ASSERT_TRUE(server.type("judges"));
    EXPECT_TRUE(server.line_with("current prompt: 第二组 in 创意设计 (highest 10); 1 scored"))
        << server.seen();
    wang.send_line(score_line(5, "7", "创意设计", "第二组"));
    ASSERT_TRUE(server.line_with("saved: judge 5 王芳 gave 7")) << server.seen();
    li.send_line(score_line(3, "9", "创意设计", "第二组"));
    ASSERT_TRUE(server.line_with("saved: judge 3 李娜 gave 9")) << server.seen();
    ASSERT_TRUE(server.type("results 1"));
    // Every judge asked has scored: the result rests on all of them and says nothing more.
    EXPECT_TRUE(server.line_with(": 第二组 8.00 — ")) << server.seen();
}

// A small contest: three judges, two categories with different rules, the contestants from a
// spreadsheet saved in GB18030, and every score each judge gives, judge 1 first.
struct SmallContest {
    struct Cell {
        std::string category;
        std::string contestant;
        std::vector<std::string> scores;
    };
    std::vector<std::string> names{"张伟", "李娜", "王芳"};
    std::vector<Cell> cells{
        {"创意设计", "第一组", {"8.5", "9", "7.5"}},  {"创意设计", "第二组", {"8.34", "8.35", "9"}},
        {"创意设计", "星火小队", {"9.2", "5", "10"}}, {"现场表现", "第一组", {"9", "9.25", "8"}},
        {"现场表现", "第二组", {"9.5", "9.5", "9"}},  {"现场表现", "星火小队", {"8", "8", "8.25"}},
    };
    std::string roster;

    explicit SmallContest(const TempDir& dir) : roster(dir.file("roster.txt")) {
        // "小组" as the column title, then 第一组, 第二组 and 星火小队, in GB18030.
        std::ofstream(dir.file("contestants.csv"), std::ios::binary)
            << "\xD0\xA1\xD7\xE9\r\n\xB5\xDA\xD2\xBB\xD7\xE9\r\n\xB5\xDA\xB6\xFE\xD7\xE9\r\n"
               "\xD0\xC7\xBB\xF0\xD0\xA1\xB6\xD3\r\n";
        std::ofstream(roster) << "judge 1 张伟\njudge 2 李娜\njudge 3 王芳\n"
                                 "category 10 rule=trimmed:1 创意设计\n"
                                 "category 9.5 decimals=1 weight=0.5 现场表现\n"
                                 "contestants contestants.csv\n";
    }

    std::vector<std::unique_ptr<TestClient>> log_in(std::uint16_t port) const {
        std::vector<std::unique_ptr<TestClient>> judges;
        for (std::size_t j = 0; j < names.size(); ++j) {
            judges.push_back(std::make_unique<TestClient>(port));
            judges.back()->send_line("@User:" + std::to_string(j + 1));
            EXPECT_EQ(judges.back()->read_line(), "&" + names[j]);
        }
        return judges;
    }

    // Judge j (from 0) scores cell c, and the server says it is on disk.
    void score(Program& server, std::vector<std::unique_ptr<TestClient>>& judges, std::size_t c,
               std::size_t j) const {
        const auto& cell = cells[c];
        judges[j]->send_line(
            score_line(static_cast<int>(j + 1), cell.scores[j], cell.category, cell.contestant));
        EXPECT_TRUE(server.line_with("saved: judge " + std::to_string(j + 1) + " " + names[j] +
                                     " gave " + cell.scores[j] + " to " + cell.contestant + " in " +
                                     cell.category))
            << server.seen();
    }

    // Prompts cell c; the judges from 0 up to `scoring` score it, the rest are only asked. False
    // when the prompt could not be typed.
    [[nodiscard]] bool prompt(Program& server, std::vector<std::unique_ptr<TestClient>>& judges,
                              std::size_t c, std::size_t scoring) const {
        const auto& cell = cells[c];
        if (!server.type("prompt " + cell.category + " " + cell.contestant)) return false;
        for (std::size_t j = 0; j < judges.size(); ++j) {
            const auto notice = judges[j]->read_line();
            EXPECT_TRUE(notice && notice->starts_with("0," + cell.category + ","))
                << notice.value_or("nothing");
            if (j < scoring) score(server, judges, c, j);
        }
        return true;
    }

    // The results and every judge's scores as the organiser exports them.
    static std::string exports(Program& server, const TempDir& dir, const std::string& name) {
        if (!server.type("export results " + dir.file(name + "-results.csv"))) return {};
        EXPECT_TRUE(server.line_with("exported the results of 3 contestants to " +
                                     dir.file(name + "-results.csv")))
            << server.seen();
        if (!server.type("export scores " + dir.file(name + "-scores.csv"))) return {};
        EXPECT_TRUE(
            server.line_with("exported every judge's scores to " + dir.file(name + "-scores.csv")))
            << server.seen();
        return file_text(dir.file(name + "-results.csv")) + "\n--- scores ---\n" +
               file_text(dir.file(name + "-scores.csv"));
    }
};

// The same contest played twice, once with a kill -9 halfway (a prompt standing, two of its three
// judges scored): what the organiser exports at the end is the same, byte for byte.
TEST(Program, AContestThatCrashedExportsWhatOneThatNeverCrashedDoes) {
    TempDir dir;
    const SmallContest contest(dir);
    constexpr std::size_t kStanding = 3; // the cell standing at the crash

    std::string never_crashed;
    {
        Program server(server_arguments({.db = dir.file("calm.db"), .roster = contest.roster}));
        const auto port = server.port_from_first_line();
        ASSERT_NE(port, 0);
        // The organiser sees how the spreadsheet was read.
        EXPECT_TRUE(server.line_with(" 3 contestants; read roster.txt as UTF-8, contestants.csv "
                                     "as GB18030"))
            << server.seen();
        auto judges = contest.log_in(port);
        for (std::size_t c = 0; c < contest.cells.size(); ++c)
            ASSERT_TRUE(contest.prompt(server, judges, c, 3));
        never_crashed = SmallContest::exports(server, dir, "calm");
    }
    ASSERT_NE(never_crashed.find("星火小队"), std::string::npos) << never_crashed;

    const auto arguments = server_arguments({.db = dir.file("crash.db"), .roster = contest.roster});
    {
        Program server(arguments);
        const auto port = server.port_from_first_line();
        ASSERT_NE(port, 0);
        auto judges = contest.log_in(port);
        for (std::size_t c = 0; c < kStanding; ++c)
            ASSERT_TRUE(contest.prompt(server, judges, c, 3));
        ASSERT_TRUE(contest.prompt(server, judges, kStanding, 2));
        server.kill_hard();
    }
    Program server(arguments);
    const auto port = server.port_from_first_line();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(server.line_with("resumed the standing prompt 第一组 in 现场表现"))
        << server.seen();
    auto judges = contest.log_in(port);
    // Only the judge who still owed a score is asked; the others carry on untouched.
    EXPECT_EQ(judges[2]->read_line(), "0,现场表现,9.5,第一组,");
    EXPECT_FALSE(judges[0]->read_line(200ms));
    contest.score(server, judges, kStanding, 2);
    for (std::size_t c = kStanding + 1; c < contest.cells.size(); ++c)
        ASSERT_TRUE(contest.prompt(server, judges, c, 3));
    EXPECT_EQ(SmallContest::exports(server, dir, "crash"), never_crashed);
}

TEST(Program, RunsItsScriptAndOutlivesTheEndOfItsInput) {
    TempDir dir;
    const auto script = dir.file("demo.txt");
    std::ofstream(script) << "# a demo\n"
                             "wait judges 1 20\n"
                             "prompt 2 3\n"
                             "wait scored 1 20\n"
                             "table\n";
    Program server(server_arguments({.db = dir.file("contest.db"), .more = {"--script", script}}));
    server.close_input(); // as when started in the background with nothing on standard input
    const auto port = server.port_from_first_line();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(server.line_with("> wait judges 1 20"));

    TestClient judge(port);
    judge.send_line("@User:8");
    EXPECT_EQ(judge.read_line(), "&刘洋");
    EXPECT_EQ(judge.read_line(), "0,现场表现,9.5,星火小队,");
    judge.send_line(score_line(8, "9.5", "现场表现", "星火小队"));
    EXPECT_TRUE(server.line_with("现场表现 / 星火小队: 1=- 3=- 5=- 8=9.5")) << server.seen();
    EXPECT_TRUE(server.line_with("console input ended")) << server.seen();

    // Still serving after its input ended; SIGTERM ends it in order.
    TestClient second(port);
    second.send_line("@User:1");
    EXPECT_EQ(second.read_line(), "&张伟");
    kill(server.pid(), SIGTERM);
    EXPECT_TRUE(server.line_with("stopped")) << server.seen();
    EXPECT_EQ(server.wait_for_exit(), 0);
}

TEST(Program, RefusesToStartOnABadRosterOrBusyPort) {
    TempDir dir;
    const auto roster = dir.file("roster.txt");
    std::ofstream(roster) << "judge 1 a\ncategory 10 T\ncontestant a,b\n";
    Program bad_roster(server_arguments({.roster = roster}));
    EXPECT_EQ(bad_roster.wait_for_exit(), 1);

    Program first(server_arguments());
    const auto port = first.port_from_first_line();
    Program second(server_arguments({.listen = "127.0.0.1:" + std::to_string(port)}));
    EXPECT_EQ(second.wait_for_exit(), 1);

    // Without a roster there is nothing to put in force over the database's set-up.
    Program no_roster(server_arguments({.roster = std::nullopt, .more = {"--setup-from-roster"}}));
    EXPECT_EQ(no_roster.wait_for_exit(), 2);
}

// A judge's terminal dialling the server at [::1]:port.
benchpad::testing::LoopbackConnection dial_ipv6(std::uint16_t port) {
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return benchpad::testing::LoopbackConnection(-1);
    }
    return benchpad::testing::LoopbackConnection(fd);
}

TEST(Program, ListensOnTheIpv6LoopbackWhenAskedTo) {
    if (!benchpad::testing::LoopbackListener::ipv6LoopbackAvailable())
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    Program server(server_arguments({.listen = "[::1]:0"}));
    const auto first = server.line_with("");
    ASSERT_TRUE(first && first->starts_with("listening on [::1]:")) << server.seen();
    const auto port = static_cast<std::uint16_t>(std::stoi(first->substr(first->rfind(':') + 1)));
    ASSERT_NE(port, 0);

    auto judge = dial_ipv6(port);
    ASSERT_TRUE(judge.isOpen());
    judge.sendLine("@User:5");
    EXPECT_EQ(judge.readLine(kPatience), "&王芳");
    EXPECT_TRUE(server.line_with("judge 5 王芳 logged in from [::1]:")) << server.seen();
}

// The slip that once lost every score: "export history contest.db" renamed a CSV over the live
// database, and after quit the server would not start. Every export and the backup onto the
// database's names, typed as the organiser would in its folder, is refused; after quit and a
// restart the database opens with its score.
TEST(Program, NoExportReplacesTheLiveDatabaseAndItsScoresSurviveARestart) {
    TempDir dir;
    const auto db = dir.file("contest.db");
    const std::vector<std::pair<std::string, std::string>> names{
        {"contest.db", "the score database;"},
        {"contest.db-wal", "the score database's log;"},
        {"contest.db-journal", "the score database's journal;"}};
    {
        Program server(server_arguments({.db = "contest.db"}), dir.file(""));
        const auto port = server.port_from_first_line();
        ASSERT_NE(port, 0);
        TestClient judge(port);
        ASSERT_TRUE(wang_fang_scores(server, judge));

        for (const auto* command :
             {"export history ", "export results ", "export scores ", "backup "})
            for (const auto& [name, role] : names)
                ASSERT_TRUE(server.type(command + name));
        ASSERT_TRUE(server.type("quit"));
        EXPECT_EQ(server.wait_for_exit(), 0);
        ASSERT_TRUE(server.line_with("stopped")) << server.seen();
        const auto seen = server.seen();
        for (const auto& [name, role] : names) {
            // Three exports and the backup.
            for (const auto& [answer, times] : {std::pair{"export: ", 3u}, {"backup: ", 1u}}) {
                const std::string refusal = answer + name + " is " + role;
                unsigned count = 0;
                for (auto at = seen.find(refusal); at != std::string::npos;
                     at = seen.find(refusal, at + 1))
                    ++count;
                EXPECT_EQ(count, times) << refusal << "\n" << seen;
            }
        }
        EXPECT_EQ(seen.find("exported"), std::string::npos) << seen;
        EXPECT_EQ(seen.find("backed up"), std::string::npos) << seen;
    }
    EXPECT_TRUE(file_text(db).starts_with(std::string("SQLite format 3\0", 16)));
    EXPECT_FALSE(std::filesystem::exists(db + "-journal"));
    const auto table = read_table(db);
    ASSERT_EQ(table.filled_cells(), 1);
    EXPECT_EQ(table.rows.at({"创意设计", "第二组"})[4], 8.5);

    Program server(server_arguments({.db = "contest.db"}), dir.file(""));
    ASSERT_NE(server.port_from_first_line(), 0);
    EXPECT_TRUE(server.line_with("the database holds 1 scores")) << server.seen();
    ASSERT_TRUE(server.type("export history history.csv"));
    EXPECT_TRUE(server.line_with("exported 1 score changes to history.csv")) << server.seen();
}

TEST(Program, AnExportJustBeforeQuitIsReportedBeforeTheProgramEnds) {
    TempDir dir;
    const auto target = dir.file("results.csv");
    Program server(server_arguments({.db = dir.file("contest.db")}));
    ASSERT_NE(server.port_from_first_line(), 0);
    ASSERT_TRUE(server.type("export results " + target));
    ASSERT_TRUE(server.type("quit"));
    EXPECT_EQ(server.wait_for_exit(), 0);
    EXPECT_TRUE(server.line_with("exported the results of 4 contestants to " + target))
        << server.seen();
    ASSERT_TRUE(server.line_with("stopped")) << server.seen();
    const auto seen = server.seen();
    EXPECT_LT(seen.find("exported"), seen.find("stopped")) << seen;
    EXPECT_FALSE(file_text(target).empty());
}

// Five judges, two categories with different rules, four contestants; the results were worked
// out by hand into the fixture.
TEST(Program, ContestScoredEndToEndExportsTheHandComputedResults) {
    TempDir dir;
    const auto roster = dir.file("roster.txt");
    std::ofstream(roster)
        << "judge 1 张伟\njudge 2 李娜\njudge 3 王芳\njudge 4 刘洋\njudge 5 陈静\n"
           "category 10 rule=trimmed:1 创意设计\n"
           "category 9.5 decimals=1 weight=0.5 现场表现\n"
           "contestant 第一组\ncontestant 第二组\ncontestant \"光\"小队\n"
           "contestant 陈小明\n";
    const auto db = dir.file("contest.db");
    const auto arguments = server_arguments({.db = db, .roster = roster});
    auto server = std::make_unique<Program>(arguments);
    const auto port = server->port_from_first_line();
    ASSERT_NE(port, 0);
    std::vector<std::unique_ptr<TestClient>> judges;
    const std::vector<std::string> names{"张伟", "李娜", "王芳", "刘洋", "陈静"};
    for (int number = 1; number <= 5; ++number) {
        judges.push_back(std::make_unique<TestClient>(port));
        judges.back()->send_line("@User:" + std::to_string(number));
        ASSERT_EQ(judges.back()->read_line(), "&" + names[number - 1]);
    }
    struct Prompt {
        std::string category;
        std::string contestant;
        std::vector<std::string> scores; // judge 1 first; empty: does not score
    };
    const std::vector<Prompt> prompts{
        {"创意设计", "第一组", {"8.5", "9", "7.5", "8.8", "9.2"}},     // 8.5 8.8 9 -> 8.77
        {"创意设计", "第二组", {"8.34", "8.35", "9", "7", ""}},        // 8.345 -> 8.35
        {"创意设计", "\"光\"小队", {"9.2", "9.3", "9.31", "5", "10"}}, // 27.81 / 3 -> 9.27
        {"创意设计", "陈小明", {"9", "9", "9", "9", "9"}},
        {"现场表现", "第一组", {"9", "9", "9", "9", "9.5"}},      // 9.1
        {"现场表现", "第二组", {"9.5", "9.5", "9", "9", "9"}},    // 9.2
        {"现场表现", "\"光\"小队", {"8", "8", "8", "8", "8.25"}}, // 8.05 -> 8.1
    };
    for (const auto& prompt : prompts) {
        ASSERT_TRUE(server->type("prompt " + prompt.category + " " + prompt.contestant));
        for (int number = 1; number <= 5; ++number) {
            const auto notice = judges[number - 1]->read_line();
            ASSERT_TRUE(notice && notice->starts_with("0," + prompt.category + ","))
                << notice.value_or("nothing");
            const auto& score = prompt.scores[number - 1];
            if (score.empty()) continue;
            judges[number - 1]->send_line(
                score_line(number, score, prompt.category, prompt.contestant));
            ASSERT_TRUE(server->line_with("saved: judge " + std::to_string(number) + " " +
                                          names[number - 1] + " gave " + score + " to " +
                                          prompt.contestant + " in " + prompt.category))
                << server->seen();
        }
    }
    const auto fixture = file_text(BENCHPAD_SERVER_FIXTURES "/contest-results.csv");
    ASSERT_FALSE(fixture.empty());

    ASSERT_TRUE(server->type("export results " + dir.file("results.csv")));
    ASSERT_TRUE(server->line_with("exported the results of 4 contestants to")) << server->seen();
    EXPECT_EQ(file_text(dir.file("results.csv")), fixture);

    ASSERT_TRUE(server->type("results 1"));
    EXPECT_TRUE(server->line_with(
        "  rank 4: 第二组 8.35 (4/5 judges) — 1 张伟 8.34, 2 李娜 8.35, 3 王芳 [9], "
        "4 刘洋 [7], 5 陈静 missing"))
        << server->seen();
    EXPECT_TRUE(server->line_with("  rank 3: 第一组 8.77 — 1 张伟 8.5, 2 李娜 9, 3 王芳 [7.5], "
                                  "4 刘洋 8.8, 5 陈静 [9.2]"))
        << server->seen();
    EXPECT_TRUE(
        server->line_with("  rank 1: \"光\"小队 9.27 — 1 张伟 9.2, 2 李娜 9.3, 3 王芳 9.31, "
                          "4 刘洋 [5] far off, 5 陈静 [10]"))
        << server->seen();
    ASSERT_TRUE(server->type("progress"));
    EXPECT_TRUE(server->line_with("progress: standing prompt 现场表现 / \"光\"小队: 5 of 5"))
        << server->seen();
    EXPECT_TRUE(server->line_with("  陈小明: 创意设计 5 of 5 | 现场表现 0 of 5, missing 1 张伟, "
                                  "2 李娜, 3 王芳, 4 刘洋, 5 陈静"))
        << server->seen();
    EXPECT_TRUE(server->line_with("progress: 6 of 8 scored by every judge")) << server->seen();

    // The results come from the stored table, so a restart after a crash gives the same file.
    server->kill_hard();
    server = std::make_unique<Program>(arguments);
    ASSERT_NE(server->port_from_first_line(), 0);
    ASSERT_TRUE(server->type("results"));
    EXPECT_TRUE(
        server->line_with("  rank 1: \"光\"小队 — 创意设计 9.27, 现场表现 8.1; total 13.32"))
        << server->seen();
    ASSERT_TRUE(server->type("export results " + dir.file("again.csv")));
    ASSERT_TRUE(server->line_with("exported the results of 4 contestants to")) << server->seen();
    EXPECT_EQ(file_text(dir.file("again.csv")), fixture);
    ASSERT_TRUE(server->type("export scores " + dir.file("scores.csv")));
    ASSERT_TRUE(server->line_with("exported every judge's scores to")) << server->seen();
    const auto scores = file_text(dir.file("scores.csv"));
    EXPECT_TRUE(
        scores.starts_with("\xEF\xBB\xBF分数类别,参赛者,评委1 张伟,评委2 李娜,评委3 王芳,"
                           "评委4 刘洋,评委5 陈静,结果\r\n创意设计,第一组,8.5,9,7.5,8.8,9.2,"
                           "8.77\r\n"))
        << scores;
    EXPECT_NE(scores.find("\r\n创意设计,第二组,8.34,8.35,9,7,,8.35\r\n"), std::string::npos);
}

// A contest as large as the organiser's biggest, stored before the server starts.
void fill_large_table(const std::string& db, std::string& roster_text) {
    for (int judge = 1; judge <= wire::kLastJudge; ++judge)
        roster_text += "judge " + std::to_string(judge) + " 评委" + std::to_string(judge) + "\n";
    std::vector<std::string> categories;
    std::vector<std::string> contestants;
    for (int c = 1; c <= 5; ++c) {
        categories.push_back("类别" + std::to_string(c));
        roster_text += "category 10 rule=trimmed:1 " + categories.back() + "\n";
    }
    for (int c = 1; c <= 500; ++c) {
        contestants.push_back("选手" + std::to_string(c));
        roster_text += "contestant " + contestants.back() + "\n";
    }
    ScoreStore store(db);
    store.add_rows(categories, contestants);
    std::vector<ScoreWrite> writes;
    for (std::size_t k = 0; k < categories.size(); ++k) {
        for (std::size_t c = 0; c < contestants.size(); ++c) {
            for (int judge = 1; judge <= wire::kLastJudge; ++judge) {
                writes.push_back({judge, categories[k], contestants[c],
                                  std::to_string((c * 7 + k * 3 + judge) % 10) + "." +
                                      std::to_string(judge % 10)});
            }
        }
    }
    store.apply(writes);
}

// Whether FileGuard is writing a new file beside target (".out.csv.part-…") at this moment.
bool being_written(const std::string& target) {
    const std::filesystem::path path(target);
    const auto part = "." + path.filename().string() + ".part-";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), error)) {
        if (entry.path().filename().string().starts_with(part)) return true;
    }
    return false;
}

// The export is killed at each moment it passes through, each waited for rather than guessed
// with a delay: while it computes, while its new file is written beside the old one, and once
// the new one has replaced it. A reader finds the old file or the complete new one, never a part.
TEST(Program, KillNineDuringAnExportLeavesTheOldFileOrTheNewOne) {
    TempDir dir;
    std::string roster_text;
    fill_large_table(dir.file("contest.db"), roster_text);
    const auto roster = dir.file("roster.txt");
    std::ofstream(roster) << roster_text;
    const auto arguments = server_arguments({.db = dir.file("contest.db"), .roster = roster});
    const auto target = dir.file("out.csv");
    const std::string old_content = "old file\r\n";

    // The complete new files, from exports left to finish.
    std::map<std::string, std::string> complete;
    {
        Program server(arguments);
        ASSERT_NE(server.port_from_first_line(), 0);
        for (const std::string what : {"results", "scores"}) {
            const auto file = dir.file(what + ".csv");
            ASSERT_TRUE(server.type("export " + what + " " + file));
            ASSERT_TRUE(server.line_with(" to " + file)) << server.seen();
            complete[what] = file_text(file);
            ASSERT_GT(complete[what].size(), 10000u);
        }
    }

    enum class Moment { computing, writing, replaced };
    for (const auto moment : {Moment::computing, Moment::writing, Moment::replaced}) {
        const std::string what = moment == Moment::writing ? "results" : "scores";
        SCOPED_TRACE(what + " killed at moment " + std::to_string(static_cast<int>(moment)));
        std::ofstream(target, std::ios::binary | std::ios::trunc) << old_content;
        Program server(arguments);
        ASSERT_NE(server.port_from_first_line(), 0);
        ASSERT_TRUE(server.type("export " + what + " " + target));
        bool seen_writing = false;
        if (moment == Moment::writing) {
            // As close as a test can watch: the new file's first moment in the folder.
            const auto until = Clock::now() + kPatience;
            while (!(seen_writing = being_written(target)) && file_text(target) == old_content &&
                   Clock::now() < until) {
            }
        }
        if (moment == Moment::replaced) {
            ASSERT_TRUE(server.line_with(" to " + target)) << server.seen();
        }
        server.kill_hard();
        const auto content = file_text(target);
        if (moment == Moment::replaced) {
            EXPECT_EQ(content, complete[what]);
        } else if (content != old_content) {
            EXPECT_EQ(content, complete[what]) << "a partial file";
        }
        if (moment == Moment::writing) {
            // Not a requirement, but a sign the kill fell where it was meant to.
            std::cout << (seen_writing ? "killed while the new file was written, and found the "
                                       : "the new file was in place before the kill: found the ")
                      << (content == old_content ? "old file" : "new one") << "\n";
        }
    }
}

TEST(Program, AConsoleNobodyReadsHoldsUpNoJudge) {
    TempDir dir;
    const auto db = dir.file("contest.db");
    Program server(server_arguments({.db = db}));
    const auto port = server.port_from_first_line();
    ASSERT_NE(port, 0);
    // From here on nobody reads the server's output, and it writes far more than the pipe holds.
    for (int i = 0; i < 700; ++i)
        ASSERT_TRUE(server.type("help"));

    TestClient judge(port);
    judge.send_line("@User:5");
    EXPECT_EQ(judge.read_line(), "&王芳");
    ASSERT_TRUE(server.type("prompt 创意设计 第二组"));
    EXPECT_EQ(judge.read_line(), "0,创意设计,10,第二组,");
    judge.send_line(score_line(5, "8.5", "创意设计", "第二组"));
    ASSERT_TRUE(eventually([&] { return read_table(db).filled_cells() == 1; }));
    const auto table = read_table(db);
    ASSERT_EQ(table.filled_cells(), 1);
    EXPECT_EQ(table.rows.at({"创意设计", "第二组"})[4], 8.5);

    // Once somebody reads again, the console says what it could not show.
    const auto report = server.line_with(" console lines dropped");
    ASSERT_TRUE(report) << server.seen();
    unsigned long long count = 0;
    EXPECT_EQ(std::sscanf(report->c_str(), "\u2026 %llu console lines dropped", &count), 1)
        << *report;
    EXPECT_GT(count, 0u);
}

// Started with nothing: an empty contest, which every command refuses to act on with a reason
// and none crashes on.
TEST(Program, StartsAnEmptyContestWithoutARosterAndEveryCommandCopes) {
    TempDir dir;
    Program server(server_arguments({.db = dir.file("contest.db"), .roster = std::nullopt}));
    ASSERT_NE(server.port_from_first_line(), 0);
    EXPECT_TRUE(server.line_with("the contest is empty: set it up on the organiser's page"))
        << server.seen();
    for (const char* command :
         {"prompt 1 1", "prompt! 1 1", "next", "next category", "again", "again 1 1 1", "reveal",
          "judges", "table", "results", "results 1", "progress", "history", "links", "finish",
          "finish undo", "drop 1", "revoke 1", "export judge-cards cards.html"}) {
        ASSERT_TRUE(server.type(command)) << command;
    }
    // Said as what to do, not as a name missing from an empty list.
    EXPECT_TRUE(server.line_with("prompt: the contest has no categories or no contestants yet"))
        << server.seen();
    const auto results = dir.file("results.csv");
    ASSERT_TRUE(server.type("export results " + results));
    EXPECT_TRUE(server.line_with("exported the results of 0 contestants")) << server.seen();
    ASSERT_TRUE(server.type("roster"));
    EXPECT_TRUE(server.line_with("contestants:")) << server.seen();
    // A roster file it could not read back is not written.
    ASSERT_TRUE(server.type("export roster " + dir.file("roster.txt")));
    EXPECT_TRUE(server.line_with("export: the set-up has no judges")) << server.seen();
    EXPECT_FALSE(std::filesystem::exists(dir.file("roster.txt")));
    // A judge is refused, the server stays.
    TestClient judge(server.port_from_first_line());
    judge.send_line("@User:1");
    EXPECT_FALSE(judge.read_line());
    ASSERT_TRUE(server.type("quit"));
    EXPECT_EQ(server.wait_for_exit(), 0) << server.seen();
}

// A database kept by a version before the set-up was kept in it, with its scores: the roster
// fills it and the scores stay. Once it keeps a set-up, a roster only says how it differs, until
// --setup-from-roster puts the file's in force.
TEST(Program, ARosterFillsADatabaseWithoutASetUpAndThenSaysHowItDiffers) {
    TempDir dir;
    const auto db = dir.file("contest.db");
    {
        ScoreStore old(db);
        old.add_rows({"创意设计"}, {"第二组"});
        old.apply(std::vector<ScoreWrite>{{5, "创意设计", "第二组", "8.5"}});
    }
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "DROP TABLE contest_setup", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);

    const auto run = [&](std::optional<std::string> roster, std::vector<std::string> more,
                         const std::string& expected) {
        Program server(server_arguments({.db = db, .roster = roster, .more = more}));
        const auto told = server.line_with(expected);
        EXPECT_TRUE(told) << server.seen();
        EXPECT_TRUE(server.type("table"));
        EXPECT_TRUE(server.line_with("创意设计 / 第二组:")) << server.seen();
        EXPECT_TRUE(server.type("quit"));
        server.wait_for_exit();
        return server.seen();
    };
    auto seen = run(BENCHPAD_DEMO_ROSTER, {}, "is now kept in the database");
    EXPECT_NE(seen.find("5=8.5"), std::string::npos) << seen;

    // The same roster with one contestant more and another rule: the database's set-up holds.
    std::string text = testing::file_text(BENCHPAD_DEMO_ROSTER);
    text += "\ncontestant 第十三组\n";
    const auto changed = dir.file("roster.txt");
    std::ofstream(changed) << text;
    seen = run(changed, {}, "differs from it:");
    EXPECT_NE(seen.find("新增参赛者：第十三组"), std::string::npos) << seen;
    EXPECT_NE(seen.find("--setup-from-roster puts roster.txt's set-up in force"), std::string::npos)
        << seen;
    const auto contestants_kept = [&] {
        Program again(server_arguments({.db = db, .roster = std::nullopt}));
        EXPECT_TRUE(again.type("roster"));
        EXPECT_TRUE(again.line_with("  4. 陈小明")) << again.seen();
        const bool late = again.line_with("  5. 第十三组", 300ms).has_value();
        EXPECT_TRUE(again.type("quit"));
        again.wait_for_exit();
        return late ? 5 : 4;
    };
    EXPECT_EQ(contestants_kept(), 4);
    run(changed, {"--setup-from-roster"}, "is in force (--setup-from-roster)");
    EXPECT_EQ(contestants_kept(), 5);
}

TEST(Program, TheRosterCannotReplaceASetUpWhereItWouldOrphanScores) {
    TempDir dir;
    const auto db = dir.file("contest.db");
    {
        Program first(server_arguments({.db = db}));
        const auto port = first.port_from_first_line();
        TestClient judge(port);
        judge.send_line("@User:5");
        ASSERT_TRUE(judge.read_line());
        ASSERT_TRUE(first.type("prompt 创意设计 第二组"));
        ASSERT_TRUE(judge.read_line());
        judge.send_line(score_line(5, "8.5", "创意设计", "第二组"));
        EXPECT_TRUE(first.line_with("saved: ")) << first.seen();
        ASSERT_TRUE(first.type("quit"));
        first.wait_for_exit();
    }
    // 第二组 is gone from the file: it has a score.
    std::string text = testing::file_text(BENCHPAD_DEMO_ROSTER);
    const auto line = text.find("contestant 第二组\n");
    ASSERT_NE(line, std::string::npos);
    text.erase(line, std::string("contestant 第二组\n").size());
    const auto roster = dir.file("roster.txt");
    std::ofstream(roster) << text;
    Program refused(
        server_arguments({.db = db, .roster = roster, .more = {"--setup-from-roster"}}));
    EXPECT_EQ(refused.wait_for_exit(), 1);
    // The set-up kept is as it was.
    Program again(server_arguments({.db = db, .roster = std::nullopt}));
    ASSERT_TRUE(again.type("roster"));
    EXPECT_TRUE(again.line_with("  2. 第二组")) << again.seen();
    ASSERT_TRUE(again.type("quit"));
    EXPECT_EQ(again.wait_for_exit(), 0);
}

} // namespace
} // namespace benchpad::server
