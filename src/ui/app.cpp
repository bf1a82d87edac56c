// Start-up and end of the judge's terminal.
#include "connection.h"
#include "main_window.h"

#include <QApplication>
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
    if (!displayAvailable()) {
        std::fputs("benchpad: no display found; run it on a desktop, or under xvfb-run\n", stderr);
        return 1;
    }
    QApplication app(argc, argv);

    // Standard button labels in the judge's language.
    QTranslator qtTranslator;
    benchpad::installQtTranslations(qtTranslator, QLocale());

    benchpad::MainWindow window(std::make_unique<benchpad::Connection>());
    window.show();
    return QApplication::exec();
}
