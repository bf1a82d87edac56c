// Fuzz target: arbitrary received bytes framed into lines and applied by the drain tick, with
// the judge's keys pressed in between. Nothing may crash, a bad line may only be reported, and
// the lines behind it must still be applied.
#include "fakes.h"
#include "line_framer.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool ok, int line) {
    if (ok) return;
    std::fprintf(stderr, "check failed at line %d\n", line);
    std::abort();
}
#define CHECK(condition) check((condition), __LINE__)

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    benchpad::fakes::Rig rig;
    rig.connection.open = input.ConsumeBool();
    rig.key(QString::fromLatin1(input.ConsumeBytesAsString(3).c_str()).remove(QChar(0)));
    runGuarded(rig.dialogs, [&] { rig.terminal.toggleConnection(); });

    benchpad::LineFramer framer;
    const std::string bytes = input.ConsumeRemainingBytesAsString();
    std::size_t queued = 0;
    framer.push(bytes, [&](std::u16string&& line) {
        // The reader never queues an empty line: it ends the session instead.
        if (line.empty()) return;
        rig.queue(line);
        ++queued;
    });

    // Each tick either empties the inbox or reports one bad notice and leaves the rest.
    for (std::size_t tick = 0; tick <= queued; ++tick) {
        const auto errorsBefore = rig.dialogs.errors.size();
        const std::size_t before = rig.inbox.size();
        rig.tick();
        const std::size_t after = rig.inbox.size();
        if (rig.dialogs.errors.size() == errorsBefore) {
            CHECK(after == 0);
        } else {
            CHECK(rig.dialogs.errors.size() == errorsBefore + 1);
            CHECK(rig.dialogs.errors.back().endsWith(
                QStringLiteral(" is not a valid integer value.")));
            CHECK(after < before);
        }
        if (after == 0) break;
    }
    CHECK(rig.inbox.size() == 0);
    CHECK(rig.s().judgeName.size() <= 20 || rig.s().judgeName == QStringLiteral("评委姓名"));
    if (rig.s().scoreEnabled) {
        rig.dialogs.answers = {true};
        rig.terminal.clearEntry();
        rig.key(QStringLiteral("5"));
        runGuarded(rig.dialogs, [&] { rig.terminal.submitScore(); });
    }
    return 0;
}
