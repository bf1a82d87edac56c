// CSV fields and records, and the encodings of organisers' files.
#include "csv.h"

#include <gtest/gtest.h>

namespace benchpad::server {
namespace {

// A text and the CSV field expected for it.
struct Quoted {
    std::string text;
    std::string field;
};

class CsvQuoting : public ::testing::TestWithParam<Quoted> {};

TEST_P(CsvQuoting, QuotesOnlyWhatNeedsIt) {
    // Besides the exact quoting, the text must also survive a round trip through csv_row and
    // parse_csv next to a second field.
    EXPECT_EQ(csv_field(GetParam().text), GetParam().field);
    // What is written reads back as it was.
    const auto records = parse_csv(csv_row({GetParam().text, "x"}));
    if (!GetParam().text.empty()) {
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].fields, (std::vector<std::string>{GetParam().text, "x"}));
    }
}

// Quoting is added only for a comma, a quote, CR or LF; an apostrophe or spaces at the ends leave
// the text bare. Inner quotes are doubled: say "hi" becomes "say ""hi""".
INSTANTIATE_TEST_SUITE_P(Fields, CsvQuoting,
                         ::testing::Values(Quoted{"第一组", "第一组"}, Quoted{"", ""},
                                           Quoted{"a,b", "\"a,b\""},
                                           Quoted{"say \"hi\"", "\"say \"\"hi\"\"\""},
                                           Quoted{"two\r\nlines", "\"two\r\nlines\""},
                                           Quoted{"line\nfeed", "\"line\nfeed\""},
                                           Quoted{"it's 8.5", "it's 8.5"},
                                           Quoted{" blank ", " blank "}));

TEST(Csv, RowsEndInCrLf) {
    // An empty last field still leaves its separating comma before the CRLF.
    EXPECT_EQ(csv_row({"1", "a,b", ""}), "1,\"a,b\",\r\n");
}

TEST(Csv, ReadsRecordsWithTheirLines) {
    const auto records = parse_csv("name,school\r\n"
                                   "\"Wang \"\"Five\"\"\",\"No. 1,\n"
                                   "Middle\"\n"
                                   ",,\n"
                                   "\n"
                                   "last");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].line, 1);
    EXPECT_EQ(records[1].line, 2);
    EXPECT_EQ(records[1].fields, (std::vector<std::string>{"Wang \"Five\"", "No. 1,\nMiddle"}));
    EXPECT_EQ(records[2].line, 6);
    EXPECT_EQ(records[2].fields, std::vector<std::string>{"last"});
}

TEST(Csv, RefusesBrokenQuotesWithTheLine) {
    const auto message = [](std::string_view text) {
        try {
            parse_csv(text);
        } catch (const CsvError& error) {
            return std::string(error.what());
        }
        return std::string("accepted");
    };
    EXPECT_EQ(message("a\n\"open,\nb\n"), "line 2: a quoted field is not closed");
    EXPECT_EQ(message("a\nb\"c\n"), "line 2: a quote inside a field that does not start with one");
    EXPECT_EQ(message("\"a\"b\n"), "line 1: text follows the closing quote of a field");
}

struct Encoded {
    const char* name;
    std::string bytes;
    // An empty text marks a file that must be refused with the given message, so a case cannot
    // expect empty decoded text.
    std::string text; // empty: refused
    std::string error;
    // Defaults to plain UTF-8 for the cases that do not say otherwise.
    TextEncoding encoding = TextEncoding::Utf8; // what the file is reported to be
};

class OrganiserText : public ::testing::TestWithParam<Encoded> {};

TEST_P(OrganiserText, IsUtf8OrGb18030) {
    if (GetParam().text.empty()) {
        try {
            decode_organiser_text(GetParam().bytes);
            FAIL() << "accepted";
        } catch (const CsvError& error) {
            EXPECT_EQ(std::string(error.what()), GetParam().error);
        }
    } else {
        TextEncoding found{};
        // The encoding found is returned through the pointer; the refusal branch omits it.
        EXPECT_EQ(decode_organiser_text(GetParam().bytes, &found), GetParam().text);
        EXPECT_EQ(encoding_name(found), encoding_name(GetParam().encoding));
    }
}

// UTF-8 marks are stripped only at the start, as many times as they repeat; one later in the text
// stays as text. In Gb18030WithItsMark the four leading bytes are dropped from the text. A file
// cut off inside a character is refused at the line where the cut happens.
INSTANTIATE_TEST_SUITE_P(
    Files, OrganiserText,
    ::testing::Values(
        Encoded{"Utf8", "第一组\n", "第一组\n", ""},
        Encoded{"Utf8WithMark", "\xEF\xBB\xBF第一组\n", "第一组\n", "", TextEncoding::Utf8WithMark},
        // 第一组,"王,五" then 星火小队, as a spreadsheet in China saves it.
        Encoded{
            "Gb18030",
            "\xB5\xDA\xD2\xBB\xD7\xE9,\"\xCD\xF5,\xCE\xE5\"\n\xD0\xC7\xBB\xF0\xD0\xA1\xB6\xD3\n",
            "第一组,\"王,五\"\n星火小队\n", "", TextEncoding::Gb18030},
        Encoded{"Gb18030WithItsMark", "\x84\x31\x95\x33\xB5\xDA\n", "第\n", "",
                TextEncoding::Gb18030},
        Encoded{"MarkedTwice", "\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF第一组\n", "第一组\n", "",
                TextEncoding::Utf8WithMark},
        Encoded{"MarkInsideKept", "\xEF\xBB\xBFx\xEF\xBB\xBF", "x\xEF\xBB\xBF", "",
                TextEncoding::Utf8WithMark},
        Encoded{"BadByte", "name\n\xB5\xDA\n\xFF\n", "",
                "line 3: the file is neither UTF-8 nor GB18030"},
        Encoded{"CutOff", "name\n\xB5", "", "line 2: the file is neither UTF-8 nor GB18030"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace benchpad::server
