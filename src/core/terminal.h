// The judge terminal's state and rules: keypad, server notices, score submission and
// connection control, independent of any window.
#pragma once

#include "connection_port.h"
#include "inbox.h"
#include "protocol.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace benchpad {

// The message boxes through which the terminal speaks to the judge.
class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // A modal notice with one OK button; returns when it is closed.
    virtual void notice(const QString& text) = 0;
    // Closes an open notice showing exactly text, as if its OK had been pressed; questions, errors
    // and notices with other texts stay open. Does nothing when no such notice is open.
    virtual void closeNotice(const QString& text) = 0;
    // A modal OK/Cancel question; true only when the judge chose OK.
    virtual bool confirm(const QString& text) = 0;
    // The display of a failure that escaped an event handler.
    virtual void showError(const QString& text) = 0;
};

// A periodic timer owned by the window. Enabling a running timer keeps its period.
class TimerPort {
  public:
    virtual ~TimerPort() = default;
    virtual void setEnabled(bool enabled) = 0;
};

// A timer owned by the window that fires once. start() arms it for delayMs from now, replacing an
// earlier arming; stop() disarms it.
class OneShotTimerPort {
  public:
    virtual ~OneShotTimerPort() = default;
    virtual void start(int delayMs) = 0;
    virtual void stop() = 0;
};

// The error display's text: a final "." unless the message already ends in a
// character at or before "." in code order.
QString errorDisplayText(const QString& message);

// Runs one event handler; a failure that escapes it goes to the error display.
// This is the only place failures are turned into what the judge sees.
void runGuarded(Dialogs& dialogs, const std::function<void()>& handler) noexcept;

enum class ConnectionState {
    Idle,     // no connection the judge could use; the connect key connects
    Checking, // connected and logged in, waiting for the check one second later
    Online,   // the check passed; the connect key disconnects
    // The connection dropped without the judge asking: the terminal logs in again by itself,
    // waiting for the reconnect timer or for an attempt's login check. The connect key stops it.
    Reconnecting,
};

namespace texts {
inline const QString enterJudge = QStringLiteral("请输入评委编号");
inline const QString judgeName = QStringLiteral("评委姓名");
inline const QString contestant = QStringLiteral("选手姓名");
inline const QString category = QStringLiteral("分数类别");
inline const QString highest = QStringLiteral("最高分");
inline const QString connect = QStringLiteral("连接");
inline const QString disconnect = QStringLiteral("断开");
inline const QString welcome = QStringLiteral("欢迎您：");
inline const QString scored = QStringLiteral("打分完毕！");
inline const QString notEntered = QStringLiteral("您还未输入！");
inline const QString overHighest = QStringLiteral("您的评分超过了最大值，请重新输入！");
inline const QString notSent = QStringLiteral("未连接服务器，评分未发送！");
inline const QString judgeDecimal = QStringLiteral("评委编号不能是小数！");
inline const QString judgeOver20 = QStringLiteral("评委编号不能大于20！");
inline const QString connectFailed = QStringLiteral("连接失败");
inline const QString connectCheckFailed =
    QStringLiteral("连接失败！请确认服务器IP正确、服务已启动、评委编号正确！");
inline const QString connectionLost = QStringLiteral("与服务器的连接已断开！");
inline const QString reconnecting = QStringLiteral("正在重新连接…");
inline const QString confirmExit = QStringLiteral("您确认退出吗？");
} // namespace texts

// Everything the window shows; the window keeps no copy of its own.
struct TerminalState {
    QString entry;     // what the judge has keyed
    QString status;    // the line under the entry
    QString judgeName; // the display keys along the top
    QString contestant;
    QString category;
    QString highest;
    ConnectionState connection = ConnectionState::Idle;
    bool connectEnabled = true;
    bool scoreEnabled = false;

    const QString& connectCaption() const {
        const bool ending =
            connection == ConnectionState::Online || connection == ConnectionState::Reconnecting;
        return ending ? texts::disconnect : texts::connect;
    }
};

class Terminal {
  public:
    static constexpr int kConnectTimeoutMs = 3000;
    static constexpr int kMaxEntryLength = 7;
    // UTF-16 units of a judge's name that the display keeps.
    static constexpr int kMaxJudgeNameLength = 20;
    // Waits between attempts to log in again after a dropped connection: the first, doubled
    // after every failed attempt up to the longest.
    static constexpr int kFirstReconnectDelayMs = 1000;
    static constexpr int kLongestReconnectDelayMs = 10000;

    // Prompts by notice code.
    static inline const std::array<QString, 3> promptTexts = {QStringLiteral("请您打分！"),
                                                              QStringLiteral("请您重新打分！"),
                                                              QStringLiteral("请您重新打分！")};

    Terminal(Dialogs& dialogs, ConnectionPort& connection, TimerPort& drainTimer,
             TimerPort& loginCheckTimer, OneShotTimerPort& reconnectTimer);
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    // Ends the connection, and with it the reader that fills the inbox, without its event.
    ~Terminal();

    const TerminalState& state() const { return m_state; }
    const QString& judgeNumber() const { return m_judgeNumber; }
    const protocol::NoticeFields& noticeFields() const { return m_noticeFields; }
    // Where the reader queues the server's lines until the next drain tick.
    Inbox& inbox() { return m_inbox; }

    // Where the connect key connects to; fixed at build time in the product.
    void setServer(const QString& host, std::uint16_t port);
    // Whether a connection that drops without the judge asking is logged in again by itself
    // (the default) or left idle for the judge to connect again.
    void setReconnect(bool on) { m_reconnect = on; }
    bool reconnects() const { return m_reconnect; }
    // Asked to end the program (the exit key, after confirmation).
    std::function<void()> onTerminate;

    // Keypad.
    void pressDigit(QChar digit);
    void pressZero();
    void pressPoint();
    void clearEntry();

    // Drain tick: applies every queued server line, oldest first.
    void drainInbox();
    // Applies one server line to the state. Throws Failure on a malformed notice code.
    void applyLine(const QString& line);

    // The score key: asks for confirmation, then sends the score.
    void submitScore();

    // Connection control.
    void toggleConnection();
    void onConnected();
    void onDisconnected();
    // The login check timer, one second after connecting.
    void checkLogin();
    // The reconnect timer: the next attempt to log in again after a dropped connection.
    void retryConnection();
    // The exit key.
    void requestExit();

  private:
    void connectAsKeyed();
    // Connects, starts the reader, logs in as m_judgeNumber and starts the login check; false if
    // any step failed, the steps after it not run.
    bool openAndLogIn();
    void startReconnecting();
    // After a failed attempt: the next one after twice the wait, at most the longest.
    void retryLater();
    // The one way back to idle: after the key, the disconnected event or a lost connection.
    void goIdle();
    void clearTopDisplays();

    Dialogs& m_dialogs;
    ConnectionPort& m_connection;
    TimerPort& m_drainTimer;
    TimerPort& m_loginCheckTimer;
    OneShotTimerPort& m_reconnectTimer;
    Inbox m_inbox;

    TerminalState m_state;
    QString m_judgeNumber;
    protocol::NoticeFields m_noticeFields;
    // Counts applied scoring prompts, so a confirmation can tell whether a new
    // prompt arrived while its question was open.
    std::uint64_t m_promptCount = 0;
    std::string m_host;
    std::uint16_t m_port;
    bool m_reconnect = true;
    int m_reconnectDelayMs = kFirstReconnectDelayMs;
};

} // namespace benchpad
