// The terminal's command line, understood before any window exists, so that --help, --version
// and a wrong option work on a machine without a display.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace benchpad {

struct StartRequest {
    enum class Action { Run, ShowHelp, ShowVersion, Refuse };
    Action action = Action::Run;
    // The help text, the version line or the reason for refusing; each ends with a newline.
    QString text;
    // --server's value, not yet checked: the address lookup judges it with the other sources.
    std::optional<QString> server;
};

// arguments as QCoreApplication::arguments() gives them, the program first. Qt's own window
// options (-platform, -style, …) are let through for QApplication to take. buildDefault is the
// address used when nothing names one, for the help text. Needs a QCoreApplication with its
// name and version set.
StartRequest parseCommandLine(const QStringList& arguments, const QString& buildDefault);

} // namespace benchpad
