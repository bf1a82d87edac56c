// Putting lines into an inbox and looking at them, for tests.
#pragma once

#include "inbox.h"

#include <string>
#include <string_view>
#include <vector>

namespace benchpad::fakes {

// Queues one line as the reader hands it over, in a batch of its own.
inline void queueLine(Inbox& inbox, std::u16string_view line) {
    inbox.appendBatch(LineBatch{line});
}

// Every line waiting in the inbox, oldest first, left in place.
inline std::vector<std::u16string> queuedLines(Inbox& inbox) {
    LineQueue lines = inbox.takeAll();
    std::vector<std::u16string> copy;
    LineBatch kept;
    while (!lines.empty()) {
        copy.emplace_back(lines.front());
        kept.add(lines.front());
        lines.popFront();
    }
    LineQueue back;
    back.append(std::move(kept));
    inbox.putBack(std::move(back));
    return copy;
}

} // namespace benchpad::fakes
