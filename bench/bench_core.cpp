// Cost of the terminal's per-line work: building a score line, applying notices.
#include "terminal.h"
#include "utf8.h"

#include <benchmark/benchmark.h>

#include <functional>

namespace {

using namespace benchpad;

// Confirm always answers false, so any step of the terminal that asks the judge to confirm is
// declined here, and notices and errors go nowhere.
class NullDialogs : public Dialogs {
  public:
    void notice(const QString&) override {}
    void closeNotice(const QString&) override {}
    bool confirm(const QString&) override { return false; }
    void showError(const QString&) override {}
};
class NullTimer : public TimerPort {
  public:
    void setEnabled(bool) override {}
};
class NullOneShotTimer : public OneShotTimerPort {
  public:
    void start(int) override {}
    void stop() override {}
};
// isConnected reports true while writeLine and startReader do nothing, so the terminal can act as
// online with no socket or reader thread.
class NullConnection : public ConnectionPort {
  public:
    void connectTo(const std::string&, std::uint16_t, int) override {}
    bool isConnected() const noexcept override { return true; }
    void writeLine(std::u16string_view, TextEncoding) override {}
    void startReader(Inbox&) override {}
    void disconnect() noexcept override {}
};

struct Bench {
    NullDialogs dialogs;
    NullConnection connection;
    NullTimer drainTimer, loginCheckTimer;
    NullOneShotTimer reconnectTimer;
    // Terminal takes these members by reference, and members are built in declaration order, so it
    // must stay declared after them.
    Terminal terminal{dialogs, connection, drainTimer, loginCheckTimer, reconnectTimer};
};

void BM_ScoreLine(benchmark::State& state) {
    const QString judge = QStringLiteral("7");
    const QString score = QStringLiteral("8.5");
    const QString category = QStringLiteral("技术分");
    const QString contestant = QStringLiteral("O'Brien 第三组");
    for (auto _ : state) {
        QString line = protocol::scoreLine(judge, score, category, contestant);
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_ScoreLine);

void BM_ApplyNotice(benchmark::State& state) {
    Bench b;
    const QString line = QStringLiteral("0,技术分,10,第三组,");
    // The same line is applied on every iteration, so this times one notice applied again and
    // again to the same terminal.
    for (auto _ : state)
        b.terminal.applyLine(line);
}
BENCHMARK(BM_ApplyNotice);

// One drain tick applying N queued 100-byte-ish notices.
void BM_DrainTick(benchmark::State& state) {
    Bench b;
    const auto n = static_cast<std::size_t>(state.range(0));
    std::string line; // as received: UTF-8
    appendUtf16AsUtf8(u"1,技术分,10,第三组参赛选手代表队伍名称较长的情况,", line);
    for (auto _ : state) {
        // Filling and queuing the batch is left out of the timing, so only drainInbox is measured;
        // reserve sizes the batch for all n copies up front.
        state.PauseTiming();
        LineBatch batch;
        batch.reserve(n * line.size(), n);
        for (std::size_t i = 0; i < n; ++i)
            batch.add(line);
        b.terminal.inbox().appendBatch(std::move(batch));
        state.ResumeTiming();
        b.terminal.drainInbox();
    }
    // Items count notices, not ticks: with Arg 10'000 and 50 iterations this reports 500'000
    // items, so the rate reads as notices per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_DrainTick)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

} // namespace
