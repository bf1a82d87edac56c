// The main window: layout, wiring and the physical keyboard.
#include "main_window.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QVBoxLayout>

namespace benchpad {

namespace {

// A small portrait phone screen.
constexpr QSize kWindowSize(411, 608);
const QColor kWindowBackground(0xF0, 0xF8, 0xFF); // AliceBlue
const QColor kStatusTextColour(0x64, 0x95, 0xED); // CornflowerBlue
// Fixed heights of the two panels above the keypad; with no layout margins or spacing the keypad
// gets the rest of the window, 608 - 185 - 50 = 373 pixels.
constexpr int kEntryPanelHeight = 185;
constexpr int kEntryPanelMargin = 2;
constexpr int kEntryPaddingX = 5;
constexpr int kEntryPaddingY = 2;
// A starting size only: FitLabel shrinks it while the entry is too wide.
constexpr int kEntryFontPixels = 96;
constexpr int kStatusPanelHeight = 50;
constexpr int kStatusFontPixels = 18;
// Room left round every key: at the keypad's edges, and twice over between neighbours.
constexpr int kKeyMargin = 3;
constexpr int kDisplayKeyFontPixels = 16; // the server's texts along the top
constexpr int kDigitKeyFontPixels = 32;
constexpr int kCommandKeyFontPixels = 24; // 连接, 打分, 退出, 清除
// Period of the drain and login-check timers; the reconnect timer is single-shot and takes its
// delay from each start().
constexpr int kTimerIntervalMs = 1000;

// With a family given, Liberation Sans follows it as a fallback; without one the default family
// stays and only the pixel size is set.
QFont pixelFont(int pixels, const QString& family = QString()) {
    QFont font;
    if (!family.isEmpty()) font.setFamilies({family, QStringLiteral("Liberation Sans")});
    font.setPixelSize(pixels);
    return font;
}

} // namespace

// ---- Widgets ------------------------------------------------------------------------

void KeyButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The caption gets the contents width less 8 pixels, clamped at 0 so a collapsed key never
    // asks for a negative width.
    const int room = std::max(0, contentsRect().width() - 8);
    // Only the painted option is elided; the button's text() keeps the full string for refresh and
    // the tooltip.
    option.text = fontMetrics().elidedText(text(), Qt::ElideRight, room);
    painter.drawControl(QStyle::CE_PushButton, option);
}

void FitLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect room = contentsRect();
    QFont shown = font();
    // A font sized in points reports a pixelSize() of -1, and then the fitting starts from 16
    // pixels.
    int pixels = shown.pixelSize() > 0 ? shown.pixelSize() : 16;
    shown.setPixelSize(pixels);
    // Each step keeps nine tenths with integer division, e.g. 96, 86, 77, 69; it stops at the
    // first size that fits, and from 9 the next step gives 8, which ends the loop.
    while (pixels > 8 && QFontMetrics(shown).horizontalAdvance(text()) > room.width()) {
        pixels = pixels * 9 / 10;
        shown.setPixelSize(pixels);
    }
    painter.setFont(shown);
    painter.setPen(palette().color(QPalette::WindowText));
    // If the text is still too wide at the smallest size, its start is cut off with an ellipsis.
    const QString visible =
        QFontMetrics(shown).elidedText(text(), Qt::ElideLeft, room.width()); // keep the newest keys
    painter.drawText(room, static_cast<int>(alignment()), visible);
}

void QtTimerPort::setEnabled(bool enabled) {
    // Stopping a stopped QTimer does nothing, so disabling needs no check.
    if (!enabled)
        m_timer.stop();
    else if (!m_timer.isActive()) // start() would restart a running period
        m_timer.start();
}

// ---- Window -------------------------------------------------------------------------

