// Start-up before the window: which server the terminal is for, or why it must not start.
#pragma once

#include "main_window.h"
#include "server_address.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <optional>

namespace benchpad {

struct StartDecision {
    // Set: open the window for this server. Otherwise end with exitCode.
    std::optional<ServerAddress> server;
    // Whether the terminal logs in again by itself after a dropped connection.
    bool reconnect = true;
    int exitCode = 0;
    // Why the terminal does not start, when a person has to be told (already on stderr).
    QString error;
};

// Reads the command line, answers --help and --version on out, finds the server's address
// (command line, BENCHPAD_SERVER, settings file, buildDefault) and reads the settings file's
// reconnect setting. Every refusal is written to err,
// naming the wrong value and where it came from. Needs an application object for the program's
// name and version.
StartDecision decideStart(const QStringList& arguments, const ServerAddress& buildDefault,
                          std::FILE* out, std::FILE* err);

// The judge's window, dialling server through connection; reconnect as in StartDecision.
std::unique_ptr<MainWindow> openTerminal(const ServerAddress& server, bool reconnect,
                                         std::unique_ptr<ConnectionPort> connection);

// True when standard error reaches no one (as when started from a desktop's menu) and there is
// a desktop to show a message box on.
bool errorsNeedABox();

// A start error in a message box; needs a QApplication.
void showStartError(const QString& message);

} // namespace benchpad
