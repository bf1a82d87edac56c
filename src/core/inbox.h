// Lines received from the server on their way from the reader thread to the drain tick.
#pragma once

#include <cstddef>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace benchpad {

// The lines of one read, stored back to back: a burst costs a few allocations, not one per line.
class LineBatch {
  public:
    LineBatch() = default;
    LineBatch(std::initializer_list<std::u16string_view> lines);

    // Room for this many UTF-16 units in this many lines, so filling the batch does not
    // reallocate.
    void reserve(std::size_t units, std::size_t lines);
    void add(std::u16string_view line);
    // For decoding straight into the batch: append the next line's units to text(), then call
    // endLine().
    std::u16string& text() { return m_text; }
    void endLine() { m_ends.push_back(m_text.size()); }

    std::size_t size() const { return m_ends.size() - m_first; }
    bool empty() const { return size() == 0; }
    std::u16string_view front() const;
    void popFront() { ++m_first; }

  private:
    std::u16string m_text;
    std::vector<std::size_t> m_ends; // where each line ends in m_text
    std::size_t m_first = 0;         // lines before it have been taken
};

// Lines in arrival order, kept in the batches they arrived in.
class LineQueue {
  public:
    bool empty() const { return m_batches.empty(); }
    std::size_t size() const;
    std::u16string_view front() const { return m_batches.front().front(); }
    void popFront();
    void append(LineBatch&& batch);
    // Moves every line of later behind this queue's own.
    void append(LineQueue&& later);

  private:
    std::deque<LineBatch> m_batches; // none of them empty
};

// Filled by the reader thread, emptied by the drain tick on the main thread. The lock is held
// only while batches move in or out, never while a line is applied, so the reader is never held
// up by a message box.
class Inbox {
  public:
    void appendBatch(LineBatch&& batch);
    LineQueue takeAll();
    // Lines that were taken but not applied; they go before anything that arrived meanwhile.
    void putBack(LineQueue&& lines);
    std::size_t size() const;

  private:
    mutable std::mutex m_mutex;
    LineQueue m_lines;
};

} // namespace benchpad
