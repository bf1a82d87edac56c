// The window on the offscreen platform: layout, wiring, keyboard and the real message boxes.
#include "box_watcher.h"
#include "connection.h"
#include "fakes.h"
#include "loopback.h"
#include "main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QTest>

#include <chrono>
#include <optional>

using namespace benchpad;
using fakes::BoxWatcher;
using fakes::ExpectedBox;
using fakes::FakeConnection;

namespace {

// Caption of every Ok/Cancel question, given literally rather than through the program's title.
const QString kWarning = QStringLiteral("Warning");
// A zero wait makes hasPending and accept only poll, so the qWaitFor loops around them keep
// processing events and the terminal can reach the listener meanwhile.
constexpr std::chrono::milliseconds kNoWait{0};

// Notices carry the title derived from the running test binary's path, so the expected caption
// follows whatever the binary is called.
QString noticeCaption() {
    return applicationTitle(QCoreApplication::applicationFilePath());
}

// Describes one box for the watcher and the button it presses; press defaults to Ok, which every
// notice and error uses.
ExpectedBox box(const QString& caption, const QString& text, QMessageBox::Icon icon,
                QList<QMessageBox::StandardButton> buttons,
                QMessageBox::StandardButton press = QMessageBox::Ok) {
    ExpectedBox b;
    b.caption = caption;
    b.text = text;
    b.icon = icon;
    b.buttons = std::move(buttons);
    b.press = press;
    return b;
}

ExpectedBox notice(const QString& text) {
    return box(noticeCaption(), text, QMessageBox::NoIcon, {QMessageBox::Ok});
}

// Questions offer Ok and Cancel; the caller picks the answer, or NoButton to leave the box by
// other means, as the exit test does with Escape.
ExpectedBox question(const QString& text, QMessageBox::StandardButton press) {
    return box(kWarning, text, QMessageBox::Warning, {QMessageBox::Ok, QMessageBox::Cancel}, press);
}

ExpectedBox error(const QString& text) {
    return box(QStringLiteral("Error"), text, QMessageBox::Critical, {QMessageBox::Ok});
}

// Widgets are found by their objectName, as accessibility tools find them.
QPushButton* keyOf(QWidget& window, const char* name) {
    // A missing widget fails the test with its name, but the null still goes back to the caller.
    auto* key = window.findChild<QPushButton*>(QString::fromLatin1(name));
    EXPECT_NE(key, nullptr) << name;
    return key;
}
QLabel* labelOf(QWidget& window, const char* name) {
    auto* label = window.findChild<QLabel*>(QString::fromLatin1(name));
    EXPECT_NE(label, nullptr) << name;
    return label;
}
QPushButton* digitOf(QWidget& window, int digit) {
    // Digit keys are named digit0Key to digit9Key.
    return keyOf(window, ("digit" + std::to_string(digit) + "Key").c_str());
}

// Each test gets a fresh window over a fake connection, shown and exposed before the test body
// runs.
class Window : public ::testing::Test {
  protected:
    Window() {
        // The raw pointer is taken before ownership moves into the window; it stays valid as long
        // as window lives.
        auto fake = std::make_unique<FakeConnection>();
        conn = fake.get();
        window = std::make_unique<MainWindow>(std::move(fake));
        // Counting replaces quitting the application, so the exit test can see that Ok terminates
        // once and each refusal never does.
        window->setTerminateAction([this] { ++terminations; });
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // Runs after the test body but before the members go, so every test also fails when the
    // watcher recorded any problem or an expected box never opened.
    ~Window() override {
        EXPECT_TRUE(watcher.problems.isEmpty()) << watcher.problems.join('\n').toStdString();
        EXPECT_TRUE(watcher.allSeen()) << "an expected box never opened";
    }
    QPushButton* key(const char* name) { return keyOf(*window, name); }
    QPushButton* digit(int d) { return digitOf(*window, d); }
    QLabel* label(const char* name) { return labelOf(*window, name); }
    QString entry() { return label("entryDisplay")->text(); }
    void click(QPushButton* key) { QTest::mouseClick(key, Qt::LeftButton); }
    // Takes only digits and '.'; any other character has digitValue -1 and the lookup of
    // "digit-1Key" fails.
    void press(const QString& keys) {
        for (QChar c : keys)
            click(c == QLatin1Char('.') ? key("decimalPointKey") : digit(c.digitValue()));
    }
    // Puts a line into the terminal's inbox as if the server had sent it; tests then wait for its
    // effect, since it is handled on a later timer tick.
    void queue(const QString& line) {
        fakes::queueLine(window->terminal().inbox(), line.toStdU16String());
    }
    // Connects as judge 5 against the fake connection and passes the one-second check; false
    // when the terminal never says it is connected.
    [[nodiscard]] bool connectAsJudge5() {
        press(QStringLiteral("5"));
        click(key("connectKey"));
        // A 1 ms interval lets the one-second check pass at once; on a running QTimer setInterval
        // restarts it with the new period.
        window->loginCheckTimer().setInterval(1);
        // qWaitFor processes events for up to its default five seconds; the connect key turning
        // into the disconnect key is the sign of being logged in.
        if (!QTest::qWaitFor([&] { return key("connectKey")->text() == QStringLiteral("断开"); }))
            return false;
        // Stop then start leaves the drain timer running at 5 ms whether or not it was already
        // active, so queued lines are handled within milliseconds.
        window->drainTimer().setInterval(5);
        window->drainTimer().stop();
        window->drainTimer().start();
        return true;
    }

    // Declared before the window, so it exists before any box opens and is destroyed after the
    // window.
    BoxWatcher watcher;
    FakeConnection* conn = nullptr;
    std::unique_ptr<MainWindow> window;
    int terminations = 0;
};

} // namespace

// The keypad fills what the two panels leave: 608 - 185 - 50 = 373 pixels high.
TEST_F(Window, IsLaidOutLikeAPhoneKeypad) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("比赛计分系统评委打分手机端"));
    EXPECT_EQ(window->size(), QSize(411, 608));
    EXPECT_EQ(window->objectName(), QStringLiteral("judgeWindow"));
    EXPECT_EQ(label("entryDisplay")->parentWidget()->objectName(), QStringLiteral("entryPanel"));
    EXPECT_EQ(label("entryDisplay")->parentWidget()->height(), 185);
    EXPECT_EQ(label("statusLine")->parentWidget()->objectName(), QStringLiteral("statusPanel"));
    EXPECT_EQ(label("statusLine")->parentWidget()->height(), 50);
    QWidget* grid = key("digit0Key")->parentWidget();
    EXPECT_EQ(grid->objectName(), QStringLiteral("keypad"));
    EXPECT_EQ(grid->height(), 608 - 185 - 50);

    // Keys fill their cells with 3 to spare on every side: rows and columns of equal share.
    const QRect k7 = digit(7)->geometry();
    const QRect k8 = digit(8)->geometry();
    const QRect k4 = digit(4)->geometry();
    EXPECT_EQ(k7.left(), 3);
    // The gap between neighbours is 3 from each key.
    EXPECT_EQ(k8.left() - k7.right() - 1, 6);
    // Four columns of 411 / 4 = 102 pixels less 6 for the margins give keys about 96 wide.
    EXPECT_NEAR(k7.width(), 411 / 4 - 6, 2);
    // Five rows of 373 / 5 = 74 give the step from one row to the next.
    EXPECT_NEAR(k4.top() - k7.top(), 373 / 5, 2);
    const QRect score = key("scoreKey")->geometry();
    EXPECT_EQ(score.top(), k4.top());
    EXPECT_EQ(score.bottom(), digit(1)->geometry().bottom()) << "spans rows 2 and 3";
    // The clear key is in the last row: the keypad's last pixel row is 372, less the 3 margin,
    // 369.
    EXPECT_EQ(key("clearKey")->geometry().bottom(), 373 - 4);

    struct Key {
        QPushButton* button;
        const char16_t* caption;
        int pixels;
        bool enabled;
    };
    // Display keys are disabled buttons, the score key is disabled until a prompt arrives, and
    // every key must carry an accessible name.
    for (const Key& k :
         {Key{key("contestantDisplay"), u"选手姓名", 16, false},
          Key{key("categoryDisplay"), u"分数类别", 16, false},
          Key{key("highestScoreDisplay"), u"最高分", 16, false},
          Key{key("judgeNameDisplay"), u"评委姓名", 16, false}, Key{digit(7), u"7", 32, true},
          Key{key("connectKey"), u"连接", 24, true}, Key{key("scoreKey"), u"打分", 24, false},
          Key{key("exitKey"), u"退出", 24, true}, Key{key("digit0Key"), u"0", 32, true},
          Key{key("decimalPointKey"), u".", 32, true}, Key{key("clearKey"), u"清除", 24, true}}) {
        EXPECT_EQ(k.button->text(), QString::fromUtf16(k.caption));
        EXPECT_EQ(k.button->font().pixelSize(), k.pixels) << k.button->objectName().toStdString();
        EXPECT_EQ(k.button->isEnabled(), k.enabled) << k.button->objectName().toStdString();
        EXPECT_FALSE(k.button->accessibleName().isEmpty());
    }
    EXPECT_EQ(entry(), QString());
    EXPECT_EQ(label("entryDisplay")->font().pixelSize(), 96);
    EXPECT_EQ(label("statusLine")->text(), QStringLiteral("请输入评委编号"));
    EXPECT_EQ(label("statusLine")->font().pixelSize(), 18);
    EXPECT_FALSE(window->drainTimer().isActive());
    EXPECT_FALSE(window->loginCheckTimer().isActive());
    // Neither timer runs before a judge number has been sent either.
    EXPECT_EQ(conn->connects, 0) << "nothing connects until the key is pressed";
}

