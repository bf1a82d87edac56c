// The inbox and the batches that fill it.
#include "inbox.h"

#include <utility>

namespace benchpad {

// Takes the other batch's storage and resets its m_first to 0, then clears its bytes and ends, so
// the moved-from batch is left as a usable empty batch whose size() is 0 rather than holding
// unspecified contents.
LineBatch::LineBatch(LineBatch&& other) noexcept
    : m_bytes(std::move(other.m_bytes)), m_ends(std::move(other.m_ends)),
      m_first(std::exchange(other.m_first, 0)) {
    other.m_bytes.clear();
    other.m_ends.clear();
}

// Same transfer as the move constructor; the self-check keeps a self-move from clearing the
// batch's own lines.
LineBatch& LineBatch::operator=(LineBatch&& other) noexcept {
    if (this != &other) {
        m_bytes = std::move(other.m_bytes);
        m_ends = std::move(other.m_ends);
        m_first = std::exchange(other.m_first, 0);
        other.m_bytes.clear();
        other.m_ends.clear();
    }
    return *this;
}

// Grows capacity relative to what is already stored, so lines already in the batch count against
// the new room.
void LineBatch::reserve(std::size_t bytes, std::size_t lines) {
    m_bytes.reserve(m_bytes.size() + bytes);
    m_ends.reserve(m_ends.size() + lines);
}

// Each entry in m_ends is one past the last byte of its line: adding "ab" then "c" gives bytes
// "abc" and ends {2, 3}.
void LineBatch::add(std::string_view line) {
    m_bytes.append(line);
    m_ends.push_back(m_bytes.size());
}

// The line starts where the previous line ended. Continuing the example, after one popFront
// m_first is 1, begin is 2 and the length is 3 - 2, giving "c". The batch must not be empty.
std::string_view LineBatch::front() const {
    const std::size_t begin = m_first == 0 ? 0 : m_ends[m_first - 1];
    return std::string_view(m_bytes).substr(begin, m_ends[m_first] - begin);
}

std::size_t LineQueue::size() const {
    std::size_t n = 0;
    for (const LineBatch& batch : m_batches)
        n += batch.size();
    return n;
}

// Drops a batch as soon as its last line is taken, so every batch in the deque stays non-empty and
// empty() and front() remain correct.
void LineQueue::popFront() {
    m_batches.front().popFront();
    if (m_batches.front().empty()) m_batches.pop_front();
}

// An empty batch is never queued.
void LineQueue::append(LineBatch&& batch) {
    if (!batch.empty()) m_batches.push_back(std::move(batch));
}

void LineQueue::append(LineQueue&& later) {
    for (LineBatch& batch : later.m_batches)
        m_batches.push_back(std::move(batch));
    later.m_batches.clear();
}

void Inbox::appendBatch(LineBatch&& batch) {
    std::lock_guard lock(m_mutex);
    m_lines.append(std::move(batch));
}

LineQueue Inbox::takeAll() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_lines, LineQueue());
}

// Taken lines go first: the newer lines in m_lines are moved behind them, and the combined queue
// replaces m_lines.
void Inbox::putBack(LineQueue&& lines) {
    std::lock_guard lock(m_mutex);
    lines.append(std::move(m_lines));
    m_lines = std::move(lines);
}

std::size_t Inbox::size() const {
    std::lock_guard lock(m_mutex);
    return m_lines.size();
}

} // namespace benchpad
