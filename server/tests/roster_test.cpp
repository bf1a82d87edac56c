// Reading the roster file, and refusing entries that the lines to terminals cannot carry.
#include "roster.h"

#include "case_names.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace benchpad::server {
namespace {

// Loads the demo roster from the path that the BENCHPAD_DEMO_ROSTER macro supplies. judge() looks
// a judge up by number and returns a pointer, which is null when no judge has that number.
TEST(Roster, DemoRosterLoads) {
    const Roster roster = load_roster(BENCHPAD_DEMO_ROSTER);
    // ASSERT stops the test here, so the next line never dereferences a null pointer.
    ASSERT_NE(roster.judge(5), nullptr);
    EXPECT_FALSE(roster.judge(5)->name.empty());
    EXPECT_GE(roster.categories.size(), 2u);
    EXPECT_GE(roster.contestants.size(), 2u);
    EXPECT_FALSE(roster.title.empty()); // the demo shows organisers the title line
}

// One text covers several line rules: the leading mark and the '#' comment line are skipped, CR LF
// endings and a blank line are accepted, and spaces around a line are trimmed. A name is
// everything after the number or score, with inner spaces kept. Quotes and apostrophes pass
// through unchanged.
TEST(Roster, NamesAreTheRestOfTheLine) {
    const Roster roster = parse_roster("\xEF\xBB\xBF# comment\r\n"
                                       "judge 5 王 芳\r\n"
                                       "\n"
                                       "  category 9.5   现场 表现  \n"
                                       "contestant x' or '1'='1\n"
                                       "contestant O'Brien");
    ASSERT_EQ(roster.judges.size(), 1u);
    EXPECT_EQ(roster.judges[0].number, 5);
    EXPECT_EQ(roster.judges[0].name, "王 芳");
    ASSERT_EQ(roster.categories.size(), 1u);
    EXPECT_EQ(roster.categories[0].name, "现场 表现");
    // The highest score is kept twice: as the text that was written, and as an exact decimal that
    // format_decimal writes back as the same "9.5".
    EXPECT_EQ(roster.categories[0].highest, "9.5");
    EXPECT_EQ(format_decimal(roster.categories[0].highest_exact), "9.5");
    EXPECT_EQ(roster.contestants, (std::vector<std::string>{"x' or '1'='1", "O'Brien"}));
    // A roster with no title line has an empty title.
    EXPECT_EQ(roster.title, "");
}

// The title is never sent to a terminal, so unlike the names it may hold a comma.
TEST(Roster, TitleIsTheRestOfItsLine) {
    // The title line may sit between other lines. Only the spaces around the title are trimmed, so
    // its inner spaces and its comma stay.
    const Roster roster =
        parse_roster("judge 1 a\ncategory 10 T\n  title  2026 春季歌手大赛, 决赛 \ncontestant G\n");
    EXPECT_EQ(roster.title, "2026 春季歌手大赛, 决赛");
}

// One lookup case: the word typed, the zero-based index expected (nullopt when nothing is found),
// and the exact explanation expected.
struct Lookup {
    std::string word;
    std::optional<std::size_t> found;
    std::string ambiguity; // empty when the word is not ambiguous
};

class ContestantLookup : public ::testing::TestWithParam<Lookup> {};

// Contestants "2", "G", "1" and "4": "2" and "1" are each a name and another one's position.
TEST_P(ContestantLookup, ByNameOrPositionButNeverAGuess) {
    // The contestants sit at indexes 0 to 3 as "2", "G", "1" and "4". Positions typed by the user
    // count from 1, so position 2 is "G".
    const Roster roster = parse_roster("judge 1 a\ncategory 10 T\ncategory 10 1\n"
                                       "contestant 2\ncontestant G\ncontestant 1\ncontestant 4\n");
    const auto& [word, found, ambiguity] = GetParam();
    std::string why;
    // Passing &why asks find_contestant to explain an ambiguity. Calling it again without the
    // pointer must give the same result.
    EXPECT_EQ(roster.find_contestant(word, &why), found) << word;
    EXPECT_EQ(why, ambiguity) << word;
    EXPECT_EQ(roster.find_contestant(word), found) << word;
}

// "g" finds nothing, so names match case-sensitively. "2" and "1" are each refused because the
// name and the position point at different contestants. "4" is both the name and the position of
// index 3, so nothing clashes. "3" matches only as a position, giving index 2. "5" and "0" lie
// outside positions 1 to 4. A leading '#' makes the word a position only: "#2" gives index 1, and
// "#G" and a bare "#" give nothing.
INSTANTIATE_TEST_SUITE_P(
    Words, ContestantLookup,
    ::testing::Values(
        Lookup{"G", 1u, ""}, Lookup{"g", std::nullopt, ""},
        Lookup{"2", std::nullopt,
               "\"2\" is the name of contestant #1 and the position of contestant #2 G; "
               "write #1 or #2"},
        Lookup{"1", std::nullopt,
               "\"1\" is the name of contestant #3 and the position of contestant #1 2; "
               "write #3 or #1"},
        Lookup{"4", 3u, ""}, // its own name at its own position
        Lookup{"3", 2u, ""}, Lookup{"5", std::nullopt, ""}, Lookup{"0", std::nullopt, ""},
        Lookup{"#2", 1u, ""}, Lookup{"#1", 0u, ""}, Lookup{"#4", 3u, ""},
        Lookup{"#5", std::nullopt, ""}, Lookup{"#G", std::nullopt, ""},
        Lookup{"#", std::nullopt, ""}));

// Categories are "T" at index 0 and "1" at index 1. "2" is only a position, so it gives index 1.
// "1" is the name of #2 and the position of #1, so it is refused, with the same kind of
// explanation that contestants get.
TEST(Roster, CategoriesAreFoundTheSameWay) {
    const Roster roster = parse_roster("judge 1 a\ncategory 10 T\ncategory 10 1\ncontestant G\n");
    std::string why;
    EXPECT_EQ(roster.find_category("T"), 0u);
    EXPECT_EQ(roster.find_category("2"), 1u);
    EXPECT_EQ(roster.find_category("#1"), 0u);
    EXPECT_EQ(roster.find_category("1", &why), std::nullopt);
    EXPECT_EQ(why, "\"1\" is the name of category #2 and the position of category #1 T; write #2 "
                   "or #1");
}

struct BadRoster {
    std::string text;
    std::string message; // part of the error
};

class RefusedRoster : public ::testing::TestWithParam<BadRoster> {};

// The roster must be refused with a RosterError. If parse_roster returns, FAIL marks the case; any
// other exception escapes and also fails the test.
TEST_P(RefusedRoster, SaysWhereAndWhy) {
    const std::string valid = "judge 1 a\ncategory 10 T\ncontestant G\n";
    try {
        parse_roster(valid + GetParam().text);
        FAIL() << "accepted: " << GetParam().text;
    } catch (const RosterError& error) {
        // Finding a substring lets one case pin just the line number and reason, without the whole
        // wording.
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos)
            << error.what();
    }
}

