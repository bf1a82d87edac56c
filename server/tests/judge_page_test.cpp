// Judges' pages against the real server and web part in one process: logins, scores, keys and
// the rule that one judge is on one device.
#include "judge_page_support.h"

#include "follower_hub.h"
#include "web_origin.h"
#include "web_server.h"

namespace benchpad::server::board {
namespace {

using namespace benchpad::server::testing;

constexpr const char* kRoster = "judge 1 张伟\njudge 2 李娜\njudge 3 王芳\n"
                                "category 10 创意设计\ncategory 5 现场表现\n"
                                "contestant 第一组\ncontestant 第二组\n";

// The server with its web part, as the program wires them.
class PagesTest : public ::testing::Test {
  protected:
    // Members are built in declaration order: hub, then web, which takes hub, then server, whose
    // option lambda reads web.url(); declaring server before web would hand it the URL of a web
    // part not yet built.
    PagesTest()
        : web(WebOptions{"127.0.0.1", 0}, hub),
          server(kRoster, 10s, [this](ServerOptions& options) { options.web_urls = {web.url()}; }) {
        // The desk can only be attached once both exist: the server needed the web part's URL
        // first, and the web part needs the server's judge desk to log pages in.
        web.attach_judges(&server.server().judge_desk());
    }
    // Members are destroyed in reverse order, server first; stopping web in the destructor's body
    // runs before any member goes.
    ~PagesTest() override { web.stop(); } // its threads call into the server

    // Each call reads the judge's current key from the database, so a page opened after a revoke
    // uses the new key.
    std::unique_ptr<PageClient> page(int judge) {
        return std::make_unique<PageClient>(web.port(), link_key(server.db(), judge));
    }