TEST_F(Window, KeysRunTheirRules) {
    // The leading zero is dropped: "070" shows as "70".
    press(QStringLiteral("070"));
    EXPECT_EQ(entry(), QStringLiteral("70"));
    press(QStringLiteral("."));
    EXPECT_EQ(entry(), QStringLiteral("70")) << "no point before connecting";
    click(key("contestantDisplay")); // a display key does nothing
    EXPECT_EQ(entry(), QStringLiteral("70"));
    click(key("clearKey"));
    EXPECT_EQ(entry(), QString());
    // Nine digits give seven: the entry stops at seven digits, so 8 and 9 are ignored.
    for (int d = 1; d <= 9; ++d)
        click(digit(d));
    EXPECT_EQ(entry(), QStringLiteral("1234567"));
}

TEST_F(Window, PhysicalKeysPressTheOnScreenKeys) {
    // The period is refused before connecting and A has no key, so only 1, 2 and 0 arrive: "120".
    for (Qt::Key k : {Qt::Key_1, Qt::Key_2, Qt::Key_Period, Qt::Key_A, Qt::Key_0})
        QTest::keyClick(window.get(), k);
    ASSERT_TRUE(QTest::qWaitFor([&] { return entry() == QStringLiteral("120"); }));
    // One Backspace empties the whole entry, as the clear key does.
    QTest::keyClick(window.get(), Qt::Key_Backspace);
    ASSERT_TRUE(QTest::qWaitFor([&] { return entry().isEmpty(); }));
    // Enter only presses the score key while it is enabled: no box may open here.
    QTest::keyClick(window.get(), Qt::Key_Return);
    // Gives a box time to open, so that the fixture's watcher would record it.
    QTest::qWait(200);
}