// Names of contestants and categories may not hold a comma. Judge numbers run 1 to 20 with no
// leading zero. A highest score must be a plain positive decimal of bounded size, written with a
// dot. Option words go before a category's name, and the last words of a judge line are its
// addresses. A file must lie at or below the roster's folder. Duplicates are compared after
// Unicode normalisation, so full-width "Ｇ" clashes with "G". from= takes an address or a block; a
// bad prefix length, a host name, an empty value or a zone suffix is refused, and the error quotes
// the bad word.
INSTANTIATE_TEST_SUITE_P(
    Entries, RefusedRoster,
    ::testing::Values(
        BadRoster{"contestant a,b\n", "line 4: the name holds a comma"},
        BadRoster{"category 10 a,b\n", "line 4: the name holds a comma"},
        BadRoster{"contestant a\x01z\n", "control character"},
        BadRoster{"judge 21 x\n", "line 4: a judge number is 1 to 20"},
        BadRoster{"judge 0 x\n", "a judge number is 1 to 20"},
        BadRoster{"judge 05 x\n", "a judge number is 1 to 20"},
        BadRoster{"judge 1 b\n", "judge 1 is listed twice"},
        BadRoster{"judge 2\n", "the name is missing"},
        BadRoster{"contestant G\n", "contestant G is listed twice"},
        BadRoster{"category 10 T\n", "category T is listed twice"},
        BadRoster{"category ten U\n", "highest score"},
        BadRoster{"category 0 U\n", "highest score"}, BadRoster{"category -1 U\n", "highest score"},
        BadRoster{"category 1,5 U\n", "highest score"},
        BadRoster{"category 10\n", "the name is missing"},
        BadRoster{"group G2\n", "expected title, judge, category or contestant"},
        BadRoster{"title\n", "line 4: the title is missing"},
        BadRoster{"title 春季歌手大赛\ntitle 决赛\n",
                  "line 5: the title is given twice (first on line 4)"},
        BadRoster{"title 歌手\u202E大赛\n", "the title holds a text direction control (U+202E)"},
        BadRoster{"contestant \xC3\n", "not valid UTF-8"},
        BadRoster{"contestant " + std::string(1001, 'x') + "\n", "longer than"},
        BadRoster{"category 10 rule=median U\n", "line 4: a rule is mean, sum or"},
        BadRoster{"category 10 rule=trimmed:0 U\n", "a rule is mean, sum or"},
        BadRoster{"category 10 rule=trimmed:10 U\n", "a rule is mean, sum or"},
        BadRoster{"category 10 decimals=7 U\n", "decimals is 0 to 6"},
        BadRoster{"category 10 decimals= U\n", "decimals is 0 to 6"},
        BadRoster{"category 10 weight=-1 U\n", "a weight is digits"},
        BadRoster{"category 10 weight=. U\n", "a weight is digits"},
        BadRoster{"category 10 wieght=2 U\n", "unknown category option \"wieght\""},
        BadRoster{"category 10 rule=sum\n", "the name is missing"},
        BadRoster{"category 10000000000 U\n", "highest score"},
        BadRoster{"category 1234567.123456789 U\n", "highest score"},
        BadRoster{"category 00001 U\n", "highest score"},
        BadRoster{"contestants\n", "the file name is missing"},
        BadRoster{"contestants /nonexistent/list.csv\n",
                  "line 4: the file \"/nonexistent/list.csv\" must lie beside the "
                  "roster or in a folder below it; an absolute path is not taken"},
        BadRoster{"contestant a\x7Fz\n", "control character (U+007F)"},
        BadRoster{"contestant a\xC2\x85z\n", "control character (U+0085)"},
        BadRoster{"contestant a\xC2\x9Fz\n", "control character (U+009F)"},
        BadRoster{"contestant \u202EGG\n", "text direction control (U+202E)"},
        BadRoster{"contestant G\u202A\n", "text direction control (U+202A)"},
        BadRoster{"category 10 T\u2066x\n", "text direction control (U+2066)"},
        BadRoster{"judge 2 王\u2069芳\n", "text direction control (U+2069)"},
        BadRoster{"contestant G\u200E\n", "text direction control (U+200E)"},
        BadRoster{"contestant G\u200F\n", "text direction control (U+200F)"},
        BadRoster{"contestant G\u061C\n", "text direction control (U+061C)"},
        BadRoster{"contestant G\u200B\n", "zero-width character (U+200B)"},
        BadRoster{"contestant G\u200D\n", "zero-width character (U+200D)"},
        BadRoster{"contestant G\u2060\n", "zero-width character (U+2060)"},
        BadRoster{"contestant G\uFEFF\n", "zero-width character (U+FEFF)"},
        BadRoster{"contestant \uFF27\n", "line 4: contestant \uFF27 is listed "
                                         "twice (as G, the same after Unicode normalisation)"},
        BadRoster{"category 10 \uFF34\n", "category \uFF34 is listed twice (as T"},
        BadRoster{"contestants ../list.csv\n", "must lie beside the roster"},
        BadRoster{"contestants sub/../../list.csv\n", "must lie beside the roster"},
        BadRoster{"judges ../../../../etc/passwd\n", "must lie beside the roster"},
        BadRoster{"judge 2 b from=192.168.1.256\n",
                  "line 4: from= takes a numeric IPv4 or IPv6 address or a block "
                  "such as 192.168.1.0/24 or fd00::/64, got \"192.168.1.256\""},
        BadRoster{"judge 2 b from=192.168.1.0/33\n", "got \"192.168.1.0/33\""},
        BadRoster{"judge 2 b from=fd00::/129\n", "got \"fd00::/129\""},
        BadRoster{"judge 2 b from=10.0.0.1/\n", "got \"10.0.0.1/\""},
        BadRoster{"judge 2 b from=10.0.0.1/x\n", "got \"10.0.0.1/x\""},
        BadRoster{"judge 2 b from=judge2.local\n", "got \"judge2.local\""},
        BadRoster{"judge 2 b from=\n", "got \"\""},
        BadRoster{"judge 2 b from=10.0.0.1 from=fd00::1%eth0\n", "got \"fd00::1%eth0\""},
        BadRoster{"judge 2 from=10.0.0.1\n", "the name is missing"}),
    [](const auto& info) { return benchpad::testing::caseName(info.index, info.param.text); });