MainWindow::MainWindow(std::unique_ptr<ConnectionPort> connection, QWidget* parent)
    : QWidget(parent), m_connection(std::move(connection)), m_dialogs(this, [this] { refresh(); }),
      m_terminal(std::make_unique<Terminal>(m_dialogs, *m_connection, m_drainTimerPort,
                                            m_loginCheckTimerPort, m_reconnectTimerPort)) {
    setObjectName(QStringLiteral("judgeWindow"));
    setWindowTitle(QStringLiteral("比赛计分系统评委打分手机端"));
    // Neither repeating timer is started here; the terminal switches them on and off through their
    // ports.
    m_drainTimer.setInterval(kTimerIntervalMs);
    m_loginCheckTimer.setInterval(kTimerIntervalMs);
    // No interval is set: each start() through QtOneShotTimerPort passes its own delay.
    m_reconnectTimer.setSingleShot(true);
    buildLayout();
    // Installs the default action, quitting the application, so the exit key has something to run
    // before any caller sets one.
    setTerminateAction(nullptr);

    // Timer ticks take the same dispatch path as key presses: a failing tick is handled like a
    // failing key, and the widgets are refreshed afterwards.
    connect(&m_drainTimer, &QTimer::timeout, this,
            [this] { dispatch([this] { m_terminal->drainInbox(); }); });
    connect(&m_loginCheckTimer, &QTimer::timeout, this,
            [this] { dispatch([this] { m_terminal->checkLogin(); }); });
    connect(&m_reconnectTimer, &QTimer::timeout, this,
            [this] { dispatch([this] { m_terminal->retryConnection(); }); });
    // refresh dereferences every widget pointer buildLayout filled, so it must come after
    // buildLayout; it shows the terminal's initial state before any event.
    refresh();

    // The size is fixed before centring, so the frame below is built from the final 411 by 608.
    setFixedSize(kWindowSize);
    // Without a primary screen the window stays wherever the system places it.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

// The timers are the last members destroyed, after the terminal they call into; stopping them here
// means none is running while the members go.
MainWindow::~MainWindow() {
    m_drainTimer.stop();
    m_loginCheckTimer.stop();
    m_reconnectTimer.stop();
}

void MainWindow::setTerminateAction(std::function<void()> action) {
    // An empty action falls back to QCoreApplication::quit(), so onTerminate is never left empty.
    m_terminal->onTerminate = action ? std::move(action) : [] { QCoreApplication::quit(); };
}

void MainWindow::buildLayout() {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kWindowBackground);
    setPalette(pal);
    // Without autoFillBackground the Window colour of the palette would not be painted behind the
    // widgets.
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    // No margins and no spacing, so the three parts fill the window edge to edge and their heights
    // add up exactly.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* entryPanel = new QWidget(this);
    entryPanel->setObjectName(QStringLiteral("entryPanel"));
    entryPanel->setFixedHeight(kEntryPanelHeight);
    auto* entryBox = new QVBoxLayout(entryPanel);
    entryBox->setContentsMargins(kEntryPanelMargin, kEntryPanelMargin, kEntryPanelMargin,
                                 kEntryPanelMargin);
    m_entry = new FitLabel(entryPanel);
    m_entry->setObjectName(QStringLiteral("entryDisplay"));
    m_entry->setContentsMargins(kEntryPaddingX, kEntryPaddingY, kEntryPaddingX, kEntryPaddingY);
    m_entry->setFont(pixelFont(kEntryFontPixels, QStringLiteral("Arial")));
    m_entry->setAlignment(Qt::AlignCenter);
    m_entry->setAccessibleName(QStringLiteral("输入"));
    entryBox->addWidget(m_entry);
    column->addWidget(entryPanel);

    auto* statusPanel = new QWidget(this);
    statusPanel->setObjectName(QStringLiteral("statusPanel"));
    statusPanel->setFixedHeight(kStatusPanelHeight);
    auto* statusBox = new QVBoxLayout(statusPanel);
    statusBox->setContentsMargins(0, 0, 0, 0);
    m_status = new FitLabel(statusPanel);
    m_status->setObjectName(QStringLiteral("statusLine"));
    m_status->setFont(pixelFont(kStatusFontPixels));
    QPalette statusPal = m_status->palette();
    statusPal.setColor(QPalette::WindowText, kStatusTextColour);
    m_status->setPalette(statusPal);
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setAccessibleName(QStringLiteral("状态"));
    statusBox->addWidget(m_status);
    column->addWidget(statusPanel);

    auto* keypad = new QWidget(this);
    keypad->setObjectName(QStringLiteral("keypad"));
    auto* grid = new QGridLayout(keypad);
    grid->setContentsMargins(kKeyMargin, kKeyMargin, kKeyMargin, kKeyMargin);
    // Spacing twice the margin gives every key kKeyMargin on each side: 3 pixels at the edge, 3 +
    // 3 between neighbours.
    grid->setSpacing(2 * kKeyMargin);
    // Shares of the keypad in hundredths of a percent: near-equal columns and rows, as the
    // window was first drawn.
    const int columnStretch[] = {2502, 2505, 2498, 2495};
    const int rowStretch[] = {2000, 1993, 1999, 2003, 2005};
    // Each set of shares adds up to 10000, over four columns and five rows.
    for (int c = 0; c < 4; ++c)
        grid->setColumnStretch(c, columnStretch[c]);
    for (int r = 0; r < 5; ++r)
        grid->setRowStretch(r, rowStretch[r]);
    // The only stretch in the column, so the keypad takes all the height the fixed panels leave.
    column->addWidget(keypad, 1);

    Terminal* t = m_terminal.get();
    // digit builds one handler per key, e.g. digit(u'7') calls pressDigit with '7'; zero and the
    // point have handlers of their own.
    const auto digit = [t](char16_t d) { return [t, d] { t->pressDigit(QChar(d)); }; };
    struct Key {
        const char* name;
        const char16_t* caption;
        const char16_t* accessible;
        int row, col, rowSpan, pixels;
        std::function<void()> press; // none for the display keys
        QPushButton** slot;
    };
    constexpr int display = kDisplayKeyFontPixels;
    constexpr int number = kDigitKeyFontPixels;
    constexpr int command = kCommandKeyFontPixels;
    // Row 0 holds the four display keys; the score key spans rows 2 and 3 of column 3, so row 3
    // has no key of its own there.
    const Key keys[] = {
        {"contestantDisplay", u"选手姓名", u"选手姓名", 0, 0, 1, display, nullptr, &m_contestant},
        {"categoryDisplay", u"分数类别", u"分数类别", 0, 1, 1, display, nullptr, &m_category},
        {"highestScoreDisplay", u"最高分", u"最高分", 0, 2, 1, display, nullptr, &m_highest},
        {"judgeNameDisplay", u"评委姓名", u"评委姓名", 0, 3, 1, display, nullptr, &m_judgeName},
        {"digit7Key", u"7", u"7", 1, 0, 1, number, digit(u'7'), &m_digitKeys[7]},
        {"digit8Key", u"8", u"8", 1, 1, 1, number, digit(u'8'), &m_digitKeys[8]},
        {"digit9Key", u"9", u"9", 1, 2, 1, number, digit(u'9'), &m_digitKeys[9]},
        {"connectKey", u"连接", u"连接", 1, 3, 1, command, [t] { t->toggleConnection(); },
         &m_connectKey},
        {"digit4Key", u"4", u"4", 2, 0, 1, number, digit(u'4'), &m_digitKeys[4]},
        {"digit5Key", u"5", u"5", 2, 1, 1, number, digit(u'5'), &m_digitKeys[5]},
        {"digit6Key", u"6", u"6", 2, 2, 1, number, digit(u'6'), &m_digitKeys[6]},
        {"scoreKey", u"打分", u"打分", 2, 3, 2, command, [t] { t->submitScore(); }, &m_scoreKey},
        {"digit1Key", u"1", u"1", 3, 0, 1, number, digit(u'1'), &m_digitKeys[1]},
        {"digit2Key", u"2", u"2", 3, 1, 1, number, digit(u'2'), &m_digitKeys[2]},
        {"digit3Key", u"3", u"3", 3, 2, 1, number, digit(u'3'), &m_digitKeys[3]},
        {"exitKey", u"退出", u"退出", 4, 0, 1, command, [t] { t->requestExit(); }, nullptr},
        {"digit0Key", u"0", u"0", 4, 1, 1, number, [t] { t->pressZero(); }, &m_digitKeys[0]},
        {"decimalPointKey", u".", u"小数点", 4, 2, 1, number, [t] { t->pressPoint(); },
         &m_pointKey},
        {"clearKey", u"清除", u"清除", 4, 3, 1, command, [t] { t->clearEntry(); }, &m_clearKey},
    };
    for (const Key& k : keys) {
        // Parented to the keypad, so Qt deletes every key with it.
        auto* button = new KeyButton(QString::fromUtf16(k.caption), keypad);
        button->setObjectName(QString::fromLatin1(k.name));
        button->setAccessibleName(QString::fromUtf16(k.accessible));
        button->setFont(pixelFont(k.pixels));
        // Keys never take focus, so the physical keyboard always reaches the window.
        button->setFocusPolicy(Qt::NoFocus);
        // With an Ignored size policy the grid's stretch factors alone decide each key's size,
        // whatever its size hints say.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        grid->addWidget(button, k.row, k.col, k.rowSpan, 1);
        // refresh and keyPressEvent use the stored pointers; the exit key has none, since nothing
        // reads it.
        if (k.slot) *k.slot = button;
        if (!k.press) {
            // Display only: disabled, but its text is what the server said and must stay
            // as legible as any caption.
            button->setEnabled(false);
            QPalette pal = button->palette();
            // The disabled text colour is copied from the active one, so a disabled display key is
            // not greyed out.
            pal.setColor(QPalette::Disabled, QPalette::ButtonText,
                         pal.color(QPalette::Active, QPalette::ButtonText));
            button->setPalette(pal);
            continue;
        }
        // The handler is copied into the lambda because the keys array is local to this method;
        // each click runs through dispatch.
        connect(button, &QPushButton::clicked, this, [this, press = k.press] { dispatch(press); });
    }
}

