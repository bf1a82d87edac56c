// Stand-ins for the window's dialogs and timers and for the connection, recording
// what the terminal asked of them.
#pragma once

#include "inbox_lines.h"
#include "qt_print.h"
#include "terminal.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace benchpad::fakes {

class FakeDialogs : public Dialogs {
  public:
    QStringList notices;
    QStringList questions;
    QStringList errors;
    // Answers for the next confirmations, in order (true: OK); runs out to Cancel.
    std::deque<bool> answers;
    // Runs while a question is open, before it is answered (e.g. a drain tick).
    std::function<void()> whileQuestionOpen;
    // Runs once while the next notice is open, as timers do under a real modal box.
    std::function<void()> whileNoticeOpen;
    // Notices the terminal closed itself while they were open, in order.
    QStringList closedNotices;

    // The texts of the boxes open at this moment, outermost first, without those the terminal
    // has closed.
    QStringList openBoxes() const {
        QStringList open;
        for (const OpenBox& b : m_open)
            if (!b.closed) open << b.text;
        return open;
    }

    void notice(const QString& text) override {
        notices << text;
        const Opened opened(*this, text, true);
        if (whileNoticeOpen) {
            auto during = std::move(whileNoticeOpen);
            whileNoticeOpen = nullptr;
            during();
        }
    }
    void closeNotice(const QString& text) override {
        for (OpenBox& b : m_open) {
            if (!b.notice || b.closed || b.text != text) continue;
            b.closed = true;
            closedNotices << text;
        }
    }
    bool confirm(const QString& text) override {
        questions << text;
        const Opened opened(*this, text, false);
        if (whileQuestionOpen) {
            auto during = std::move(whileQuestionOpen);
            whileQuestionOpen = nullptr;
            during();
        }
        if (answers.empty()) return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void showError(const QString& text) override { errors << text; }

  private:
    struct OpenBox {
        QString text;
        bool notice;
        bool closed = false;
    };
    // A box is open from its call until the call returns; boxes opened under it return first.
    class Opened {
      public:
        Opened(FakeDialogs& d, const QString& text, bool notice) : m_d(d) {
            m_d.m_open.push_back({text, notice});
        }
        ~Opened() { m_d.m_open.pop_back(); }
        Opened(const Opened&) = delete;
        Opened& operator=(const Opened&) = delete;

      private:
        FakeDialogs& m_d;
    };
    std::vector<OpenBox> m_open;
};

class FakeTimer : public TimerPort {
  public:
    bool enabled = false;
    void setEnabled(bool on) override { enabled = on; }
};

class FakeOneShotTimer : public OneShotTimerPort {
  public:
    bool armed = false;
    std::vector<int> starts; // every delay it was armed with, in order
    void start(int delayMs) override {
        armed = true;
        starts.push_back(delayMs);
    }
    void stop() override { armed = false; }
    // Fires it, as the window's event loop would once the delay has passed.
    void fire(Terminal& terminal) {
        if (!armed) return;
        armed = false;
        terminal.retryConnection();
    }
};

class FakeConnection : public ConnectionPort {
  public:
    bool open = false;
    bool refuse = false;
    bool failWrite = false;
    int connects = 0;
    int readersStarted = 0;
    std::string lastHost;
    std::uint16_t lastPort = 0;
    std::vector<std::pair<std::u16string, TextEncoding>> written;

    void connectTo(const std::string& host, std::uint16_t port, int) override {
        ++connects;
        lastHost = host;
        lastPort = port;
        if (refuse) throw std::runtime_error("Connection refused");
        open = true;
        if (onConnected) onConnected();
    }
    bool isConnected() const noexcept override { return open; }
    void writeLine(std::u16string_view text, TextEncoding encoding) override {
        if (!open || failWrite) throw std::runtime_error("Connection Closed Gracefully");
        written.emplace_back(std::u16string(text), encoding);
    }
    void startReader(Inbox&) override { ++readersStarted; }
    void disconnect() noexcept override {
        if (!open) return;
        open = false;
        if (onDisconnected) onDisconnected();
    }
    // The server went away: no event, as when the reader notices the end.
    void drop() { open = false; }
    QString lastLine() const {
        return written.empty() ? QString() : QString::fromStdU16String(written.back().first);
    }
};

// Presses the keypad keys whose captions are given, in order.
inline void pressKeys(Terminal& terminal, const QString& keys) {
    for (QChar c : keys) {
        if (c == QLatin1Char('0'))
            terminal.pressZero();
        else if (c == QLatin1Char('.'))
            terminal.pressPoint();
        else
            terminal.pressDigit(c);
    }
}

// A terminal with fakes around it.
struct Rig {
    FakeDialogs dialogs;
    FakeConnection connection;
    FakeTimer drainTimer;
    FakeTimer loginCheckTimer;
    FakeOneShotTimer reconnectTimer;
    Terminal terminal{dialogs, connection, drainTimer, loginCheckTimer, reconnectTimer};
    Inbox& inbox = terminal.inbox();

    const TerminalState& s() const { return terminal.state(); }
    void key(const QString& keys) { pressKeys(terminal, keys); }
    void queue(std::u16string_view line) { queueLine(inbox, line); }
    void queue(const QString& line) {
        queue(std::u16string_view(reinterpret_cast<const char16_t*>(line.constData()),
                                  static_cast<std::size_t>(line.size())));
    }
    // Keys a judge number, connects and passes the one-second check.
    void connectAs(const QString& judge) {
        terminal.clearEntry();
        key(judge);
        terminal.toggleConnection();
        terminal.checkLogin();
    }
    void tick() {
        runGuarded(dialogs, [this] { terminal.drainInbox(); });
    }
};

} // namespace benchpad::fakes