// The judges' Wi-Fi, printed on their cards: a network's name as a phone lists it.
TEST(RosterWifi, IsTheRestOfItsLineAndMayBeLeftOut) {
    // A roster without a wifi line gives an empty name. The line may come anywhere, even first.
    // Only the surrounding spaces are trimmed, so inner spaces and a comma stay.
    const std::string valid = "judge 1 a\ncategory 10 T\ncontestant G\n";
    EXPECT_EQ(parse_roster(valid).wifi, "");
    EXPECT_EQ(parse_roster(valid + "  wifi  评委 5G, 二楼 \n").wifi, "评委 5G, 二楼");
    // 32 one-byte characters is the longest name accepted; the refusals below show that 33 is
    // refused.
    const std::string longest(32, 'w');
    EXPECT_EQ(parse_roster("wifi " + longest + "\n" + valid).wifi, longest);
    EXPECT_FALSE(load_roster(BENCHPAD_DEMO_ROSTER).wifi.empty()); // the demo shows the line
}

INSTANTIATE_TEST_SUITE_P(
    Wifi, RefusedRoster,
    ::testing::Values(BadRoster{"wifi\n", "line 4: the Wi-Fi name is missing"},
                      BadRoster{"wifi 评委网络\nwifi 观众网络\n",
                                "line 5: the Wi-Fi name is given twice (first on line 4)"},
                      BadRoster{"wifi " + std::string(33, 'w') + "\n",
                                "line 4: a Wi-Fi name is at most 32 bytes, as a phone shows it"},
                      // Twelve characters, but 36 bytes in UTF-8.
                      BadRoster{"wifi 评委专用网络评委专用网络\n", "has 36"},
                      BadRoster{"wifi 评委\u202E网络\n",
                                "the Wi-Fi name holds a text direction control (U+202E)"},
                      BadRoster{"wifi 评委\x01网络\n",
                                "the Wi-Fi name holds a control character (U+0001)"}),
    [](const auto& info) { return benchpad::testing::caseName(info.index, info.param.text); });