// Connecting with no number asks for one and 21 is over the limit of 20; neither attempt reaches
// the connection.
TEST_F(Window, NoticesHaveTheProgramTitleAndOneOk) {
    watcher.expect(notice(QStringLiteral("请输入评委编号")));
    click(key("connectKey"));
    press(QStringLiteral("21"));
    watcher.expect(notice(QStringLiteral("评委编号不能大于20！")));
    click(key("connectKey"));
    EXPECT_EQ(conn->connects, 0);
}

TEST_F(Window, ExitAsksFirstAndEscapeOrTheCloseControlMeanCancel) {
    // Three refusals, the first by Escape and the third by Cancel, leave terminations at 0; only
    // Ok runs the terminate action.
    ExpectedBox escape = question(QStringLiteral("您确认退出吗？"), QMessageBox::NoButton);
    escape.key = Qt::Key_Escape;
    watcher.expect(escape);
    click(key("exitKey"));
    watcher.expect(question(QStringLiteral("您确认退出吗？"), QMessageBox::NoButton));
    click(key("exitKey"));
    watcher.expect(question(QStringLiteral("您确认退出吗？"), QMessageBox::Cancel));
    click(key("exitKey"));
    EXPECT_EQ(terminations, 0);
    watcher.expect(question(QStringLiteral("您确认退出吗？"), QMessageBox::Ok));
    click(key("exitKey"));
    EXPECT_EQ(terminations, 1);
}

