// The organiser's set-up, checked field by field and against the scores already given.
#include "contest_setup.h"

#include "roster_text.h"

#include "contest_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace benchpad::server {
namespace {

using testing::unchanged;

// The current set-up that every test starts from: two judges, two categories each out of 10 (the
// second drops one highest and one lowest score), and three contestants; each test edits a copy of
// it as parsed.
const char* const kCurrent = "title 校园歌手大赛\n"
                             "judge 1 张伟\n"
                             "judge 2 李娜\n"
                             "category 10 唱功\n"
                             "category 10 rule=trimmed:1 台风\n"
                             "contestant 第一组\n"
                             "contestant 第二组\n"
                             "contestant 第三组\n";

// Only one score exists: judge 1 gave 第一组 an 8.5 in 唱功. This is the score that blocks removing
// that contestant, that category or that judge, and that sets the floor for 唱功's highest score.
SetupInUse scores_for_first_cell() {
    SetupInUse in_use;
    in_use.categories = {"唱功"};
    in_use.contestants = {"第一组"};
    in_use.judges = {1};
    in_use.category_scores = {{"唱功", "8.5"}};
    return in_use;
}

// One refused edit. The edit is applied to an unchanged draft, and it must produce exactly one
// problem, with this field path and this reason word for word.
struct Refusal {
    const char* name;
    std::function<void(SetupDraft&)> edit;
    const char* field;
    const char* reason;
};

class SetupRefusal : public ::testing::TestWithParam<Refusal> {};

// Exactly one problem is expected, so each edit in the table must break only one rule. The field
// paths count from zero, while the reasons count from one: "contestants.2.name" is the third
// contestant.
TEST_P(SetupRefusal, SaysWhereAndWhyInChinese) {
    const auto current = parse_roster(kCurrent);
    auto draft = unchanged(current);
    GetParam().edit(draft);
    const auto outcome = check_setup(current, draft, scores_for_first_cell());
    ASSERT_TRUE(std::holds_alternative<std::vector<SetupProblem>>(outcome));
    const auto& problems = std::get<std::vector<SetupProblem>>(outcome);
    ASSERT_EQ(problems.size(), 1u) << problems.front().reason;
    EXPECT_EQ(problems.front().field, GetParam().field);
    EXPECT_EQ(problems.front().reason, GetParam().reason);
}

// The name becomes the test's suffix, so it must stay a plain identifier.
const Refusal kRefusals[] = {
    {"CommaInContestant",
     [](SetupDraft& d) {
         // Clearing the former name makes the row a new entry rather than a rename of 第三组, which
         // has no scores and may go, so only the comma rule is left to trip.
         d.roster.contestants[2] = "三,组";
         d.contestant_was[2].reset();
     },
     "contestants.2.name", "第 3 位参赛者：名称不能含逗号：评分终端的消息以逗号分隔"},
    {"ContestantSameAfterNormalising",
     [](SetupDraft& d) {
         // The full-width and plain letters count as the same name once normalised. The clash is
         // reported on the later row, naming the earlier one.
         d.roster.contestants.push_back("ＡＢ");
         d.roster.contestants.push_back("AB");
         // Growing the former-name list to five keeps it in step with the five rows; the two new
         // rows have no former name.
         d.contestant_was.resize(5);
     },
     "contestants.4.name", "第 5 位参赛者：与第 4 位参赛者重名"},
    {"EmptyContestant",
     [](SetupDraft& d) {
         // A name of only spaces is trimmed to nothing and reported as empty.
         d.roster.contestants.push_back("  ");
         d.contestant_was.emplace_back();
     },
     "contestants.3.name", "第 4 位参赛者：名称为空"},
    {"BidiInCategory",
     [](SetupDraft& d) {
         // The row is copied from an existing category so that every other field stays valid.
         d.roster.categories.push_back(d.roster.categories[0]);
         d.roster.categories.back().name = "舞\u202E台";
         d.category_was.emplace_back();
     },
     "categories.2.name", "第 3 个项目：名称含文字方向控制符（U+202E），会让后面的文字颠倒显示"},
    {"CategoryTwice",
     [](SetupDraft& d) {
         // An exact copy of category 1 is reported on the copy, not the original.
         d.roster.categories.push_back(d.roster.categories[0]);
         d.category_was.emplace_back();
     },
     "categories.2.name", "第 3 个项目：与第 1 个项目重名"},
    {"CategoryReadAsOption", [](SetupDraft& d) { d.roster.categories[1].name = "a=b 台风"; },
     "categories.1.name", "第 2 个项目：名称的第一个词不能含“=”（会被当作选项）"},
    {"HighestNotANumber", [](SetupDraft& d) { d.roster.categories[0].highest = "十"; },
     "categories.0.highest", "第 1 个项目：满分应为正数，最多一个小数点（如 10、100、9.5）"},
    {"HighestZero", [](SetupDraft& d) { d.roster.categories[1].highest = "0"; },
     "categories.1.highest", "第 2 个项目：满分应为正数，最多一个小数点（如 10、100、9.5）"},
    {"HighestBelowAScoreGiven", [](SetupDraft& d) { d.roster.categories[0].highest = "8"; },
     "categories.0.highest", "第 1 个项目：已有评分 8.5，满分不能低于它"},
    {"TrimTooMany", [](SetupDraft& d) { d.roster.categories[1].trim = 10; }, "categories.1.trim",
     "第 2 个项目：去掉的最高分和最低分个数应为 1 到 9"},
    {"DecimalsTooMany", [](SetupDraft& d) { d.roster.categories[0].decimals = 7; },
     "categories.0.decimals", "第 1 个项目：小数位数应为 0 到 6"},
    {"WeightNotANumber", [](SetupDraft& d) { d.roster.categories[0].weight_text = "0,4"; },
     "categories.0.weight",
     "第 1 个项目：权重应为数字，最多一个小数点、9 位小数（如 1、0.4、1.5）"},
    {"JudgeNumberTwice",
     [](SetupDraft& d) {
         // Judge edits touch no parallel former-name list, unlike contestants and categories.
         d.roster.judges.push_back({2, "王芳", {}});
     },
     "judges.2.number", "第 3 位评委：编号 2 与第 2 位评委重复"},
    {"JudgeNumberOutOfRange",
     [](SetupDraft& d) {
         // 21 is one past the allowed range of 1 to 20.
         d.roster.judges.push_back({21, "王芳", {}});
     },
     "judges.2.number", "第 3 位评委：编号应为 1 到 20"},
    {"JudgeNameReadAsAddress", [](SetupDraft& d) { d.roster.judges[1].name = "李娜 from=x"; },
     "judges.1.name", "第 2 位评委：名称最后一个词不能以 from= 开头（会被当作限定地址）"},
    {"JudgePinNotAnAddress",
     [](SetupDraft& d) { d.roster.judges[0].allowed_from = {"192.168.1.0/33"}; }, "judges.0.from",
     "第 1 位评委：限定地址“192.168.1.0/33”应为数字形式的 IPv4 或 IPv6 地址，或网段，如 "
     "192.168.1.23、192.168.1.0/24、fd00::/64"},
    {"WifiTooLong", [](SetupDraft& d) { d.roster.wifi = std::string(33, 'w'); }, "wifi",
     "Wi-Fi 名称最长 32 字节（约 10 个汉字），手机上显示的就是这么长"},
    {"TitleWithLineBreak", [](SetupDraft& d) { d.roster.title = "校园\n歌手"; }, "title",
     "标题：标题含控制字符（U+000A），屏幕上看不见"},
    {"RemovingAScoredContestant",
     [](SetupDraft& d) {
         // Both lists lose their first row together so the draft stays in step; what is refused is
         // dropping a contestant who has a score.
         d.roster.contestants.erase(d.roster.contestants.begin());
         d.contestant_was.erase(d.contestant_was.begin());
     },
     "contestants", "参赛者“第一组”已经有评分，不能删除：删除会丢掉这些分数"},
    {"RemovingAScoredCategory",
     [](SetupDraft& d) {
         // As above, but for the category that holds the 8.5.
         d.roster.categories.erase(d.roster.categories.begin());
         d.category_was.erase(d.category_was.begin());
     },
     "categories", "项目“唱功”已经有评分，不能删除：删除会丢掉这些分数"},
    {"RemovingAJudgeWhoScored",
     [](SetupDraft& d) { d.roster.judges.erase(d.roster.judges.begin()); }, "judges",
     "1 号评委 张伟 已经打过分，不能删除：删除会丢掉这些分数"},
    {"RenamedFromAnEntryNoLongerThere", [](SetupDraft& d) { d.contestant_was[1] = "第九组"; },
     "contestants.1.name",
     "第 2 位参赛者：原名“第九组”不在当前设置中或已对应另一项，请刷新页面后重试"},
    {"DraftOutOfStep", [](SetupDraft& d) { d.contestant_was.pop_back(); }, "contestants",
     "设置不完整，请刷新页面后重试"},
    {"AwardWithoutPlaces",
     [](SetupDraft& d) {
         // Zero places falls below the range of 1 to 9999.
         d.roster.awards.push_back({"一等奖", 0});
     },
     "awards.0.count", "第 1 个奖项：获奖名额应为 1 到 9999"},
};

// Each generated test is named after its table entry.
INSTANTIATE_TEST_SUITE_P(Fields, SetupRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Returns the accepted change. If check_setup refuses the draft, it records the first problem as a
// failure and returns an empty change so the test can go on. By default it checks against the
// single 8.5 score.
SetupChange accepted(const Roster& current, const SetupDraft& draft,
                     const SetupInUse& in_use = scores_for_first_cell()) {
    auto outcome = check_setup(current, draft, in_use);
    if (const auto* problems = std::get_if<std::vector<SetupProblem>>(&outcome)) {
        ADD_FAILURE() << problems->front().field << ": " << problems->front().reason;
        return {};
    }
    return std::get<SetupChange>(std::move(outcome));
}

// A draft taken straight from the current set-up gives an empty summary, no recomputation, and the
// same text back.
TEST(Setup, TheSetUpSentBackUnchangedChangesNothing) {
    const auto current = parse_roster(kCurrent);
    const auto change = accepted(current, unchanged(current));
    EXPECT_TRUE(change.summary.empty());
    EXPECT_FALSE(change.results_change);
    EXPECT_EQ(roster_text(change.roster), roster_text(current));
}

// The former-name list is left alone, so row 0 is still 第一组's entry and keeps its scores under the
// new name. The summary lists category renames before contestant renames.
TEST(Setup, RenamesKeepTheirEntryAndAreListed) {
    const auto current = parse_roster(kCurrent);
    auto draft = unchanged(current);
    // Swapped names: each entry keeps its own scores under the other's name.
    draft.roster.contestants[0] = "第二组";
    draft.roster.contestants[1] = "第一组";
    // The surrounding spaces are trimmed, so the rename is recorded as 演唱.
    draft.roster.categories[0].name = " 演唱 ";
    const auto change = accepted(current, draft);
    using Renames = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(change.contestant_renames, (Renames{{"第一组", "第二组"}, {"第二组", "第一组"}}));
    EXPECT_EQ(change.category_renames, (Renames{{"唱功", "演唱"}}));
    EXPECT_EQ(change.roster.categories[0].name, "演唱");
    EXPECT_EQ(change.summary,
              (std::vector<std::string>{"项目改名：唱功 → 演唱", "参赛者改名：第一组 → 第二组",
                                        "参赛者改名：第二组 → 第一组"}));
    EXPECT_FALSE(change.results_change);
}

// Judge 2 gave no score, so removing it is allowed. The summary runs judges, then contestants,
// then a single line for the new order.
TEST(Setup, LateEntriesReorderingAndRemovingUnscoredOnesAreTaken) {
    const auto current = parse_roster(kCurrent);
    auto draft = unchanged(current);
    draft.roster.judges.push_back({7, "王芳", {"192.168.1.0/24"}});
    draft.roster.judges.erase(draft.roster.judges.begin() + 1); // judge 2 has no scores
    // 第三组 goes, 第二组 comes first, 第四组 is new.
    draft.roster.contestants = {"第二组", "第一组", "第四组"};
    // Rows are matched to the current entries by former name: the first two swap places, 第四组 has
    // no former entry, and 第三组, named by no row, is removed.
    draft.contestant_was = {"第二组", "第一组", std::nullopt};
    const auto change = accepted(current, draft);
    EXPECT_TRUE(change.category_renames.empty());
    EXPECT_TRUE(change.contestant_renames.empty());
    EXPECT_EQ(change.summary, (std::vector<std::string>{
                                  "新增评委：7 号评委 王芳", "删除评委：2 号评委 李娜",
                                  "新增参赛者：第四组", "删除参赛者：第三组", "参赛者顺序已调整"}));
    EXPECT_FALSE(change.results_change);
}

// Each case starts from a fresh draft and changes one setting of 唱功. Any of these makes
// results_change true and gives one summary line.
TEST(Setup, ARuleWeightOrDecimalsChangeRecomputesTheResults) {
    const auto current = parse_roster(kCurrent);
    struct Case {
        std::function<void(Category&)> edit;
        const char* line;
    };
    const Case cases[] = {
        {[](Category& c) { c.rule = ResultRule::Sum; }, "唱功：计分方式改为求和"},
        {[](Category& c) {
             c.rule = ResultRule::TrimmedMean;
             c.trim = 2;
         },
         "唱功：计分方式改为去掉 2 个最高分和 2 个最低分后取平均"},
        {[](Category& c) { c.weight_text = "0.40"; }, "唱功：权重改为 0.4"},
        {[](Category& c) { c.decimals = 1; }, "唱功：结果保留 1 位小数"},
        {[](Category& c) { c.highest = "100"; }, "唱功：满分改为 100"},
    };
    for (const auto& each : cases) {
        auto draft = unchanged(current);
        each.edit(draft.roster.categories[0]);
        const auto change = accepted(current, draft);
        EXPECT_TRUE(change.results_change) << each.line;
        EXPECT_EQ(change.summary, std::vector<std::string>{each.line});
        // What is put in force reads back from the set-up's text as it is.
        const auto again = parse_setup(roster_text(change.roster));
        EXPECT_EQ(roster_text(again), roster_text(change.roster));
    }
}

// With sum_keeps_keyed_places set, the decimals come from the highest score instead: "9.5" has one
// place, so the organiser's 4 becomes 1.
TEST(Setup, ASumThatKeepsKeyedPlacesTakesThemFromItsHighest) {
    const auto current = parse_roster(kCurrent);
    auto draft = unchanged(current);
    auto& category = draft.roster.categories[0];
    category.rule = ResultRule::Sum;
    category.sum_keeps_keyed_places = true;
    category.highest = "9.5";
    category.decimals = 4; // not the organiser's: the highest score's places count
    const auto change = accepted(current, draft);
    EXPECT_EQ(change.roster.categories[0].decimals, 1);
    EXPECT_EQ(roster_text(parse_setup(roster_text(change.roster))), roster_text(change.roster));
}

// Starting from nothing and with no scores, only the title change is listed, and the written
// set-up reads back with no judges and no contestants.
TEST(Setup, AnEmptySetUpIsAcceptedAndReadsBack) {
    const Roster none;
    SetupDraft draft;
    draft.roster.title = "新比赛";
    const auto change = accepted(none, draft, {});
    EXPECT_EQ(change.summary, std::vector<std::string>{"标题改为：新比赛"});
    const auto again = parse_setup(roster_text(change.roster));
    EXPECT_EQ(again.title, "新比赛");
    EXPECT_TRUE(again.judges.empty());
    EXPECT_TRUE(again.contestants.empty());
}

// Three separate faults are all reported together. They come back in the order judges, categories,
// contestants, not in the order the edits were made.
TEST(Setup, EveryProblemIsToldAtOnce) {
    const auto current = parse_roster(kCurrent);
    auto draft = unchanged(current);
    draft.roster.contestants[1] = "";
    draft.roster.categories[1].highest = "x";
    draft.roster.judges[0].number = 0;
    const auto outcome = check_setup(current, draft, {});
    ASSERT_TRUE(std::holds_alternative<std::vector<SetupProblem>>(outcome));
    std::vector<std::string> fields;
    for (const auto& problem : std::get<std::vector<SetupProblem>>(outcome))
        fields.push_back(problem.field);
    EXPECT_EQ(fields, (std::vector<std::string>{"judges.0.number", "categories.1.highest",
                                                "contestants.1.name"}));
}

} // namespace
} // namespace benchpad::server
