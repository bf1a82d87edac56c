// Start-up before the window: which server the terminal is for, or why it must not start.
#include "startup.h"

#include "command_line.h"
#include "terminal_settings.h"

#include <QMessageBox>

#include <unistd.h>

#include <cstdlib>

namespace benchpad {

namespace {

// Converts to UTF-8 and flushes at once, so the text is out on the stream even when the program
// ends right after it.
void write(std::FILE* stream, const QString& text) {
    std::fputs(text.toUtf8().constData(), stream);
    std::fflush(stream);
}

// True only when the variable exists and is not empty; an exported but empty DISPLAY counts as
// unset.
bool set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

} // namespace

// Help and version leave exitCode 0 and server empty, so the caller ends without a window. A
// parser refusal keeps its text untrimmed on err but trimmed in error, for a message box.
StartDecision decideStart(const QStringList& arguments, const ServerAddress& buildDefault,
                          std::FILE* out, std::FILE* err) {
    const StartRequest request = parseCommandLine(arguments, buildDefault.toString());
    StartDecision decision;
    switch (request.action) {
    case StartRequest::Action::ShowHelp:
    case StartRequest::Action::ShowVersion:
        write(out, request.text);
        return decision;
    case StartRequest::Action::Refuse:
        decision.exitCode = 2;
        decision.error = request.text.trimmed();
        write(err, QStringLiteral("benchpad: ") + request.text);
        return decision;
    case StartRequest::Action::Run:
        break;
    }
    // Unlike the parser's text, these messages get their line end added here.
    const auto refuse = [&](const QString& message) {
        decision.exitCode = 2;
        decision.error = message;
        write(err, QStringLiteral("benchpad: ") + message + QLatin1Char('\n'));
    };
    // The server is stored only after the reconnect setting was read, so a settings error leaves
    // server empty and the caller ends with exit code 2 instead of opening a window.
    try {
        const ServerAddress server = resolveServerAddress(request.server, buildDefault).address;
        decision.reconnect = reconnectSetting(settingsFilePath());
        decision.server = server;
    } catch (const ServerAddressError& e) {
        refuse(e.message());
    } catch (const SettingsError& e) {
        refuse(e.message());
    }
    return decision;
}

// The window takes ownership of connection, and the terminal has its server and reconnect setting
// before the caller gets the window.
std::unique_ptr<MainWindow> openTerminal(const ServerAddress& server, bool reconnect,
                                         std::unique_ptr<ConnectionPort> connection) {
    auto window = std::make_unique<MainWindow>(std::move(connection));
    window->terminal().setServer(server.host, server.port);
    window->terminal().setReconnect(reconnect);
    return window;
}

// With stderr on a terminal someone reads the message there, so no box is needed.
bool errorsNeedABox() {
    // QT_QPA_PLATFORM alone (offscreen, as in tests) is no desktop: a box there waits forever.
    return !::isatty(STDERR_FILENO) && (set("DISPLAY") || set("WAYLAND_DISPLAY"));
}

// No parent window, so the box stands alone and the call returns only once it is dismissed.
void showStartError(const QString& message) {
    QMessageBox::critical(nullptr, QStringLiteral("Benchpad"), message);
}

} // namespace benchpad
