// Results by each rule, far-off scores, rankings, and a whole contest's results from score rows.
#include "contest_support.h"
#include "results.h"
#include "results_text.h"
#include "spreadsheets.h"

#include <gtest/gtest.h>

namespace benchpad::server {
namespace {

using testing::decimals;

// One rule applied to a list of score texts. trim is how many scores go from each end, places is
// the result's decimal places, and expected is nullopt where no result can be given.
struct RuleCase {
    const char* name;
    ResultRule rule;
    int trim;
    int places;
    std::vector<std::string> scores;
    std::optional<std::string> expected;
    std::string dropped; // "x" where a score is dropped, "." where it counts
};

class Rules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(Rules, GiveTheResultAPersonComputes) {
    const auto& c = GetParam();
    Category category;
    category.rule = c.rule;
    category.trim = c.trim;
    category.decimals = c.places;
    const auto outcome = apply_rule(category, decimals(c.scores));
    ASSERT_EQ(outcome.result.has_value(), c.expected.has_value());
    // The result is compared as format_decimal writes it, so its number of places is checked too.
    if (outcome.result) {
        EXPECT_EQ(format_decimal(*outcome.result), *c.expected);
    }
    std::string dropped;
    // dropped holds one flag per input score in input order, even when the rule gives no result.
    for (const bool d : outcome.dropped)
        dropped += d ? 'x' : '.';
    EXPECT_EQ(dropped, c.dropped);
}

using R = ResultRule;
// A trimmed mean needs more than twice its trim in scores: 3 for K=1 and 5 for K=2. With fewer,
// the result is blank and nothing is marked dropped. Among equal scores the earliest is dropped,
// as with the first 8 in TrimOneEqualScores. TrimTwo drops 1 and 2 at the low end and 7 and 6 at
// the high end, then averages 3, 5 and 4 to 4.00. For SumRoundsAtTheHalf, 8.25 + 0.1 = 8.35, which
// goes up to 8.4.
INSTANTIATE_TEST_SUITE_P(
    Table, Rules,
    ::testing::Values(
        // A double makes 8.34 of this and 1.00 of the next; the half goes up.
        RuleCase{"MeanAtTheHalf", R::Mean, 0, 2, {"8.34", "8.35"}, "8.35", ".."},
        RuleCase{"MeanOfBinaryUnfriendlyHalves", R::Mean, 0, 2, {"1.005", "1.005"}, "1.01", ".."},
        RuleCase{"MeanBelowTheHalf", R::Mean, 0, 2, {"1", "1", "2"}, "1.33", "..."},
        RuleCase{"MeanAboveTheHalf", R::Mean, 0, 2, {"2", "2", "1"}, "1.67", "..."},
        RuleCase{"MeanNoDecimals", R::Mean, 0, 0, {"1", "2"}, "2", ".."},
        RuleCase{"MeanKeepsItsPlaces", R::Mean, 0, 2, {"8", "9", "10"}, "9.00", "..."},
        RuleCase{"MeanOfOne", R::Mean, 0, 1, {"9.5"}, "9.5", "."},
        RuleCase{"MeanOfNone", R::Mean, 0, 2, {}, std::nullopt, ""},
        RuleCase{"TrimOne", R::TrimmedMean, 1, 2, {"7", "8", "9", "10", "2"}, "8.00", "...xx"},
        RuleCase{"TrimOneOfThree", R::TrimmedMean, 1, 2, {"9", "5", "6"}, "6.00", "xx."},
        RuleCase{"TrimOneTooFew", R::TrimmedMean, 1, 2, {"9", "5"}, std::nullopt, ".."},
        RuleCase{"TrimOneEqualScores", R::TrimmedMean, 1, 2, {"8", "8", "9", "8"}, "8.00", "x.x."},
        // 8.245: rounding to two places first and then to one would give 8.3.
        RuleCase{"MeanRoundsOnce", R::Mean, 0, 1, {"8.24", "8.25"}, "8.2", ".."},
        RuleCase{"TrimTwo",
                 R::TrimmedMean,
                 2,
                 2,
                 {"1", "7", "3", "6", "2", "5", "4"},
                 "4.00",
                 "xx.xx.."},
        RuleCase{"TrimTwoTooFew", R::TrimmedMean, 2, 2, {"1", "2", "3", "4"}, std::nullopt, "...."},
        RuleCase{"TrimTwoExactlyFive",
                 R::TrimmedMean,
                 2,
                 3,
                 {"9.1", "9.3", "9.2", "1", "10"},
                 "9.200",
                 "xx.xx"},
        RuleCase{"Sum", R::Sum, 0, 2, {"8.5", "9.25", "7"}, "24.75", "..."},
        RuleCase{"SumRoundsAtTheHalf", R::Sum, 0, 1, {"8.25", "0.1"}, "8.4", ".."},
        RuleCase{"SumOfNone", R::Sum, 0, 2, {}, std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct FarOffCase {
    const char* name;
    std::vector<std::string> scores;
    std::string flagged;
};

class FarOff : public ::testing::TestWithParam<FarOffCase> {};

TEST_P(FarOff, FlagsScoresMoreThanAQuarterOfTheHighestFromTheMedian) {
    std::string flagged;
    // The highest possible score here is 10, so the limit is 2.5 from the median.
    for (const bool f : far_off_scores(decimals(GetParam().scores), *parse_decimal("10")))
        flagged += f ? '!' : '.';
    EXPECT_EQ(flagged, GetParam().flagged);
}

// In OneLow, the median of 2, 8, 8.5 and 9 is 8.25, and 2 lies 6.25 below it. In ExactlyAQuarter,
// 7.5 is exactly 2.5 from 5 and is not flagged, while 7.51 is. Fewer than three scores are never
// flagged.
INSTANTIATE_TEST_SUITE_P(
    Table, FarOff,
    ::testing::Values(FarOffCase{"OneLow", {"8", "8.5", "9", "2"}, "...!"},
                      FarOffCase{"ExactlyAQuarterIsNotFar", {"5", "5", "5", "7.5"}, "...."},
                      FarOffCase{"JustBeyond", {"5", "5", "5", "7.51"}, "...!"},
                      // The median of an even count lies between the middle two: 7.5 here, just a
                      // quarter from 10.
                      FarOffCase{"EvenCount", {"6", "7", "8", "10", "3.4", "9"}, "....!."},
                      FarOffCase{"PanelOfThree", {"8", "2", "8.5"}, ".!."},
                      FarOffCase{"TwoScoresAreNotJudged", {"1", "9"}, ".."},
                      FarOffCase{"Agreement", {"7", "7", "7"}, "..."}),
    [](const auto& info) { return std::string(info.param.name); });

// Equality is judged by value, not by text.
TEST(Ranking, EqualValuesShareTheRankAndTheNextSkips) {
    const auto value = [](const char* text) { return std::optional<Decimal>(parse_decimal(text)); };
    // 10 and 10.00 share rank 1. 9 and 9.0 share rank 3 because two values stand above them, 8 is
    // fifth, and a missing value gets no rank.
    const std::vector<std::optional<Decimal>> values{value("9"),     value("10"), std::nullopt,
                                                     value("10.00"), value("8"),  value("9.0")};
    const std::vector<std::optional<int>> expected{3, 1, std::nullopt, 1, 5, 3};
    EXPECT_EQ(rank_values(values), expected);
    EXPECT_TRUE(rank_values({}).empty());
}

// Judges 1, 3, 5; A by mean with 2 decimals, B by sum with 1 decimal and weight 0.5.
Roster small_contest() {
    return parse_roster("judge 1 张伟\njudge 3 Li, Na\njudge 5 王芳\n"
                        "category 10 A\n"
                        "category 10 rule=sum decimals=1 weight=0.5 B \"quoted\"\n"
                        "contestant P\ncontestant Q\ncontestant R\ncontestant S\n");
}

// Places each score at the judge number minus one, so scores are indexed by judge number, not by
// roster position. A number outside the roster, like judge 2 here, lands in a column the results
// ignore.
ScoreSheetRow row(std::string category, std::string contestant,
                  std::vector<std::pair<int, std::string>> scores) {
    ScoreSheetRow result{std::move(category), std::move(contestant), {}};
    for (auto& [judge, text] : scores)
        result.scores[static_cast<std::size_t>(judge - 1)] = std::move(text);
    return result;
}

// B's name holds quotes, so the exports must escape them.
std::vector<ScoreSheetRow> small_contest_rows() {
    const std::string b = "B \"quoted\"";
    return {
        row("A", "P", {{1, "8"}, {3, "9"}, {5, "10"}, {2, "1"}}), // judge 2 is not in the roster
        row("A", "Q", {{1, "9"}, {3, "9.00"}, {5, "9"}}),
        row("A", "R", {{1, "7"}, {3, "8"}}),
        row(b, "P", {{1, "5"}, {3, "5"}, {5, "5"}}),
        row(b, "Q", {{1, "5"}, {3, "5"}, {5, "5"}}),
        row(b, "R", {{1, "6"}, {3, "6"}, {5, "6.05"}}), // 18.05 -> 18.1, weighted 9.05
        row(b, "S", {{1, "1"}, {3, "1"}, {5, "1"}}),
        row("A", "X", {{1, "10"}}), // X is not in the roster
    };
}

TEST(ContestResults, TotalsRanksAndBlanks) {
    const auto roster = small_contest();
    const auto results = compute_results(roster, small_contest_rows());
    ASSERT_EQ(results.contestants.size(), 4u);
    EXPECT_EQ(results.total_decimals, 2);
    const auto& p = results.contestants[0];
    // P's A is the mean of 8, 9 and 10, which is 9.00, and its B sum of 15 shows one place; the
    // total is 9.00 + 0.5 × 15.0 = 16.50.
    EXPECT_EQ(p.categories[0].result, "9.00");
    EXPECT_EQ(p.categories[0].scored, 3); // judge 2's score does not count
    EXPECT_EQ(p.categories[1].result, "15.0");
    EXPECT_EQ(p.total, "16.50");
    const auto& r = results.contestants[2];
    EXPECT_EQ(r.categories[0].result, "7.50");
    EXPECT_EQ(r.categories[0].missing, std::vector<int>{5});
    // The total uses the rounded 18.1: 7.50 + 0.5 × 18.1 = 16.55, where the unrounded 18.05 would
    // give 16.525.
    EXPECT_EQ(r.categories[1].result, "18.1");
    EXPECT_EQ(r.total, "16.55");
    const auto& s = results.contestants[3];
    // S has no A scores, so A is blank and every roster judge is missing. A blank category leaves
    // the total blank even though B has 3.0.
    EXPECT_EQ(s.categories[0].result, std::nullopt);
    EXPECT_EQ(s.categories[0].missing, (std::vector<int>{1, 3, 5}));
    EXPECT_EQ(s.total, std::nullopt);

    // R first; P and Q share 2; S has no total and comes last without a rank.
    EXPECT_EQ(results.ranking, (std::vector<std::size_t>{2, 0, 1, 3}));
    EXPECT_EQ(r.rank, 1);
    EXPECT_EQ(p.rank, 2);
    EXPECT_EQ(results.contestants[1].rank, 2);
    EXPECT_EQ(s.rank, std::nullopt);
    // Within A: P and Q 9.00 share 1, R 3, S none.
    EXPECT_EQ(results.category_ranking[0], (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(p.categories[0].rank, 1);
    EXPECT_EQ(r.categories[0].rank, 3);
    // The text keyed is kept.
    EXPECT_EQ(results.contestants[1].categories[0].scores[1].text, "9.00");
}

// How a category's result and a total are written, from the roster's categories and two
// judges' scores for one contestant: a result never shows places its rule cannot give, and a
// total never more places than the most precise result beside it.
struct NumberCase {
    const char* name;
    std::string categories;                       // roster lines
    std::vector<std::vector<std::string>> scores; // per category, judges 1 and 2
    std::vector<std::string> results;
    std::string total;
};

class NumberRules : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberRules, ResultsAndTotalsShowTheirPlaces) {
    const auto& c = GetParam();
    // Two judges and one contestant, G; each case adds its own category lines after them.
    const auto roster = parse_roster("judge 1 a\njudge 2 b\ncontestant G\n" + c.categories);
    std::vector<ScoreSheetRow> rows;
    // Judges 1 and 2 give the k-th category's pair of scores.
    for (std::size_t k = 0; k < c.scores.size(); ++k)
        rows.push_back(
            row(roster.categories[k].name, "G", {{1, c.scores[k][0]}, {2, c.scores[k][1]}}));
    const auto results = compute_results(roster, rows);
    std::vector<std::string> shown;
    // A blank result or total is shown as "blank" so that the table can list it.
    for (const auto& cell : results.contestants[0].categories)
        shown.push_back(cell.result.value_or("blank"));
    EXPECT_EQ(shown, c.results);
    EXPECT_EQ(results.contestants[0].total.value_or("blank"), c.total);
}

// Without a decimals setting, a sum's places follow the scores: whole scores give a whole sum, and
// 9.5 gives 17.5 with one place. decimals=2 forces 494.00. Worked totals: 17.5 + 2 × 15 = 47.5,
// and 15 + 2 × 19 = 53.
INSTANTIATE_TEST_SUITE_P(
    Table, NumberRules,
    ::testing::Values(NumberCase{"SumOfWholeNumbersIsWhole",
                                 "category 300 rule=sum S\n",
                                 {{"250", "244"}},
                                 {"494"},
                                 "494"},
                      NumberCase{"SumKeepsTheHighestScoresPlaces",
                                 "category 9.5 rule=sum S\n",
                                 {{"9.5", "8"}},
                                 {"17.5"},
                                 "17.5"},
                      // Out of 10, but a judge keyed 8.5: the sum shows it, and so does the total.
                      NumberCase{"SumNeverRoundsAwayAKeyedPlace",
                                 "category 10 rule=sum S\ncategory 10 rule=sum weight=2 B\n",
                                 {{"8.5", "9"}, {"7", "8"}},
                                 {"17.5", "15"},
                                 "47.5"},
                      NumberCase{"SumFollowsItsDecimalsSetting",
                                 "category 300 rule=sum decimals=2 S\n",
                                 {{"250", "244"}},
                                 {"494.00"},
                                 "494.00"},
                      NumberCase{
                          "MeanKeepsTwoPlaces", "category 10 M\n", {{"8", "9"}}, {"8.50"}, "8.50"},
                      // 8.50 x 0.5 + 16.5 = 20.75: two places as its parts, not "20.750".
                      NumberCase{"WeightAddsNoPlaces",
                                 "category 10 weight=0.5 M\ncategory 10 rule=sum decimals=1 S\n",
                                 {{"8", "9"}, {"8.25", "8.25"}},
                                 {"8.50", "16.5"},
                                 "20.75"},
                      // 8.25 x 0.5 = 4.125, and 4.125 + 17 x 1.5 = 29.625, rounded half up once.
                      NumberCase{"TotalRoundsHalfUpOnce",
                                 "category 10 weight=0.5 M\ncategory 10 rule=sum weight=1.5 S\n",
                                 {{"8", "8.5"}, {"9", "8"}},
                                 {"8.25", "17"},
                                 "29.63"},
                      NumberCase{"WholeResultsGiveAWholeTotal",
                                 "category 10 rule=sum A\ncategory 10 rule=sum weight=2 B\n",
                                 {{"7", "8"}, {"9", "10"}},
                                 {"15", "19"},
                                 "53"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ContestResults, BlankTotalsKeepRosterOrder) {
    const auto roster = parse_roster("judge 1 a\ncategory 10 T\n"
                                     "contestant D\ncontestant C\ncontestant B\ncontestant A\n");
    // Only C has a score, so it has the only total and leads. D, B and A follow in roster order,
    // not by name.
    const auto results = compute_results(roster, std::vector{row("T", "C", {{1, "5"}})});
    EXPECT_EQ(results.ranking, (std::vector<std::size_t>{1, 0, 2, 3}));
}

TEST(ContestResults, AnUnreadableStoredScoreBlanksTheResult) {
    const auto roster = parse_roster("judge 1 a\njudge 2 b\ncategory 10 T\ncontestant G\n");
    // "8,5" uses a comma and cannot be read. The score still counts as given, so scored is 2, but
    // the result is blank.
    const auto results =
        compute_results(roster, std::vector{row("T", "G", {{1, "8"}, {2, "8,5"}})});
    const auto& cell = results.contestants[0].categories[0];
    EXPECT_EQ(cell.result, std::nullopt);
    EXPECT_TRUE(cell.scores[1].unreadable);
    EXPECT_EQ(cell.scored, 2);
}

TEST(ContestResults, TrimmedMeanMarksDroppedAndFarOffScores) {
    const auto roster = parse_roster("judge 1 a\njudge 2 b\njudge 3 c\njudge 4 d\n"
                                     "category 10 rule=trimmed:1 T\ncontestant G\n");
    // 8, 2, 8.5 and 9 lose 2 and 9, leaving (8 + 8.5) / 2 = 8.25. The median is also 8.25, and 2
    // lies 6.25 below it, so 2 is far off as well as dropped. 9, only 0.75 above, is just dropped.
    const auto results = compute_results(
        roster, std::vector{row("T", "G", {{1, "8"}, {2, "2"}, {3, "8.5"}, {4, "9"}})});
    const auto& cell = results.contestants[0].categories[0];
    EXPECT_EQ(cell.result, "8.25");
    EXPECT_TRUE(cell.scores[1].dropped && cell.scores[1].far_off);
    EXPECT_TRUE(cell.scores[3].dropped && !cell.scores[3].far_off);
    EXPECT_FALSE(cell.scores[0].dropped || cell.scores[2].dropped);
}

TEST(ResultsExport, ResultsFileInRankOrderWithAMark) {
    const auto roster = small_contest();
    const auto csv = results_csv(roster, compute_results(roster, small_contest_rows()));
    // Rows follow the ranking: R, then P and Q sharing rank 2, then S with an empty rank and
    // total. B's quoted name has its quotes doubled and the whole field quoted.
    EXPECT_EQ(csv, "\xEF\xBB\xBF"
                   "名次,参赛者,A,A 已评,A 应评,\"B \"\"quoted\"\"\",\"B \"\"quoted\"\" 已评\","
                   "\"B \"\"quoted\"\" 应评\",总分\r\n"
                   "1,R,7.50,2,,18.1,3,,16.55\r\n"
                   "2,P,9.00,3,,15.0,3,,16.50\r\n"
                   "2,Q,9.00,3,,15.0,3,,16.50\r\n"
                   ",S,,,,3.0,3,,\r\n");
}

TEST(ResultsExport, ScoresFileHasEveryJudgeByCategory) {
    const auto roster = small_contest();
    const auto csv = scores_csv(roster, compute_results(roster, small_contest_rows()));
    // There is one column per roster judge, headed by number and name, and quoted where the name
    // holds a comma. Judge 2 and contestant X are absent. Rows go by category, then by contestant
    // in roster order, with scores as keyed, such as 9.00.
    EXPECT_EQ(csv, "\xEF\xBB\xBF"
                   "分数类别,参赛者,评委1 张伟,\"评委3 Li, Na\",评委5 王芳,结果\r\n"
                   "A,P,8,9,10,9.00\r\n"
                   "A,Q,9,9.00,9,9.00\r\n"
                   "A,R,7,8,,7.50\r\n"
                   "A,S,,,,\r\n"
                   "\"B \"\"quoted\"\"\",P,5,5,5,15.0\r\n"
                   "\"B \"\"quoted\"\"\",Q,5,5,5,15.0\r\n"
                   "\"B \"\"quoted\"\"\",R,6,6,6.05,18.1\r\n"
                   "\"B \"\"quoted\"\"\",S,1,1,1,3.0\r\n");
}

TEST(ResultsConsole, CategoryLinesMarkDroppedAndFarOffScores) {
    const auto roster = parse_roster("judge 1 a\njudge 2 b\njudge 3 c\njudge 4 d\n"
                                     "category 10 rule=trimmed:1 T\ncontestant G\ncontestant H\n");
    const auto results = compute_results(
        roster, std::vector{row("T", "G", {{1, "8"}, {2, "2"}, {3, "8.5"}, {4, "9"}}),
                            row("T", "H", {{1, "9"}, {2, "9"}, {3, "9"}})});
    // The lines for category 0, T, are a heading and then one line per contestant in rank order.
    const auto lines = category_lines(roster, results, 0);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("trimmed mean (K=1)"), std::string::npos) << lines[0];
    // Square brackets mark dropped scores. With all three of H's scores equal, judge 1's and judge
    // 3's are the ones dropped, and judge 4, who gave none, is missing.
    EXPECT_EQ(lines[1], "  rank 1: H 9.00 — 1 a [9], 2 b 9, 3 c [9], 4 d missing");
    EXPECT_EQ(lines[2], "  rank 2: G 8.25 — 1 a 8, 2 b [2] far off, 3 c 8.5, 4 d [9]");
}

TEST(ResultsConsole, ProgressNamesMissingJudges) {
    const auto roster = small_contest();
    const auto results = compute_results(roster, small_contest_rows());
    // StandingPrompt names category 0 and contestant 2, that is A and R, and lists judge 1 as
    // having answered the latest request. The lines are one heading, one per contestant and one
    // summary.
    const auto lines = progress_lines(roster, results, StandingPrompt{{0, 2}, std::vector<int>{1}});
    ASSERT_EQ(lines.size(), 1u + 4u + 1u);
    EXPECT_EQ(lines[0], "progress: standing prompt A / R: 1 of 3, missing 3 Li, Na, 5 王芳");
    EXPECT_EQ(lines[3], "  R: A 2 of 3, missing 5 王芳 | B \"quoted\" 3 of 3");
    EXPECT_EQ(lines[4], "  S: A 0 of 3, missing 1 张伟, 3 Li, Na, 5 王芳 | B \"quoted\" 3 of 3");
    // There are eight cells, four contestants by two categories. All four in B and P and Q in A
    // are complete, R misses judge 5 and S has none, so 6 of 8.
    EXPECT_EQ(lines[5], "progress: 6 of 8 scored by every judge");
    // Without the server's word on the standing prompt, the table's.
    EXPECT_EQ(progress_lines(roster, results, StandingPrompt{{0, 2}, std::nullopt})[0],
              "progress: standing prompt A / R: 2 of 3, missing 5 王芳");
    EXPECT_EQ(progress_lines(roster, results, std::nullopt)[0], "progress: no prompt stands");
}

TEST(ResultsConsole, ProgressFlagsFarOffScores) {
    const auto roster =
        parse_roster("judge 1 a\njudge 2 b\njudge 3 c\ncategory 10 T\ncontestant G\n");
    // The median of 8, 2 and 8.5 is 8, and 2 lies 6 below it, beyond 2.5, so judge 2's score is
    // flagged in both the heading and G's line.
    const auto results =
        compute_results(roster, std::vector{row("T", "G", {{1, "8"}, {2, "2"}, {3, "8.5"}})});
    EXPECT_EQ(progress_lines(roster, results, StandingPrompt{{0, 0}, std::vector<int>{1, 2, 3}}),
              (std::vector<std::string>{"progress: standing prompt T / G: 3 of 3, far off 2 b 2",
                                        "  G: T 3 of 3, far off 2 b 2",
                                        "progress: 1 of 1 scored by every judge"}));
}

TEST(ResultsConsole, OverallRanking) {
    const auto roster = small_contest();
    const auto lines = results_lines(roster, compute_results(roster, small_contest_rows()));
    // A heading and one line per contestant in ranking order, with S last and unranked.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], "  rank 1: R — A 7.50, B \"quoted\" 18.1; total 16.55");
    EXPECT_EQ(lines[4], "  no rank: S — A blank, B \"quoted\" 3.0; total blank");
}

} // namespace
} // namespace benchpad::server