TEST_F(Window, JudgeScoresThroughTheBoxesWhileTheDrainKeepsTicking) {
    ASSERT_TRUE(connectAsJudge5());
    // A line starting with & names the judge; the comma line is a prompt whose fields the
    // confirmation shows as category 技术 and contestant 第一组.
    queue(QStringLiteral("&张三"));
    queue(QStringLiteral("0,技术,10,第一组"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return key("scoreKey")->isEnabled(); }));
    EXPECT_EQ(key("judgeNameDisplay")->text(), QStringLiteral("张三"));
    EXPECT_EQ(key("contestantDisplay")->text(), QStringLiteral("第一组"));
    EXPECT_EQ(label("statusLine")->text(), QStringLiteral("请您打分！"));

    press(QStringLiteral("8.5"));
    ExpectedBox confirm =
        question(QStringLiteral("您确认给 [第一组] 的 [技术] 打 8.5 分吗？"), QMessageBox::Ok);
    // Runs while the confirmation is modal: the name must change here, so lines keep being handled
    // under the box's own event loop.
    confirm.whileOpen = [&](QMessageBox*) {
        // A name line arriving now is shown before the judge answers.
        queue(QStringLiteral("&李四"));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return key("judgeNameDisplay")->text() == QStringLiteral("李四"); }));
    };
    watcher.expect(confirm);
    click(key("scoreKey"));
    // The click returns only after the box is answered, so the line is already written: judge 5
    // appears as EXEC05 and as column 分数5, with the entry 8.5 as the value.
    EXPECT_EQ(conn->lastLine(),
              QStringLiteral("@EXEC05:update score_detail set 分数5 =8.5 where 分数类别='技术' and "
                             "小组名称='第一组'"));
    EXPECT_FALSE(key("scoreKey")->isEnabled());
    EXPECT_EQ(label("statusLine")->text(), QStringLiteral("打分完毕！"));
}

TEST_F(Window, FailureInATickIsShownAndTheTimerGoesOn) {
    ASSERT_TRUE(connectAsJudge5());
    // The first field of "0a,T,9,G" is not an integer; after its error box the next line must
    // still enable the score key, with the drain timer still running.
    watcher.expect(error(QStringLiteral("'0a' is not a valid integer value.")));
    queue(QStringLiteral("0a,T,9,G"));
    queue(QStringLiteral("0,T,9,G"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return key("scoreKey")->isEnabled(); }));
    EXPECT_TRUE(window->drainTimer().isActive());
}

TEST_F(Window, FailureInAConfirmationCallbackIsShownAndTheKeyStaysEnabled) {
    ASSERT_TRUE(connectAsJudge5());
    queue(QStringLiteral("0,T,9,G"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return key("scoreKey")->isEnabled(); }));
    press(QStringLiteral("9"));
    // The write after Ok fails, and its message is expected as an error box following the
    // confirmation.
    conn->failWrite = true;
    watcher.expect(question(QStringLiteral("您确认给 [G] 的 [T] 打 9 分吗？"), QMessageBox::Ok));
    watcher.expect(error(QStringLiteral("Connection Closed Gracefully.")));
    click(key("scoreKey"));
    // A failed send keeps the prompt standing, so the judge can score again.
    EXPECT_TRUE(key("scoreKey")->isEnabled());
    EXPECT_EQ(label("statusLine")->text(), QStringLiteral("请您打分！"));
}

TEST_F(Window, WithReconnectOffALostConnectionIsToldAndTheWindowGoesIdle) {
    // Set before connecting, so a drop ends the session instead of retrying.
    window->terminal().setReconnect(false);
    ASSERT_TRUE(connectAsJudge5());
    queue(QStringLiteral("0,T,9,G"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return key("scoreKey")->isEnabled(); }));
    watcher.expect(notice(QStringLiteral("与服务器的连接已断开！")));
    conn->drop();
    // Waits for the notice before checking the idle state: connect caption back, both timers
    // stopped, score key disabled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.allSeen(); }));
    EXPECT_EQ(key("connectKey")->text(), QStringLiteral("连接"));
    EXPECT_FALSE(window->drainTimer().isActive());
    EXPECT_FALSE(window->reconnectTimer().isActive());
    EXPECT_FALSE(key("scoreKey")->isEnabled());
}

