// The results sheet: what the roster adds for it, award tiers, the fingerprint of the results
// export, and the printed page's numbers being the export's.
#include "contest_support.h"
#include "csv.h"
#include "results.h"
#include "results_sheet.h"
#include "spreadsheets.h"

#include <gtest/gtest.h>

namespace benchpad::server {
namespace {

using testing::row;

const std::string kBase = "judge 1 a\ncategory 10 T\ncontestant G\n";

TEST(SheetRoster, DatePlaceAndAwardsAreOptionalLines) {
    // Without date, place or award lines, these fields stay empty.
    const Roster plain = parse_roster(kBase);
    EXPECT_EQ(plain.date, "");
    EXPECT_EQ(plain.place, "");
    EXPECT_TRUE(plain.awards.empty());

    // The date and the place keep the rest of their line, blanks included. An award's name may
    // hold a blank, since only its last word is the count.
    const Roster roster = parse_roster(kBase + "date 2026年5月1日 上午\nplace 市少年宫 三楼礼堂\n"
                                               "award 一等奖 3\naward 优秀 表演奖 10\n");
    EXPECT_EQ(roster.date, "2026年5月1日 上午");
    EXPECT_EQ(roster.place, "市少年宫 三楼礼堂");
    ASSERT_EQ(roster.awards.size(), 2u);
    EXPECT_EQ(roster.awards[0].name, "一等奖");
    EXPECT_EQ(roster.awards[0].count, 3);
    EXPECT_EQ(roster.awards[1].name, "优秀 表演奖");
    EXPECT_EQ(roster.awards[1].count, 10);
}

struct BadLine {
    std::string text;
    std::string message;
};

class RefusedSheetLine : public ::testing::TestWithParam<BadLine> {};

// Passes when the thrown message contains the expected text; a roster that parses fails the test.
TEST_P(RefusedSheetLine, SaysWhereAndWhy) {
    try {
        parse_roster(kBase + GetParam().text);
        FAIL() << "accepted: " << GetParam().text;
    } catch (const RosterError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos)
            << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RefusedSheetLine,
    ::testing::Values(BadLine{"date 5月1日\ndate 5月2日\n", "line 5: the date is given twice"},
                      BadLine{"place A\nplace B\n", "the place is given twice"},
                      BadLine{"date\n", "the date is missing"},
                      BadLine{"place a\x01z\n", "control character"},
                      BadLine{"award 一等奖\n", "line 4: an award is a name, then how many"},
                      BadLine{"award 一等奖 0\n", "an award is a name"},
                      BadLine{"award 一等奖 -1\n", "an award is a name"},
                      BadLine{"award 一等奖 三\n", "an award is a name"},
                      BadLine{"award 3\n", "the name is missing"},
                      BadLine{"award 一等奖 1\naward 一等奖 2\n", "award 一等奖 is listed twice"}));

struct AwardCase {
    std::optional<int> rank;
    std::optional<std::string> award;
};

class Awards : public ::testing::TestWithParam<AwardCase> {};

// The tiers add up: rank 1 gets the first, ranks 2 and 3 the second, and ranks 4 to 6 the third.
// Rank 7 and beyond, or no rank at all, gets nothing.
TEST_P(Awards, FollowTheTiersInOrder) {
    const Roster roster = parse_roster(kBase + "award 一等奖 1\naward 二等奖 2\naward 三等奖 3\n");
    EXPECT_EQ(award_for(roster, GetParam().rank), GetParam().award);
}

INSTANTIATE_TEST_SUITE_P(Ranks, Awards,
                         ::testing::Values(AwardCase{1, "一等奖"}, AwardCase{2, "二等奖"},
                                           AwardCase{3, "二等奖"}, AwardCase{4, "三等奖"},
                                           AwardCase{6, "三等奖"}, AwardCase{7, std::nullopt},
                                           AwardCase{std::nullopt, std::nullopt}));

TEST(Fingerprint, IsTheStartOfTheSha256OfTheBytes) {
    // SHA-256("abc") = ba7816bf 8f01cfea ...
    EXPECT_EQ(results_fingerprint("abc"), "ba78-16bf-8f01");
    // SHA-256("") = e3b0c442 98fc1c14 ...
    EXPECT_EQ(results_fingerprint(""), "e3b0-c442-98fc");
}

// Case, dashes and blanks do not matter, but exactly twelve hex digits must remain; any other
// input gives an empty string.
TEST(Fingerprint, ReadsAsTypedOrRefuses) {
    EXPECT_EQ(typed_fingerprint("BA78-16BF-8F01"), "ba7816bf8f01");
    EXPECT_EQ(typed_fingerprint(" ba78 16bf 8f01 "), "ba7816bf8f01");
    EXPECT_EQ(typed_fingerprint("ba7816bf8f01"), "ba7816bf8f01");
    EXPECT_EQ(typed_fingerprint("ba7816bf8f0"), "");
    EXPECT_EQ(typed_fingerprint("ba7816bf8f012"), "");
    EXPECT_EQ(typed_fingerprint("ba78-16bf-8f0g"), "");
}

class Sheet : public ::testing::Test {
  protected:
    // The title holds angle brackets to test escaping. 创意 trims one score from each end with
    // weight 0.6, 表现 is a plain mean with weight 0.4, and 未完成组 has too few scores for a result.
    Roster roster = parse_roster(
        "title 春季<歌手>大赛\ndate 2026年5月1日\nplace 市少年宫\naward 一等奖 1\naward 二等奖 1\n"
        "judge 1 张伟\njudge 2 李娜\njudge 3 王芳\n"
        "category 10 rule=trimmed:1 weight=0.6 创意\ncategory 10 weight=0.4 表现\n"
        "contestant 星火小队\ncontestant 第二组\ncontestant 未完成组\n");
    std::vector<ScoreSheetRow> rows{
        row("创意", "星火小队", {"9", "8.5", "7"}), row("表现", "星火小队", {"9", "9", "8"}),
        row("创意", "第二组", {"9.5", "9", "6"}), row("表现", "第二组", {"7", "8", "9"}),
        row("创意", "未完成组", {"8", "", ""})};
};

TEST_F(Sheet, CarriesTheExportsNumbersAndItsFingerprint) {
    const auto results = compute_results(roster, rows);
    const std::string html = results_sheet(roster, results, "2026-05-01 17:30");
    const std::string fingerprint = results_fingerprint(results_csv(roster, results));
    EXPECT_NE(html.find(fingerprint), std::string::npos);
    // Every field of the results export is on the sheet, names escaped.
    const auto records = parse_csv(results_csv(roster, results).substr(kUtf8ByteOrderMark.size()));
    ASSERT_EQ(records.size(), 4u);
    const auto& titles = records[0].fields;
    for (std::size_t r = 1; r < records.size(); ++r) {
        for (std::size_t f = 0; f < titles.size(); ++f) {
            // How many judges scored is on the sheet judge by judge, not as a count.
            if (titles[f].ends_with("已评") || titles[f].ends_with("应评")) continue;
            const auto& field = records[r].fields[f];
            // An empty field would only look for "><", which proves nothing.
            if (!field.empty()) {
                EXPECT_NE(html.find(">" + field + "<"), std::string::npos) << field;
            }
        }
    }
    EXPECT_NE(html.find("春季&lt;歌手&gt;大赛"), std::string::npos);
    EXPECT_EQ(html.find("春季<歌手>"), std::string::npos);
    EXPECT_NE(html.find("日期：2026年5月1日"), std::string::npos);
    EXPECT_NE(html.find("地点：市少年宫"), std::string::npos);
    // The trimmed mean's dropped scores are marked; the other category drops none.
    EXPECT_NE(html.find("<td class=\"dropped\">(9)</td>"), std::string::npos);
    EXPECT_NE(html.find("<td class=\"dropped\">(7)</td>"), std::string::npos);
    EXPECT_NE(html.find("去掉 1 个最高分和 1 个最低分后取平均"), std::string::npos);
    // Awards by rank: 第二组 8.00 (0.6 × 9 + 0.4 × 8 = 8.60), 星火小队 8.50 × 0.6 + 8.67 × 0.4.
    EXPECT_NE(html.find("<td class=\"who\">第二组</td><td class=\"result\">9.00</td>"),
              std::string::npos);
    EXPECT_NE(html.find("8.60</td><td class=\"award\">一等奖</td>"), std::string::npos) << html;
    // For 星火小队, 表现 is 26 / 3 = 8.67, and 0.6 × 8.50 + 0.4 × 8.67 = 8.568, shown as 8.57 and ranked
    // second, so it gets 二等奖.
    EXPECT_NE(html.find("8.57</td><td class=\"award\">二等奖</td>"), std::string::npos);
    // A signature line for each judge and the chief judge.
    for (const char* who : {"评委1 张伟", "评委2 李娜", "评委3 王芳", "裁判长"})
        EXPECT_NE(html.find(std::string(who) + "<span class=\"line\">"), std::string::npos) << who;
    // Three judges keep the page portrait, and the page count comes from a CSS counter.
    EXPECT_NE(html.find("size: A4 portrait"), std::string::npos);
    EXPECT_NE(html.find("counter(pages)"), std::string::npos);
}

TEST_F(Sheet, ChangesItsFingerprintWithAnyScore) {
    const auto before = results_fingerprint(results_csv(roster, compute_results(roster, rows)));
    rows[1].scores[2] = "8.5"; // 表现 of 星火小队: 8.67 becomes 8.83
    const auto after = results_fingerprint(results_csv(roster, compute_results(roster, rows)));
    // A rise of 0.16 in one category result is enough to change it.
    EXPECT_NE(before, after);
}

TEST(SheetLayout, TurnsLandscapeForManyJudges) {
    std::string text = "category 10 T\ncontestant G\n";
    // Twenty judges, each of which needs a column on the sheet.
    for (int j = 1; j <= 20; ++j)
        text += "judge " + std::to_string(j) + " 评委" + std::to_string(j) + "\n";
    const Roster roster = parse_roster(text);
    // The sheet is built from no score rows at all, with an empty time.
    const std::string html = results_sheet(roster, compute_results(roster, {}), "");
    EXPECT_NE(html.find("size: A4 landscape"), std::string::npos);
    // Each judge's column heading holds the number and a span with the name.
    EXPECT_NE(html.find("<th class=\"judge\">20<span class=\"judge-name\">评委20</span>"),
              std::string::npos);
}

} // namespace
} // namespace benchpad::server
