// The benchpad-server program itself: its first line, its script and console, and durability.
#include "program.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

namespace benchpad::server {
namespace {

using namespace testing;

TEST(Program, AnAcknowledgedScoreSurvivesKillNine) {
    TempDir dir;
    const auto db = dir.file("contest.db");
    Program server({"--listen", "127.0.0.1:0", "--board", "off", "--db", db, "--roster",
                    BENCHPAD_DEMO_ROSTER});
    const auto port = server.port_from_first_line();
    ASSERT_NE(port, 0);

    TestClient judge(port);
    judge.send_line("@User:5");
    EXPECT_EQ(judge.read_line(), "&王芳");
    server.type("prompt 创意设计 第二组");
    EXPECT_EQ(judge.read_line(), "0,创意设计,10,第二组,");
    judge.send_line(score_line(5, "8.5", "创意设计", "第二组"));
    ASSERT_TRUE(server.line_with("saved: judge 5 王芳 gave 8.5 to 第二组 in 创意设计"))
        << server.seen();
    server.kill_hard();

    const auto table = read_table(db);
    EXPECT_EQ(table.filled_cells(), 1);
    EXPECT_EQ(table.rows.at({"创意设计", "第二组"})[4], 8.5);
}

TEST(Program, RunsItsScriptAndOutlivesTheEndOfItsInput) {
    TempDir dir;
    const auto script = dir.file("demo.txt");
    std::ofstream(script) << "# a demo\n"
                             "wait judges 1 20\n"
                             "prompt 2 3\n"
                             "wait scored 1 20\n"
                             "table\n";
    Program server({"--listen", "127.0.0.1:0", "--board", "off", "--db", dir.file("contest.db"),
                    "--roster", BENCHPAD_DEMO_ROSTER, "--script", script});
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
    Program bad_roster(
        {"--listen", "127.0.0.1:0", "--board", "off", "--db", ":memory:", "--roster", roster});
    EXPECT_EQ(bad_roster.wait_for_exit(), 1);

    Program first({"--listen", "127.0.0.1:0", "--board", "off", "--db", ":memory:", "--roster",
                   BENCHPAD_DEMO_ROSTER});
    const auto port = first.port_from_first_line();
    Program second({"--listen", "127.0.0.1:" + std::to_string(port), "--board", "off", "--db",
                    ":memory:", "--roster", BENCHPAD_DEMO_ROSTER});
    EXPECT_EQ(second.wait_for_exit(), 1);

    Program no_roster({"--listen", "127.0.0.1:0", "--board", "off"});
    EXPECT_EQ(no_roster.wait_for_exit(), 2);
}

} // namespace
} // namespace benchpad::server
