// The judge terminal's rules.
#include "terminal.h"

#include "server_address.h"
#include "utf8.h"
#include "wire_protocol.h"

#include <algorithm>
#include <exception>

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

Terminal::Terminal(Dialogs& dialogs, ConnectionPort& connection, TimerPort& drainTimer,
                   TimerPort& loginCheckTimer, OneShotTimerPort& reconnectTimer)
    : m_dialogs(dialogs), m_connection(connection), m_drainTimer(drainTimer),
      m_loginCheckTimer(loginCheckTimer), m_reconnectTimer(reconnectTimer),
      m_host(builtInServer().host.toStdString()), m_port(builtInServer().port) {
    m_state.status = texts::enterJudge;
    m_state.judgeName = texts::judgeName;
    m_state.contestant = texts::contestant;
    m_state.category = texts::category;
    m_state.highest = texts::highest;
    m_connection.onConnected = [this] { onConnected(); };
    m_connection.onDisconnected = [this] { onDisconnected(); };
}

Terminal::~Terminal() {
    m_connection.onConnected = nullptr;
    m_connection.onDisconnected = nullptr;
    m_connection.disconnect();
}

void Terminal::setServer(const QString& host, std::uint16_t port) {
    m_host = host.toStdString();
    m_port = port;
}

// ---- Keypad -------------------------------------------------------------------------

void Terminal::pressDigit(QChar digit) {
    if (m_state.entry.size() < kMaxEntryLength) m_state.entry += digit;
}

void Terminal::pressZero() {
    // The entry never starts with 0.
    if (!m_state.entry.isEmpty() && m_state.entry.size() < kMaxEntryLength)
        m_state.entry += QLatin1Char('0');
}

void Terminal::pressPoint() {
    if (!m_connection.isConnected()) return;
    if (protocol::isBlank(m_state.entry)) return;
    // A second point would make the score unreadable.
    if (m_state.entry.contains(QLatin1Char('.'))) return;
    m_state.entry += QLatin1Char('.');
}

void Terminal::clearEntry() {
    m_state.entry.clear();
}

// ---- Server lines -------------------------------------------------------------------

void Terminal::applyLine(const QString& line) {
    switch (protocol::classify(line)) {
    case protocol::LineKind::Empty:
    case protocol::LineKind::Ignored:
        return;
    case protocol::LineKind::JudgeName: {
        QString name = line.mid(1, kMaxJudgeNameLength);
        // Half a surrogate pair would show as a broken character.
        if (name.size() == kMaxJudgeNameLength && name.back().isHighSurrogate() &&
            line.size() > kMaxJudgeNameLength + 1 && line[kMaxJudgeNameLength + 1].isLowSurrogate())
            name.chop(1);
        m_state.judgeName = name;
        m_state.status = texts::welcome + m_state.judgeName;
        return;
    }
    case protocol::LineKind::Notice:
        break;
    }

    protocol::splitNotice(line, m_noticeFields);
    const int code = protocol::toInt(m_noticeFields[0]);
    m_state.category = m_noticeFields[1];
    m_state.highest = m_noticeFields[2];
    m_state.contestant = m_noticeFields[3];
    const QString& addressed = m_noticeFields[4];

    if (code == 2 && addressed != m_judgeNumber) return;
    if (code < 0 || code > 2) return;
    m_state.scoreEnabled = true;
    m_state.status = promptTexts[code];
    m_state.entry.clear();
    ++m_promptCount;
}

