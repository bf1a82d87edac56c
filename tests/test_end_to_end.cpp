// The terminal's logic on a real connection against the real scoring server on loopback.
#include "connection.h"
#include "fakes.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace benchpad;
namespace srv = benchpad::server;
namespace st = benchpad::server::testing;

namespace {

const char* const kRoster = "judge 5 王芳\n"
                            "judge 7 O'Neil\n"
                            "category 10 创意设计\n"
                            "contestant 第一组\n"
                            "contestant O'Brien\n";

// A judge's terminal with fake boxes and timers (ticks are driven by the test) on a real
// connection.
struct Judge {
    fakes::FakeDialogs dialogs;
    fakes::FakeTimer drainTimer, loginCheckTimer;
    fakes::FakeOneShotTimer reconnectTimer;
    Connection connection;
    Terminal terminal{dialogs, connection, drainTimer, loginCheckTimer, reconnectTimer};

    // Only sets where the terminal will connect; nothing is opened until the test calls
    // toggleConnection.
    explicit Judge(std::uint16_t port) { terminal.setServer(QStringLiteral("127.0.0.1"), port); }
    const TerminalState& s() const { return terminal.state(); }
    void key(const QString& keys) { fakes::pressKeys(terminal, keys); }
    // Lines the connection has received that drainInbox has not yet applied to the terminal's
    // state.
    std::size_t queued() { return terminal.inbox().size(); }
    // Ticks until the terminal shows what the test waits for.
    bool tickUntil(const std::function<bool()>& shown) {
        // Each try drains the inbox once, in place of a drain timer tick, and only then checks the
        // condition.
        return st::eventually([&] {
            runGuarded(dialogs, [&] { terminal.drainInbox(); });
            return shown();
        });
    }
};

} // namespace

// Judge 5 is on the roster, so the whole path runs: connect, login, name line, prompt, score,
// stored row.
TEST(EndToEnd, JudgeLogsInIsPromptedAndTheScoreLandsInTheTable) {
    st::RunningServer server(kRoster);
    Judge judge(server.server().port());

    judge.key(QStringLiteral("5"));
    // Connects and sends the login; an empty notices list just after means the connect itself
    // succeeded.
    judge.terminal.toggleConnection();
    ASSERT_TRUE(judge.dialogs.notices.isEmpty()) << judge.dialogs.notices.join(' ').toStdString();
    // Waits for the server to log the login before checkLogin, which is called by hand in place of
    // the login check timer firing.
    ASSERT_TRUE(server.output().wait_for("judge 5 王芳 logged in"));
    judge.terminal.checkLogin();
    EXPECT_EQ(judge.s().connectCaption(), QStringLiteral("断开"));
    // The judge's name arrives as a line and only shows once a drain has applied it.
    ASSERT_TRUE(judge.tickUntil([&] { return judge.s().judgeName == QStringLiteral("王芳"); }));
    EXPECT_EQ(judge.s().status, QStringLiteral("欢迎您：王芳"));

    ASSERT_TRUE(server.command("prompt 1 2", "prompted"));
    // Scoring becomes possible only after the prompt's notice line has been applied.
    ASSERT_TRUE(judge.tickUntil([&] { return judge.s().scoreEnabled; }));
    EXPECT_EQ(judge.s().contestant, QStringLiteral("O'Brien"));
    EXPECT_EQ(judge.s().category, QStringLiteral("创意设计"));
    EXPECT_EQ(judge.s().highest, QStringLiteral("10"));

    judge.key(QStringLiteral("8.5"));
    // The single true answers the confirmation box that submitScore raises.
    judge.dialogs.answers = {true};
    judge.terminal.submitScore();
    EXPECT_EQ(judge.s().status, QStringLiteral("打分完毕！"));
    ASSERT_TRUE(server.await_saved(5));
    const auto table = st::read_table(server.db());
    ASSERT_TRUE(table.rows.count({"创意设计", "O'Brien"}));
    // Judge 5's score is at index 4 of the row; for judge 7 in the last test it is index 6.
    EXPECT_EQ(table.rows.at({"创意设计", "O'Brien"})[4], 8.5);
    // Exactly one filled cell shows the update reached only the prompted row.
    EXPECT_EQ(table.filled_cells(), 1);
}