TEST_F(Window, DisconnectKeyLeavesNoPromptStanding) {
    ASSERT_TRUE(connectAsJudge5());
    queue(QStringLiteral("0,T,9,G"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return key("scoreKey")->isEnabled(); }));
    // With a prompt standing, the connect key now disconnects, and the prompt's state is cleared
    // with it.
    click(key("connectKey"));
    EXPECT_EQ(key("connectKey")->text(), QStringLiteral("连接"));
    EXPECT_FALSE(key("scoreKey")->isEnabled());
    EXPECT_EQ(key("highestScoreDisplay")->text(), QString());
    // Enter presses the score key only while it is enabled: no box may open.
    QTest::keyClick(window.get(), Qt::Key_Return);
    QTest::qWait(100);
}

TEST_F(Window, LongTextsNeverResizeTheWindow) {
    ASSERT_TRUE(connectAsJudge5());
    // 300 characters, far wider than any key, used for both the judge name and the prompt's
    // fields.
    const QString longName(300, QChar(u'长'));
    queue(QStringLiteral("&") + longName);
    queue(QStringLiteral("0,") + longName + QStringLiteral(",10,") + longName);
    ASSERT_TRUE(QTest::qWaitFor([&] { return key("scoreKey")->isEnabled(); }));
    // The wait lets layout settle before the sizes are read.
    press(QStringLiteral("1234567.")); // the widest entry the keypad allows
    QTest::qWait(50);
    EXPECT_EQ(window->size(), QSize(411, 608));
    EXPECT_LE(key("contestantDisplay")->width(), 411 / 4);
    // The grab's image is in device pixels; dividing by its ratio compares the painted size in
    // logical pixels.
    const QImage shot = window->grab().toImage();
    EXPECT_EQ(shot.size() / shot.devicePixelRatio(), QSize(411, 608));
}

// After 300 ms of a 1000 ms period about 700 remain; enabling again must not restart the count,
// which would bring it back near 1000 and above left.
TEST_F(Window, TimerEnabledTwiceKeepsItsPeriod) {
    QtTimerPort port(window->loginCheckTimer());
    window->loginCheckTimer().setInterval(1000);
    port.setEnabled(true);
    QTest::qWait(300);
    const int left = window->loginCheckTimer().remainingTime();
    port.setEnabled(true);
    EXPECT_LE(window->loginCheckTimer().remainingTime(), left);
    port.setEnabled(false);
    EXPECT_FALSE(window->loginCheckTimer().isActive());
}

