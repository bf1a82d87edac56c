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
    fakes::FakeTimer timer1, timer2;
    Connection connection;
    std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
    Terminal terminal{dialogs, connection, timer1, timer2, inbox};

    explicit Judge(std::uint16_t port) { terminal.setServer(QStringLiteral("127.0.0.1"), port); }
    const TerminalState& s() const { return terminal.state(); }
    void key(const QString& keys) { fakes::pressKeys(terminal, keys); }
    std::size_t queued() {
        std::lock_guard lock(inbox->recv_lock);
        return inbox->recv_list.size();
    }
    // Ticks until the terminal shows what the test waits for.
    bool tickUntil(const std::function<bool()>& shown) {
        return st::eventually([&] {
            runGuarded(dialogs, [&] { terminal.Timer1Timer(); });
            return shown();
        });
    }
};

} // namespace

TEST(EndToEnd, JudgeLogsInIsPromptedAndTheScoreLandsInTheTable) {
    st::RunningServer server(kRoster);
    Judge judge(server.server().port());

    judge.key(QStringLiteral("5"));
    judge.terminal.btn_connClick();
    ASSERT_TRUE(judge.dialogs.notices.isEmpty()) << judge.dialogs.notices.join(' ').toStdString();
    ASSERT_TRUE(server.output().wait_for("judge 5 王芳 logged in"));
    judge.terminal.Timer2Timer();
    EXPECT_EQ(judge.s().btn_conn_caption, QStringLiteral("断开"));
    ASSERT_TRUE(judge.tickUntil([&] { return judge.s().btn_pwxm == QStringLiteral("王芳"); }));
    EXPECT_EQ(judge.s().lbl_status, QStringLiteral("欢迎您：王芳"));

    server.command("prompt 1 2", "prompted");
    ASSERT_TRUE(judge.tickUntil([&] { return judge.s().btn_score_enabled; }));
    EXPECT_EQ(judge.s().btn_xm, QStringLiteral("O'Brien"));
    EXPECT_EQ(judge.s().btn_type, QStringLiteral("创意设计"));
    EXPECT_EQ(judge.s().btn_max, QStringLiteral("10"));

    judge.key(QStringLiteral("8.5"));
    judge.dialogs.answers = {1};
    judge.terminal.btn_scoreClick();
    EXPECT_EQ(judge.s().lbl_status, QStringLiteral("打分完毕！"));
    server.await_saved(5);
    const auto table = st::read_table(server.db());
    ASSERT_TRUE(table.rows.count({"创意设计", "O'Brien"}));
    EXPECT_EQ(table.rows.at({"创意设计", "O'Brien"})[4], 8.5);
    EXPECT_EQ(table.filled_cells(), 1);
}

TEST(EndToEnd, ServerGoingAwayIsToldToTheJudge) {
    auto server = std::make_unique<st::RunningServer>(kRoster);
    Judge judge(server->server().port());
    judge.key(QStringLiteral("5"));
    judge.terminal.btn_connClick();
    judge.terminal.Timer2Timer();
    ASSERT_EQ(judge.s().btn_conn_caption, QStringLiteral("断开"));
    server->command("prompt 1 1", "prompted");
    ASSERT_TRUE(st::eventually([&] { return judge.queued() >= 2; }));

    server.reset(); // the organiser quits: every connection closes
    ASSERT_TRUE(st::eventually([&] { return !judge.connection.Connected(); }));
    runGuarded(judge.dialogs, [&] { judge.terminal.Timer1Timer(); });
    EXPECT_EQ(judge.terminal.msg_fields()[3], QStringLiteral("第一组"))
        << "lines that arrived before the end are applied first";
    EXPECT_EQ(judge.dialogs.notices, QStringList{QStringLiteral("与服务器的连接已断开！")});
    EXPECT_EQ(judge.s().btn_conn_caption, QStringLiteral("连接"));
    EXPECT_EQ(judge.s().btn_xm, QString());
    EXPECT_EQ(judge.s().lbl_status, QStringLiteral("请输入评委编号"));
    EXPECT_FALSE(judge.timer1.enabled);
}

TEST(EndToEnd, RefusedLoginGivesTheLongNoticeAfterOneSecond) {
    st::RunningServer server(kRoster);
    Judge judge(server.server().port());
    judge.key(QStringLiteral("9")); // not on the roster
    judge.terminal.btn_connClick();
    ASSERT_TRUE(judge.dialogs.notices.isEmpty());
    ASSERT_TRUE(st::eventually([&] { return !judge.connection.Connected(); }));
    judge.terminal.Timer2Timer();
    EXPECT_EQ(
        judge.dialogs.notices,
        QStringList{QStringLiteral("连接失败！请确认服务器IP正确、服务已启动、评委编号正确！")});
    EXPECT_EQ(judge.s().btn_conn_caption, QStringLiteral("连接"));
    EXPECT_EQ(judge.s().lbl, QStringLiteral("9"));
}

TEST(EndToEnd, NoServerListeningGivesConnectFailed) {
    std::uint16_t port = 0;
    {
        st::RunningServer server(kRoster);
        port = server.server().port();
    }
    Judge judge(port);
    judge.key(QStringLiteral("5"));
    judge.terminal.btn_connClick();
    EXPECT_EQ(judge.dialogs.notices, QStringList{QStringLiteral("连接失败")});
    EXPECT_FALSE(judge.connection.Connected());
    EXPECT_FALSE(judge.timer2.enabled);
}

TEST(EndToEnd, QuotesInNamesReachTheRightRow) {
    st::RunningServer server(kRoster);
    Judge judge(server.server().port());
    judge.key(QStringLiteral("7"));
    judge.terminal.btn_connClick();
    judge.terminal.Timer2Timer();
    server.command("prompt 1 O'Brien", "prompted");
    ASSERT_TRUE(judge.tickUntil([&] { return judge.s().btn_score_enabled; }));
    judge.key(QStringLiteral("10"));
    judge.dialogs.answers = {1};
    judge.terminal.btn_scoreClick();
    server.await_saved(7);
    EXPECT_EQ(st::read_table(server.db()).rows.at({"创意设计", "O'Brien"})[6], 10.0);
}
