// Line framing and UTF-8 decoding of received bytes, without sockets.
#include "line_framer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace benchpad {
namespace {

using Result = LineFramer::Result;
// The largest number of bytes a line may hold, counting a trailing CR but not the LF.
constexpr std::size_t kMax = LineFramer::kMaxLineBytes;

// Lines handed out by the framer, plus the result of the last push, compared as one value.
struct Outcome {
    std::vector<std::u16string> lines;
    Result end;
    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << o.lines.size() << " lines, end " << static_cast<int>(o.end) << ":";
    for (const auto& l : o.lines) {
        *os << " [";
        for (char16_t c : l)
            *os << (c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c))
                                          : "\\u" + std::to_string(c));
        *os << "]";
    }
}

// Feeds the bytes in pieces of at most `piece` bytes (0: all at once).
Outcome Frame(const std::string& bytes, std::size_t piece = 0) {
    LineFramer framer;
    Outcome out{{}, Result::NeedMore};
    // A piece one byte longer than the input makes substr take everything in a single push.
    if (piece == 0) piece = bytes.size() + 1;
    // The at == 0 condition gives an empty input one push, so end is still set by the framer.
    for (std::size_t at = 0; at < bytes.size() || at == 0; at += piece) {
        out.end = framer.push(std::string_view(bytes).substr(at, piece),
                              [&](std::u16string&& l) { out.lines.push_back(std::move(l)); });
        // Stops feeding after TooLong, because a framer in that state stays TooLong, as
        // Framing.TooLongStaysTooLong shows.
        if (out.end == Result::TooLong) break;
    }
    return out;
}

struct Case {
    const char* name;
    std::string bytes;
    Outcome expected;
};
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// A line body of n bytes, used to sit exactly at, under or over kMax.
std::string X(std::size_t n) {
    return std::string(n, 'x');
}
std::u16string UX(std::size_t n) {
    return std::u16string(n, u'x');
}

