// The terminal's main window: a portrait keypad that shows the terminal state and
// forwards every event to the terminal logic.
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
    bool isEnabled() const override { return m_timer.isActive(); }

  private:
    QTimer& m_timer;
};

class Tfrm_client final : public QWidget {
  public:
    // The window owns the connection it is given, the timers and the inbox.
    explicit Tfrm_client(std::unique_ptr<ConnectionPort> connection, QWidget* parent = nullptr);
    ~Tfrm_client() override;

    Terminal& terminal() { return *m_terminal; }
    Inbox& inbox() { return *recv; }
    // What the exit key does after confirmation; quits the application by default.
    void setTerminateAction(std::function<void()> action);

    // Copies the terminal state into the widgets.
    void refresh();

    // Event handlers, one per event.
    void FormCreate();
    void btn_7Click(QPushButton* Sender);
    void btn_0Click(QPushButton* Sender);
    void btn_dotClick(QPushButton* Sender);
    void btn_clearClick(QPushButton* Sender);
    void btn_scoreClick(QPushButton* Sender);
    void btn_connClick(QPushButton* Sender);
    void btn_closeClick(QPushButton* Sender);
    void Timer1Timer();
    void Timer2Timer();
    void IdTCPClient1Connected();
    void IdTCPClient1Disconnected();

    // Widgets, named as the terminal's fields.
    QLabel* lbl = nullptr;
    QLabel* lbl_status = nullptr;
    QPushButton* btn_xm = nullptr;
    QPushButton* btn_type = nullptr;
    QPushButton* btn_max = nullptr;
    QPushButton* btn_pwxm = nullptr;
    QPushButton* btn_conn = nullptr;
    QPushButton* btn_score = nullptr;
    QPushButton* btn_close = nullptr;
    QPushButton* btn_clear = nullptr;
    QPushButton* btn_dot = nullptr;
    QPushButton* btn_0 = nullptr;
    QPushButton* btn_digit[10] = {}; // btn_digit[1] … btn_digit[9]
    QTimer Timer1;
    QTimer Timer2;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // Runs one event's handler; a failure goes to the error display, then the
    // widgets show the state the handler left.
    void dispatch(const std::function<void()>& handler);
    void buildLayout();

    std::shared_ptr<Inbox> recv;
    std::unique_ptr<ConnectionPort> IdTCPClient1;
    QtTimerPort m_timer1Port{Timer1};
    QtTimerPort m_timer2Port{Timer2};
    QtDialogs m_dialogs;
    std::unique_ptr<Terminal> m_terminal;
};

} // namespace benchpad