// Through the window on a real connection: what the judge keys is what the server receives.
TEST(WindowEndToEnd, JudgeKeysAScoreAndTheServerGetsTheExactLine) {
    // A real listener on a loopback port and a real Connection replace the fake, so the bytes on
    // the wire are checked.
    benchpad::testing::LoopbackListener server;
    BoxWatcher watcher;
    MainWindow window(std::make_unique<Connection>());
    window.terminal().setServer(QStringLiteral("127.0.0.1"), server.port());
    window.setTerminateAction([] {});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // 50 ms in place of the one-second login check, set before the connect click.
    window.loginCheckTimer().setInterval(50);

    QTest::mouseClick(digitOf(window, 5), Qt::LeftButton);
    QTest::mouseClick(keyOf(window, "connectKey"), Qt::LeftButton);
    window.drainTimer().setInterval(10);
    // Takes the window's connection; its first bytes are the login line, 7 characters plus CRLF, 9
    // bytes.
    benchpad::testing::LoopbackConnection peer = server.accept();
    EXPECT_EQ(peer.read(9), "@User:5\r\n");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return keyOf(window, "connectKey")->text() == QStringLiteral("断开"); }));

    // Two lines in one send, so the terminal must split them at CRLF.
    ASSERT_TRUE(peer.sendRaw("&王芳\r\n0,技术,10,O'Brien\r\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return keyOf(window, "scoreKey")->isEnabled(); }));
    EXPECT_EQ(keyOf(window, "judgeNameDisplay")->text(), QStringLiteral("王芳"));
    for (QPushButton* key :
         {digitOf(window, 8), keyOf(window, "decimalPointKey"), digitOf(window, 5)})
        QTest::mouseClick(key, Qt::LeftButton);
    EXPECT_EQ(labelOf(window, "entryDisplay")->text(), QStringLiteral("8.5"));

    ExpectedBox confirm;
    confirm.caption = QStringLiteral("Warning");
    confirm.text = QStringLiteral("您确认给 [O'Brien] 的 [技术] 打 8.5 分吗？");
    confirm.icon = QMessageBox::Warning;
    confirm.buttons = {QMessageBox::Ok, QMessageBox::Cancel};
    watcher.expect(confirm);
    QTest::mouseClick(keyOf(window, "scoreKey"), Qt::LeftButton);

    // The apostrophe in O'Brien is doubled inside the quoted literal; line.size() counts the
    // literal's bytes, so the read takes exactly this line with its CRLF.
    const std::string line = "@EXEC05:update score_detail set 分数5 =8.5 where 分数类别='技术' and "
                             "小组名称='O''Brien'\r\n";
    EXPECT_EQ(peer.read(line.size()), line);
    EXPECT_EQ(labelOf(window, "statusLine")->text(), QStringLiteral("打分完毕！"));
    EXPECT_TRUE(watcher.problems.isEmpty()) << watcher.problems.join('\n').toStdString();
    EXPECT_TRUE(watcher.allSeen());
}

// The server restarts on its port while the judge is logged in: the window says so, keeps the
// judge, logs in again by itself under the open box and takes the prompt the server sends again.
TEST(WindowEndToEnd, AfterTheServerRestartsTheJudgeIsLoggedInAgainWithoutKeying) {
    using benchpad::testing::LoopbackConnection;
    using benchpad::testing::LoopbackListener;
    // Restartable, and its port kept, so a new listener can be opened on the same port after this
    // one is destroyed.
    auto server =
        std::make_unique<LoopbackListener>(LoopbackListener::Options{.restartable = true});
    const std::uint16_t port = server->port();
    BoxWatcher watcher;
    MainWindow window(std::make_unique<Connection>());
    window.terminal().setServer(QStringLiteral("127.0.0.1"), port);
    window.setTerminateAction([] {});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.loginCheckTimer().setInterval(50);
    window.drainTimer().setInterval(10);
    QLabel* status = labelOf(window, "statusLine");
    QPushButton* connectKey = keyOf(window, "connectKey");

    QTest::mouseClick(digitOf(window, 5), Qt::LeftButton);
    QTest::mouseClick(connectKey, Qt::LeftButton);
    // Held in an optional so the server side can close it with reset.
    std::optional<LoopbackConnection> peer = server->accept();
    EXPECT_EQ(peer->read(9), "@User:5\r\n");
    ASSERT_TRUE(peer->sendRaw("&王芳\r\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return status->text() == QStringLiteral("欢迎您：王芳") &&
               connectKey->text() == QStringLiteral("断开");
    }));

    std::optional<LoopbackListener> restarted;
    std::optional<LoopbackConnection> again;
    ExpectedBox lost;
    lost.caption = applicationTitle(QCoreApplication::applicationFilePath());
    lost.text = QStringLiteral("与服务器的连接已断开！");
    lost.buttons = {QMessageBox::Ok};
    // Runs while the drop notice is open: the window must already be reconnecting yet keep the
    // disconnect caption and the judge's name.
    lost.whileOpen = [&](QMessageBox*) {
        EXPECT_EQ(status->text(), QStringLiteral("正在重新连接…"));
        EXPECT_EQ(connectKey->text(), QStringLiteral("断开"));
        EXPECT_EQ(keyOf(window, "judgeNameDisplay")->text(), QStringLiteral("王芳"));
        try {
            // If listening again fails, FAIL ends only this lambda; again then stays empty and the
            // has_value check below fails the test.
            restarted.emplace(LoopbackListener::Options{.port = port, .restartable = true});
        } catch (const std::exception& e) {
            FAIL() << "cannot listen on port " << port << " again: " << e.what();
        }
        // The first retry comes a second after the drop, while the judge still reads the box.
        ASSERT_TRUE(QTest::qWaitFor([&] { return restarted->hasPending(kNoWait); }, 5000));
        // Does not wait, since hasPending has just reported a connection.
        again = restarted->accept(kNoWait);
        EXPECT_EQ(again->read(9), "@User:5\r\n");
        // The re-login reply and a prompt, which the terminal must take while the notice is still
        // open.
        ASSERT_TRUE(again->sendRaw("&王芳\r\n0,技术,10,第一组\r\n"));
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return window.terminal().state().connection == ConnectionState::Online &&
                   keyOf(window, "scoreKey")->isEnabled();
        }));
    };
    watcher.expect(lost);
    // The connection closes before the listener, so the terminal sees the drop and then finds
    // nothing listening.
    peer.reset(); // the server stops: its connection and its listener close
    server.reset();
    // Up to 15 s: the first retry comes a second after the drop and the box's handler itself waits
    // up to 5 s more.
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.allSeen(); }, 15000));
    ASSERT_TRUE(again.has_value()) << "never logged in again";

    EXPECT_EQ(status->text(), QStringLiteral("请您打分！"));
    EXPECT_EQ(connectKey->text(), QStringLiteral("断开"));
    EXPECT_EQ(keyOf(window, "contestantDisplay")->text(), QStringLiteral("第一组"));
    // After a successful re-login no retry is pending.
    EXPECT_FALSE(window.reconnectTimer().isActive());

    // The judge carries on: the score reaches the restarted server as judge 5's.
    QTest::mouseClick(digitOf(window, 9), Qt::LeftButton);
    ExpectedBox confirm;
    confirm.caption = QStringLiteral("Warning");
    confirm.text = QStringLiteral("您确认给 [第一组] 的 [技术] 打 9 分吗？");
    confirm.icon = QMessageBox::Warning;
    confirm.buttons = {QMessageBox::Ok, QMessageBox::Cancel};
    watcher.expect(confirm);
    QTest::mouseClick(keyOf(window, "scoreKey"), Qt::LeftButton);
    // readLine's result is compared without the line end; the score goes over the new connection
    // under judge 5's number.
    EXPECT_EQ(again->readLine(),
              "@EXEC05:update score_detail set 分数5 =9 where 分数类别='技术' and "
              "小组名称='第一组'");
    EXPECT_TRUE(watcher.problems.isEmpty()) << watcher.problems.join('\n').toStdString();
    EXPECT_TRUE(watcher.allSeen());
}

