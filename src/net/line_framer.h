// Cuts the server's byte stream into lines and decodes them; no sockets, so it can be tested alone.
#pragma once

#include "wire_protocol.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace benchpad {

// Line framing of received bytes: LF ends a line, one CR right before it is dropped, and at most
// kMaxLineBytes may stand before the LF. The caller receives straight into writableArea() and
// then takes lines with next() until it answers NeedMore, so every byte is copied once.
class LineFramer {
  public:
    static constexpr std::size_t kMaxLineBytes = wire::kMaxLineBytes;
    // What one receive call may fill: large, so a busy stream costs few system calls.
    static constexpr std::size_t kReadChunk = 64 * 1024;

    enum class Result {
        Line,     // line holds the next line
        NeedMore, // no complete line is buffered; receive more bytes
        TooLong,  // the line being read is over the limit; the stream cannot be resynchronised
    };

    LineFramer();

    // Free space at the end of the buffer, at least kReadChunk bytes once next() has answered
    // NeedMore. Bytes of an unfinished line are moved to the front to make room.
    std::span<char> writableArea();
    // Declares that the first n bytes of the last writableArea() were filled.
    void commit(std::size_t n);

    // Takes the next complete line. Once TooLong has been answered it is answered forever.
    Result next(std::u16string& line);
    // The same, handing out the line's bytes (without CR LF) undecoded; they stay valid until
    // the next writableArea().
    Result nextBytes(std::string_view& bytes);

    // Bytes of an unfinished line still waiting for their LF.
    std::size_t pending() const noexcept { return m_end - m_begin; }

    // For callers that already hold the bytes: copies them in and hands every complete line to
    // onLine in order. Returns TooLong if the stream went over the limit, else NeedMore.
    template <class OnLine> Result push(std::span<const char> bytes, OnLine&& onLine) {
        std::u16string line;
        for (;;) {
            Result r;
            while ((r = next(line)) == Result::Line)
                onLine(std::move(line));
            if (r == Result::TooLong || bytes.empty()) return r;
            std::span<char> area = writableArea();
            std::size_t n = area.size() < bytes.size() ? area.size() : bytes.size();
            std::copy_n(bytes.data(), n, area.data());
            commit(n);
            bytes = bytes.subspan(n);
        }
    }

  private:
    std::vector<char> m_buffer;
    std::size_t m_begin = 0; // start of the first unconsumed line
    std::size_t m_scan = 0;  // bytes before this offset are known to hold no LF
    std::size_t m_end = 0;   // end of received bytes
    bool m_tooLong = false;
};

} // namespace benchpad
