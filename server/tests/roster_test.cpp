// Reading the roster file, and refusing entries that the lines to terminals cannot carry.
#include "roster.h"

#include <gtest/gtest.h>

namespace benchpad::server {
namespace {

TEST(Roster, DemoRosterLoads) {
    const Roster roster = load_roster(BENCHPAD_DEMO_ROSTER);
    ASSERT_NE(roster.judge(5), nullptr);
    EXPECT_FALSE(roster.judge(5)->name.empty());
    EXPECT_GE(roster.categories.size(), 2u);
    EXPECT_GE(roster.contestants.size(), 2u);
}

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
    EXPECT_EQ(roster.categories[0].highest, "9.5");
    EXPECT_DOUBLE_EQ(roster.categories[0].highest_value, 9.5);
    EXPECT_EQ(roster.contestants, (std::vector<std::string>{"x' or '1'='1", "O'Brien"}));
}

TEST(Roster, EntriesAreFoundByNameBeforePosition) {
    const Roster roster = parse_roster("judge 1 a\ncategory 10 T\ncategory 10 U\n"
                                       "contestant 2\ncontestant G\n");
    EXPECT_EQ(roster.find_category("U"), 1u);
    EXPECT_EQ(roster.find_category("2"), 1u);
    EXPECT_EQ(roster.find_category("3"), std::nullopt);
    EXPECT_EQ(roster.find_category("0"), std::nullopt);
    EXPECT_EQ(roster.find_contestant("2"), 0u); // the contestant named "2", not the second one
    EXPECT_EQ(roster.find_contestant("1"), 0u);
    EXPECT_EQ(roster.find_contestant("G"), 1u);
    EXPECT_EQ(roster.find_contestant("g"), std::nullopt);
}

struct BadRoster {
    std::string text;
    std::string message; // part of the error
};

// "3_judge_05_x": the position keeps names unique, the ASCII words make them readable.
std::string case_name(std::size_t index, std::string_view text) {
    std::string name = std::to_string(index) + "_";
    for (const char c : text.substr(0, 24)) {
        const bool word =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (word) {
            name += c;
        } else if (name.back() != '_') {
            name += '_';
        }
    }
    while (name.back() == '_')
        name.pop_back();
    return name;
}

class RefusedRoster : public ::testing::TestWithParam<BadRoster> {};

TEST_P(RefusedRoster, SaysWhereAndWhy) {
    const std::string valid = "judge 1 a\ncategory 10 T\ncontestant G\n";
    try {
        parse_roster(valid + GetParam().text);
        FAIL() << "accepted: " << GetParam().text;
    } catch (const RosterError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos)
            << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, RefusedRoster,
    ::testing::Values(BadRoster{"contestant a,b\n", "line 4: the name holds a comma"},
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
                      BadRoster{"category 0 U\n", "highest score"},
                      BadRoster{"category -1 U\n", "highest score"},
                      BadRoster{"category 1,5 U\n", "highest score"},
                      BadRoster{"category 10\n", "the name is missing"},
                      BadRoster{"group G2\n", "expected judge, category or contestant"},
                      BadRoster{"contestant \xC3\n", "not valid UTF-8"},
                      BadRoster{"contestant " + std::string(1001, 'x') + "\n", "longer than"}),
    [](const auto& info) { return case_name(info.index, info.param.text); });

TEST(Roster, EveryKindMustBeListed) {
    EXPECT_THROW(parse_roster("category 10 T\ncontestant G\n"), RosterError);
    EXPECT_THROW(parse_roster("judge 1 a\ncontestant G\n"), RosterError);
    EXPECT_THROW(parse_roster("judge 1 a\ncategory 10 T\n"), RosterError);
    EXPECT_THROW(load_roster("/nonexistent/roster.txt"), RosterError);
}

} // namespace
} // namespace benchpad::server
