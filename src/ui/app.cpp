// Start-up and end of the judge's terminal.
#include "connection.h"
#include "main_window.h"
#include "startup.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>

namespace {

bool displayAvailable() {
#if defined(Q_OS_LINUX)
    // Qt would abort with a long plugin report; a judge's helper needs one line.
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
#else
    return true;
#endif
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setApplicationVersion(QStringLiteral(BENCHPAD_VERSION));
    benchpad::StartDecision start;
    {
        // Options and the server's address are settled before any window: --help works, and
        // a wrong address is reported, on a machine without a display.
        QCoreApplication probe(argc, argv);
        start = benchpad::decideStart(QCoreApplication::arguments(), benchpad::builtInServer(),
                                      stdout, stderr);
    }
    if (!start.server) {
        if (!start.error.isEmpty() && benchpad::errorsNeedABox()) {
            QApplication app(argc, argv);
            benchpad::showStartError(start.error);
        }
        return start.exitCode;
    }
    if (!displayAvailable()) {
        std::fputs("benchpad: no display found; run it on a desktop, or under xvfb-run\n", stderr);
        return 1;
    }
    QApplication app(argc, argv);

    // Standard button labels in the judge's language.
    QTranslator qtTranslator;
    benchpad::installQtTranslations(qtTranslator, QLocale());

    const std::unique_ptr<benchpad::MainWindow> window = benchpad::openTerminal(
        *start.server, start.reconnect, std::make_unique<benchpad::Connection>());
    window->show();
    return QApplication::exec();
}