const std::vector<Case>& Cases() {
    // Built once as a static, so ValuesIn keeps referring to live Cases. The limit rows trace as
    // follows: kMax x's plus LF fits; kMax-1 x's plus CR LF also fits, because the CR counts; kMax
    // x's plus CR LF is over. Without a LF, kMax bytes is held back, while kMax+1 bytes is TooLong
    // at once. Each malformed UTF-8 run becomes the number of U+FFFD units the table lists.
    static const std::vector<Case> cases = {
        {"two lines in one piece", "0,a\n&b\n", {{u"0,a", u"&b"}, Result::NeedMore}},
        {"CR LF and LF mixed", "a\r\nb\nc\r\n", {{u"a", u"b", u"c"}, Result::NeedMore}},
        {"only one CR is dropped", "a\r\r\n", {{u"a\r"}, Result::NeedMore}},
        {"CR inside a line stays", "a\rb\n", {{u"a\rb"}, Result::NeedMore}},
        {"empty lines", "\n\r\n", {{u"", u""}, Result::NeedMore}},
        {"unfinished last line is held back", "a\nb", {{u"a"}, Result::NeedMore}},
        {"lone CR at the end is held back", "a\r", {{}, Result::NeedMore}},
        {"limit exactly, LF", X(kMax) + "\n", {{UX(kMax)}, Result::NeedMore}},
        {"limit exactly counting the CR", X(kMax - 1) + "\r\n", {{UX(kMax - 1)}, Result::NeedMore}},
        {"one over the limit, LF", X(kMax + 1) + "\n", {{}, Result::TooLong}},
        {"one over the limit because of the CR", X(kMax) + "\r\n", {{}, Result::TooLong}},
        {"over the limit before any LF arrives", X(kMax + 1), {{}, Result::TooLong}},
        {"at the limit without LF may still end well", X(kMax), {{}, Result::NeedMore}},
        {"lines before an over-long one are kept, none after",
         "a\nb\n" + X(kMax + 1) + "\nc\n",
         {{u"a", u"b"}, Result::TooLong}},
        {"two-byte character", "\xC3\xA9\n", {{u"\u00E9"}, Result::NeedMore}},
        {"three-byte characters", "\xE5\x88\x86\xE6\x95\xB0\n", {{u"分数"}, Result::NeedMore}},
        {"four-byte character becomes a pair",
         "\xF0\x9F\x98\x80\n",
         {{u"\U0001F600"}, Result::NeedMore}},
        {"largest scalar value", "\xF4\x8F\xBF\xBF\n", {{u"\U0010FFFF"}, Result::NeedMore}},
        {"BOM is kept", "\xEF\xBB\xBF&name\n", {{u"\uFEFF&name"}, Result::NeedMore}},
        {"stray continuation byte", "a\x80z\n", {{u"a\uFFFDz"}, Result::NeedMore}},
        {"C0/C1 leads are never valid",
         "\xC0\xAF\xC1\xBF\n",
         {{u"\uFFFD\uFFFD\uFFFD\uFFFD"}, Result::NeedMore}},
        {"F5..FF are never valid", "\xF5\xFF\n", {{u"\uFFFD\uFFFD"}, Result::NeedMore}},
        {"overlong three-byte", "\xE0\x80\xAF\n", {{u"\uFFFD\uFFFD\uFFFD"}, Result::NeedMore}},
        {"surrogate encoded in UTF-8",
         "\xED\xA0\x80\n",
         {{u"\uFFFD\uFFFD\uFFFD"}, Result::NeedMore}},
        {"above U+10FFFF", "\xF4\x90\x80\x80\n", {{u"\uFFFD\uFFFD\uFFFD\uFFFD"}, Result::NeedMore}},
        {"truncated sequence then ASCII",
         "\xE2\x82"
         "A\n",
         {{u"\uFFFDA"}, Result::NeedMore}},
        {"sequence cut by the CR LF", "\xF0\x9F\x98\r\n", {{u"\uFFFD"}, Result::NeedMore}},
        // The example of maximal subparts from the Unicode standard's chapter 3.
        {"maximal subparts",
         "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64\n",
         {{u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"}, Result::NeedMore}},
    };
    return cases;
}

class FramingTable : public ::testing::TestWithParam<Case> {};

TEST_P(FramingTable, WholeAndInPiecesGiveTheSameLines) {
    const Case& c = GetParam();
    // Fed in one piece.
    EXPECT_EQ(Frame(c.bytes), c.expected);
    // Every split point must give the same result, including splits inside a character,
    // between CR and LF, and around the limit.
    EXPECT_EQ(Frame(c.bytes, 1), c.expected);
    // Seven-byte pieces put cuts at places the one-byte run does not test together, such as a CR
    // LF pair that straddles a cut.
    EXPECT_EQ(Frame(c.bytes, 7), c.expected);
}

// gtest names allow only letters, digits and underscores, so "CR LF and LF mixed" becomes
// CR_LF_and_LF_mixed.
INSTANTIATE_TEST_SUITE_P(Cases, FramingTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (char ch : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

// After an over-long line the framer stays TooLong, and later complete lines such as "ok" are
// never handed out.
TEST(Framing, TooLongStaysTooLong) {
    LineFramer framer;
    EXPECT_EQ(framer.push(X(kMax + 1), [](std::u16string&&) {}), Result::TooLong);
    bool got_line = false;
    EXPECT_EQ(framer.push("\nok\n", [&](std::u16string&&) { got_line = true; }), Result::TooLong);
    EXPECT_FALSE(got_line);
}

// A long stream cut at random points, with lines of all lengths up to the limit, must come out
// exactly as sent: this exercises moving unfinished lines to the front of the buffer.
TEST(Framing, LongStreamCutAtRandomPoints) {
    // A fixed seed makes both the stream and the cut points the same on every run.
    std::mt19937 rng(12345);
    std::string stream;
    std::vector<std::u16string> sent;
    for (int i = 0; i < 400; ++i) {
        // Lengths run from 0 to kMax-1, so every line fits whether it ends in LF or CR LF.
        std::size_t len = std::uniform_int_distribution<std::size_t>(0, kMax - 1)(rng);
        if (i % 50 == 0) len = kMax - 1; // with its CR exactly at the limit
        std::string line;
        for (std::size_t j = 0; j < len; ++j)
            line += static_cast<char>('a' + (i + j) % 26);
        // A generated length of 0 becomes "z", so every line in sent has text.
        if (len == 0) line = "z"; // an empty line is a real message; keep the count simple
        sent.emplace_back(line.begin(), line.end());
        // Odd lines end in CR LF and even ones in LF, so the two endings alternate through the
        // stream.
        stream += line + (i % 2 ? "\r\n" : "\n");
    }
    LineFramer framer;
    std::vector<std::u16string> got;
    std::size_t at = 0;
    while (at < stream.size()) {
        // Pieces from 1 to 100000 bytes; substr shortens the last piece at the end of the stream.
        std::size_t piece = std::uniform_int_distribution<std::size_t>(1, 100000)(rng);
        // Each push must stay NeedMore; any TooLong here would mean a line was mis-sized.
        ASSERT_EQ(framer.push(std::string_view(stream).substr(at, piece),
                              [&](std::u16string&& l) { got.push_back(std::move(l)); }),
                  Result::NeedMore);
        at += piece;
    }
    // The stream ends in a line ending, so no bytes may be left unfinished.
    EXPECT_EQ(framer.pending(), 0u);
    ASSERT_EQ(got.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i)
        ASSERT_EQ(got[i], sent[i]) << "line " << i;
}

// Drives the lower-level interface instead of push: next takes one finished line, writableArea
// hands out free space, and commit records how many bytes were written into it.
TEST(Framing, ReceiveAreaIsAFullChunkOnceLinesAreTaken) {
    LineFramer framer;
    std::u16string line;
    // Leave an unfinished line of the largest allowed size behind a full chunk of short lines.
    std::string bytes;
    // Each 9-byte line is a complete short line, added until the bytes are within 100 of
    // kReadChunk.
    while (bytes.size() < LineFramer::kReadChunk - 100)
        bytes += "0,a,10,b\n";
    // The stream ends with an unfinished line of exactly kMax bytes.
    bytes += X(kMax);
    std::size_t at = 0;
    while (at < bytes.size()) {
        // All finished lines are taken before free space is requested, as the test's name
        // requires.
        while (framer.next(line) == Result::Line) {
        }
        std::span<char> area = framer.writableArea();
        // Writes no more than the area offers, so the loop may need several rounds.
        std::size_t n = std::min(area.size(), bytes.size() - at);
        std::copy_n(bytes.data() + at, n, area.data());
        framer.commit(n);
        at += n;
    }
    while (framer.next(line) == Result::Line) {
    }
    // Only the unfinished kMax-byte line is left.
    EXPECT_EQ(framer.pending(), kMax);
    // Even with a full-size line pending, a whole kReadChunk can still be received.
    EXPECT_GE(framer.writableArea().size(), LineFramer::kReadChunk);
}

} // namespace
} // namespace benchpad