// The server drops the judge: nobody answers the notice of the drop, and once the terminal has
// logged in again by itself the notice is gone and the window shows the judge back.
TEST(WindowEndToEnd, TheNoticeOfADropClosesItselfOnceTheJudgeIsLoggedInAgain) {
    using benchpad::testing::LoopbackConnection;
    benchpad::testing::LoopbackListener server;
    BoxWatcher watcher;
    MainWindow window(std::make_unique<Connection>());
    window.terminal().setServer(QStringLiteral("127.0.0.1"), server.port());
    window.setTerminateAction([] {});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.loginCheckTimer().setInterval(50);
    window.drainTimer().setInterval(10);
    QLabel* status = labelOf(window, "statusLine");
    QPushButton* connectKey = keyOf(window, "connectKey");
    const QString welcome = QStringLiteral("欢迎您：王芳");

    QTest::mouseClick(digitOf(window, 5), Qt::LeftButton);
    QTest::mouseClick(connectKey, Qt::LeftButton);
    std::optional<LoopbackConnection> peer = server.accept();
    EXPECT_EQ(peer->read(9), "@User:5\r\n");
    ASSERT_TRUE(peer->sendRaw("&王芳\r\n"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return status->text() == welcome && connectKey->text() == QStringLiteral("断开"); }));

    std::optional<LoopbackConnection> again;
    ExpectedBox lost;
    lost.caption = applicationTitle(QCoreApplication::applicationFilePath());
    lost.text = QStringLiteral("与服务器的连接已断开！");
    lost.buttons = {QMessageBox::Ok};
    // This notice must close without any button being pressed, once the judge is logged in again.
    lost.closesItself = true;
    lost.whileOpen = [&](QMessageBox*) {
        EXPECT_EQ(status->text(), QStringLiteral("正在重新连接…"));
        // Same listener as before: only the connection was closed, so the retry arrives here.
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.hasPending(kNoWait); }, 5000));
        again = server.accept(kNoWait);
        EXPECT_EQ(again->read(9), "@User:5\r\n");
        ASSERT_TRUE(again->sendRaw("&王芳\r\n"));
    };
    watcher.expect(lost);
    // Closing the connection from the server side is the drop; the listener keeps listening for
    // the retry.
    peer.reset();
    // The notice's own event loop holds this wait until the box has gone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.allSeen(); }, 15000));
    ASSERT_TRUE(again.has_value()) << "never logged in again";

    EXPECT_TRUE(watcher.problems.isEmpty()) << watcher.problems.join('\n').toStdString();
    // No modal box is left open once the notice has closed itself.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(window.terminal().state().connection, ConnectionState::Online);
    // The status is the welcome again, not the reconnecting text.
    EXPECT_EQ(status->text(), welcome);
    EXPECT_EQ(connectKey->text(), QStringLiteral("断开"));
    EXPECT_EQ(keyOf(window, "judgeNameDisplay")->text(), QStringLiteral("王芳"));
    EXPECT_FALSE(window.reconnectTimer().isActive());
}

