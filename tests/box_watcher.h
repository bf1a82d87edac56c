// Answers the message boxes a UI test expects and fails the test, instead of hanging,
// on any box it did not expect.
#pragma once

#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>

namespace benchpad::fakes {

// One box a test expects. Boxes are matched in the order expect() was called.
struct ExpectedBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Compared left to right as on screen. With more than one button, the first must also be the
    // box's default.
    QList<QMessageBox::StandardButton> buttons; // in screen order
    // How to close it: a button to press, or a key such as Escape when press is NoButton.
    QMessageBox::StandardButton press = QMessageBox::Ok;
    // A nonzero key wins over press. closesItself wins over both.
    int key = 0;
    std::function<void(QMessageBox*)> whileOpen; // runs once before the box is answered
    // Left unanswered, for the program to close; still open after kPatience, it is a problem.
    bool closesItself = false;
};

// Polls every 5 ms. A modal box runs its own event loop, which keeps delivering the timer, so
// boxes opened inside the code under test are answered too.
class BoxWatcher {
  public:
    BoxWatcher() {
        m_poll.setInterval(5);
        QObject::connect(&m_poll, &QTimer::timeout, &m_poll, [this] { look(); });
        m_poll.start();
    }
    ~BoxWatcher() { m_poll.stop(); }

    void expect(ExpectedBox box) { m_expected.push_back(std::move(box)); }
    bool allSeen() const { return m_expected.empty(); }
    // Findings, one per problem; the test asserts this stays empty.
    QStringList problems;

  private:
    // Sorting by each button's global x gives the order a person sees, whatever order buttons()
    // lists them in.
    static QList<QMessageBox::StandardButton> buttonsInScreenOrder(QMessageBox* box) {
        QList<QAbstractButton*> buttons = box->buttons();
        std::sort(buttons.begin(), buttons.end(), [](QAbstractButton* a, QAbstractButton* b) {
            return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
        });
        QList<QMessageBox::StandardButton> order;
        for (QAbstractButton* b : buttons)
            order << box->standardButton(b);
        return order;
    }

    static constexpr std::chrono::milliseconds kPatience{10000};

    // The overdue check for a box left open runs before the current modal box is looked at, so a
    // late box is reported even when nothing new has opened.
    void look() {
        if (m_leftOpen && m_leftOpen->isVisible() &&
            std::chrono::steady_clock::now() > m_leftOpenUntil) {
            problems << QStringLiteral("box did not close by itself: ") + m_leftOpen->text();
            m_leftOpen->reject();
            m_leftOpen = nullptr;
        }
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // m_answering keeps one box from being judged again on later polls. QPointer turns null
        // once that box is destroyed.
        if (!box || !box->isVisible() || box == m_answering) return;
        m_answering = box;
        // A box nobody expected is reported and rejected so the test goes on instead of waiting.
        if (m_expected.empty()) {
            problems
                << QStringLiteral("unexpected box '%1': %2").arg(box->windowTitle(), box->text());
            box->reject();
            return;
        }
        // Mismatches are only recorded; the box is still answered as wanted, so one wrong caption
        // does not hang the test.
        ExpectedBox want = std::move(m_expected.front());
        m_expected.pop_front();
        auto check = [&](bool ok, const QString& what) {
            if (!ok) problems << what + QStringLiteral(" in box: ") + box->text();
        };
        check(box->windowTitle() == want.caption,
              QStringLiteral("caption '%1' instead of '%2'").arg(box->windowTitle(), want.caption));
        check(box->text() == want.text, QStringLiteral("text differs from '%1'").arg(want.text));
        check(box->icon() == want.icon, QStringLiteral("icon %1").arg(int(box->icon())));
        check(buttonsInScreenOrder(box) == want.buttons, QStringLiteral("buttons differ"));
        if (want.buttons.size() > 1)
            check(box->defaultButton() == box->button(want.buttons.front()),
                  QStringLiteral("first button is not the default"));
        if (want.whileOpen) want.whileOpen(box);
        // Watched for kPatience (10 s) from here. If still visible after that, it is reported and
        // rejected on a later poll.
        if (want.closesItself) {
            m_leftOpen = box;
            m_leftOpenUntil = std::chrono::steady_clock::now() + kPatience;
        } else if (want.key) {
            QKeyEvent press(QEvent::KeyPress, want.key, Qt::NoModifier);
            QApplication::sendEvent(box, &press);
        } else if (want.press == QMessageBox::NoButton) {
            // With key 0 and press NoButton, the box is closed as by its title bar.
            box->close();
        } else if (QAbstractButton* b = box->button(want.press)) {
            b->click();
        } else {
            // The wanted button is not on this box, so it is rejected to keep the test from
            // hanging.
            problems << QStringLiteral("no button to press in: ") + box->text();
            box->reject();
        }
    }

    QTimer m_poll;
    std::deque<ExpectedBox> m_expected;
    QPointer<QMessageBox> m_answering;
    QPointer<QMessageBox> m_leftOpen;
    // Meaningful only while m_leftOpen is set.
    std::chrono::steady_clock::time_point m_leftOpenUntil;
};

} // namespace benchpad::fakes
