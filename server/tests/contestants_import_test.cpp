// Reading contestants from a spreadsheet: the column of names found by its title, never a column
// of numbers, and every name judged by the roster's own rules.
#include "contestants_import.h"

#include <gtest/gtest.h>

namespace benchpad::server {
namespace {

// What the organiser should see for one name: accepted (empty reason) or refused, with a part of
// the reason.
struct Verdict {
    // The name exactly as the preview reports it, spaces and control characters included.
    std::string name;
    // Empty for an accepted name; for a refused one, the test swaps in the expected fragment when
    // the actual reason contains it, so cases need only a distinctive part.
    std::string reason;
    // Equality compares both fields, so comparing the vectors also checks the number of names and
    // their row order.
    bool operator==(const Verdict&) const = default;
};

// Lets GoogleTest print verdicts in failure messages, for example 飞翔,队 [逗号].
std::ostream& operator<<(std::ostream& out, const Verdict& verdict) {
    return out << verdict.name << " [" << verdict.reason << "]";
}

// One spreadsheet with everything the preview should report about it, checked field by field in
// the parameterised test.
struct ImportCase {
    const char* label;
    std::string bytes;
    // Left as {} for a file, with no column asked for and no existing contestants.
    ContestantsImportOptions options;
    TextEncoding encoding;
    bool has_titles;
    std::size_t chosen; // counted from 1; 0: none
    ColumnChoice choice;
    std::string why; // a part of the Chinese reason for the choice
    std::vector<Verdict> verdicts;
    // Defaults to none, so a case that lists nothing expects no column to be flagged as holding
    // only numbers.
    std::vector<std::size_t> numbers_only = {}; // the flagged columns, counted from 1
    // Rows with no name at all, which are skipped rather than refused: in EmptyName the rows 3,,
    // and 4, , give 2, while 2,,二中 has a school and so is refused as an empty name.
    std::size_t unnamed_rows = 0;
};

// Marks the text as cells pasted from a spreadsheet, which keeps quotes inside a cell as literal
// text (see the last test).
ContestantsImportOptions pasted() {
    return {ContestantsSource::Pasted, {}, {}, false, {}};
}
// Asks for one column, either by its title or by its number from 1 written as text: "3" picks the
// third column, and "4" with no such column is reported as no column titled 「4」.
ContestantsImportOptions column(std::string named) {
    return {{}, std::move(named), {}, false, {}};
}
// Names already in the contest; an imported name equal to one of them is refused as a duplicate.
ContestantsImportOptions existing(std::vector<std::string> names) {
    return {{}, {}, {}, false, std::move(names)};
}

class ContestantsImport : public ::testing::TestWithParam<ImportCase> {};

TEST_P(ContestantsImport, ProposesTheNameColumnAndJudgesEachName) {
    const auto& expected = GetParam();
    const auto preview = preview_contestants(expected.bytes, expected.options);
    // Compares encoding names rather than enum values, so a failure prints readable text.
    EXPECT_EQ(encoding_name(preview.encoding), encoding_name(expected.encoding));
    EXPECT_EQ(preview.has_titles, expected.has_titles);
    // preview.chosen is an optional counted from 0, so it becomes count-from-1 and no choice
    // becomes 0; in Gb18030WithSerialFirst, index 1 becomes the case's 2.
    EXPECT_EQ(preview.chosen ? *preview.chosen + 1 : 0, expected.chosen);
    EXPECT_EQ(preview.choice, expected.choice);
    // The reason only has to contain the fragment; the whole reason is printed on failure.
    EXPECT_NE(preview.why.find(expected.why), std::string::npos) << preview.why;
    // Every preview must also explain its choice in English, whatever the case.
    EXPECT_FALSE(preview.why_in_english.empty());
    std::vector<Verdict> verdicts;
    for (const auto& name : preview.names) {
        Verdict verdict{name.name, name.reason};
        // Only the expected part of a reason is compared.
        for (const auto& wanted : expected.verdicts) {
            // An empty wanted reason never matches, so an accepted name keeps its actual reason
            // and matches only if that reason is empty; with two "AB" rows, only the one whose
            // reason contains the duplicate text takes the refusal fragment.
            if (wanted.name == name.name && !wanted.reason.empty() &&
                name.reason.find(wanted.reason) != std::string::npos)
                verdict.reason = wanted.reason;
        }
        verdicts.push_back(verdict);
    }
    // Names must come out in row order, one per named row.
    EXPECT_EQ(verdicts, expected.verdicts);
    std::vector<std::size_t> numbers_only;
    for (const auto& column : preview.columns) {
        if (column.numbers_only) {
            // Positions are compared with the cases' count-from-1 numbers, so the first column
            // appears as {1}.
            numbers_only.push_back(column.position);
            // A flagged column must also say so in its own note, not only in the overall reason.
            EXPECT_NE(column.note.find("只有数字"), std::string::npos);
        }
    }
    EXPECT_EQ(numbers_only, expected.numbers_only);
    // Checked for every case, so a case that leaves the default expects no row to have been
    // skipped.
    EXPECT_EQ(preview.unnamed_rows, expected.unnamed_rows);
}

INSTANTIATE_TEST_SUITE_P(
    Sheets, ContestantsImport,
    ::testing::Values(
        // 序号,姓名,学校 then 1,张伟,第一中学 and 2,李娜,第二中学, as Excel in China saves it.
        ImportCase{"Gb18030WithSerialFirst",
                   "\xD0\xF2\xBA\xC5,\xD0\xD5\xC3\xFB,\xD1\xA7\xD0\xA3\r\n"
                   "1,\xD5\xC5\xCE\xB0,\xB5\xDA\xD2\xBB\xD6\xD0\xD1\xA7\r\n"
                   "2,\xC0\xEE\xC4\xC8,\xB5\xDA\xB6\xFE\xD6\xD0\xD1\xA7\r\n",
                   {},
                   TextEncoding::Gb18030,
                   true,
                   2,
                   ColumnChoice::Title,
                   "「姓名」",
                   {{"张伟", ""}, {"李娜", ""}},
                   {1}},
        ImportCase{
            "Utf8WithMark",
            "\xEF\xBB\xBF编号,指导老师,参赛者\r\n01,陈老师,星火小队\r\n02,王老师,\"第一组 \"\r\n",
            {},
            TextEncoding::Utf8WithMark,
            true,
            3,
            ColumnChoice::Title,
            "「参赛者」",
            {{"星火小队", ""}, {"第一组", ""}},
            {1}},
        // Cells copied from a spreadsheet: tabs between them, a cell with a line break quoted.
        ImportCase{"PastedBlock",
                   "序号\t队名\t学校\n1\t星火小队\t一中\n2\t飞翔,队\t二中\n3\t\"晨\n光\"\t三中\n",
                   pasted(),
                   TextEncoding::Utf8,
                   true,
                   2,
                   ColumnChoice::Title,
                   "「队名」",
                   {{"星火小队", ""}, {"飞翔,队", "逗号"}, {"晨\n光", "控制字符（U+000A）"}},
                   {1}},
        ImportCase{"TabSeparatedFile",
                   "姓名\t学校\n张伟\t一中, 初二\n",
                   {},
                   TextEncoding::Utf8,
                   true,
                   1,
                   ColumnChoice::Title,
                   "「姓名」",
                   {{"张伟", ""}}},
        // Without titles every row is a name, and the first column with more than numbers is
        // proposed for the organiser to confirm.
        ImportCase{"NoTitles",
                   "张伟,一中\n李娜,二中\n",
                   {},
                   TextEncoding::Utf8,
                   false,
                   1,
                   ColumnChoice::OnlyText,
                   "请确认",
                   {{"张伟", ""}, {"李娜", ""}}},
        ImportCase{"NoTitlesNumbersFirst",
                   "1,张伟\n2,李娜\n",
                   {},
                   TextEncoding::Utf8,
                   false,
                   2,
                   ColumnChoice::OnlyText,
                   "第 2 列",
                   {{"张伟", ""}, {"李娜", ""}},
                   {1}},
        // A strange title above a column of numbers still marks the row of titles.
        ImportCase{"UnknownTitleAboveNumbers",
                   "Nr,Teams\n1,A\n2,B\n",
                   {},
                   TextEncoding::Utf8,
                   true,
                   2,
                   ColumnChoice::OnlyText,
                   "「Teams」",
                   {{"A", ""}, {"B", ""}},
                   {1}},
        ImportCase{"DuplicatesAfterNormalisation",
                   "姓名\nAB\n\uFF21\uFF22\nAB\n张 伟\n",
                   {},
                   TextEncoding::Utf8,
                   true,
                   1,
                   ColumnChoice::Title,
                   "「姓名」",
                   {{"AB", ""},
                    {"\uFF21\uFF22", "与第 2 行的「AB」只是写法不同"},
                    {"AB", "与第 2 行的「AB」重复"},
                    {"张 伟", ""}}},
        ImportCase{"SameAsTheContest",
                   "队名\n星火小队\n第二组\n",
                   existing({"星火小队"}),
                   TextEncoding::Utf8,
                   true,
                   1,
                   ColumnChoice::Title,
                   "「队名」",
                   {{"星火小队", "与已有的参赛者「星火小队」重复"}, {"第二组", ""}}},
        ImportCase{"BidiOverride",
                   "姓名\n张伟\n李\u202E娜\nG\u200B\n",
                   {},
                   TextEncoding::Utf8,
                   true,
                   1,
                   ColumnChoice::Title,
                   "「姓名」",
                   {{"张伟", ""},
                    {"李\u202E娜", "文字方向控制符（U+202E）"},
                    {"G\u200B", "零宽字符（U+200B）"}}},
        // A row with a school but no name is a mistake; a row with only its number is the rest of
        // a numbered template and no contestant.
        ImportCase{"EmptyName",
                   "序号,姓名,学校\n1,张伟,一中\n2,,二中\n3,,\n4, ,\n",
                   {},
                   TextEncoding::Utf8,
                   true,
                   2,
                   ColumnChoice::Title,
                   "「姓名」",
                   {{"张伟", ""}, {"", "名称为空"}},
                   {1},
                   2},
        ImportCase{"TooLong",
                   "姓名\n" + std::string(1001, 'x') + "\n",
                   {},
                   TextEncoding::Utf8,
                   true,
                   1,
                   ColumnChoice::Title,
                   "「姓名」",
                   {{std::string(1001, 'x'), "名称太长"}}},
        // 学校 is no column of names, however much text it holds.
        ImportCase{"OnlyOtherColumns",
                   "序号,学校\n1,一中\n",
                   {},
                   TextEncoding::Utf8,
                   true,
                   0,
                   ColumnChoice::None,
                   "请指定名称列",
                   {},
                   {1}},
        ImportCase{"NumbersOnlyWithTitle",
                   "序号\n1\n2\n3\n",
                   {},
                   TextEncoding::Utf8,
                   true,
                   0,
                   ColumnChoice::None,
                   "只有数字",
                   {},
                   {1}},
        ImportCase{"NumbersOnlyFullWidth",
                   "１\n２\n3.5\n",
                   {},
                   TextEncoding::Utf8,
                   false,
                   0,
                   ColumnChoice::None,
                   "只有数字",
                   {},
                   {1}},
        // A column of names wins over the title of the work; two columns as likely are left to
        // the organiser.
        ImportCase{"StrongestTitleWins",
                   "作品名称,姓 名：,队名\n春,张伟,星火\n",
                   {},
                   TextEncoding::Utf8,
                   true,
                   3,
                   ColumnChoice::Title,
                   "「队名」",
                   {{"星火", ""}}},
        ImportCase{"TwoLikelyColumns",
                   "*姓名,名称\n张伟,春\n",
                   {},
                   TextEncoding::Utf8,
                   true,
                   0,
                   ColumnChoice::None,
                   "都像名称列",
                   {}},
        ImportCase{"ColumnByTitle",
                   "序号,姓名,学校\n1,张伟,一中\n",
                   column("学校"),
                   TextEncoding::Utf8,
                   true,
                   3,
                   ColumnChoice::Named,
                   "「学校」",
                   {{"一中", ""}},
                   {1}},
        ImportCase{"ColumnByNumber",
                   "1,张伟,一中\n2,李娜,二中\n",
                   column("3"),
                   TextEncoding::Utf8,
                   false,
                   3,
                   ColumnChoice::Named,
                   "第 3 列",
                   {{"一中", ""}, {"二中", ""}},
                   {1}},
        ImportCase{"ColumnOfNumbersNamed",
                   "序号,姓名\n1,张伟\n",
                   column("序号"),
                   TextEncoding::Utf8,
                   true,
                   0,
                   ColumnChoice::None,
                   "只有数字",
                   {},
                   {1}},
        ImportCase{"ColumnMissing",
                   "序号,姓名\n1,张伟\n",
                   column("4"),
                   TextEncoding::Utf8,
                   true,
                   0,
                   ColumnChoice::None,
                   "没有标题为「4」的列",
                   {},
                   {1}},
        ImportCase{"Empty",
                   "\xEF\xBB\xBF\r\n",
                   {},
                   TextEncoding::Utf8WithMark,
                   false,
                   0,
                   ColumnChoice::None,
                   "没有内容",
                   {}}),
    [](const auto& info) { return std::string(info.param.label); });

// Default options let the preview guess whether there are titles; setting first_row_is_titles
// overrides that guess either way.
TEST(ContestantsImport, TheOrganiserMaySayWhetherTheFirstRowIsTitles) {
    ContestantsImportOptions options;
    options.first_row_is_titles = false;
    auto preview = preview_contestants("姓名\n张伟\n", options);
    // With titles turned off, 姓名 itself becomes the first of two names; the assertion stops the
    // test before names[0] is read if the count is wrong.
    ASSERT_EQ(preview.names.size(), 2u);
    EXPECT_EQ(preview.names[0].name, "姓名");
    options.first_row_is_titles = true;
    // "Teams" would otherwise be an unknown word; here it is taken as a title because the
    // organiser said so.
    preview = preview_contestants("Teams\nA\n", options);
    EXPECT_EQ(preview.columns.at(0).title, "Teams");
    ASSERT_EQ(preview.names.size(), 1u);
    EXPECT_EQ(preview.names[0].line, 2);
}

TEST(ContestantsImport, BadFilesAreRefusedInChinese) {
    // Returns "accepted" when nothing is thrown, so a file wrongly let through shows up as a
    // mismatch rather than a failed test run.
    const auto reason = [](std::string_view bytes, ContestantsImportOptions options = {}) {
        try {
            preview_contestants(bytes, options);
        } catch (const CsvError& error) {
            return describe_in_chinese(error);
        }
        return std::string("accepted");
    };
    // The bad bytes sit on the third line, and that is the line the reason names, after two
    // readable lines.
    EXPECT_EQ(reason("姓名\n张伟\n\xFF\xFF\n"),
              "第 3 行：文件既不是 UTF-8 也不是 GB18030 编码，请在表格软件中另存为“CSV UTF-8”");
    EXPECT_EQ(reason("姓名\n\"张伟\n"), "第 2 行：引号没有闭合");
    // In a tab-separated file, quotes follow file rules; pasted cells are treated differently
    // below.
    EXPECT_EQ(reason("姓名\t学校\n张伟\t\"一中\"x\n"), "第 2 行：引号闭合后还有文字");
    EXPECT_EQ(reason("姓名\n张\"伟\n"), "第 2 行：单元格中间有引号，而单元格不是以引号开头");
}

// A spreadsheet copies a cell with a quote but no line break as it stands.
TEST(ContestantsImport, PastedQuotesAreTakenAsTheyStand) {
    // The same quote shapes that a file refuses are kept literally when pasted, including a cell
    // that starts with a quote and goes on after it.
    const auto preview =
        preview_contestants("姓名\t学校\n小\"明\"\t一中\n\"星火\"小队\t二中\r\n", pasted());
    ASSERT_EQ(preview.names.size(), 2u);
    EXPECT_EQ(preview.names[0].name, "小\"明\"");
    EXPECT_EQ(preview.names[1].name, "\"星火\"小队");
    EXPECT_EQ(preview.names[1].line, 3);
    // Quotes inside a name are not a reason to refuse it.
    EXPECT_TRUE(preview.names[1].accepted());
}

} // namespace
} // namespace benchpad::server