    FollowerHub hub;
    WebServer web;
    RunningServer server;
};

TEST_F(PagesTest, APageLogsInGetsThePromptAndItsScoreIsAnsweredOnceSaved) {
    auto judge = page(1);
    ASSERT_EQ(judge->status(), 200);
    const auto name = judge->until("name");
    ASSERT_TRUE(name);
    EXPECT_EQ((*name)["name"], "张伟");
    ASSERT_TRUE(server.command("prompt 创意设计 第一组", "prompted"));
    const auto prompt = judge->until("prompt");
    ASSERT_TRUE(prompt);
    EXPECT_EQ((*prompt)["contestant"], "第一组");
    EXPECT_EQ((*prompt)["highest"], "10");
    EXPECT_EQ((*prompt)["code"], 0);

    // The id is what the later resend repeats; the same id with the same score is answered as
    // saved again.
    const auto reply = judge->score("first-try", "创意设计", "第一组", "9.25");
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(Json::parse(reply.body)["outcome"], "saved");
    // The answer came after the save: the table holds it already.
    EXPECT_EQ(stored_score(server.db(), 1, "创意设计", "第一组"), "9.25");

    // The answer was lost, so the page sends it again: saved once, not a replacement.
    const auto again = judge->score("first-try", "创意设计", "第一组", "9.25");
    EXPECT_EQ(Json::parse(again.body)["outcome"], "saved");
    // Exactly one "saved" line and no "replaces" line: the resend with the same id did not write
    // the cell a second time.
    EXPECT_EQ(server.output().count("saved: judge 1 "), 1u) << server.output().all();
    EXPECT_EQ(server.output().count("replaces"), 0u);
    ASSERT_TRUE(server.command("judges", "judge 1 张伟: on a page from 127.0.0.1:"));
}

TEST_F(PagesTest, AScoreIsRefusedForTheSameReasonsAsATerminalsWithAMessageForTheJudge) {
    auto judge = page(2);
    ASSERT_EQ(judge->status(), 200);
    ASSERT_TRUE(server.command("prompt 现场表现 第二组", "prompted"));
    ASSERT_TRUE(judge->until("prompt"));
    struct Case {
        const char* category;
        const char* contestant;
        const char* score;
        const char* message;
    };
    // Each case is expected to get status 422 with the given words in its message: 5.01 is over
    // 现场表现's highest of 5, 1.2.3 is not a score, 创意设计 for 第一组 is not the standing prompt, and 无此项目
    // is no category in the roster.
    const Case cases[] = {
        {"现场表现", "第二组", "5.01", "超过了最大值"},
        {"现场表现", "第二组", "1.2.3", "分数的写法不对"},
        {"创意设计", "第一组", "3", "没有请您为这一项打分"},
        {"无此项目", "第二组", "3", "没有请您为这一项打分"},
    };
    // n gives every attempt an id of its own: case0, case1, case2, case3.
    int n = 0;
    for (const auto& c : cases) {
        const auto reply =
            judge->score("case" + std::to_string(n++), c.category, c.contestant, c.score);
        EXPECT_EQ(reply.status, 422) << c.score;
        const auto body = Json::parse(reply.body);
        EXPECT_EQ(body["outcome"], "refused");
        EXPECT_NE(body["message"].get<std::string>().find(c.message), std::string::npos)
            << body["message"];
    }
    // After four refusals the cell is still NULL, which stored_score returns as nothing.
    EXPECT_EQ(stored_score(server.db(), 2, "现场表现", "第二组"), std::nullopt);
    // The highest score itself is taken.
    EXPECT_EQ(Json::parse(judge->score("top", "现场表现", "第二组", "5").body).value("outcome", ""),
              "saved");
}

TEST_F(PagesTest, WrongKeysAreRefusedThrottledAndReportedOnceNotPerTry) {
    // Five wrong keys from loopback each get 401; the sixth try from the same address is already
    // throttled with 429.
    for (int i = 0; i < 5; ++i) {
        PageClient guess(web.port(), "guess" + std::to_string(i));
        EXPECT_EQ(guess.status(), 401);
    }
    PageClient sixth(web.port(), "guess6");
    EXPECT_EQ(sixth.status(), 429);
    // Throttled per address: even the right key waits its turn, so guessing gains nothing.
    EXPECT_EQ(page(1)->status(), 429);
    // The score endpoint shares the same throttle as the login, whatever the body holds.
    const auto reply = PageClient::send_score(web.port(), "guess7",
                                              Json{{"page", "x"},
                                                   {"id", "y"},
                                                   {"category", "创意设计"},
                                                   {"contestant", "第一组"},
                                                   {"score", "1"}});
    EXPECT_EQ(reply.status, 429);
    // Seven wrong tries in all, yet one console report.
    EXPECT_EQ(server.output().count("wrong or revoked link key"), 1u) << server.output().all();
    EXPECT_EQ(server.output().count("logged in"), 0u);
    // A key never appears on the console.
    EXPECT_EQ(server.output().count("guess"), 0u);
}

TEST_F(PagesTest, RevokingEndsTheOpenPageAtOnceAndTheOldKeyNoLongerWorks) {
    const auto old_key = link_key(server.db(), 3);
    PageClient judge(web.port(), old_key);
    ASSERT_EQ(judge.status(), 200);
    ASSERT_TRUE(judge.until("name"));
    // Timing starts before the command, so the one-second bound covers the revoke and the page
    // being told.
    const auto start = Clock::now();
    ASSERT_TRUE(server.command("revoke 3", "judge 3 王芳 has a new link"));
    const auto end = judge.until("end", 1s);
    ASSERT_TRUE(end) << "the page was not told within a second";
    EXPECT_EQ((*end)["why"], "revoked");
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_TRUE(judge.ended());
    EXPECT_EQ(PageClient(web.port(), old_key).status(), 401);
    const auto new_key = link_key(server.db(), 3);
    EXPECT_NE(new_key, old_key);
    // 128 bits at 6 bits per base64 character is 21.3 characters, so at least 22.
    EXPECT_GE(new_key.size(), 22u); // at least 128 bits in base64
    EXPECT_EQ(PageClient(web.port(), new_key).status(), 200);
}

TEST_F(PagesTest, OneJudgeIsOnOneDeviceAndOnlyTheKeyHolderTakesOver) {
    // A terminal holds judge 1: the page says so and cannot score.
    auto terminal = server.connect();
    terminal->send_line("@User:1");
    EXPECT_EQ(terminal->read_line(), "&张伟");
    // 409 while a terminal holds the number: the page is refused, not given a second login.
    EXPECT_EQ(page(1)->status(), 409);
    terminal.reset();
    // Dropping the terminal closes its connection; waiting until the server counts no judges keeps
    // the next page from being refused with 409 as well.
    ASSERT_TRUE(eventually([&] { return server.server().judges_connected() == 0; }));

    // A page holds judge 1: a terminal is refused as for any second login.
    auto first = page(1);
    ASSERT_EQ(first->status(), 200);
    ASSERT_TRUE(first->until("name"));
    auto refused = server.connect();
    refused->send_line("@User:1");
    EXPECT_TRUE(refused->closed_by_server());
    EXPECT_TRUE(server.output().wait_for("judge 1 张伟 is already connected on a page from"));

    // A second page with the key takes over; the first is told and ends.
    ASSERT_TRUE(server.command("prompt 创意设计 第一组", "prompted"));
    ASSERT_TRUE(first->until("prompt"));
    auto second = page(1);
    ASSERT_EQ(second->status(), 200);
    const auto end = first->until("end");
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["why"], "replaced");
    // The new page gets the standing prompt, and the old page's id no longer scores.
    ASSERT_TRUE(second->until("prompt"));
    // The first page's page id belongs to a replaced login, so its score is answered "offline"
    // rather than saved.
    const auto stale = first->score("from-old", "创意设计", "第一组", "7");
    EXPECT_EQ(Json::parse(stale.body)["outcome"], "offline");
    EXPECT_EQ(Json::parse(second->score("from-new", "创意设计", "第一组", "7").body)["outcome"],
              "saved");
}

TEST_F(PagesTest, AScoreConfirmedOfflineIsTakenOnReturnOnlyIfItWasAskedFor) {
    auto judge = page(2);
    ASSERT_EQ(judge->status(), 200);
    ASSERT_TRUE(server.command("prompt 创意设计 第二组", "prompted"));
    ASSERT_TRUE(judge->until("prompt"));
    // Destroying the client ends its stream, which the server sees as the judge leaving.
    judge.reset(); // the network went
    ASSERT_TRUE(eventually([&] { return server.server().judges_connected() == 0; }));
    // The standing prompt moves on while judge 2 is away; 创意设计 for 第二组 is now an earlier prompt.
    ASSERT_TRUE(server.command("prompt 现场表现 第一组", "prompted"));

    // Back: the page logs in again and sends what it kept, for the prompt it was sent.
    auto back = page(2);
    ASSERT_EQ(back->status(), 200);
    const auto prompt = back->until("prompt");
    ASSERT_TRUE(prompt);
    EXPECT_EQ((*prompt)["category"], "现场表现");
    // Kept from before the disconnect: 创意设计 for 第二组 was sent to this judge, so it is saved, and
    // the console notes it was for an earlier prompt.
    const auto kept = back->score("kept", "创意设计", "第二组", "8");
    EXPECT_EQ(Json::parse(kept.body)["outcome"], "saved") << kept.body;
    EXPECT_TRUE(server.output().wait_for("for an earlier prompt"));
    // Never asked for: not delivered, and the page is told.
    const auto unasked = back->score("unasked", "现场表现", "第二组", "4");
    // 现场表现 for 第二组 was never prompted to anyone, so it is refused.
    EXPECT_EQ(Json::parse(unasked.body)["outcome"], "refused");
}

TEST_F(PagesTest, ThePageIsLightAndLoadsNothingFromElsewhere) {
    std::size_t total = 0;
    // The page, its style sheet and its script, each checked for the policy header and for
    // absolute links.
    for (const char* path : {"/judge", "/judge/judge.css", "/judge/judge.js"}) {
        const auto reply = http_get(web.port(), path);
        ASSERT_EQ(reply.status, 200) << path;
        total += reply.body.size();
        // Nothing leaves the server: no inline script, no outside resource.
        const auto policy = reply.headers.find("Content-Security-Policy");
        ASSERT_NE(policy, reply.headers.end());
        EXPECT_NE(policy->second.find("default-src 'none'"), std::string::npos);
        EXPECT_EQ(reply.body.find("http://"), std::string::npos) << path;
        EXPECT_EQ(reply.body.find("https://"), std::string::npos) << path;
    }
    // All three bodies together stay under 100 KiB, that is 102400 bytes.
    EXPECT_LT(total, 100u * 1024u);
}

TEST_F(PagesTest, StoppingTheServerTellsThePageToWaitForItsReturn) {
    auto judge = page(1);
    ASSERT_EQ(judge->status(), 200);
    ASSERT_TRUE(judge->until("name"));
    // Stopping the server itself, not the web part, still reaches the open page with an end event
    // whose reason is "stopping".
    server.server().stop();
    const auto end = judge->until("end");
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["why"], "stopping");
}