// The judge line to parse, the name expected from it, and the addresses expected, in the order
// they are written.
struct PinnedJudge {
    std::string line;
    std::string name;
    std::vector<std::string> allowed_from;
};

class JudgeLine : public ::testing::TestWithParam<PinnedJudge> {};

// The judge line comes after the category and contestant lines, so lines of different kinds are
// not tied to an order.
TEST_P(JudgeLine, TakesAddressesAfterTheName) {
    const auto roster = parse_roster("category 10 T\ncontestant G\n" + GetParam().line + "\n");
    ASSERT_EQ(roster.judges.size(), 1u);
    EXPECT_EQ(roster.judges[0].name, GetParam().name);
    EXPECT_EQ(roster.judges[0].allowed_from, GetParam().allowed_from);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, JudgeLine,
    ::testing::Values(PinnedJudge{"judge 5 王芳", "王芳", {}},
                      PinnedJudge{"judge 5 王芳 from=192.168.1.23", "王芳", {"192.168.1.23"}},
                      PinnedJudge{"judge 5 王 芳  from=192.168.1.0/24\tfrom=fd00::/64",
                                  "王 芳",
                                  {"192.168.1.0/24", "fd00::/64"}},
                      PinnedJudge{"judge 5 王芳 from=::1 from=127.0.0.1/32 from=0.0.0.0/0",
                                  "王芳",
                                  {"::1", "127.0.0.1/32", "0.0.0.0/0"}},
                      // Only the last words count as addresses; a name may mention one.
                      PinnedJudge{"judge 5 from=x 王芳", "from=x 王芳", {}}));

