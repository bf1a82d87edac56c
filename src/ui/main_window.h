// The terminal's main window: a portrait keypad that shows the terminal state and hands every
// key and timer straight to the terminal logic.
#pragma once

#include "dialogs.h"
#include "terminal.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace benchpad {

// A key whose caption never widens its cell: too long a text is elided.
class KeyButton final : public QPushButton {
  public:
    using QPushButton::QPushButton;
    QSize sizeHint() const override { return {40, 30}; }
    QSize minimumSizeHint() const override { return {0, 0}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// The entry display: the font shrinks until the text fits the width.
class FitLabel final : public QLabel {
  public:
    using QLabel::QLabel;
    QSize sizeHint() const override { return {40, 30}; }
    QSize minimumSizeHint() const override { return {0, 0}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// A QTimer as the terminal sees it: enabling a running timer keeps its period.
class QtTimerPort final : public TimerPort {
  public:
    explicit QtTimerPort(QTimer& timer) : m_timer(timer) {}
    void setEnabled(bool enabled) override;

  private:
    QTimer& m_timer;
};

// A single-shot QTimer as the terminal sees it.
class QtOneShotTimerPort final : public OneShotTimerPort {
  public:
    explicit QtOneShotTimerPort(QTimer& timer) : m_timer(timer) {}
    void start(int delayMs) override { m_timer.start(delayMs); }
    void stop() override { m_timer.stop(); }

  private:
    QTimer& m_timer;
};

// The judge's window. Every widget has an objectName that says what it is (entryDisplay,
// statusLine, digit7Key, connectKey …), by which tests and tools find it; screen readers go by
// the accessible names, which are the captions.
class MainWindow final : public QWidget {
  public:
    // The window owns the connection it is given and the timers.
    explicit MainWindow(std::unique_ptr<ConnectionPort> connection, QWidget* parent = nullptr);
    ~MainWindow() override;

    Terminal& terminal() { return *m_terminal; }
    // Once a second while connected: applies what the server sent.
    QTimer& drainTimer() { return m_drainTimer; }
    // One second after connecting: was the login accepted?
    QTimer& loginCheckTimer() { return m_loginCheckTimer; }
    // After a dropped connection: when to try logging in again.
    QTimer& reconnectTimer() { return m_reconnectTimer; }
    // What the exit key does after confirmation; quits the application by default.
    void setTerminateAction(std::function<void()> action);

    // Copies the terminal state into the widgets.
    void refresh();

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // Runs one event's handler; a failure goes to the error display, then the
    // widgets show the state the handler left.
    void dispatch(const std::function<void()>& handler);
    void buildLayout();

    QTimer m_drainTimer;
    QTimer m_loginCheckTimer;
    QTimer m_reconnectTimer;
    QtTimerPort m_drainTimerPort{m_drainTimer};
    QtTimerPort m_loginCheckTimerPort{m_loginCheckTimer};
    QtOneShotTimerPort m_reconnectTimerPort{m_reconnectTimer};
    std::unique_ptr<ConnectionPort> m_connection;
    QtDialogs m_dialogs;
    // Declared after the connection: it ends the connection before the connection goes.
    std::unique_ptr<Terminal> m_terminal;

    QLabel* m_entry = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_contestant = nullptr;
    QPushButton* m_category = nullptr;
    QPushButton* m_highest = nullptr;
    QPushButton* m_judgeName = nullptr;
    QPushButton* m_connectKey = nullptr;
    QPushButton* m_scoreKey = nullptr;
    QPushButton* m_clearKey = nullptr;
    QPushButton* m_pointKey = nullptr;
    QPushButton* m_digitKeys[10] = {}; // 0 … 9
};

} // namespace benchpad
