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

constexpr int kClientWidth = 411;
constexpr int kClientHeight = 608;
const QColor kAliceBlue(0xF0, 0xF8, 0xFF);
const QColor kCornflowerBlue(0x64, 0x95, 0xED);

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
    const int room = std::max(0, contentsRect().width() - 8);
    option.text = fontMetrics().elidedText(text(), Qt::ElideRight, room);
    painter.drawControl(QStyle::CE_PushButton, option);
}

void FitLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect room = contentsRect();
    QFont shown = font();
    int pixels = shown.pixelSize() > 0 ? shown.pixelSize() : 16;
    shown.setPixelSize(pixels);
    while (pixels > 8 && QFontMetrics(shown).horizontalAdvance(text()) > room.width()) {
        pixels = pixels * 9 / 10;
        shown.setPixelSize(pixels);
    }
    painter.setFont(shown);
    painter.setPen(palette().color(QPalette::WindowText));
    const QString visible =
        QFontMetrics(shown).elidedText(text(), Qt::ElideLeft, room.width()); // keep the newest keys
    painter.drawText(room, static_cast<int>(alignment()), visible);
}

void QtTimerPort::setEnabled(bool enabled) {
    if (!enabled)
        m_timer.stop();
    else if (!m_timer.isActive()) // start() would restart a running period
        m_timer.start();
}

// ---- Window -------------------------------------------------------------------------

