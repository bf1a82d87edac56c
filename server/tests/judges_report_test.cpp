// The judges' report: deviations from the cells' results, the corridor, and the agreement of
// each judge's order with the panel's; a biased and a reversing judge stand out, honest ones not.
#include "contest_support.h"
#include "judges_report.h"
#include "judges_report_files.h"
#include "results.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace benchpad::server {
namespace {

using testing::decimals;
using testing::row;

struct TauCase {
    const char* name;
    std::vector<std::string> a;
    std::vector<std::string> b;
    std::optional<double> expected;
};

class Tau : public ::testing::TestWithParam<TauCase> {};

TEST_P(Tau, CountsAgreeingAndDisagreeingPairs) {
    const auto& c = GetParam();
    const auto tau = kendall_tau(decimals(c.a), decimals(c.b));
    ASSERT_EQ(tau.has_value(), c.expected.has_value());
    if (tau) {
        EXPECT_NEAR(*tau, *c.expected, 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Tau,
    ::testing::Values(TauCase{"SameOrder", {"1", "2", "3", "4"}, {"5", "6", "7", "8"}, 1.0},
                      TauCase{"Reversed", {"1", "2", "3", "4"}, {"8", "7", "6", "5"}, -1.0},
                      // Two of the three pairs agree: (2 - 1) / 3.
                      TauCase{"OneSwap", {"1", "2", "3"}, {"1", "3", "2"}, 1.0 / 3.0},
                      // tau-b: one tie on one side, (2 - 0) / sqrt(3 * 2).
                      TauCase{
                          "TieOnOneSide", {"1", "2", "3"}, {"1", "2", "2"}, 2.0 / std::sqrt(6.0)},
                      // 8.50 and 8.5 are the same score, whatever the places.
                      TauCase{"EqualAtDifferentPlaces", {"8.50", "9"}, {"8.5", "9.00"}, 1.0},
                      TauCase{"AllTiedOnOneSide", {"7", "7", "7"}, {"1", "2", "3"}, std::nullopt},
                      TauCase{"OneContestant", {"7"}, {"7"}, std::nullopt},
                      TauCase{"Nothing", {}, {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// One cell's figures against the rule's result, at the corridor's edge.
struct CellCase {
    const char* name;
    std::string category; // roster line
    std::vector<std::string> scores;
    int corridor;
    std::vector<std::string> deviations; // per judge who scored, in roster order
    std::vector<std::string> percents;
    std::string outside; // "x" outside, "." inside, per judge who scored
};

class OneCell : public ::testing::TestWithParam<CellCase> {};

TEST_P(OneCell, DeviationIsTheScoreMinusTheResultAsShown) {
    const auto& c = GetParam();
    const Roster roster = parse_roster("judge 1 a\njudge 2 b\njudge 3 c\njudge 4 d\n" + c.category +
                                       "\ncontestant G\n");
    const auto results = compute_results(roster, std::vector{row("T", "G", c.scores)});
    const auto report = judges_report(roster, results, c.corridor);
    std::vector<std::string> deviations;
    std::vector<std::string> percents;
    std::string outside;
    for (const auto& judge : report.judges) {
        for (const auto& cell : judge.cells) {
            deviations.push_back(cell.deviation);
            percents.push_back(cell.deviation_percent);
            outside += cell.outside ? 'x' : '.';
            EXPECT_EQ(cell.result, *results.contestants[0].categories[0].result);
        }
    }
    EXPECT_EQ(deviations, c.deviations);
    EXPECT_EQ(percents, c.percents);
    EXPECT_EQ(outside, c.outside);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OneCell,
    ::testing::Values(
        // Exactly on the corridor's edge is inside: 1 point of 10 at 10%.
        CellCase{"EdgeIsInside",
                 "category 10 T",
                 {"8", "9", "10"},
                 10,
                 {"-1.00", "0.00", "+1.00"},
                 {"-10.0", "0.0", "+10.0"},
                 "..."},
        CellCase{"JustPastTheEdge",
                 "category 10 T",
                 {"7.9", "9", "10"},
                 10,
                 {"-1.07", "+0.03", "+1.03"},
                 {"-10.7", "+0.3", "+10.3"},
                 "x.x"},
        // A dropped score still is the judge's score: it counts against the result.
        CellCase{"DroppedScoresCount",
                 "category 100 rule=trimmed:1 T",
                 {"80", "82", "84", "20"},
                 15,
                 {"-1.00", "+1.00", "+3.00", "-61.00"},
                 {"-1.0", "+1.0", "+3.0", "-61.0"},
                 "...x"},
        // The result as everyone sees it (rounded), not the exact mean: 25/3 shows as 8.33.
        CellCase{"AgainstTheRoundedResult",
                 "category 10 T",
                 {"8", "8", "9", ""},
                 15,
                 {"-0.33", "-0.33", "+0.67"},
                 {"-3.3", "-3.3", "+6.7"},
                 "..."},
        // No result (too few scores for the rule): nothing to compare.
        CellCase{"BlankResult", "category 10 rule=trimmed:2 T", {"8", "9", "10"}, 15, {}, {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JudgesReport, MeansOfSharesAcrossCategoriesWithDifferentHighestScores) {
    // +1 of 10 is +10%, -10 of 100 is -10%: the shares cancel, the points do not.
    const Roster roster =
        parse_roster("judge 1 a\njudge 2 b\ncategory 10 T\ncategory 100 U\ncontestant G\n");
    const auto results = compute_results(
        roster, std::vector{row("T", "G", {"9", "7"}), row("U", "G", {"50", "70"})});
    const auto report = judges_report(roster, results, 15);
    const auto& first = report.judges[0];
    EXPECT_EQ(first.scores, 2);
    EXPECT_EQ(first.mean_deviation, "-4.50");
    EXPECT_EQ(first.mean_absolute, "5.50");
    EXPECT_EQ(first.mean_deviation_percent, "0.0");
    EXPECT_EQ(first.mean_absolute_percent, "10.0");
    EXPECT_EQ(first.outside, 0);
    EXPECT_EQ(report.judges[1].mean_deviation, "+4.50");
}

TEST(JudgesReport, AJudgeWithNothingToCompareHasNoFigures) {
    const Roster roster = parse_roster("judge 1 a\njudge 2 b\ncategory 10 T\ncontestant G\n");
    const auto results = compute_results(roster, std::vector{row("T", "G", {"9", ""})});
    const auto report = judges_report(roster, results, 15);
    EXPECT_EQ(report.judges[1].scores, 0);
    EXPECT_EQ(report.judges[1].mean_deviation, "");
    EXPECT_EQ(report.judges[1].agreement, std::vector<std::string>{""});
}

// Five judges, two categories, six contestants, trimmed mean: three honest judges within a
// quarter point of the truth, judge 4 always 1.5 above it, judge 5 giving the order upside down.
class Panel : public ::testing::Test {
  protected:
    void SetUp() override {
        roster =
            parse_roster("judge 1 张伟\njudge 2 李娜\njudge 3 王芳\njudge 4 刘洋\njudge 5 赵敏\n"
                         "category 10 rule=trimmed:1 创意\ncategory 10 rule=trimmed:1 表现\n"
                         "contestant 甲\ncontestant 乙\ncontestant 丙\ncontestant 丁\n"
                         "contestant 戊\ncontestant 己\n");
        std::vector<ScoreSheetRow> rows;
        for (int k = 0; k < 2; ++k) {
            for (int c = 0; c < 6; ++c) {
                // Quarter points; the second category ranks the contestants the other way round.
                const int truth = k == 0 ? 30 - 2 * c : 20 + 2 * c;
                const int mirrored = k == 0 ? 20 + 2 * c : 30 - 2 * c;
                std::vector<std::string> scores;
                for (int j = 0; j < 3; ++j)
                    scores.push_back(quarters(truth + (c + j) % 3 - 1));
                scores.push_back(quarters(truth + 6));
                scores.push_back(quarters(mirrored));
                rows.push_back(row(roster.categories[k].name, roster.contestants[c], scores));
            }
        }
        results = compute_results(roster, rows);
        report = judges_report(roster, results, 10);
    }

    static std::string quarters(int count) { return format_decimal(Decimal{count * 25, 2}); }

    static double number(const std::string& text) { return std::stod(text); }

    Roster roster;
    Results results;
    JudgesReport report;
};

TEST_F(Panel, TheBiasedAndTheReversingJudgeStandOutAndNoHonestOne) {
    ASSERT_EQ(report.judges.size(), 5u);
    for (int j = 0; j < 3; ++j) {
        const auto& honest = report.judges[static_cast<std::size_t>(j)];
        EXPECT_EQ(honest.scores, 12);
        EXPECT_LE(std::abs(number(honest.mean_deviation)), 0.3) << honest.name;
        EXPECT_LE(number(honest.mean_absolute_percent), 5.0) << honest.name;
        EXPECT_EQ(honest.outside, 0) << honest.name;
        for (const auto& tau : honest.agreement)
            EXPECT_GE(number(tau), 0.8) << honest.name;
    }
    const auto& biased = report.judges[3];
    EXPECT_GE(number(biased.mean_deviation), 1.2);
    EXPECT_GE(number(biased.mean_deviation_percent), 12.0);
    // Where the reversing judge is higher still, the rule keeps judge 4's score and the result
    // moves towards it: 8 of 12 lie past 10%.
    EXPECT_GE(biased.outside, 8);
    // Above the panel, but in its order.
    for (const auto& tau : biased.agreement)
        EXPECT_GE(number(tau), 0.8);
    const auto& reversing = report.judges[4];
    EXPECT_GE(number(reversing.mean_absolute), 1.0);
    EXPECT_GE(reversing.outside, 6);
    for (const auto& tau : reversing.agreement)
        EXPECT_LE(number(tau), -0.8);
}

TEST_F(Panel, EveryFigureHasItsScoresBehindIt) {
    for (const auto& judge : report.judges) {
        ASSERT_EQ(judge.cells.size(), static_cast<std::size_t>(judge.scores));
        int outside = 0;
        for (const auto& cell : judge.cells) {
            const auto& shown = results.contestants[cell.contestant].categories[cell.category];
            EXPECT_EQ(cell.result, *shown.result);
            const auto j = static_cast<std::size_t>(judge.judge - 1);
            EXPECT_EQ(cell.score, *shown.scores[j].text);
            outside += cell.outside;
        }
        EXPECT_EQ(outside, judge.outside);
    }
}

TEST_F(Panel, TheSpreadsheetAndThePagesDataCarryTheSameFigures) {
    const std::string csv = judges_report_csv(roster, report);
    EXPECT_TRUE(csv.starts_with("\xEF\xBB\xBF评委,评委姓名,"));
    EXPECT_NE(csv.find("超出±10%范围的评分数"), std::string::npos);
    const auto& biased = report.judges[3];
    // Signed figures stay numbers a spreadsheet can sum: no plus sign to quote.
    EXPECT_NE(csv.find("4,刘洋,12," + biased.mean_deviation.substr(1) + "," +
                       biased.mean_deviation_percent.substr(1) + ","),
              std::string::npos)
        << csv;
    EXPECT_NE(csv.find("\r\n1,张伟,12,-0.24,-2.4,"), std::string::npos) << csv;
    EXPECT_EQ(csv.find("'+"), std::string::npos) << csv;
    const auto data = nlohmann::json::parse(judges_report_json(roster, report));
    EXPECT_EQ(data["corridor"], 10);
    ASSERT_EQ(data["judges"].size(), 5u);
    EXPECT_EQ(data["judges"][3]["meanDeviationPercent"], biased.mean_deviation_percent);
    EXPECT_EQ(data["judges"][4]["agreement"][0], report.judges[4].agreement[0]);
    EXPECT_EQ(data["judges"][4]["cells"].size(), 12u);
}

} // namespace
} // namespace benchpad::server
