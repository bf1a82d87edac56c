// Putting lines into an inbox and looking at them, for tests.
#pragma once

#include "inbox.h"
#include "utf8.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace benchpad::fakes {

// A batch of lines as the reader would hand them over after one read.
inline LineBatch batchOf(std::initializer_list<std::u16string_view> lines) {
    LineBatch batch;
    for (std::u16string_view line : lines) {
        std::string bytes;
        appendUtf16AsUtf8(line, bytes);
        batch.add(bytes);
    }
    return batch;
}

// Queues one line as the reader hands it over, in a batch of its own.
inline void queueLine(Inbox& inbox, std::u16string_view line) {
    inbox.appendBatch(batchOf({line}));
}

// Every line waiting in the inbox, decoded, oldest first, left in place.
inline std::vector<std::u16string> queuedLines(Inbox& inbox) {
    LineQueue lines = inbox.takeAll();
    std::vector<std::u16string> copy;
    LineBatch kept;
    while (!lines.empty()) {
        appendUtf8AsUtf16(lines.front(), copy.emplace_back());
        kept.add(lines.front());
        lines.popFront();
    }
    LineQueue back;
    back.append(std::move(kept));
    inbox.putBack(std::move(back));
    return copy;
}

} // namespace benchpad::fakes