// The terminal closes only the notice of a drop; whatever box the judge had open under it stays.
TEST(Dialogs, ClosingTheNoticeOfADropLeavesTheBoxUnderItOpen) {
    QWidget owner;
    // Dialogs over a plain widget, with null as the second argument.
    QtDialogs dialogs(&owner, nullptr);
    const QString lost = QStringLiteral("与服务器的连接已断开！");
    struct Case {
        const char* under;
        std::function<void()> open;
    };
    const Case cases[] = {
        {"a score confirmation",
         [&] { dialogs.confirm(QStringLiteral("您确认给 [G] 的 [T] 打 9 分吗？")); }},
        {"another notice",
         [&] { dialogs.notice(QStringLiteral("您的评分超过了最大值，请重新输入！")); }},
        {"an error", [&] { dialogs.showError(QStringLiteral("Connection Closed Gracefully.")); }},
    };
    // The box now open, or null when the active modal widget is not a message box.
    const auto openBox = [] {
        return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.under);
        QPointer<QMessageBox> under;
        bool lostOpen = true;
        bool underOpen = false;
        bool underOpenAfterwards = false;
        // Queued before c.open(), this runs inside the under box's event loop, since open blocks
        // until that box closes; it queues a second callback that runs inside the drop notice's
        // own loop, then opens that notice.
        QTimer::singleShot(0, [&] {
            under = openBox();
            ASSERT_NE(under, nullptr);
            QTimer::singleShot(0, [&] {
                QPointer<QMessageBox> lostBox = openBox();
                ASSERT_NE(lostBox, nullptr);
                // Must close only the notice with this text, while the box under it stays visible.
                dialogs.closeNotice(lost);
                lostOpen = lostBox->isVisible();
                underOpen = under->isVisible();
                // Answering it lets dialogs.notice return, so a failure here does not hang the
                // case.
                if (lostOpen) lostBox->done(QMessageBox::Ok); // so the test goes on
            });
            dialogs.notice(lost);
            // Checked after the notice's loop returns; QPointer is null if the box was deleted.
            // Answering it lets c.open() return, so the next case starts with no box open.
            underOpenAfterwards = under && under->isVisible();
            if (under) under->done(QMessageBox::Ok);
        });
        c.open();
        EXPECT_FALSE(lostOpen);
        EXPECT_TRUE(underOpen);
        EXPECT_TRUE(underOpenAfterwards);
    }
}

TEST(Translations, StandardButtonsFollowTheJudgesLanguage) {
    QTranslator translator;
    // The Qt translations for this locale must load.
    ASSERT_TRUE(installQtTranslations(translator, QLocale(QLocale::Chinese, QLocale::China)));
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"), QStringLiteral("?"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    QString ok = box.button(QMessageBox::Ok)->text();
    QString cancel = box.button(QMessageBox::Cancel)->text();
    // Removed as soon as the texts are read, so later tests in this process see untranslated
    // buttons.
    QCoreApplication::removeTranslator(&translator);
    // Ampersands mark shortcut letters and are removed before comparing.
    EXPECT_NE(ok.remove(QLatin1Char('&')), QStringLiteral("OK"));
    EXPECT_NE(cancel.remove(QLatin1Char('&')), QStringLiteral("Cancel"));
    // Either character is accepted in the translated Ok text.
    EXPECT_TRUE(ok.contains(QChar(u'确')) || ok.contains(QChar(u'好'))) << ok.toStdString();
}

// Only the file name counts, up to its first dot, with its first character kept and the rest
// lowered: "PJ.Client.exe" gives "Pj", while the dot in "a.b" lies in the directory.
TEST(ApplicationTitle, IsTheProgramNameUpToItsFirstDot) {
    EXPECT_EQ(applicationTitle(QStringLiteral("/usr/bin/benchpad")), QStringLiteral("benchpad"));
    EXPECT_EQ(applicationTitle(QStringLiteral("/opt/x/ScoreClient.exe")),
              QStringLiteral("Scoreclient"));
    EXPECT_EQ(applicationTitle(QStringLiteral("C:/a.b/PJ.Client.exe")), QStringLiteral("Pj"));
    EXPECT_EQ(applicationTitle(QStringLiteral("x")), QStringLiteral("x"));
}

int main(int argc, char** argv) {
    // Set before QApplication is built, which is when the platform plugin is chosen; offscreen
    // lets windows be shown and grabbed without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