// Hosts that are IP literals, with or without a port and with IPv6 in brackets, pass, as do
// localhost and the listed names regardless of case; an unknown name, an empty host, a bracket
// holding no address and anything after a closing bracket fail.
TEST(WebOrigin, OnlyThisServersNamesAndItsOwnPagesAreAnswered) {
    const std::vector<std::string> names = {"scorebox", "scorebox.local"};
    struct Case {
        const char* host;
        bool allowed;
    };
    const Case hosts[] = {
        {"192.168.1.10:9080", true}, {"127.0.0.1", true},          {"[::1]:9080", true},
        {"[fe80::1]", true},         {"localhost:9080", true},     {"ScoreBox:9080", true},
        {"scorebox.local", true},    {"evil.example:9080", false}, {"", false},
        {"[evil]:9080", false},      {"scorebox.evil", false},     {"[::1]x", false},
    };
    for (const auto& c : hosts)
        EXPECT_EQ(host_allowed(c.host, names), c.allowed) << c.host;
    EXPECT_TRUE(origin_allowed("", "192.168.1.10:9080"));
    EXPECT_TRUE(origin_allowed("http://192.168.1.10:9080", "192.168.1.10:9080"));
    EXPECT_FALSE(origin_allowed("http://evil.example", "192.168.1.10:9080"));
    EXPECT_FALSE(origin_allowed("null", "192.168.1.10:9080"));
    EXPECT_FALSE(origin_allowed("https://192.168.1.10:9080", "192.168.1.10:9080"));
}