void MainWindow::dispatch(const std::function<void()>& handler) {
    // The same refresh also runs before every message box, as the beforeShow of m_dialogs, so a
    // box never opens over stale widgets.
    runGuarded(m_dialogs, handler);
    refresh();
}

void MainWindow::refresh() {
    const TerminalState& s = m_terminal->state();
    m_entry->setText(s.entry);
    m_status->setText(s.status);
    // Tooltips carry the whole text, which the labels may shrink or cut and the keys elide.
    m_status->setToolTip(s.status);
    const std::pair<QPushButton*, const QString*> displays[] = {{m_contestant, &s.contestant},
                                                                {m_category, &s.category},
                                                                {m_highest, &s.highest},
                                                                {m_judgeName, &s.judgeName}};
    for (const auto& [button, text] : displays) {
        button->setText(*text);
        button->setToolTip(*text);
    }
    // The caption follows the state, and the accessible name follows the caption, so screen
    // readers hear the current one.
    m_connectKey->setText(s.connectCaption());
    m_connectKey->setAccessibleName(s.connectCaption());
    m_connectKey->setEnabled(s.connectEnabled);
    m_scoreKey->setEnabled(s.scoreEnabled);
    // FitLabel chooses its font size only while painting, so both labels get a repaint request
    // even when setText left the text unchanged.
    m_entry->update();
    m_status->update();
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    QPushButton* target = nullptr;
    const int key = event->key();
    // Qt::Key_0 to Qt::Key_9 are consecutive codes, so key - Qt::Key_0 indexes m_digitKeys
    // directly.
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        target = m_digitKeys[key - Qt::Key_0];
    else if (key == Qt::Key_Period)
        target = m_pointKey;
    else if (key == Qt::Key_Backspace || key == Qt::Key_Delete)
        target = m_clearKey;
    else if ((key == Qt::Key_Return || key == Qt::Key_Enter) && m_scoreKey->isEnabled())
        target = m_scoreKey;

    // Auto-repeats are passed on, so a held key enters its digit once.
    if (!target || event->isAutoRepeat()) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Pressing the on-screen key shows the judge what was pressed and keeps one path.
    target->animateClick();
    // Accepting keeps the event from going on to the parent widget.
    event->accept();
}

} // namespace benchpad
