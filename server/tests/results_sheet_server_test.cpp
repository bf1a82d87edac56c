// The results sheet, its fingerprint and the judges' report through the running server's console:
// the sheet carries the fingerprint of the results file exported beside it, verify tells that
// file from a changed one and the results now from those after a new score, and bad input is
// refused with its reason.
#include "results_sheet.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace benchpad::server {
namespace {

using namespace testing;

// Adds a title, a date and one award for a single place to three judges scoring one trimmed
// category.
const std::string kRoster = "title 春季大赛\ndate 2026年5月1日\naward 一等奖 1\n"
                            "judge 1 评委1\njudge 2 评委2\njudge 3 评委3\n"
                            "category 10 rule=trimmed:1 T\ncontestant G\ncontestant H\n";

// Prompts one contestant in T and sends each judge's score without waiting for it to be stored;
// callers wait with await_saved afterwards.
[[nodiscard]] bool score(RunningServer& server, std::vector<std::unique_ptr<TestClient>>& judges,
                         const std::string& prompt, const std::string& contestant,
                         const std::vector<std::string>& scores) {
    if (!server.command(prompt, "prompted 3")) return false;
    for (int number = 1; number <= 3; ++number) {
        // Judge number n sits at index n - 1, because the fixture pushes the judges in number
        // order.
        auto& judge = *judges[static_cast<std::size_t>(number - 1)];
        EXPECT_EQ(judge.read_line(), "0,T,10," + contestant + ",");
        judge.send_line(
            score_line(number, scores[static_cast<std::size_t>(number - 1)], "T", contestant));
    }
    // Returns false only when the prompt is refused. A wrong prompt line is recorded by EXPECT_EQ,
    // and the remaining scores are still sent.
    return true;
}

class SheetAtTheConsole : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int number = 1; number <= 3; ++number)
            judges.push_back(server.judge(number));
        // G's 8, 9 and 9.5 lose 8 and 9.5, leaving 9.00. H's 7, 7.5 and 8 leave 7.50, so G ranks
        // first and takes the one award.
        ASSERT_TRUE(score(server, judges, "prompt T G", "G", {"8", "9", "9.5"}));
        // All of G's scores are stored before H is prompted.
        for (int number = 1; number <= 3; ++number)
            ASSERT_TRUE(server.await_saved(number));
        ASSERT_TRUE(score(server, judges, "prompt T H", "H", {"7", "7.5", "8"}));
        // Waits again, with 2, until H's scores are also stored, so the export holds both rounds.
        for (int number = 1; number <= 3; ++number)
            ASSERT_TRUE(server.await_saved(number, 2));
        // The results file is exported first so that its bytes can be fingerprinted and compared
        // with the sheet's fingerprint.
        ASSERT_TRUE(server.command("export results " + results, "exported the results"));
        // Only output after this point is searched, so the line found belongs to the sheet export.
        const auto from = server.output().size();
        ASSERT_TRUE(server.command("export sheet " + sheet, "exported the results sheet"));
        const auto said = *server.output().wait_for("exported the results sheet", from);
        const auto at = said.find("(fingerprint ");
        ASSERT_NE(at, std::string::npos) << said;
        // "(fingerprint " is 13 characters; the 14 after it are three groups of four hex digits
        // joined by two dashes.
        fingerprint = said.substr(at + 13, 14);
    }

    // server is declared before results and sheet because their initializers call server.file, and
    // members are built in declaration order.
    RunningServer server{kRoster};
    std::vector<std::unique_ptr<TestClient>> judges;
    std::string results = server.file("results.csv");
    std::string sheet = server.file("sheet.html");
    std::string fingerprint;
};

TEST_F(SheetAtTheConsole, CarriesTheFingerprintOfTheResultsExportedBesideIt) {
    EXPECT_EQ(fingerprint, results_fingerprint(file_text(results)));
    const auto html = file_text(sheet);
    EXPECT_NE(html.find(fingerprint), std::string::npos);
    EXPECT_NE(html.find("春季大赛"), std::string::npos);
    // G: 9.00 (8 and 9.5 dropped), first, 一等奖.
    EXPECT_NE(html.find("<td class=\"who\">G</td><td class=\"result\">9.00</td><td "
                        "class=\"total\">9.00</td><td class=\"award\">一等奖</td>"),
              std::string::npos)
        << html;
    ASSERT_TRUE(
        server.command("verify " + results + " " + fingerprint, ": matches the fingerprint"));
    // As read off the paper: capitals, blanks between the groups.
    std::string typed = fingerprint;
    // Dashes become blanks and letters become capitals; verify must still accept the result.
    for (auto& c : typed)
        c = c == '-' ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(server.command("verify " + results + " " + typed, ": matches the fingerprint"));
    // With no file given, verify fingerprints the results computed now from the stored scores.
    ASSERT_TRUE(server.command("verify " + fingerprint,
                               "verify: the results now: matches the fingerprint"));
}

