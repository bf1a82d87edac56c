// The set-up written back as a roster file reads back as the same roster.
#include "roster_text.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace benchpad::server {
namespace {

// Everything a roster sets up, as one text to compare.
std::string setup_of(const Roster& roster) {
    // Every field a roster sets is written into one text, so a single EXPECT_EQ shows any
    // difference. Names are put in brackets, so spaces at their edges show. The rule is written as
    // its number.
    std::string text = "title " + roster.title + "\nwifi " + roster.wifi + "\ndate " + roster.date +
                       "\nplace " + roster.place + "\n";
    for (const auto& award : roster.awards)
        text += "award [" + award.name + "] " + std::to_string(award.count) + "\n";
    for (const auto& judge : roster.judges) {
        text += "judge " + std::to_string(judge.number) + " [" + judge.name + "]";
        for (const auto& address : judge.allowed_from)
            text += " " + address;
        text += "\n";
    }
    for (const auto& category : roster.categories) {
        text += "category [" + category.name + "] " + category.highest + " " +
                format_decimal(category.highest_exact) + " rule " +
                std::to_string(static_cast<int>(category.rule)) + " trim " +
                std::to_string(category.trim) + " decimals " + std::to_string(category.decimals) +
                (category.sum_keeps_keyed_places ? " keeps keyed places" : "") + " weight " +
                category.weight_text + " " + format_decimal(category.weight) + "\n";
    }
    for (const auto& contestant : roster.contestants)
        text += "contestant [" + contestant + "]\n";
    return text;
}

// roster_text writes the roster, and parse_roster reads it back. The two setups must match, and
// writing the result again must give exactly the same text.
void expect_round_trip(const Roster& roster) {
    const auto text = roster_text(roster);
    const auto again = parse_roster(text);
    EXPECT_EQ(setup_of(again), setup_of(roster)) << text;
    // Written again, it is the same file.
    EXPECT_EQ(roster_text(again), text);
}

TEST(RosterText, TheDemoRosterReadsBackTheSame) {
    const auto roster = load_roster(BENCHPAD_DEMO_ROSTER);
    expect_round_trip(roster);
    // Defaults are left out, so the file reads as one written by hand.
    const auto text = roster_text(roster);
    // The defaults are not written: a trimmed-mean category shows only its rule, and a category
    // with a score of 9.5 shows decimals and weight because they differ from the defaults.
    EXPECT_NE(text.find("\ncategory 10 rule=trimmed:1 创意设计\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\ncategory 9.5 decimals=1 weight=0.5 现场表现\n"), std::string::npos)
        << text;
}

TEST(RosterText, AwkwardNamesAndOptionsReadBackTheSame) {
    testing::TempDir dir;
    // These names would be misread if they were written plainly: a judge name with a comma, one
    // that begins like an address, and contestant names with a doubled quote, an address, or a
    // leading '#'.
    std::ofstream(dir.file("judges.csv")) << "编号,姓名\n1,\"Li, Na\"\n2,\"from=y x\"\n";
    std::ofstream(dir.file("contestants.csv"))
        << "序号,队名\n1,\"O\"\"Brien\"\n2,from=10.0.0.1\n3,#2\n";
    std::ofstream(dir.file("roster.txt"))
        << "title  2026 春季, 决赛 #1 \n"
           "date 2026年5月1日 下午\nplace 市少年宫 三楼\naward 一等奖 3\naward 特 别 奖 1\n"
           "judges judges.csv\n"
           "judge 5 王 芳 from=192.168.1.0/24 from=fd00::/64\n"
           "judge 20 from=x 张伟\n"
           "category 9.5 rule=sum T\n"
           "category 10 rule=sum decimals=0 U\n"
           "category 10 rule=trimmed:2 decimals=2 weight=0.50 跳 水\n"
           "category 10 decimals=6 weight=2 V\n"
           "contestant x' or '1'='1\n"
           "contestant 2\n"
           "contestant \u3000星火\u3000\n"
           "contestant a=b c\n"
           "contestants contestants.csv 队名\n";
    const auto roster = load_roster(dir.file("roster.txt"));
    // A judge name that begins with "from=" must survive the reading before the round trip is
    // worth checking.
    ASSERT_EQ(roster.judges.at(1).name, "from=y x");
    ASSERT_EQ(roster.contestants.size(), 7u);
    expect_round_trip(roster);
}

// roster_text refuses a name it cannot write so that it reads back the same. A judge name whose
// last word looks like an address is refused, and so is a category name that begins with an
// option-like word, although the contestant "a=b c" above is written without trouble.
TEST(RosterText, RefusesNamesALineWouldMisread) {
    auto roster = parse_roster("judge 1 a\ncategory 10 T\ncontestant G\n");
    roster.judges[0].name = "张伟 from=10.0.0.1";
    try {
        roster_text(roster);
        FAIL() << "written";
    } catch (const RosterError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "judge 1's name ends in \"from=10.0.0.1\", which a roster line would read as an "
                  "address");
    }
    roster.judges[0].name = "张伟";
    roster.categories[0].name = "a=b T";
    EXPECT_THROW(roster_text(roster), RosterError);
}

} // namespace
} // namespace benchpad::server