// The category line to parse and the rule, trim count, decimals, weight text and name expected
// from it.
struct CategoryOptions {
    std::string line;
    ResultRule rule;
    int trim;
    int decimals;
    std::string weight;
    std::string name;
};

class CategoryLine : public ::testing::TestWithParam<CategoryOptions> {};

TEST_P(CategoryLine, TakesOptionsBeforeTheName) {
    const auto roster = parse_roster("judge 1 a\ncontestant G\n" + GetParam().line + "\n");
    // at(0) throws if no category was read, so a missing category fails the test instead of
    // reading past the end.
    const auto& category = roster.categories.at(0);
    EXPECT_EQ(category.rule, GetParam().rule);
    EXPECT_EQ(category.trim, GetParam().trim);
    EXPECT_EQ(category.decimals, GetParam().decimals);
    EXPECT_EQ(category.weight_text, GetParam().weight);
    EXPECT_EQ(category.name, GetParam().name);
}

// A bare line gets the defaults: Mean, trim 0, decimals 2 and weight "1". The weight text is
// normalised, so "0.50" reads back as "0.5". Options may come in any order, and trailing spaces
// after the name are dropped. An explicit decimals=3 beats the places a sum would get from its
// highest score. When rule is given twice, the later one is kept.
INSTANTIATE_TEST_SUITE_P(
    Options, CategoryLine,
    ::testing::Values(
        CategoryOptions{"category 10 创意 设计", ResultRule::Mean, 0, 2, "1", "创意 设计"},
        CategoryOptions{"category 10 rule=trimmed:2 decimals=3 weight=0.50 跳水",
                        ResultRule::TrimmedMean, 2, 3, "0.5", "跳水"},
        CategoryOptions{"category 9.5 weight=2 rule=sum decimals=0  T  ", ResultRule::Sum, 0, 0,
                        "2", "T"},
        // A sum out of a whole number is whole; out of 9.5 it has one place.
        CategoryOptions{"category 10 rule=sum T", ResultRule::Sum, 0, 0, "1", "T"},
        CategoryOptions{"category 9.5 rule=sum T", ResultRule::Sum, 0, 1, "1", "T"},
        CategoryOptions{"category 10 decimals=3 rule=sum T", ResultRule::Sum, 0, 3, "1", "T"},
        CategoryOptions{"category 10 rule=mean rule=trimmed:1 T", ResultRule::TrimmedMean, 1, 2,
                        "1", "T"}));

