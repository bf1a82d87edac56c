// The judge terminal's rules.
#include "terminal.h"

#include <exception>

#ifndef BENCHPAD_SERVER_HOST
#define BENCHPAD_SERVER_HOST "127.0.0.1"
#endif

namespace benchpad {

QString errorDisplayText(const QString& message) {
    if (!message.isEmpty() && message.back().unicode() > u'.') return message + QLatin1Char('.');
    return message;
}

void runGuarded(Dialogs& dialogs, const std::function<void()>& handler) noexcept {
    QString message;
    try {
        handler();
        return;
    } catch (const Failure& f) {
        message = f.message();
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = QStringLiteral("Unknown failure");
    }
    try {
        dialogs.showError(errorDisplayText(message));
    } catch (...) {
        // Nothing is left to tell the judge with; the event loop must go on.
    }
}

Terminal::Terminal(Dialogs& dialogs, ConnectionPort& connection, TimerPort& timer1,
                   TimerPort& timer2, std::shared_ptr<Inbox> inbox)
    : m_dialogs(dialogs), m_connection(connection), m_timer1(timer1), m_timer2(timer2),
      m_inbox(std::move(inbox)), m_host(BENCHPAD_SERVER_HOST) {
    m_state.lbl_status = texts::enterJudge;
    m_state.btn_pwxm = texts::judgeName;
    m_state.btn_xm = texts::contestant;
    m_state.btn_type = texts::category;
    m_state.btn_max = texts::highest;
    m_state.btn_conn_caption = texts::connect;
    m_connection.OnConnected = [this] { IdTCPClient1Connected(); };
    m_connection.OnDisconnected = [this] { IdTCPClient1Disconnected(); };
}

Terminal::~Terminal() {
    m_connection.OnConnected = nullptr;
    m_connection.OnDisconnected = nullptr;
}

void Terminal::setServer(const QString& host, std::uint16_t port) {
    m_host = host.toStdString();
    m_port = port;
}

// ---- Keypad -------------------------------------------------------------------------

void Terminal::btn_7Click(const QString& caption) {
    if (m_state.lbl.size() < kMaxEntryLength) m_state.lbl += caption;
}

void Terminal::btn_0Click(const QString& caption) {
    // The entry never starts with 0.
    if (!m_state.lbl.isEmpty() && m_state.lbl.size() < kMaxEntryLength) m_state.lbl += caption;
}

void Terminal::btn_dotClick(const QString& caption) {
    if (!m_connection.Connected()) return;
    if (protocol::isBlank(m_state.lbl)) return;
    // A second point would make the score unreadable.
    if (m_state.lbl.contains(QLatin1Char('.'))) return;
    m_state.lbl += caption;
}

void Terminal::btn_clearClick() {
    m_state.lbl.clear();
}

// ---- Server lines -------------------------------------------------------------------

void Terminal::applyLine(const QString& line) {
    switch (protocol::classify(line)) {
    case protocol::LineKind::Empty:
    case protocol::LineKind::Ignored:
        return;
    case protocol::LineKind::JudgeName:
        m_state.btn_pwxm = line.mid(1, 20);
        m_state.lbl_status = texts::welcome + m_state.btn_pwxm;
        return;
    case protocol::LineKind::Notice:
        break;
    }

    protocol::splitNotice(line, m_msgFields);
    const int code = protocol::toInt(m_msgFields[0]);
    m_state.btn_type = m_msgFields[1];
    m_state.btn_max = m_msgFields[2];
    m_state.btn_xm = m_msgFields[3];
    const QString& addressed = m_msgFields[4];

    if (code == 2 && addressed != m_pwid) return;
    if (code < 0 || code > 2) return;
    m_state.btn_score_enabled = true;
    m_state.lbl_status = status_texts[code];
    m_state.lbl.clear();
    ++m_promptCount;
}

void Terminal::Timer1Timer() {
    // Decided before draining: every line the reader got before the end is already
    // queued, so the drain below applies all of them before the terminal goes idle.
    const bool lost = m_state.btn_conn_caption == texts::disconnect && !m_connection.Connected();

    std::exception_ptr failure;
    {
        std::lock_guard lock(m_inbox->recv_lock);
        auto& list = m_inbox->recv_list;
        while (!list.empty()) {
            // Not fromStdU16String: that strips a leading byte-order mark, and a line
            // starting with U+FEFF must stay unrecognised rather than become a notice.
            const QString line(reinterpret_cast<const QChar*>(list.front().data()),
                               static_cast<qsizetype>(list.front().size()));
            list.pop_front();
            try {
                applyLine(line);
            } catch (...) {
                failure = std::current_exception();
                break;
            }
        }
    }
    // Reported only once the lock is free, so the reader is never held up by a box.
    if (failure) std::rethrow_exception(failure);

    if (lost) {
        m_connection.Disconnect();
        m_timer1.setEnabled(false);
        m_state.btn_conn_caption = texts::connect;
        m_state.btn_conn_enabled = true;
        clearTopDisplays();
        m_state.lbl_status = texts::enterJudge;
        m_state.lbl.clear();
        m_dialogs.notice(texts::connectionLost);
    }
}

// ---- Score submission ---------------------------------------------------------------

void Terminal::btn_scoreClick() {
    if (protocol::isBlank(m_state.lbl)) {
        m_dialogs.notice(texts::notEntered);
        return;
    }
    const long double score = protocol::toDecimal(m_state.lbl);
    const long double highest = protocol::toDecimal(m_state.btn_max);
    if (!(score <= highest)) {
        m_dialogs.notice(texts::overHighest);
        m_state.lbl.clear();
        return;
    }

    // The line carries what the question showed, even if a notice changes the
    // displays while the judge reads it.
    const QString entry = m_state.lbl;
    const QString category = m_state.btn_type;
    const QString contestant = m_state.btn_xm;
    const std::uint64_t prompt = m_promptCount;
    const QString question = QStringLiteral("您确认给 [") + contestant + QStringLiteral("] 的 [") +
                             category + QStringLiteral("] 打 ") + entry + QStringLiteral(" 分吗？");
    m_dialogs.confirm(question, [=, this](int result) {
        confirmScore(result, entry, category, contestant, prompt);
    });
}

void Terminal::confirmScore(int result, const QString& score, const QString& category,
                            const QString& contestant, std::uint64_t promptAtQuestion) {
    if (result != 1) return;
    if (!m_connection.Connected()) {
        m_dialogs.notice(texts::notSent);
        return;
    }
    const QString line = protocol::scoreLine(m_pwid, score, category, contestant);
    m_connection.WriteLn(line.toStdU16String(), TextEncoding::Utf8);
    // A prompt that arrived while the question was open stays standing.
    if (m_promptCount != promptAtQuestion) return;
    m_state.btn_score_enabled = false;
    m_state.lbl_status = texts::scored;
}

// ---- Connection control -------------------------------------------------------------

void Terminal::clearTopDisplays() {
    m_state.btn_pwxm.clear();
    m_state.btn_xm.clear();
    m_state.btn_type.clear();
    m_state.btn_max.clear();
}

void Terminal::btn_connClick() {
    if (m_state.btn_conn_caption != texts::connect) {
        m_connection.Disconnect();
        m_state.btn_conn_caption = texts::connect;
        m_state.btn_conn_enabled = true;
        clearTopDisplays();
        m_state.lbl_status = texts::enterJudge;
        return;
    }

    m_pwid = m_state.lbl;
    if (m_pwid.isEmpty()) {
        m_dialogs.notice(texts::enterJudge);
        return;
    }
    if (m_state.lbl.contains(QLatin1Char('.'))) {
        m_dialogs.notice(texts::judgeDecimal);
        return;
    }
    if (protocol::toInt(m_state.lbl) > 20) {
        m_dialogs.notice(texts::judgeOver20);
        return;
    }
    if (m_connection.Connected()) return;

    bool ok = false;
    try {
        m_connection.Connect(m_host, m_port, kConnectTimeoutMs);
        m_connection.StartReader(m_inbox);
        m_connection.WriteLn(protocol::loginLine(m_pwid).toStdU16String(), TextEncoding::Ascii);
        m_timer2.setEnabled(true);
        ok = true;
    } catch (...) {
        // Any failure of the attempt is one notice; the steps after it do not run.
    }
    if (!ok) m_dialogs.notice(texts::connectFailed);
}

void Terminal::IdTCPClient1Connected() {
    m_timer1.setEnabled(true);
}

void Terminal::IdTCPClient1Disconnected() {
    m_timer1.setEnabled(false);
    m_state.btn_conn_caption = texts::connect;
    m_state.btn_conn_enabled = true;
    m_state.lbl_status = texts::enterJudge;
    m_state.lbl.clear();
}

void Terminal::Timer2Timer() {
    m_timer2.setEnabled(false);
    if (m_connection.Connected()) {
        m_state.btn_conn_caption = texts::disconnect;
        m_state.lbl.clear();
    } else {
        m_dialogs.notice(texts::connectCheckFailed);
    }
}

void Terminal::btn_closeClick() {
    m_dialogs.confirm(texts::confirmExit, [this](int result) {
        if (result != 1) return;
        if (m_connection.Connected()) m_connection.Disconnect();
        if (onTerminate) onTerminate();
    });
}

} // namespace benchpad