TEST_F(SheetAtTheConsole, AChangedFileOrANewScoreNoLongerMatches) {
    auto text = file_text(results);
    const auto at = text.find("9.00");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 4, "9.01");
    const auto changed = server.file("changed.csv");
    std::ofstream(changed, std::ios::binary) << text;
    ASSERT_TRUE(server.command("verify " + changed + " " + fingerprint,
                               ": does NOT match the fingerprint"));

    // G asked again and judge 1 scores it anew, 9.2 for 8: the result is 9.20, no longer what
    // the sheet was printed with.
    ASSERT_TRUE(server.command("prompt! T G", "prompted 3"));
    for (auto& judge : judges)
        ASSERT_EQ(judge->read_line(), "0,T,10,G,");
    ASSERT_TRUE(server.score(*judges[0], 1, "9.2", "T", "G", 3));
    ASSERT_TRUE(server.command("verify " + fingerprint, "verify: the results now: does NOT match"));
    // The file exported earlier is unchanged, so it still matches the fingerprint printed with it.
    ASSERT_TRUE(
        server.command("verify " + results + " " + fingerprint, ": matches the fingerprint"));
}

struct BadVerify {
    std::string name;
    std::string arguments;
    std::string report;
};

class RefusedVerify : public ::testing::TestWithParam<BadVerify> {};

TEST_P(RefusedVerify, SaysWhy) {
    RunningServer server(kRoster);
    // A folder that exists, for the case that names a folder instead of a file.
    std::filesystem::create_directory(server.file("folder"));
    auto arguments = GetParam().arguments;
    // DIR/ is replaced by server.file(""), which puts every path inside the server's own folder.
    if (const auto at = arguments.find("DIR/"); at != std::string::npos)
        arguments.replace(at, 4, server.file(""));
    ASSERT_TRUE(server.command("verify" + arguments, GetParam().report));
}

// Fingerprints of eleven hex digits, or with a letter that is not hex, are refused with the usage
// text. A missing file and a folder both give "cannot read".
INSTANTIATE_TEST_SUITE_P(
    Arguments, RefusedVerify,
    ::testing::Values(
        BadVerify{"Nothing", "", "verify: give a results file and the fingerprint"},
        BadVerify{"TooShort", " DIR/results.csv 3f2a-9b1c-0d4", "verify: give a results file"},
        BadVerify{"NotHex", " DIR/results.csv 3f2a-9b1c-0d4z", "verify: give a results file"},
        BadVerify{"NoSuchFile", " DIR/none.csv 3f2a-9b1c-0d4e", "verify: cannot read"},
        BadVerify{"AFolder", " DIR/folder 3f2a-9b1c-0d4e", "verify: cannot read"}),
    [](const auto& info) { return info.param.name; });

TEST(JudgesReportAtTheConsole, UsesTheServersCorridor) {
    // The options hook sets corridor_percent to 7; the console reply and the report's column title
    // must both show that value.
    RunningServer server(kRoster, 10s,
                         [](ServerOptions& options) { options.corridor_percent = 7; });
    const auto path = server.file("judges.csv");
    ASSERT_TRUE(
        server.command("export judges-report " + path, "exported the judges' report (corridor 7%"));
    const auto text = file_text(path);
    // The file begins with the byte-order mark, followed by the Chinese column titles.
    EXPECT_TRUE(text.starts_with("\xEF\xBB\xBF评委,评委姓名,比较的评分数")) << text;
    EXPECT_NE(text.find("超出±7%范围的评分数"), std::string::npos) << text;
    // No score was entered, so judge 1 has 0 compared scores; rows end in CRLF.
    EXPECT_NE(text.find("\r\n1,评委1,0,"), std::string::npos) << text;
}

} // namespace
} // namespace benchpad::server
