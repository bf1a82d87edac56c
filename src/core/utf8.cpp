// UTF-8 to UTF-16 and back, for the lines the terminal receives and sends.
#include "utf8.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace benchpad {

char16_t* decodeUtf8(std::string_view bytes, char16_t* out) noexcept {
    char16_t* d = out;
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
    return d;
}

void appendUtf8AsUtf16(std::string_view bytes, std::u16string& out) {
    const std::size_t oldSize = out.size();
    out.resize(oldSize + bytes.size());
    char16_t* end = decodeUtf8(bytes, out.data() + oldSize);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

void appendUtf16AsUtf8(std::u16string_view text, std::string& out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDFFF) {
            const bool pair = c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                              text[i + 1] <= 0xDFFF;
            if (pair) {
                c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
            } else {
                c = 0xFFFD; // a lone surrogate has no UTF-8 form
            }
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
}

} // namespace benchpad