// Binary mode writes the bytes unchanged, CR LF included. The temporary stream is closed at the
// end of the statement, so the file is complete before anything reads it.
void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Files and single lines mix, and entries keep the order of their lines: the judges from the file
// come before judge 5, and the file's contestants come after 陈小明. In the judges file, the first
// column gives the number, the spaces around a name are trimmed, and a quoted comma is kept, so
// judge names, unlike contestant names, may hold a comma. The contestants file's second column is
// ignored, and its row of empty cells adds nobody.
TEST(RosterFiles, ContestantsAndJudgesComeFromCsvFilesNextToTheRoster) {
    testing::TempDir dir;
    // GB18030: the column title, then 第一组 (with the school in a second column) and 星火小队.
    write_file(dir.file("contestants.csv"),
               "\xD0\xA1\xD7\xE9\r\n\xB5\xDA\xD2\xBB\xD7\xE9,\"No. 1, Middle\"\r\n"
               "\xD0\xC7\xBB\xF0\xD0\xA1\xB6\xD3\r\n,,\r\n");
    write_file(dir.file("judges.csv"), "\xEF\xBB\xBF编号,姓名\n1, 张伟 \n3,\"Li, Na\"\n");
    write_file(dir.file("roster.txt"), "judges judges.csv\njudge 5 王芳\ncategory 10 T\n"
                                       "contestant 陈小明\ncontestants contestants.csv\n");
    // load_roster resolves the file names in the roster against the roster's own folder.
    const auto roster = load_roster(dir.file("roster.txt"));
    EXPECT_EQ(roster.contestants, (std::vector<std::string>{"陈小明", "第一组", "星火小队"}));
    ASSERT_EQ(roster.judges.size(), 3u);
    EXPECT_EQ(roster.judges[0].name, "张伟");
    EXPECT_EQ(roster.judges[1].name, "Li, Na");
    EXPECT_EQ(roster.judges[2].number, 5);
    // What exports must never be written over.
    EXPECT_EQ(roster.source_files,
              (std::vector<std::string>{dir.file("roster.txt"), dir.file("judges.csv"),
                                        dir.file("contestants.csv")}));
    // What the start summary tells the organiser each was read as.
    EXPECT_EQ(roster.source_encodings,
              (std::vector<TextEncoding>{TextEncoding::Utf8, TextEncoding::Utf8WithMark,
                                         TextEncoding::Gb18030}));
}

TEST(RosterFiles, RefusesBadEntriesWithBothLines) {
    testing::TempDir dir;
    // The second argument gives parse_roster the folder that "list.csv" is resolved in. The lambda
    // returns the error text, or "accepted" when nothing is thrown.
    const auto refused = [&](const std::string& csv) {
        write_file(dir.file("list.csv"), csv);
        try {
            parse_roster("judge 1 a\ncategory 10 T\ncontestants list.csv\n",
                         std::filesystem::path(dir.file("list.csv")).parent_path());
        } catch (const RosterError& error) {
            return std::string(error.what());
        }
        return std::string("accepted");
    };
    EXPECT_EQ(refused("name\nA\n\"B,C\"\n"),
              "roster line 3: list.csv line 3: the name holds a comma, which the notices cannot "
              "carry");
    EXPECT_EQ(refused("name\n\"A\nB\"\n"),
              "roster line 3: list.csv line 2: the name holds a control character (U+000A)");
    EXPECT_EQ(refused("name\nA\nB\u202E\n"),
              "roster line 3: list.csv line 3: the name holds a text direction control (U+202E)");
    // The full-width letters normalise to "AB", so they clash with the entry on the line above.
    EXPECT_EQ(refused("name\nAB\n\uFF21\uFF22\n"),
              "roster line 3: list.csv line 3: contestant \uFF21\uFF22 is listed twice (as AB, "
              "the same after Unicode normalisation)");
    EXPECT_EQ(refused("name\nA\n\xFF\n"),
              "roster line 3: list.csv line 3: the file is neither UTF-8 nor GB18030");
    EXPECT_EQ(refused("name\nA\nA\n"),
              "roster line 3: list.csv line 3: contestant A is listed twice");
    // An unclosed quote is reported at the line where it opened.
    EXPECT_EQ(refused("name\n\"A\n"),
              "roster line 3: list.csv line 2: a quoted field is not closed");
    // A file with only its title row adds no one. The refusal then comes from the whole-roster
    // check, which names no line.
    EXPECT_EQ(refused("name\n"), "roster: no contestant is listed");
}