TEST(EndToEnd, WithReconnectOffServerGoingAwayIsToldToTheJudge) {
    // Held by a pointer so the test can destroy the server while the judge is still connected.
    auto server = std::make_unique<st::RunningServer>(kRoster);
    Judge judge(server->server().port());
    judge.terminal.setReconnect(false);
    judge.key(QStringLiteral("5"));
    judge.terminal.toggleConnection();
    judge.terminal.checkLogin();
    ASSERT_EQ(judge.s().connectCaption(), QStringLiteral("断开"));
    ASSERT_TRUE(server->command("prompt 1 1", "prompted"));
    // Waits without draining, so at least two lines are still queued when the server goes away.
    ASSERT_TRUE(st::eventually([&] { return judge.queued() >= 2; }));

    server.reset(); // the organiser quits: every connection closes
    ASSERT_TRUE(st::eventually([&] { return !judge.connection.isConnected(); }));
    // A single drain has to apply the queued lines and then handle the closed connection.
    runGuarded(judge.dialogs, [&] { judge.terminal.drainInbox(); });
    EXPECT_EQ(judge.terminal.noticeFields()[3], QStringLiteral("第一组"))
        << "lines that arrived before the end are applied first";
    EXPECT_EQ(judge.dialogs.notices, QStringList{QStringLiteral("与服务器的连接已断开！")});
    EXPECT_EQ(judge.s().connectCaption(), QStringLiteral("连接"));
    EXPECT_EQ(judge.s().contestant, QString());
    EXPECT_EQ(judge.s().status, QStringLiteral("请输入评委编号"));
    // With reconnect off, the drain timer is stopped and the terminal returns to asking for a
    // judge number.
    EXPECT_FALSE(judge.drainTimer.enabled);
}

// Judge 9 is not on the roster: the connect succeeds, then the server closes it, and the failure
// only shows when the login is checked.
TEST(EndToEnd, RefusedLoginGivesTheLongNoticeAfterOneSecond) {
    st::RunningServer server(kRoster);
    Judge judge(server.server().port());
    judge.key(QStringLiteral("9")); // not on the roster
    judge.terminal.toggleConnection();
    ASSERT_TRUE(judge.dialogs.notices.isEmpty());
    ASSERT_TRUE(st::eventually([&] { return !judge.connection.isConnected(); }));
    judge.terminal.checkLogin();
    EXPECT_EQ(
        judge.dialogs.notices,
        QStringList{QStringLiteral("连接失败！请确认服务器IP正确、服务已启动、评委编号正确！")});
    EXPECT_EQ(judge.s().connectCaption(), QStringLiteral("连接"));
    // The typed number stays in the entry so the judge can correct it.
    EXPECT_EQ(judge.s().entry, QStringLiteral("9"));
}

TEST(EndToEnd, NoServerListeningGivesConnectFailed) {
    // A server is started and destroyed in this block so the judge gets a port with nothing
    // listening on it.
    std::uint16_t port = 0;
    {
        st::RunningServer server(kRoster);
        port = server.server().port();
    }
    Judge judge(port);
    judge.key(QStringLiteral("5"));
    judge.terminal.toggleConnection();
    EXPECT_EQ(judge.dialogs.notices, QStringList{QStringLiteral("连接失败")});
    EXPECT_FALSE(judge.connection.isConnected());
    // The connect fails at once with the short notice, so the login check is never armed.
    EXPECT_FALSE(judge.loginCheckTimer.enabled);
}

TEST(EndToEnd, QuotesInNamesReachTheRightRow) {
    st::RunningServer server(kRoster);
    Judge judge(server.server().port());
    judge.key(QStringLiteral("7"));
    judge.terminal.toggleConnection();
    judge.terminal.checkLogin();
    // The contestant is chosen by a name with an apostrophe, and judge 7's score must still land
    // in that row.
    ASSERT_TRUE(server.command("prompt 1 O'Brien", "prompted"));
    ASSERT_TRUE(judge.tickUntil([&] { return judge.s().scoreEnabled; }));
    judge.key(QStringLiteral("10"));
    judge.dialogs.answers = {true};
    judge.terminal.submitScore();
    ASSERT_TRUE(server.await_saved(7));
    EXPECT_EQ(st::read_table(server.db()).rows.at({"创意设计", "O'Brien"})[6], 10.0);
}
