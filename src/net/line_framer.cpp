// Line framing and UTF-8 decoding of what the scoring server sends.
#include "line_framer.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace benchpad {

void appendUtf8AsUtf16(std::string_view bytes, std::u16string& out) {
    const std::size_t oldSize = out.size();
    // One byte never yields more than one UTF-16 unit (four bytes yield two).
    out.resize(oldSize + bytes.size());
    char16_t* d = out.data() + oldSize;
    auto p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* const e = p + bytes.size();

    while (p < e) {
        if (*p < 0x80) {
            // Notices are mostly ASCII: widen whole blocks while no high bit is set.
#if defined(__SSE2__)
            const __m128i zero = _mm_setzero_si128();
            while (e - p >= 16) {
                const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                // Storing all sixteen is safe: d never runs ahead of p, so they fit, and units
                // after the ASCII prefix are overwritten by what follows.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi8(block, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), _mm_unpackhi_epi8(block, zero));
                const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(block));
                const int ascii = high == 0 ? 16 : __builtin_ctz(high);
                p += ascii;
                d += ascii;
                if (ascii < 16) break;
            }
#endif
            while (e - p >= 8) {
                std::uint64_t word;
                std::memcpy(&word, p, 8);
                if (word & 0x8080808080808080u) break;
                // Widening through locals: the compiler cannot prove d and p apart, and would
                // otherwise copy one byte at a time.
                unsigned char narrow[8];
                char16_t wide[8];
                std::memcpy(narrow, &word, 8);
                for (int i = 0; i < 8; ++i)
                    wide[i] = narrow[i];
                std::memcpy(d, wide, sizeof wide);
                d += 8;
                p += 8;
            }
            while (p < e && *p < 0x80)
                *d++ = *p++;
            continue;
        }
        const unsigned lead = *p++;
        // Chinese text is mostly three-byte characters outside the special lead bytes E0 and ED.
        if (lead > 0xE0 && lead <= 0xEF && lead != 0xED && e - p >= 2 && (p[0] & 0xC0) == 0x80 &&
            (p[1] & 0xC0) == 0x80) {
            *d++ =
                static_cast<char16_t>(((lead & 0x0F) << 12) | ((p[0] & 0x3F) << 6) | (p[1] & 0x3F));
            p += 2;
            // Names come in runs of such characters; stay in this loop while they last.
            while (e - p >= 3 && p[0] > 0xE0 && p[0] <= 0xEF && p[0] != 0xED &&
                   (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
                *d++ = static_cast<char16_t>(((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) |
                                             (p[2] & 0x3F));
                p += 3;
            }
            continue;
        }
        // The allowed range of the first continuation byte is what rules out overlongs,
        // surrogates and values above U+10FFFF; later ones are always 80..BF.
        int need;
        unsigned lo = 0x80, hi = 0xBF;
        char32_t cp;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            cp = lead & 0x0F;
            if (lead == 0xE0)
                lo = 0xA0;
            else if (lead == 0xED)
                hi = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            cp = lead & 0x07;
            if (lead == 0xF0)
                lo = 0x90;
            else if (lead == 0xF4)
                hi = 0x8F;
        } else {
            *d++ = u'\uFFFD';
            continue;
        }
        bool complete = true;
        for (int i = 0; i < need; ++i) {
            if (p == e || *p < lo || *p > hi) {
                // The offending byte is not consumed: it may start the next character.
                complete = false;
                break;
            }
            cp = (cp << 6) | (*p++ & 0x3F);
            lo = 0x80;
            hi = 0xBF;
        }
        if (!complete) {
            *d++ = u'\uFFFD';
        } else if (cp >= 0x10000) {
            cp -= 0x10000;
            *d++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *d++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            *d++ = static_cast<char16_t>(cp);
        }
    }
    out.resize(static_cast<std::size_t>(d - out.data()));
}

// Room for one full receive behind the longest unfinished line that may be kept.
LineFramer::LineFramer() : m_buffer(kReadChunk + kMaxLineBytes) {}

std::span<char> LineFramer::writableArea() {
    if (m_begin == m_end) {
        m_begin = m_scan = m_end = 0;
    } else if (m_buffer.size() - m_end < kReadChunk && m_begin > 0) {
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
    const void* lf = std::memchr(base + m_scan, '\n', m_end - m_scan);
    if (lf == nullptr) {
        m_scan = m_end;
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
