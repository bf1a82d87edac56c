// Stand-ins for the window's dialogs and timers and for the connection, recording
// what the terminal asked of them.
#pragma once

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
    // Answers for the next confirmations, in order; runs out to Cancel.
    std::deque<int> answers;
    // Runs while a question is open, before it is answered (e.g. a drain tick).
    std::function<void()> whileQuestionOpen;

    void notice(const QString& text) override { notices << text; }
    void confirm(const QString& text, const std::function<void(int)>& callback) override {
        questions << text;
        if (whileQuestionOpen) {
            auto during = std::move(whileQuestionOpen);
            whileQuestionOpen = nullptr;
            during();
        }
        int answer = 2;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        callback(answer);
    }
    void showError(const QString& text) override { errors << text; }
};

class FakeTimer : public TimerPort {
  public:
    bool enabled = false;
    int restarts = 0;
    void setEnabled(bool on) override {
        if (on && !enabled) ++restarts;
        enabled = on;
    }
    bool isEnabled() const override { return enabled; }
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

    void Connect(const std::string& host, std::uint16_t port, int) override {
        ++connects;
        lastHost = host;
        lastPort = port;
        if (refuse) throw std::runtime_error("Connection refused");
        open = true;
        if (OnConnected) OnConnected();
    }
    bool Connected() const noexcept override { return open; }
    void WriteLn(std::u16string_view text, TextEncoding encoding) override {
        if (!open || failWrite) throw std::runtime_error("Connection Closed Gracefully");
        written.emplace_back(std::u16string(text), encoding);
    }
    void StartReader(std::shared_ptr<Inbox>) override { ++readersStarted; }
    void Disconnect() noexcept override {
        if (!open) return;
        open = false;
        if (OnDisconnected) OnDisconnected();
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
            terminal.btn_0Click(QString(c));
        else if (c == QLatin1Char('.'))
            terminal.btn_dotClick(QString(c));
        else
            terminal.btn_7Click(QString(c));
    }
}

// A terminal with fakes around it.
struct Rig {
    FakeDialogs dialogs;
    FakeConnection connection;
    FakeTimer timer1;
    FakeTimer timer2;
    std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
    Terminal terminal{dialogs, connection, timer1, timer2, inbox};

    const TerminalState& s() const { return terminal.state(); }
    void key(const QString& keys) { pressKeys(terminal, keys); }
    // Queues a line as the reader would hand it over.
    void queue(std::u16string line) {
        std::lock_guard lock(inbox->recv_lock);
        inbox->recv_list.push_back(std::move(line));
    }
    void queue(const QString& line) { queue(line.toStdU16String()); }
    // Keys a judge number, connects and passes the one-second check.
    void connectAs(const QString& judge) {
        terminal.btn_clearClick();
        key(judge);
        terminal.btn_connClick();
        terminal.Timer2Timer();
    }
    void tick() {
        runGuarded(dialogs, [this] { terminal.Timer1Timer(); });
    }
};

} // namespace benchpad::fakes