void Terminal::drainInbox() {
    // Decided before draining: every line the reader got before the end is already
    // queued, so the drain below applies all of them before the terminal goes idle.
    const bool lost = m_state.connection == ConnectionState::Online && !m_connection.isConnected();

    LineQueue lines = m_inbox.takeAll();
    while (!lines.empty()) {
        // Decoded by the terminal's own rules, not QString::fromUtf8: one U+FFFD per malformed
        // sequence, and a leading byte-order mark kept, so that a line starting with U+FEFF
        // stays unrecognised rather than becoming a notice.
        const std::string_view bytes = lines.front();
        QString line(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
        char16_t* units = reinterpret_cast<char16_t*>(line.data());
        line.truncate(decodeUtf8(bytes, units) - units);
        lines.popFront();
        try {
            applyLine(line);
        } catch (...) {
            // The lines behind a bad one wait for the next tick.
            m_inbox.putBack(std::move(lines));
            throw;
        }
    }

    if (lost) {
        // The server ended it, so there is no disconnected event; this only cleans up.
        m_connection.disconnect();
        if (m_reconnect)
            startReconnecting();
        else
            goIdle();
        // Last, with the retry already armed: the box waits for the judge, the retry does not.
        m_dialogs.notice(texts::connectionLost);
    }
}

// ---- Score submission ---------------------------------------------------------------

void Terminal::submitScore() {
    if (protocol::isBlank(m_state.entry)) {
        m_dialogs.notice(texts::notEntered);
        return;
    }
    if (protocol::compareDecimals(m_state.entry, m_state.highest) > 0) {
        m_dialogs.notice(texts::overHighest);
        m_state.entry.clear();
        return;
    }

    // The line carries what the question showed, even if a notice changes the
    // displays while the judge reads it.
    const QString entry = m_state.entry;
    const QString category = m_state.category;
    const QString contestant = m_state.contestant;
    const std::uint64_t promptAtQuestion = m_promptCount;
    const QString question = QStringLiteral("您确认给 [") + contestant + QStringLiteral("] 的 [") +
                             category + QStringLiteral("] 打 ") + entry + QStringLiteral(" 分吗？");
    if (!m_dialogs.confirm(question)) return;

    if (!m_connection.isConnected()) {
        m_dialogs.notice(texts::notSent);
        return;
    }
    const QString line = protocol::scoreLine(m_judgeNumber, entry, category, contestant);
    m_connection.writeLine(line.toStdU16String(), TextEncoding::Utf8);
    // A prompt that arrived while the question was open stays standing.
    if (m_promptCount != promptAtQuestion) return;
    m_state.scoreEnabled = false;
    m_state.status = texts::scored;
}

// ---- Connection control -------------------------------------------------------------

void Terminal::clearTopDisplays() {
    m_state.judgeName.clear();
    m_state.contestant.clear();
    m_state.category.clear();
    m_state.highest.clear();
}

void Terminal::goIdle() {
    m_drainTimer.setEnabled(false);
    m_state.connection = ConnectionState::Idle;
    m_state.connectEnabled = true;
    clearTopDisplays();
    m_state.status = texts::enterJudge;
    m_state.entry.clear();
    // No prompt stands without a connection to send the score on.
    m_state.scoreEnabled = false;
}

void Terminal::toggleConnection() {
    if (m_state.connection == ConnectionState::Online ||
        m_state.connection == ConnectionState::Reconnecting) {
        // Whatever the terminal was doing to get back, the judge has ended it.
        m_reconnectTimer.stop();
        m_loginCheckTimer.setEnabled(false);
        // The disconnected event takes the terminal idle; a connection the server has already
        // ended has no event, so go idle here as well.
        m_connection.disconnect();
        goIdle();
        return;
    }
    connectAsKeyed();
}

void Terminal::connectAsKeyed() {
    m_judgeNumber = m_state.entry;
    if (m_judgeNumber.isEmpty()) {
        m_dialogs.notice(texts::enterJudge);
        return;
    }
    if (m_judgeNumber.contains(QLatin1Char('.'))) {
        m_dialogs.notice(texts::judgeDecimal);
        return;
    }
    if (protocol::toInt(m_judgeNumber) > wire::kLastJudge) {
        m_dialogs.notice(texts::judgeOver20);
        return;
    }
    if (m_connection.isConnected()) return;

    if (openAndLogIn())
        m_state.connection = ConnectionState::Checking;
    else
        m_dialogs.notice(texts::connectFailed);
}

bool Terminal::openAndLogIn() {
    try {
        m_connection.connectTo(m_host, m_port, kConnectTimeoutMs);
        m_connection.startReader(m_inbox);
        m_connection.writeLine(protocol::loginLine(m_judgeNumber).toStdU16String(),
                               TextEncoding::Ascii);
        m_loginCheckTimer.setEnabled(true);
        return true;
    } catch (...) {
        // Any failure of the attempt counts as one; the steps after it do not run.
        return false;
    }
}

void Terminal::startReconnecting() {
    m_drainTimer.setEnabled(false);
    m_state.connection = ConnectionState::Reconnecting;
    m_state.connectEnabled = true;
    // The judge is still the same judge; what the lost connection asked of them no longer stands,
    // and the server asks again once the judge is back.
    m_state.contestant.clear();
    m_state.category.clear();
    m_state.highest.clear();
    m_state.scoreEnabled = false;
    m_state.entry.clear();
    m_state.status = texts::reconnecting;
    m_reconnectDelayMs = kFirstReconnectDelayMs;
    m_reconnectTimer.start(m_reconnectDelayMs);
}

void Terminal::retryConnection() {
    // A retry that was already due when the judge ended reconnecting, or while an attempt still
    // waits for its login check, has nothing to do.
    if (m_state.connection != ConnectionState::Reconnecting || m_connection.isConnected()) return;
    if (!openAndLogIn()) retryLater();
}

void Terminal::retryLater() {
    // Cleans up what the failed attempt left; while reconnecting, no event takes the terminal idle.
    m_connection.disconnect();
    m_drainTimer.setEnabled(false);
    m_reconnectDelayMs = std::min(2 * m_reconnectDelayMs, kLongestReconnectDelayMs);
    m_reconnectTimer.start(m_reconnectDelayMs);
}

void Terminal::onConnected() {
    m_drainTimer.setEnabled(true);
}

void Terminal::onDisconnected() {
    // Only ending a failed attempt disconnects while reconnecting: no reason to give up.
    if (m_state.connection == ConnectionState::Reconnecting) {
        m_drainTimer.setEnabled(false);
        return;
    }
    goIdle();
}

void Terminal::checkLogin() {
    m_loginCheckTimer.setEnabled(false);
    if (m_state.connection == ConnectionState::Reconnecting) {
        if (!m_connection.isConnected()) {
            retryLater();
            return;
        }
        // Back as after the judge's own login. The entry is left alone: it never held the judge
        // number this time, and a prompt may already have come and been answered in part.
        m_state.connection = ConnectionState::Online;
        if (m_state.status == texts::reconnecting) m_state.status = texts::enterJudge;
        // The box told of the drop is still open if the judge has not answered it, and over a
        // working terminal it would no longer be true.
        m_dialogs.closeNotice(texts::connectionLost);
        return;
    }
    if (m_connection.isConnected()) {
        m_state.connection = ConnectionState::Online;
        m_state.entry.clear();
    } else {
        // The server refused or went away; the connection only needs cleaning up.
        m_connection.disconnect();
        m_state.connection = ConnectionState::Idle;
        m_dialogs.notice(texts::connectCheckFailed);
    }
}

void Terminal::requestExit() {
    if (!m_dialogs.confirm(texts::confirmExit)) return;
    m_connection.disconnect();
    if (onTerminate) onTerminate();
}

} // namespace benchpad
