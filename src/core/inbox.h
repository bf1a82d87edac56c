// Lines received from the server on their way from the reader thread to the drain tick.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace benchpad {

// The lines of one read as they arrived, UTF-8 without their line ends, stored back to back: a
// burst costs a few allocations, not one per line, and the reader thread only copies bytes; each
// line is decoded once, by the drain, straight into the text it applies.
class LineBatch {
  public:
    LineBatch() = default;
    LineBatch(LineBatch&& other) noexcept;
    LineBatch& operator=(LineBatch&& other) noexcept;

    // Room for this many more bytes in this many more lines, so filling the batch does not
    // reallocate.
    void reserve(std::size_t bytes, std::size_t lines);
    void add(std::string_view line);

    std::size_t size() const { return m_ends.size() - m_first; }
    bool empty() const { return size() == 0; }
    std::string_view front() const;
    void popFront() { ++m_first; }

  private:
    std::string m_bytes;
    std::vector<std::size_t> m_ends; // where each line ends in m_bytes
    std::size_t m_first = 0;         // lines before it have been taken
};

// Lines in arrival order, kept in the batches they arrived in.
class LineQueue {
  public:
    bool empty() const { return m_batches.empty(); }
    std::size_t size() const;
    std::string_view front() const { return m_batches.front().front(); }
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