// The text after "contestants ", the file's content, and the expected result: the names joined by
// "|", or the error text.
struct ContestantsFile {
    std::string line; // after "contestants "
    std::string csv;  // list.csv
    std::string read; // the names, joined by "|", or the error
};

class ContestantsFileLine : public ::testing::TestWithParam<ContestantsFile> {};

// The same content is written under a plain name and under a name with a space, so a line can name
// either file. A column title or a column number counting from 1 may follow the file name.
TEST_P(ContestantsFileLine, TakesTheColumnOfNames) {
    testing::TempDir dir;
    write_file(dir.file("list.csv"), GetParam().csv);
    write_file(dir.file("my list.csv"), GetParam().csv);
    write_file(dir.file("roster.txt"),
               "judge 1 a\ncategory 10 T\ncontestants " + GetParam().line + "\n");
    std::string read;
    try {
        for (const auto& name : load_roster(dir.file("roster.txt")).contestants)
            read += (read.empty() ? "" : "|") + name;
    } catch (const RosterError& error) {
        read = error.what();
    }
    EXPECT_EQ(read, GetParam().read);
}

// Without a column, the column of names is the one that is not all numbers or empty; the error
// says so when every column fails. A chosen column that holds only numbers is refused. A number
// beyond the columns is refused, and the error gives the count. A file name with a space is found
// both with and without a column after it. A first row of "1,张伟" continues a column of numbers, so
// it is read as data. Empty name cells are skipped.
INSTANTIATE_TEST_SUITE_P(
    Columns, ContestantsFileLine,
    ::testing::Values(
        // 序号,姓名 then 1,张伟 and 2,李娜 in GB18030, as Excel in China saves it.
        ContestantsFile{"list.csv",
                        "\xD0\xF2\xBA\xC5,\xD0\xD5\xC3\xFB\r\n1,\xD5\xC5\xCE\xB0\r\n"
                        "2,\xC0\xEE\xC4\xC8\r\n",
                        "张伟|李娜"},
        ContestantsFile{
            "list.csv", "序号\n1\n2\n",
            "roster line 3: list.csv: no column can be taken as the contestants' names: "
            "every column holds only numbers or nothing, so none can be the names; give "
            "the column's title or number after the file name, as in \"contestants "
            "list.csv 2\""},
        ContestantsFile{
            "list.csv 序号", "序号,姓名\n1,张伟\n",
            "roster line 3: list.csv: no column can be taken as the contestants' names: "
            "column 1 (序号) holds only numbers, which are not names; give the column's "
            "title or number after the file name, as in \"contestants list.csv 2\""},
        ContestantsFile{"list.csv 学校", "序号,姓名,学校\n1,张伟,一中\n", "一中"},
        ContestantsFile{"list.csv 3", "序号,姓名,学校\n1,张伟,一中\n", "一中"},
        ContestantsFile{"my list.csv", "姓名,学校\n张伟,一中\n", "张伟"},
        ContestantsFile{"my list.csv 2", "姓名,学校\n张伟,一中\n", "一中"},
        ContestantsFile{
            "list.csv 5", "姓名,学校\n张伟,一中\n",
            "roster line 3: list.csv: no column can be taken as the contestants' names: "
            "no column is titled \"5\" and there is no such column number (there are 2 "
            "columns); give the column's title or number after the file name, as in "
            "\"contestants list.csv 2\""},
        // The first row is the titles, whatever they say, unless it plainly continues a column of
        // numbers.
        ContestantsFile{"list.csv", "Teams,School\nA,X\nB,Y\n", "A|B"},
        ContestantsFile{"list.csv", "1,张伟\n2,李娜\n", "张伟|李娜"},
        ContestantsFile{"list.csv", "编号,姓名\n1,张伟\n2,\n3,\n", "张伟"}),
    [](const auto& info) { return benchpad::testing::caseName(info.index, info.param.line); });

