// Line framing and UTF-8 decoding of what the scoring server sends.
#include "line_framer.h"

#include <cstdint>
#include <cstring>

namespace benchpad {

void AppendUtf8AsUtf16(std::string_view bytes, std::u16string& out) {
    const std::size_t old_size = out.size();
    // One byte never yields more than one UTF-16 unit (four bytes yield two).
    out.resize(old_size + bytes.size());
    char16_t* d = out.data() + old_size;
    auto p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* const e = p + bytes.size();

    while (p < e) {
        // Notices are mostly ASCII: widen eight bytes at a time while no high bit is set.
        while (e - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if (word & 0x8080808080808080u) break;
            for (int i = 0; i < 8; ++i)
                d[i] = p[i];
            d += 8;
            p += 8;
        }
        if (p == e) break;
        const unsigned lead = *p++;
        if (lead < 0x80) {
            *d++ = static_cast<char16_t>(lead);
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
LineFramer::LineFramer() : buf_(kReadChunk + kMaxLineBytes) {}

std::span<char> LineFramer::WritableArea() {
    if (begin_ == end_) {
        begin_ = scan_ = end_ = 0;
    } else if (buf_.size() - end_ < kReadChunk && begin_ > 0) {
        std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
        scan_ -= begin_;
        end_ -= begin_;
        begin_ = 0;
    }
    return {buf_.data() + end_, buf_.size() - end_};
}

void LineFramer::Commit(std::size_t n) {
    end_ += n;
}

LineFramer::Result LineFramer::Next(std::u16string& line) {
    if (too_long_) return Result::TooLong;
    const char* base = buf_.data();
    const void* lf = std::memchr(base + scan_, '\n', end_ - scan_);
    if (lf == nullptr) {
        scan_ = end_;
        if (end_ - begin_ > kMaxLineBytes) {
            too_long_ = true;
            return Result::TooLong;
        }
        return Result::NeedMore;
    }
    const std::size_t lf_pos = static_cast<std::size_t>(static_cast<const char*>(lf) - base);
    std::size_t length = lf_pos - begin_;
    if (length > kMaxLineBytes) {
        too_long_ = true;
        return Result::TooLong;
    }
    if (length > 0 && base[begin_ + length - 1] == '\r') --length;
    line.clear();
    AppendUtf8AsUtf16({base + begin_, length}, line);
    begin_ = scan_ = lf_pos + 1;
    return Result::Line;
}

} // namespace benchpad
