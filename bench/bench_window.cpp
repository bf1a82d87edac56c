// Whole-process probes of the window, timed from outside:
//   bench_window bare       a bare Qt Widgets window with one label, quits after its first frame
//   bench_window bare-cjk   the same with a Chinese label
//   bench_window terminal   the terminal's window, quits after its first frame
//   bench_window idle PORT SECONDS
//                           the terminal logged in as judge 5 to a server on 127.0.0.1:PORT,
//                           left idle; prints the CPU time it used
#include "connection.h"
#include "main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Quits once the first frame of the watched window has been painted.
class FirstFrame final : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    bool m_seen = false;
};

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fputs("usage: bench_window bare|bare-cjk|terminal|idle PORT SECONDS\n", stderr);
        return 2;
    }
    QApplication app(argc, argv);
    FirstFrame firstFrame;

    const bool bareCjk = std::strcmp(argv[1], "bare-cjk") == 0;
    if (std::strcmp(argv[1], "bare") == 0 || bareCjk) {
        // bare-cjk shows Chinese, so it pays for the CJK font as the terminal must.
        QLabel label(bareCjk ? QStringLiteral("比赛计分") : QStringLiteral("Benchpad"));
        label.installEventFilter(&firstFrame);
        label.show();
        return QApplication::exec();
    }

    benchpad::MainWindow window(std::make_unique<benchpad::Connection>());
    if (std::strcmp(argv[1], "terminal") == 0) {
        window.installEventFilter(&firstFrame);
        window.show();
        return QApplication::exec();
    }

    if (std::strcmp(argv[1], "idle") == 0 && argc >= 4) {
        const auto port = static_cast<std::uint16_t>(std::atoi(argv[2]));
        const int seconds = std::atoi(argv[3]);
        window.terminal().setServer(QStringLiteral("127.0.0.1"), port);
        window.show();
        window.findChild<QPushButton*>(QStringLiteral("digit5Key"))->click();
        window.findChild<QPushButton*>(QStringLiteral("connectKey"))->click();
        double cpuAtStart = 0;
        QTimer::singleShot(1500, &app, [&] {
            // Past the one-second check: now only the drain timer and the reader run.
            cpuAtStart = cpuSeconds();
            QTimer::singleShot(seconds * 1000, &app, [&] {
                const double used = cpuSeconds() - cpuAtStart;
                std::printf("connected=%s idle_cpu_seconds=%.4f over %d s = %.3f%% of one core\n",
                            window.terminal().state().connection ==
                                    benchpad::ConnectionState::Online
                                ? "yes"
                                : "no",
                            used, seconds, 100.0 * used / seconds);
                QCoreApplication::quit();
            });
        });
        return QApplication::exec();
    }
    std::fputs("unknown mode\n", stderr);
    return 2;
}
