// Start-up as main() runs it: the command line's server is the one the window dials, and a
// wrong address is shown in a box when nobody reads standard error.
#include "box_watcher.h"
#include "connection.h"
#include "loopback.h"
#include "main_window.h"
#include "startup.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace benchpad;
using benchpad::testing::LoopbackListener;
using fakes::BoxWatcher;
using fakes::ExpectedBox;

namespace {

// Finds a key by its object name. A missing key is recorded as a non-fatal failure and null is
// returned, so the caller keeps running.
QPushButton* key(QWidget& window, const QString& name) {
    auto* found = window.findChild<QPushButton*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

// Nothing listens on the build default here, so a login can only arrive through --server.
const ServerAddress kUnusedDefault{QStringLiteral("127.0.0.1"), 9};

// The judge keys 5 and connects; returns what the server received first.
std::string loginSentBy(MainWindow& window, LoopbackListener& server) {
    // A no-op terminate action, so nothing the window does on ending reaches the test.
    window.setTerminateAction([] {});
    window.show();
    // Clicks need an exposed window, so the test waits for the window to be shown.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(key(window, QStringLiteral("digit5Key")), Qt::LeftButton);
    QTest::mouseClick(key(window, QStringLiteral("connectKey")), Qt::LeftButton);
    // Reads nine bytes, the length of "@User:5\r\n", so only the login line is taken from what the
    // server received.
    return server.accept().read(9);
}

// One loopback family and the --server text for it, with the listener's port put in at %1. The
// IPv6 text carries brackets because a bare IPv6 address is refused.
struct Family {
    const char* name;
    LoopbackListener::Family family;
    const char* server; // with %1 for the port
};

class StartedWithServer : public ::testing::TestWithParam<Family> {};

// The listener picks its own port, and the default points at port 9 where nothing listens. A login
// arriving therefore proves the --server value reached the window.
TEST_P(StartedWithServer, TheWindowLogsInThere) {
    const Family& f = GetParam();
    // Machines without ::1 skip the IPv6 case instead of failing it.
    if (f.family == LoopbackListener::Family::IPv6 && !LoopbackListener::ipv6LoopbackAvailable())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    LoopbackListener server({.family = f.family});
    const QString value = QString::fromLatin1(f.server).arg(server.port());
    BoxWatcher watcher;
    // The real standard streams are passed here. The watcher then confirms that no box was opened
    // on the success path.
    const StartDecision start =
        decideStart({QStringLiteral("benchpad"), QStringLiteral("--server"), value}, kUnusedDefault,
                    stdout, stderr);
    ASSERT_TRUE(start.server) << start.error.toStdString();
    const std::unique_ptr<MainWindow> window =
        openTerminal(*start.server, start.reconnect, std::make_unique<Connection>());
    EXPECT_EQ(loginSentBy(*window, server), "@User:5\r\n");
    EXPECT_TRUE(watcher.problems.isEmpty()) << watcher.problems.join(u'\n').toStdString();
}

// The name generator gives the two cases the readable names ipv4 and ipv6.
INSTANTIATE_TEST_SUITE_P(
    Loopback, StartedWithServer,
    ::testing::Values(Family{"ipv4", LoopbackListener::Family::IPv4, "127.0.0.1:%1"},
                      Family{"ipv6", LoopbackListener::Family::IPv6, "[::1]:%1"}),
    [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });

// The settings file's reconnect line, through start-up to the terminal the window runs.
TEST(StartSettings, ReconnectOffReachesTheTerminalAndABadValueStopsTheStart) {
    // XDG_CONFIG_HOME points at a temporary directory, so start-up reads a settings file this test
    // writes.
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME");
    // Kept apart from the value because qgetenv cannot tell unset from empty; both are used at the
    // end to restore the variable.
    const bool hadXdg = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    ASSERT_TRUE(QDir().mkpath(config.filePath(QStringLiteral("benchpad"))));
    const QString path = config.filePath(QStringLiteral("benchpad/benchpad.conf"));
    // Each start rewrites the whole file, so lines from an earlier start do not carry over. Both
    // streams go to a temporary file so start-up messages stay out of the test output.
    const auto startWith = [&](const QByteArray& contents) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
        file.close();
        std::FILE* sink = std::tmpfile();
        const StartDecision start = decideStart(
            {QStringLiteral("benchpad"), QStringLiteral("--server"), QStringLiteral("127.0.0.1")},
            kUnusedDefault, sink, sink);
        std::fclose(sink);
        return start;
    };

    // --server supplies the address, so this start only tests the reconnect line. The flag is then
    // checked all the way into the terminal.
    const StartDecision off = startWith("reconnect=off\n");
    ASSERT_TRUE(off.server) << off.error.toStdString();
    EXPECT_FALSE(off.reconnect);
    EXPECT_FALSE(openTerminal(*off.server, off.reconnect, std::make_unique<Connection>())
                     ->terminal()
                     .reconnects());

    // A file without a reconnect line leaves reconnection on.
    const StartDecision on = startWith("server=127.0.0.1\n");
    ASSERT_TRUE(on.server) << on.error.toStdString();
    EXPECT_TRUE(on.reconnect);

    // A reconnect value it cannot read stops start-up with exit code 2 and names the file, just as
    // a bad address does.
    const StartDecision bad = startWith("reconnect=sometimes\n");
    EXPECT_FALSE(bad.server);
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.error.startsWith(QStringLiteral("bad reconnect setting \"sometimes\" from the "
                                                    "settings file %1")
                                         .arg(path)))
        << bad.error.toStdString();

    if (hadXdg)
        qputenv("XDG_CONFIG_HOME", savedXdg);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

// The box is registered before decideStart runs, so the watcher is ready when showStartError opens
// it. The expected text shows the parse reason followed by the hints in brackets.
TEST(StartError, IsShownInABoxNamingTheValue) {
    BoxWatcher watcher;
    ExpectedBox expected;
    expected.caption = QStringLiteral("Benchpad");
    expected.text = QStringLiteral("bad server address \"1.2.3\" from the command line (--server): "
                                   "\"1.2.3\" is not a numeric IPv4 address (names are not looked "
                                   "up; an IPv6 address goes in brackets)");
    expected.icon = QMessageBox::Critical;
    expected.buttons = {QMessageBox::Ok};
    watcher.expect(expected);
    std::FILE* sink = std::tmpfile();
    const StartDecision start = decideStart(
        {QStringLiteral("benchpad"), QStringLiteral("--server"), QStringLiteral("1.2.3")},
        kUnusedDefault, sink, sink);
    std::fclose(sink);
    ASSERT_FALSE(start.server);
    // A bad --server value ends start-up with exit code 2 and no server.
    EXPECT_EQ(start.exitCode, 2);
    showStartError(start.error);
    EXPECT_TRUE(watcher.allSeen());
    EXPECT_TRUE(watcher.problems.isEmpty()) << watcher.problems.join(u'\n').toStdString();
}

} // namespace