// The roster sits in contest/, so only paths that resolve inside contest/ may be read. Symbolic
// links are judged by where they lead.
TEST(RosterFiles, ReadsOnlyFilesInTheRostersFolderOrBelow) {
    testing::TempDir dir;
    const std::filesystem::path root = dir.file("");
    std::filesystem::create_directories(root / "contest" / "lists");
    write_file(dir.file("outside.csv"), "name\nroot\n");
    write_file(dir.file("contest/lists/inside.csv"), "name\nG\n");
    // link.csv sits inside lists/ but leads to outside.csv, which lies above the roster's folder.
    std::filesystem::create_symlink(root / "outside.csv", root / "contest" / "lists" / "link.csv");
    // near.csv leads to a file that is still inside contest/.
    std::filesystem::create_symlink(root / "contest" / "lists" / "inside.csv",
                                    root / "contest" / "near.csv");
    // Each call rewrites the roster with one line, then returns the first contestant read or the
    // error text.
    const auto read = [&](const std::string& line) {
        write_file(dir.file("contest/roster.txt"), "judge 1 a\ncategory 10 T\n" + line + "\n");
        try {
            return load_roster(dir.file("contest/roster.txt")).contestants.at(0);
        } catch (const RosterError& error) {
            return std::string(error.what());
        }
    };
    EXPECT_EQ(read("contestants lists/inside.csv"), "G");
    // Paths are resolved before they are checked, so a detour through ".." that ends back inside
    // is accepted.
    EXPECT_EQ(read("contestants ./lists/../lists/inside.csv"), "G");
    EXPECT_EQ(read("contestants near.csv"), "G"); // a link that stays inside
    // The error names the folder in canonical form, so the expected text builds the folder the
    // same way.
    EXPECT_EQ(read("contestants ../outside.csv"),
              "roster line 3: the file \"../outside.csv\" must lie beside the roster or in a "
              "folder below it; it leads out of " +
                  std::filesystem::canonical(root / "contest").string());
    EXPECT_EQ(read("contestants " + dir.file("outside.csv")),
              "roster line 3: the file \"" + dir.file("outside.csv") +
                  "\" must lie beside the roster or in a folder below it; an absolute path is "
                  "not taken");
    // Only the start of the message is pinned for a link that leads outside.
    EXPECT_NE(read("contestants lists/link.csv")
                  .find("roster line 3: the file "
                        "\"lists/link.csv\" must lie beside"),
              std::string::npos);
    // The judges line follows the same folder rule as the contestants line.
    EXPECT_NE(read("judges ../../../../../../etc/passwd").find("it leads out of"),
              std::string::npos);
}

// Each of the three checks leaves out one of judges, categories or contestants, and each is
// refused. A roster file that cannot be opened is also reported as a RosterError.
TEST(Roster, EveryKindMustBeListed) {
    EXPECT_THROW(parse_roster("category 10 T\ncontestant G\n"), RosterError);
    EXPECT_THROW(parse_roster("judge 1 a\ncontestant G\n"), RosterError);
    EXPECT_THROW(parse_roster("judge 1 a\ncategory 10 T\n"), RosterError);
    EXPECT_THROW(load_roster("/nonexistent/roster.txt"), RosterError);
}

} // namespace
} // namespace benchpad::server
