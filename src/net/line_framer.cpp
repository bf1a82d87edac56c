// Line framing of what the scoring server sends.
#include "line_framer.h"

#include "utf8.h"

#include <cstring>

namespace benchpad {

// Room for one full receive behind the longest unfinished line that may be kept.
LineFramer::LineFramer() : m_buffer(kReadChunk + kMaxLineBytes) {}

std::span<char> LineFramer::writableArea() {
    // Once every received byte has been taken as lines, all three offsets go back to zero and
    // nothing has to be moved.
    if (m_begin == m_end) {
        m_begin = m_scan = m_end = 0;
    } else if (m_buffer.size() - m_end < kReadChunk && m_begin > 0) {
        // Only the unfinished line moves to the front, and every offset shifts down by m_begin:
        // begin 100, scan 140, end 150 become 0, 40, 50.
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
        m_scan -= m_begin;
        m_end -= m_begin;
        m_begin = 0;
    }
    return {m_buffer.data() + m_end, m_buffer.size() - m_end};
}

void LineFramer::commit(std::size_t n) {
    m_end += n;
}

LineFramer::Result LineFramer::nextBytes(std::string_view& bytes) {
    if (m_tooLong) return Result::TooLong;
    const char* base = m_buffer.data();
    // The search starts at m_scan, so bytes searched on an earlier call are not searched again
    // after each receive.
    const void* lf = std::memchr(base + m_scan, '\n', m_end - m_scan);
    if (lf == nullptr) {
        m_scan = m_end;
        // Without an LF the line may still grow, so it fails only once the unfinished part holds
        // more than kMaxLineBytes.
        if (m_end - m_begin > kMaxLineBytes) {
            m_tooLong = true;
            return Result::TooLong;
        }
        return Result::NeedMore;
    }
    const std::size_t lfPos = static_cast<std::size_t>(static_cast<const char*>(lf) - base);
    std::size_t length = lfPos - m_begin;
    if (length > kMaxLineBytes) {
        m_tooLong = true;
        return Result::TooLong;
    }
    // length stops before the LF; one CR right before it is dropped as well, so "ab\r\n" yields
    // "ab".
    if (length > 0 && base[m_begin + length - 1] == '\r') --length;
    bytes = std::string_view(base + m_begin, length);
    m_begin = m_scan = lfPos + 1;
    return Result::Line;
}

LineFramer::Result LineFramer::next(std::u16string& line) {
    std::string_view bytes;
    const Result result = nextBytes(bytes);
    if (result == Result::Line) {
        line.clear();
        appendUtf8AsUtf16(bytes, line);
    }
    return result;
}

} // namespace benchpad
