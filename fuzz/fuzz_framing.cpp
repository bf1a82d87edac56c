// Fuzz target: arbitrary received bytes, cut into pieces at chosen points, through the line
// framing.
#include "line_framer.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using benchpad::LineFramer;

void Check(bool ok) {
    if (!ok) std::abort();
}

struct Framed {
    std::vector<std::u16string> lines;
    LineFramer::Result end = LineFramer::Result::NeedMore;
};

Framed FrameInPieces(std::string_view stream, const std::vector<std::size_t>& pieces) {
    LineFramer framer;
    Framed out;
    std::size_t i = 0;
    while (!stream.empty() || i == 0) {
        const std::size_t n = pieces.empty() ? stream.size() : pieces[i % pieces.size()];
        ++i;
        out.end = framer.push(stream.substr(0, n),
                              [&](std::u16string&& l) { out.lines.push_back(std::move(l)); });
        stream.remove_prefix(std::min(n, stream.size()));
        if (out.end == LineFramer::Result::TooLong) break;
    }
    return out;
}

// Written independently of the decoder: the definition of well-formed UTF-8 (shortest form, no
// surrogates, nothing above U+10FFFF).
bool WellFormedUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t len = c < 0x80         ? 1
                                : (c >> 5) == 6  ? 2
                                : (c >> 4) == 14 ? 3
                                : (c >> 3) == 30 ? 4
                                                 : 0;
        if (len == 0 || i + len > s.size()) return false;
        std::uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// Also rejects unpaired surrogates, which the decoder must never produce.
bool EncodeUtf8(std::u16string_view s, std::string& out) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        std::uint32_t c = s[i];
        if (c >= 0xDC00 && c <= 0xDFFF) return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 == s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    std::vector<std::size_t> pieces(provider.ConsumeIntegralInRange<std::size_t>(0, 8));
    for (auto& p : pieces)
        p = provider.ConsumeIntegralInRange<std::size_t>(1, 3 * LineFramer::kMaxLineBytes);
    // Short inputs rarely reach the limit; a repeat count lets the fuzzer build long lines.
    const std::size_t repeat = provider.ConsumeIntegralInRange<std::size_t>(1, 64);
    const std::string unit = provider.ConsumeRemainingBytesAsString();
    std::string stream;
    for (std::size_t i = 0; i < repeat; ++i)
        stream += unit;

    const Framed whole = FrameInPieces(stream, {});
    const Framed cut = FrameInPieces(stream, pieces);
    // Where the stream is cut must not matter.
    Check(whole.end == cut.end && whole.lines == cut.lines);

    // The same stream split by hand: each line is the bytes before an LF, less one CR.
    std::string_view rest = stream;
    std::size_t index = 0;
    for (;;) {
        const std::size_t lf = rest.find('\n');
        if (lf == std::string_view::npos) {
            // Unfinished line: held back, or refused once over the limit.
            Check(index == whole.lines.size());
            Check((whole.end == LineFramer::Result::TooLong) ==
                  (rest.size() > LineFramer::kMaxLineBytes));
            break;
        }
        if (lf > LineFramer::kMaxLineBytes) {
            Check(index == whole.lines.size() && whole.end == LineFramer::Result::TooLong);
            break;
        }
        std::string_view raw = rest.substr(0, lf);
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        Check(index < whole.lines.size());
        const std::u16string& line = whole.lines[index++];
        Check(line.size() <= raw.size());
        std::string again;
        Check(EncodeUtf8(line, again)); // valid UTF-16
        if (WellFormedUtf8(raw))
            Check(again == raw); // nothing lost or altered
        else
            Check(line.find(u'\uFFFD') != std::u16string::npos);
        rest.remove_prefix(lf + 1);
    }
    return 0;
}
