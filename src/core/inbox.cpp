// The inbox and the batches that fill it.
#include "inbox.h"

#include <utility>

namespace benchpad {

LineBatch::LineBatch(std::initializer_list<std::u16string_view> lines) {
    for (std::u16string_view line : lines)
        add(line);
}

void LineBatch::reserve(std::size_t units, std::size_t lines) {
    m_text.reserve(units);
    m_ends.reserve(lines);
}

void LineBatch::add(std::u16string_view line) {
    m_text.append(line);
    endLine();
}

std::u16string_view LineBatch::front() const {
    const std::size_t begin = m_first == 0 ? 0 : m_ends[m_first - 1];
    return std::u16string_view(m_text).substr(begin, m_ends[m_first] - begin);
}

std::size_t LineQueue::size() const {
    std::size_t n = 0;
    for (const LineBatch& batch : m_batches)
        n += batch.size();
    return n;
}

void LineQueue::popFront() {
    m_batches.front().popFront();
    if (m_batches.front().empty()) m_batches.pop_front();
}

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