MainWindow::MainWindow(std::unique_ptr<ConnectionPort> connection, QWidget* parent)
    : QWidget(parent), m_connection(std::move(connection)), m_dialogs(this, [this] { refresh(); }),
      m_terminal(std::make_unique<Terminal>(m_dialogs, *m_connection, m_drainTimerPort,
                                            m_loginCheckTimerPort)) {
    setObjectName(QStringLiteral("frm_client"));
    setWindowTitle(QStringLiteral("比赛计分系统评委打分手机端"));
    m_drainTimer.setInterval(1000);
    m_loginCheckTimer.setInterval(1000);
    buildLayout();
    setTerminateAction(nullptr);

    connect(&m_drainTimer, &QTimer::timeout, this,
            [this] { dispatch([this] { m_terminal->drainInbox(); }); });
    connect(&m_loginCheckTimer, &QTimer::timeout, this,
            [this] { dispatch([this] { m_terminal->checkLogin(); }); });
    refresh();

    setFixedSize(kClientWidth, kClientHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

MainWindow::~MainWindow() {
    m_drainTimer.stop();
    m_loginCheckTimer.stop();
}

void MainWindow::setTerminateAction(std::function<void()> action) {
    m_terminal->onTerminate = action ? std::move(action) : [] { QCoreApplication::quit(); };
}

void MainWindow::buildLayout() {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kAliceBlue);
    setPalette(pal);
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* entryPanel = new QWidget(this);
    entryPanel->setObjectName(QStringLiteral("Layout1"));
    entryPanel->setFixedHeight(185);
    auto* entryBox = new QVBoxLayout(entryPanel);
    entryBox->setContentsMargins(2, 2, 2, 2);
    m_entry = new FitLabel(entryPanel);
    m_entry->setObjectName(QStringLiteral("lbl"));
    m_entry->setContentsMargins(5, 2, 5, 2);
    m_entry->setFont(pixelFont(96, QStringLiteral("Arial")));
    m_entry->setAlignment(Qt::AlignCenter);
    m_entry->setAccessibleName(QStringLiteral("输入"));
    entryBox->addWidget(m_entry);
    column->addWidget(entryPanel);

    auto* statusPanel = new QWidget(this);
    statusPanel->setObjectName(QStringLiteral("Layout2"));
    statusPanel->setFixedHeight(50);
    auto* statusBox = new QVBoxLayout(statusPanel);
    statusBox->setContentsMargins(0, 0, 0, 0);
    m_status = new FitLabel(statusPanel);
    m_status->setObjectName(QStringLiteral("lbl_status"));
    m_status->setFont(pixelFont(18));
    QPalette statusPal = m_status->palette();
    statusPal.setColor(QPalette::WindowText, kCornflowerBlue);
    m_status->setPalette(statusPal);
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setAccessibleName(QStringLiteral("状态"));
    statusBox->addWidget(m_status);
    column->addWidget(statusPanel);

    auto* keypad = new QWidget(this);
    keypad->setObjectName(QStringLiteral("GridPanelLayout1"));
    auto* grid = new QGridLayout(keypad);
    // A margin of 3 round every key: 3 at the edges, 3 + 3 between neighbours.
    grid->setContentsMargins(3, 3, 3, 3);
    grid->setSpacing(6);
    const int columnStretch[] = {2502, 2505, 2498, 2495};
    const int rowStretch[] = {2000, 1993, 1999, 2003, 2005};
    for (int c = 0; c < 4; ++c)
        grid->setColumnStretch(c, columnStretch[c]);
    for (int r = 0; r < 5; ++r)
        grid->setRowStretch(r, rowStretch[r]);
    column->addWidget(keypad, 1);

    Terminal* t = m_terminal.get();
    const auto digit = [t](char16_t d) { return [t, d] { t->pressDigit(QChar(d)); }; };
    struct Key {
        const char* name;
        const char16_t* caption;
        const char16_t* accessible;
        int row, col, rowSpan, pixels;
        std::function<void()> press; // none for the display keys
        QPushButton** slot;
    };
    const Key keys[] = {
        {"btn_xm", u"选手姓名", u"选手姓名", 0, 0, 1, 16, nullptr, &m_contestant},
        {"btn_type", u"分数类别", u"分数类别", 0, 1, 1, 16, nullptr, &m_category},
        {"btn_max", u"最高分", u"最高分", 0, 2, 1, 16, nullptr, &m_highest},
        {"btn_pwxm", u"评委姓名", u"评委姓名", 0, 3, 1, 16, nullptr, &m_judgeName},
        {"btn_7", u"7", u"7", 1, 0, 1, 32, digit(u'7'), &m_digitKeys[7]},
        {"btn_8", u"8", u"8", 1, 1, 1, 32, digit(u'8'), &m_digitKeys[8]},
        {"btn_9", u"9", u"9", 1, 2, 1, 32, digit(u'9'), &m_digitKeys[9]},
        {"btn_conn", u"连接", u"连接", 1, 3, 1, 24, [t] { t->toggleConnection(); }, &m_connectKey},
        {"btn_4", u"4", u"4", 2, 0, 1, 32, digit(u'4'), &m_digitKeys[4]},
        {"btn_5", u"5", u"5", 2, 1, 1, 32, digit(u'5'), &m_digitKeys[5]},
        {"btn_6", u"6", u"6", 2, 2, 1, 32, digit(u'6'), &m_digitKeys[6]},
        {"btn_score", u"打分", u"打分", 2, 3, 2, 24, [t] { t->submitScore(); }, &m_scoreKey},
        {"btn_1", u"1", u"1", 3, 0, 1, 32, digit(u'1'), &m_digitKeys[1]},
        {"btn_2", u"2", u"2", 3, 1, 1, 32, digit(u'2'), &m_digitKeys[2]},
        {"btn_3", u"3", u"3", 3, 2, 1, 32, digit(u'3'), &m_digitKeys[3]},
        {"btn_close", u"退出", u"退出", 4, 0, 1, 24, [t] { t->requestExit(); }, nullptr},
        {"btn_0", u"0", u"0", 4, 1, 1, 32, [t] { t->pressZero(); }, &m_digitKeys[0]},
        {"btn_dot", u".", u"小数点", 4, 2, 1, 32, [t] { t->pressPoint(); }, &m_pointKey},
        {"btn_clear", u"清除", u"清除", 4, 3, 1, 24, [t] { t->clearEntry(); }, &m_clearKey},
    };
    for (const Key& k : keys) {
        auto* button = new KeyButton(QString::fromUtf16(k.caption), keypad);
        button->setObjectName(QString::fromLatin1(k.name));
        button->setAccessibleName(QString::fromUtf16(k.accessible));
        button->setFont(pixelFont(k.pixels));
        // Keys never take focus, so the physical keyboard always reaches the window.
        button->setFocusPolicy(Qt::NoFocus);
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        grid->addWidget(button, k.row, k.col, k.rowSpan, 1);
        if (k.slot) *k.slot = button;
        if (!k.press) {
            // Display only: disabled, but its text is what the server said and must stay
            // as legible as any caption.
            button->setEnabled(false);
            QPalette pal = button->palette();
            pal.setColor(QPalette::Disabled, QPalette::ButtonText,
                         pal.color(QPalette::Active, QPalette::ButtonText));
            button->setPalette(pal);
            continue;
        }
        connect(button, &QPushButton::clicked, this, [this, press = k.press] { dispatch(press); });
    }
}

void MainWindow::dispatch(const std::function<void()>& handler) {
    runGuarded(m_dialogs, handler);
    refresh();
}

void MainWindow::refresh() {
    const TerminalState& s = m_terminal->state();
    m_entry->setText(s.entry);
    m_status->setText(s.status);
    m_status->setToolTip(s.status);
    const std::pair<QPushButton*, const QString*> displays[] = {{m_contestant, &s.contestant},
                                                                {m_category, &s.category},
                                                                {m_highest, &s.highest},
                                                                {m_judgeName, &s.judgeName}};
    for (const auto& [button, text] : displays) {
        button->setText(*text);
        button->setToolTip(*text);
    }
    m_connectKey->setText(s.connectCaption());
    m_connectKey->setAccessibleName(s.connectCaption());
    m_connectKey->setEnabled(s.connectEnabled);
    m_scoreKey->setEnabled(s.scoreEnabled);
    m_entry->update();
    m_status->update();
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    QPushButton* target = nullptr;
    const int key = event->key();
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        target = m_digitKeys[key - Qt::Key_0];
    else if (key == Qt::Key_Period)
        target = m_pointKey;
    else if (key == Qt::Key_Backspace || key == Qt::Key_Delete)
        target = m_clearKey;
    else if ((key == Qt::Key_Return || key == Qt::Key_Enter) && m_scoreKey->isEnabled())
        target = m_scoreKey;

    if (!target || event->isAutoRepeat()) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Pressing the on-screen key shows the judge what was pressed and keeps one path.
    target->animateClick();
    event->accept();
}

} // namespace benchpad
