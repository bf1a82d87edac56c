// The judge terminal's state and rules: keypad, server notices, score submission and
// connection control, independent of any window.
#pragma once

#include "inbox.h"
#include "protocol.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace benchpad {

// The message boxes through which the terminal speaks to the judge.
class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // A modal notice with one OK button; returns when it is closed.
    virtual void notice(const QString& text) = 0;
    // A modal OK/Cancel question; callback gets 1 for OK, 2 for anything else,
    // and runs before confirm returns. Failures thrown by the callback propagate.
    virtual void confirm(const QString& text, const std::function<void(int)>& callback) = 0;
    // The display of a failure that escaped an event handler.
    virtual void showError(const QString& text) = 0;
};

// A periodic timer owned by the window. Enabling a running timer keeps its period.
class TimerPort {
  public:
    virtual ~TimerPort() = default;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
};

// The error display's text: a final "." unless the message already ends in a
// character at or before "." in code order.
QString errorDisplayText(const QString& message);

// Runs one event handler; a failure that escapes it goes to the error display.
// This is the only place failures are turned into what the judge sees.
void runGuarded(Dialogs& dialogs, const std::function<void()>& handler) noexcept;

// Everything the window shows; the window keeps no copy of its own.
struct TerminalState {
    QString lbl;
    QString lbl_status;
    QString btn_pwxm;
    QString btn_xm;
    QString btn_type;
    QString btn_max;
    QString btn_conn_caption;
    bool btn_conn_enabled = true;
    bool btn_score_enabled = false;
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
inline const QString confirmExit = QStringLiteral("您确认退出吗？");
} // namespace texts

class Terminal {
  public:
    static constexpr std::uint16_t kServerPort = 9000;
    static constexpr int kConnectTimeoutMs = 3000;
    static constexpr int kMaxEntryLength = 7;

    // Prompts by notice code.
    static inline const std::array<QString, 3> status_texts = {QStringLiteral("请您打分！"),
                                                               QStringLiteral("请您重新打分！"),
                                                               QStringLiteral("请您重新打分！")};

    Terminal(Dialogs& dialogs, ConnectionPort& connection, TimerPort& timer1, TimerPort& timer2,
             std::shared_ptr<Inbox> inbox);
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    ~Terminal();

    const TerminalState& state() const { return m_state; }
    const QString& pwid() const { return m_pwid; }
    const protocol::MsgFields& msg_fields() const { return m_msgFields; }

    // Where the connect key connects to; fixed at build time in the product.
    void setServer(const QString& host, std::uint16_t port);
    // Asked to end the program (the exit key, after confirmation).
    std::function<void()> onTerminate;

    // Keypad.
    void btn_7Click(const QString& caption);
    void btn_0Click(const QString& caption);
    void btn_dotClick(const QString& caption);
    void btn_clearClick();

    // Drain tick: applies every queued server line, oldest first.
    void Timer1Timer();
    // Applies one server line to the state. Throws Failure on a malformed notice code.
    void applyLine(const QString& line);

    // Score key and its confirmation.
    void btn_scoreClick();

    // Connection control.
    void btn_connClick();
    void IdTCPClient1Connected();
    void IdTCPClient1Disconnected();
    void Timer2Timer();
    void btn_closeClick();

  private:
    void confirmScore(int result, const QString& score, const QString& category,
                      const QString& contestant, std::uint64_t promptAtQuestion);
    void clearTopDisplays();

    Dialogs& m_dialogs;
    ConnectionPort& m_connection;
    TimerPort& m_timer1;
    TimerPort& m_timer2;
    std::shared_ptr<Inbox> m_inbox;

    TerminalState m_state;
    QString m_pwid;
    protocol::MsgFields m_msgFields;
    // Counts applied scoring prompts, so a confirmation can tell whether a new
    // prompt arrived while its question was open.
    std::uint64_t m_promptCount = 0;
    std::string m_host;
    std::uint16_t m_port = kServerPort;
};

} // namespace benchpad
