// The main window: layout, wiring and the physical keyboard.
#include "UntMain.h"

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

Tfrm_client::Tfrm_client(std::unique_ptr<ConnectionPort> connection, QWidget* parent)
    : QWidget(parent), IdTCPClient1(std::move(connection)), m_dialogs(this, [this] { refresh(); }) {
    setObjectName(QStringLiteral("frm_client"));
    setWindowTitle(QStringLiteral("比赛计分系统评委打分手机端"));
    Timer1.setInterval(1000);
    Timer2.setInterval(1000);
    FormCreate();
    buildLayout();

    m_terminal =
        std::make_unique<Terminal>(m_dialogs, *IdTCPClient1, m_timer1Port, m_timer2Port, recv);
    // The connection's events come through the window's own handlers.
    IdTCPClient1->OnConnected = [this] { IdTCPClient1Connected(); };
    IdTCPClient1->OnDisconnected = [this] { IdTCPClient1Disconnected(); };
    setTerminateAction(nullptr);

    connect(&Timer1, &QTimer::timeout, this, [this] { dispatch([this] { Timer1Timer(); }); });
    connect(&Timer2, &QTimer::timeout, this, [this] { dispatch([this] { Timer2Timer(); }); });
    refresh();

    setFixedSize(kClientWidth, kClientHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

Tfrm_client::~Tfrm_client() {
    Timer1.stop();
    Timer2.stop();
    if (IdTCPClient1) {
        IdTCPClient1->OnConnected = nullptr;
        IdTCPClient1->OnDisconnected = nullptr;
        IdTCPClient1->Disconnect();
    }
}

void Tfrm_client::setTerminateAction(std::function<void()> action) {
    m_terminal->onTerminate = action ? std::move(action) : [] { QCoreApplication::quit(); };
}

void Tfrm_client::FormCreate() {
    recv = std::make_shared<Inbox>();
}

void Tfrm_client::buildLayout() {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kAliceBlue);
    setPalette(pal);
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* Layout1 = new QWidget(this);
    Layout1->setObjectName(QStringLiteral("Layout1"));
    Layout1->setFixedHeight(185);
    auto* layout1Box = new QVBoxLayout(Layout1);
    layout1Box->setContentsMargins(2, 2, 2, 2);
    lbl = new FitLabel(Layout1);
    lbl->setObjectName(QStringLiteral("lbl"));
    lbl->setContentsMargins(5, 2, 5, 2);
    lbl->setFont(pixelFont(96, QStringLiteral("Arial")));
    lbl->setAlignment(Qt::AlignCenter);
    lbl->setAccessibleName(QStringLiteral("输入"));
    layout1Box->addWidget(lbl);
    column->addWidget(Layout1);

    auto* Layout2 = new QWidget(this);
    Layout2->setObjectName(QStringLiteral("Layout2"));
    Layout2->setFixedHeight(50);
    auto* layout2Box = new QVBoxLayout(Layout2);
    layout2Box->setContentsMargins(0, 0, 0, 0);
    lbl_status = new FitLabel(Layout2);
    lbl_status->setObjectName(QStringLiteral("lbl_status"));
    lbl_status->setFont(pixelFont(18));
    QPalette statusPal = lbl_status->palette();
    statusPal.setColor(QPalette::WindowText, kCornflowerBlue);
    lbl_status->setPalette(statusPal);
    lbl_status->setAlignment(Qt::AlignCenter);
    lbl_status->setAccessibleName(QStringLiteral("状态"));
    layout2Box->addWidget(lbl_status);
    column->addWidget(Layout2);

    auto* GridPanelLayout1 = new QWidget(this);
    GridPanelLayout1->setObjectName(QStringLiteral("GridPanelLayout1"));
    auto* grid = new QGridLayout(GridPanelLayout1);
    // A margin of 3 round every key: 3 at the edges, 3 + 3 between neighbours.
    grid->setContentsMargins(3, 3, 3, 3);
    grid->setSpacing(6);
    const int columnStretch[] = {2502, 2505, 2498, 2495};
    const int rowStretch[] = {2000, 1993, 1999, 2003, 2005};
    for (int c = 0; c < 4; ++c)
        grid->setColumnStretch(c, columnStretch[c]);
    for (int r = 0; r < 5; ++r)
        grid->setRowStretch(r, rowStretch[r]);
    column->addWidget(GridPanelLayout1, 1);

    using Handler = void (Tfrm_client::*)(QPushButton*);
    struct Key {
        const char* name;
        const char16_t* caption;
        const char16_t* accessible;
        int row, col, rowSpan, pixels;
        Handler handler; // none for the display keys
        QPushButton** slot;
    };
    const Key keys[] = {
        {"btn_xm", u"选手姓名", u"选手姓名", 0, 0, 1, 16, nullptr, &btn_xm},
        {"btn_type", u"分数类别", u"分数类别", 0, 1, 1, 16, nullptr, &btn_type},
        {"btn_max", u"最高分", u"最高分", 0, 2, 1, 16, nullptr, &btn_max},
        {"btn_pwxm", u"评委姓名", u"评委姓名", 0, 3, 1, 16, nullptr, &btn_pwxm},
        {"btn_7", u"7", u"7", 1, 0, 1, 32, &Tfrm_client::btn_7Click, &btn_digit[7]},
        {"btn_8", u"8", u"8", 1, 1, 1, 32, &Tfrm_client::btn_7Click, &btn_digit[8]},
        {"btn_9", u"9", u"9", 1, 2, 1, 32, &Tfrm_client::btn_7Click, &btn_digit[9]},
        {"btn_conn", u"连接", u"连接", 1, 3, 1, 24, &Tfrm_client::btn_connClick, &btn_conn},
        {"btn_4", u"4", u"4", 2, 0, 1, 32, &Tfrm_client::btn_7Click, &btn_digit[4]},
        {"btn_5", u"5", u"5", 2, 1, 1, 32, &Tfrm_client::btn_7Click, &btn_digit[5]},
        {"btn_6", u"6", u"6", 2, 2, 1, 32, &Tfrm_client::btn_7Click, &btn_digit[6]},
        {"btn_score", u"打分", u"打分", 2, 3, 2, 24, &Tfrm_client::btn_scoreClick, &btn_score},
        {"btn_1", u"1", u"1", 3, 0, 1, 32, &Tfrm_client::btn_7Click, &btn_digit[1]},
        {"btn_2", u"2", u"2", 3, 1, 1, 32, &Tfrm_client::btn_7Click, &btn_digit[2]},
        {"btn_3", u"3", u"3", 3, 2, 1, 32, &Tfrm_client::btn_7Click, &btn_digit[3]},
        {"btn_close", u"退出", u"退出", 4, 0, 1, 24, &Tfrm_client::btn_closeClick, &btn_close},
        {"btn_0", u"0", u"0", 4, 1, 1, 32, &Tfrm_client::btn_0Click, &btn_0},
        {"btn_dot", u".", u"小数点", 4, 2, 1, 32, &Tfrm_client::btn_dotClick, &btn_dot},
        {"btn_clear", u"清除", u"清除", 4, 3, 1, 24, &Tfrm_client::btn_clearClick, &btn_clear},
    };
    for (const Key& k : keys) {
        auto* button = new KeyButton(QString::fromUtf16(k.caption), GridPanelLayout1);
        button->setObjectName(QString::fromLatin1(k.name));
        button->setAccessibleName(QString::fromUtf16(k.accessible));
        button->setFont(pixelFont(k.pixels));
        // Keys never take focus, so the physical keyboard always reaches the window.
        button->setFocusPolicy(Qt::NoFocus);
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        grid->addWidget(button, k.row, k.col, k.rowSpan, 1);
        *k.slot = button;
        if (!k.handler) {
            // Display only: disabled, but its text is what the server said and must stay
            // as legible as any caption.
            button->setEnabled(false);
            QPalette pal = button->palette();
            pal.setColor(QPalette::Disabled, QPalette::ButtonText,
                         pal.color(QPalette::Active, QPalette::ButtonText));
            button->setPalette(pal);
            continue;
        }
        connect(button, &QPushButton::clicked, this, [this, button, handler = k.handler] {
            dispatch([this, button, handler] { (this->*handler)(button); });
        });
    }
}

void Tfrm_client::dispatch(const std::function<void()>& handler) {
    runGuarded(m_dialogs, handler);
    refresh();
}

void Tfrm_client::refresh() {
    const TerminalState& s = m_terminal->state();
    lbl->setText(s.lbl);
    lbl_status->setText(s.lbl_status);
    lbl_status->setToolTip(s.lbl_status);
    const std::pair<QPushButton*, const QString*> displays[] = {{btn_xm, &s.btn_xm},
                                                                {btn_type, &s.btn_type},
                                                                {btn_max, &s.btn_max},
                                                                {btn_pwxm, &s.btn_pwxm}};
    for (const auto& [button, text] : displays) {
        button->setText(*text);
        button->setToolTip(*text);
    }
    btn_conn->setText(s.btn_conn_caption);
    btn_conn->setAccessibleName(s.btn_conn_caption);
    btn_conn->setEnabled(s.btn_conn_enabled);
    btn_score->setEnabled(s.btn_score_enabled);
    lbl->update();
    lbl_status->update();
}

// ---- Handlers -----------------------------------------------------------------------

void Tfrm_client::btn_7Click(QPushButton* Sender) {
    m_terminal->btn_7Click(Sender->text());
}
void Tfrm_client::btn_0Click(QPushButton* Sender) {
    m_terminal->btn_0Click(Sender->text());
}
void Tfrm_client::btn_dotClick(QPushButton* Sender) {
    m_terminal->btn_dotClick(Sender->text());
}
void Tfrm_client::btn_clearClick(QPushButton*) {
    m_terminal->btn_clearClick();
}
void Tfrm_client::btn_scoreClick(QPushButton*) {
    m_terminal->btn_scoreClick();
}
void Tfrm_client::btn_connClick(QPushButton*) {
    m_terminal->btn_connClick();
}
void Tfrm_client::btn_closeClick(QPushButton*) {
    m_terminal->btn_closeClick();
}
void Tfrm_client::Timer1Timer() {
    m_terminal->Timer1Timer();
}
void Tfrm_client::Timer2Timer() {
    m_terminal->Timer2Timer();
}
void Tfrm_client::IdTCPClient1Connected() {
    m_terminal->IdTCPClient1Connected();
}
void Tfrm_client::IdTCPClient1Disconnected() {
    m_terminal->IdTCPClient1Disconnected();
}

void Tfrm_client::keyPressEvent(QKeyEvent* event) {
    QPushButton* target = nullptr;
    const int key = event->key();
    if (key >= Qt::Key_1 && key <= Qt::Key_9)
        target = btn_digit[key - Qt::Key_0];
    else if (key == Qt::Key_0)
        target = btn_0;
    else if (key == Qt::Key_Period)
        target = btn_dot;
    else if (key == Qt::Key_Backspace || key == Qt::Key_Delete)
        target = btn_clear;
    else if ((key == Qt::Key_Return || key == Qt::Key_Enter) && btn_score->isEnabled())
        target = btn_score;

    if (!target || event->isAutoRepeat()) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Pressing the on-screen key shows the judge what was pressed and keeps one path.
    target->animateClick();
    event->accept();
}

} // namespace benchpad