TEST_F(PagesTest, AForeignHostOrACrossSiteWriteIsRefusedAndChangesNothing) {
    WebClient client("127.0.0.1", web.port());
    // A Host that is not one of this server's names is answered 421, as a rebinding page would
    // send it.
    const auto rebound = client.Get("/api/state", {{"Host", "evil.example:9080"}});
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 421);
    // A form on another site posting to the judge's login, as a browser sends it.
    const auto forged = client.Post("/judge/api/open",
                                    {{"Origin", "http://evil.example"},
                                     {"Authorization", "Bearer " + link_key(server.db(), 1)}},
                                    "", "application/x-www-form-urlencoded");
    ASSERT_TRUE(forged);
    // 403 despite a valid key: the Origin is foreign, so the login is refused before it happens,
    // and no login appears on the console.
    EXPECT_EQ(forged->status, 403);
    EXPECT_EQ(server.output().count("logged in"), 0u);
}

// The same contest scored twice: by three judges on pages beside two on terminals, and by five
// on terminals. What the organiser exports must not tell them apart.
TEST(PagesBesideTerminals, ScoreAContestWhoseExportsEqualOneScoredOnTerminalsOnly) {
    // Five judges; 创意设计 has highest 10 and drops one score per end, 现场表现 has highest 9.5 and
    // weight 0.4.
    const std::string roster = "judge 1 张伟\njudge 2 李娜\njudge 3 王芳\njudge 4 刘洋\n"
                               "judge 5 陈静\ncategory 10 rule=trimmed:1 创意设计\n"
                               "category 9.5 weight=0.4 现场表现\n"
                               "contestant 第一组\ncontestant 星火小队\ncontestant 晨曦合唱团\n";
    const char* categories[] = {"创意设计", "现场表现"};
    const char* contestants[] = {"第一组", "星火小队", "晨曦合唱团"};
    // Worked example: judge 1, category 0, contestant 0 gives (7 + 0 + 0) % 4 = 3, so 8, and (1 +
    // 0) % 10 = 1, so "8.15"; integer parts run 5 to 8 and decimals .05 to .95.
    const auto score_of = [](int judge, int category, int contestant) {
        // Distinct, with decimals that a float would blur.
        return std::to_string(5 + (judge * 7 + category * 3 + contestant * 5) % 4) + "." +
               std::to_string((judge + contestant) % 10) + "5";
    };
    using Files = std::pair<std::string, std::string>;
    // Both files, or nothing when a step failed.
    const auto contest = [&](int on_pages) -> std::optional<Files> {
        // Each run has its own hub, web part and server, so the two contests share no state.
        FollowerHub hub;
        WebServer web(WebOptions{"127.0.0.1", 0}, hub);
        RunningServer server(roster, 10s,
                             [&](ServerOptions& options) { options.web_urls = {web.url()}; });
        web.attach_judges(&server.server().judge_desk());
        // The web part stops before the server it calls into goes, even when a step failed.
        const auto failed = [&] {
            web.stop();
            return std::optional<Files>();
        };
        std::vector<std::unique_ptr<PageClient>> pages;
        std::vector<std::unique_ptr<TestClient>> terminals;
        // Judges 1 to on_pages log in on pages, the rest on terminals, in roster order.
        for (int judge = 1; judge <= 5; ++judge) {
            if (judge <= on_pages) {
                pages.push_back(
                    std::make_unique<PageClient>(web.port(), link_key(server.db(), judge)));
                EXPECT_EQ(pages.back()->status(), 200);
            } else {
                terminals.push_back(server.connect());
                terminals.back()->send_line("@User:" + std::to_string(judge));
                EXPECT_TRUE(terminals.back()->read_line());
            }
        }
        for (int category = 0; category < 2; ++category) {
            for (int contestant = 0; contestant < 3; ++contestant) {
                if (!server.command(std::string("prompt ") + categories[category] + " " +
                                        contestants[contestant],
                                    "prompted"))
                    return failed();
                for (int judge = 1; judge <= 5; ++judge) {
                    const auto score = score_of(judge, category, contestant);
                    if (judge <= on_pages) {
                        auto& page = *pages[judge - 1];
                        EXPECT_TRUE(page.until("prompt"));
                        // Ids like "0-2" are unique per cell across the whole contest.
                        const auto reply =
                            page.score(std::to_string(category) + "-" + std::to_string(contestant),
                                       categories[category], contestants[contestant], score);
                        EXPECT_EQ(reply.status, 200) << reply.body;
                    } else {
                        // Terminals are indexed from the first judge not on a page: with on_pages
                        // 3, judge 4 is terminals[0] and judge 5 is terminals[1].
                        auto& terminal = *terminals[judge - on_pages - 1];
                        // The terminal reads its prompt line before answering with a score.
                        EXPECT_TRUE(terminal.read_line());
                        terminal.send_line(score_line(judge, score, categories[category],
                                                      contestants[contestant]));
                    }
                }
                // The second argument counts the cells prompted so far, 1 after the first and 6
                // after the last, so the next prompt waits until this cell's scores are saved.
                if (!server.await_saved(5, static_cast<std::size_t>(category * 3 + contestant + 1)))
                    return failed();
            }
        }
        if (!server.command("export results " + server.file("results.csv"),
                            "exported the results") ||
            !server.command("export scores " + server.file("scores.csv"), "exported every judge"))
            return failed();
        // The files are read while the server still runs, then the web part is stopped before
        // anything goes out of scope.
        const auto files = std::make_pair(file_text(server.file("results.csv")),
                                          file_text(server.file("scores.csv")));
        web.stop();
        return files;
    };
    // Three pages beside two terminals first, then all five on terminals, one run after the other.
    const auto mixed = contest(3);
    ASSERT_TRUE(mixed);
    const auto terminals_only = contest(0);
    ASSERT_TRUE(terminals_only);
    // Judge 1 (on a page) gave 第一组 8.15 in 创意设计.
    EXPECT_NE(mixed->second.find("8.15"), std::string::npos) << mixed->second;
    // Byte-for-byte equal exports: how a score arrived leaves no trace in either file.
    EXPECT_EQ(mixed->first, terminals_only->first);
    EXPECT_EQ(mixed->second, terminals_only->second);
}

} // namespace
} // namespace benchpad::server::board
