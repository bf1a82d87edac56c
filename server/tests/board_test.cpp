// The results board in one process: its snapshot hub, its copy of the contest, and its HTTP side.
#include "board_assets.h"
#include "board_model.h"
#include "board_support.h"
#include "follower_hub.h"
#include "organiser_state.h"
#include "web_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <regex>

namespace benchpad::server::board {
namespace {

using namespace benchpad::server::testing;

std::shared_ptr<const Snapshot> snapshot(std::uint64_t version, std::string state = "{}") {
    return std::make_shared<const Snapshot>(Snapshot{version, std::move(state), "{}"});
}

TEST(FollowerHub, AWokenStreamGetsOnlyTheNewestSnapshot) {
    FollowerHub hub;
    int woken = 0;
    const auto stream = hub.subscribe([&] { ++woken; });
    for (std::uint64_t version = 1; version <= 3; ++version)
        hub.publish(snapshot(version));
    EXPECT_EQ(woken, 3);
    const auto update = hub.update_after(0);
    ASSERT_EQ(update.outcome, FollowerHub::Update::Outcome::Fresh);
    ASSERT_TRUE(update.snapshot);
    EXPECT_EQ(update.snapshot->version, 3u);
    EXPECT_EQ(hub.update_after(3).outcome, FollowerHub::Update::Outcome::Quiet);
    hub.unsubscribe(stream);
    hub.publish(snapshot(4));
    EXPECT_EQ(woken, 3);
}

TEST(FollowerHub, ClosingWakesEveryStreamEndsItAndRefusesNewOnes) {
    FollowerHub hub;
    bool woken = false;
    EXPECT_NE(hub.subscribe([&] { woken = true; }), 0u);
    hub.close();
    EXPECT_TRUE(woken);
    EXPECT_EQ(hub.update_after(0).outcome, FollowerHub::Update::Outcome::Closed);
    EXPECT_EQ(hub.subscribe([] {}), 0u);
}

TEST(FollowerHub, AStateAskedForIsHandedOverOnceMadeOrAtClose) {
    FollowerHub hub;
    hub.publish(snapshot(1));
    hub.publish(std::make_shared<const Delta>(Delta{2, "{}"}));
    int asked = 0;
    hub.on_state_wanted([&] { ++asked; });
    std::vector<std::uint64_t> handed;
    hub.when_current([&](auto state) { handed.push_back(state->version); });
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(handed.empty()); // only version 1 is made
    hub.publish(snapshot(2));
    hub.when_current([&](auto state) { handed.push_back(state->version); }); // at once
    EXPECT_EQ(handed, (std::vector<std::uint64_t>{2, 2}));
    hub.publish(std::make_shared<const Delta>(Delta{3, "{}"}));
    hub.when_current([&](auto state) { handed.push_back(state->version); });
    hub.close();
    EXPECT_EQ(handed, (std::vector<std::uint64_t>{2, 2, 2}));
    hub.on_state_wanted({});
}

constexpr const char* kHostile = "<img src=x onerror=alert(1)>";

Roster small_roster() {
    return parse_roster("judge 1 张伟\njudge 2 李娜\njudge 3 王芳\njudge 4 刘洋\n"
                        "category 10 rule=trimmed:1 创意设计\n"
                        "contestant 第一组\ncontestant " +
                        std::string(kHostile) + "\n");
}

ScoreSheetRow stored_row(std::string category, std::string contestant,
                         std::map<int, std::string> scores) {
    ScoreSheetRow row{std::move(category), std::move(contestant), {}};
    for (const auto& [judge, score] : scores)
        row.scores[judge - 1] = score;
    return row;
}

struct Published {
    Json state;
    Json results;
    std::string state_text;
};

Published publish(BoardModel& model, std::uint64_t version) {
    const auto snapshot = model.snapshot(version);
    return {Json::parse(snapshot.state), Json::parse(snapshot.results), snapshot.state};
}

TEST(BoardModel, KeepsTheStandingScoresSecretUntilEveryJudgeAskedHasScored) {
    BoardModel model;
    model.open(small_roster(),
               {stored_row("创意设计", "第一组", {{1, "7"}, {2, "8"}, {3, "9"}, {4, "6"}})});
    LiveView live;
    live.prompt = Cell{0, 1};
    live.connected = {1, 2, 3, 4};
    live.asked = {1, 2, 3, 4};
    model.apply(live, std::nullopt);

    live.scored = {{1, "9.5"}};
    model.apply(live, SavedScore{1, {0, 1}, "9.5"});
    auto shown = publish(model, 2);
    EXPECT_EQ(shown.state_text.find("9.5"), std::string::npos) << shown.state_text;
    EXPECT_FALSE(shown.state["prompt"]["complete"]);
    EXPECT_EQ(shown.state["prompt"]["contestant"], kHostile);
    EXPECT_TRUE(shown.state["prompt"]["result"].is_null());
    ASSERT_EQ(shown.state["prompt"]["marks"].size(), 4u);
    for (const auto& mark : shown.state["prompt"]["marks"]) {
        EXPECT_FALSE(mark.contains("score")) << mark;
        EXPECT_EQ(mark["scored"], mark["judge"] == 1) << mark;
    }
    EXPECT_EQ(shown.state["progress"][0][1]["scored"], 1); // who, never what
    EXPECT_TRUE(shown.results["categories"][0]["contestants"][1]["scores"].empty());
    EXPECT_EQ(shown.results["withheld"]["contestant"], kHostile);
    // The finished row stays in view meanwhile, its trimmed scores marked.
    const auto& finished = shown.results["categories"][0]["contestants"][0];
    EXPECT_EQ(finished["scores"]["3"], "9");
    EXPECT_EQ(finished["dropped"], Json::array({3, 4}));
    EXPECT_EQ(finished["result"], "7.50");

    // A judge who leaves without scoring reveals nothing: the others' scores stay secret
    // until the organiser reveals them.
    live.connected = {1, 2, 3};
    model.apply(live, std::nullopt);
    live.scored[2] = "8";
    model.apply(live, SavedScore{2, {0, 1}, "8"});
    live.scored[3] = "7";
    model.apply(live, SavedScore{3, {0, 1}, "7"});
    EXPECT_FALSE(model.prompt_complete());
    EXPECT_EQ(publish(model, 3).state_text.find("\"8\""), std::string::npos);

    live.revealed = true;
    live.asked_counts = {{Cell{0, 1}, 4}};
    model.apply(live, std::nullopt);
    EXPECT_TRUE(model.prompt_complete());
    // Shown early by the organiser, the result says it rests on three of the four asked.
    EXPECT_EQ(publish(model, 9).state["prompt"]["judges"], "3/4");
    shown = publish(model, 4);
    EXPECT_TRUE(shown.state["prompt"]["complete"]);
    EXPECT_EQ(shown.state["prompt"]["result"], "8.00");
    const auto& marks = shown.state["prompt"]["marks"];
    ASSERT_EQ(marks.size(), 3u) << marks; // judge 4 left without a score
    const std::vector<std::pair<std::string, bool>> expected = {
        {"9.5", true}, {"8", false}, {"7", true}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(marks[i]["score"], expected[i].first) << marks[i];
        EXPECT_EQ(marks[i]["dropped"], expected[i].second) << marks[i];
    }
    EXPECT_TRUE(shown.results["withheld"].is_null());
    EXPECT_EQ(shown.results["categories"][0]["contestants"][1]["scores"]["1"], "9.5");
    ASSERT_EQ(shown.state["ranking"].size(), 2u);
    EXPECT_EQ(shown.state["ranking"][0]["contestant"], kHostile);
    EXPECT_EQ(shown.state["ranking"][0]["total"], "8.00");
    EXPECT_EQ(shown.state["ranking"][0]["rank"], 1);
    EXPECT_EQ(shown.state["ranking"][1]["total"], "7.50");
}

TEST(BoardModel, StartsFromTheStoredTableAndLeavesOtherContestsRowsOut) {
    BoardModel model;
    model.open(small_roster(), {stored_row("创意设计", "第一组", {{2, "6.5"}}),
                                stored_row("创意设计", "另一组", {{1, "3"}}),
                                stored_row("现场表现", "第一组", {{1, "4"}})});
    const auto shown = publish(model, 1);
    EXPECT_TRUE(shown.state["prompt"].is_null());
    const auto& cell = shown.state["progress"][0][0];
    EXPECT_EQ(cell["scored"], 1);
    EXPECT_EQ(cell["missing"], Json::array({1, 3, 4}));
    EXPECT_EQ(shown.results["categories"][0]["contestants"][0]["scores"], Json({{"2", "6.5"}}));
    EXPECT_EQ(shown.results["categories"].size(), 1u);
    EXPECT_EQ(shown.state["progress"][0][1]["scored"], 0);
}

// A random contest, a step at a time: prompts given and repeated (which withholds a cell's scores
// again), scores for the standing prompt and corrections elsewhere, ties, judges coming and going
// on pages and terminals, reveals, a judge asked again, the end and its undoing.
class RandomContest {
  public:
    static const Roster& roster() {
        static const Roster roster =
            parse_roster("judge 1 张伟\njudge 2 李娜\njudge 3 王芳\njudge 4 刘洋\n"
                         "category 10 rule=trimmed:1 创意设计\ncategory 10 rule=sum 技术实现\n"
                         "category 10 rule=mean weight=0.5 现场表现\n"
                         "contestant 第一组\ncontestant 第二组\ncontestant 第三组\n"
                         "contestant 第四组\ncontestant 第五组\ncontestant 第六组\n");
        return roster;
    }
    static std::vector<ScoreSheetRow> stored() {
        return {stored_row("创意设计", "第二组", {{1, "7"}, {2, "8"}, {3, "9"}}),
                stored_row("技术实现", "第二组", {{1, "3"}, {2, "4"}}),
                stored_row("现场表现", "第二组", {{4, "6"}})};
    }

    explicit RandomContest(unsigned seed) : m_random(seed) { live.connected = {1, 2, 3, 4}; }

    std::size_t pick(std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(m_random);
    }

    // Changes `live` as the server would; the score saved, when one is.
    std::optional<SavedScore> step(int number) {
        static const std::vector<std::string> scores = {"0", "5", "5.0", "6.5", "7.25", "10", "x"};
        std::optional<SavedScore> saved;
        switch (pick(10)) {
        case 0: { // a prompt, given or repeated
            live.prompt = Cell{pick(3), pick(6)};
            live.asked = live.connected;
            live.scored.clear();
            live.revealed = false;
            live.corrections.clear();
            if (!live.asked.empty()) live.asked_counts[*live.prompt] = live.asked.size();
            break;
        }
        case 1: // the organiser shows the scores early
            live.revealed = live.prompt.has_value();
            break;
        case 2: { // a judge comes or goes
            const int judge = static_cast<int>(pick(4)) + 1;
            const auto found = std::find(live.connected.begin(), live.connected.end(), judge);
            if (found == live.connected.end()) {
                live.connected.insert(
                    std::upper_bound(live.connected.begin(), live.connected.end(), judge), judge);
                live.devices[judge] = {pick(2) == 0, "127.0.0.1:" + std::to_string(number)};
            } else {
                live.connected.erase(found);
                live.devices.erase(judge);
            }
            break;
        }
        case 3: // a correction outside the standing prompt
            saved = SavedScore{static_cast<int>(pick(4)) + 1, Cell{pick(3), pick(6)},
                               scores[pick(scores.size())]};
            break;
        case 4: // one judge asked again for an earlier cell, or the contest ends or goes on
            if (pick(2) == 0) {
                live.corrections[static_cast<int>(pick(4)) + 1] = Cell{pick(3), pick(6)};
            } else {
                live.finished = !live.finished;
            }
            break;
        default: // a score for the standing prompt
            if (!live.prompt || live.asked.empty()) break;
            saved = SavedScore{live.asked[pick(live.asked.size())], *live.prompt,
                               scores[pick(scores.size() - 1)]};
            live.scored[saved->judge] = saved->score;
            break;
        }
        return saved;
    }

    LiveView live;

  private:
    std::mt19937 m_random;
};

// A page that followed every change, and one that dropped out now and then and came back
// saying which version it saw last, against a fresh page at the same version, after each step of
// a random contest.
TEST(BoardModel, PagesThatFollowTheChangesMatchAFreshPageAfterAnyContest) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        RandomContest contest(seed);
        BoardModel model;
        model.open(RandomContest::roster(), RandomContest::stored());
        FollowerHub hub;
        std::uint64_t version = 1;
        hub.publish(std::make_shared<const Snapshot>(model.snapshot(version)));
        Json follower = Json::parse(hub.latest()->state);
        Json returning = follower;
        bool away = false;

        for (int step = 0; step < 150; ++step) {
            const auto saved = contest.step(step);
            // The returning page drops out for a while, then asks for what it missed.
            if (!away && contest.pick(10) == 0) {
                away = true;
            } else if (away && contest.pick(4) == 0) {
                away = false;
                const auto missed = hub.changes_after(returning["version"].get<std::uint64_t>());
                ASSERT_TRUE(missed.has_value()); // a few dozen changes at most: all kept
                for (const auto& delta : *missed)
                    apply_delta(returning, Json::parse(delta->text));
            }
            const auto change = model.apply(contest.live, saved);
            if (!change.is_null()) {
                Json delta = {{"version", ++version}};
                delta.update(change);
                EXPECT_LT(delta.dump().size(), 2000u) << delta.dump();
                hub.publish(std::make_shared<const Delta>(Delta{version, delta.dump()}));
                apply_delta(follower, Json::parse(delta.dump()));
                if (!away) apply_delta(returning, Json::parse(delta.dump()));
            }

            const auto fresh = Json::parse(model.snapshot(version).state);
            ASSERT_EQ(follower, fresh) << "step " << step;
            if (!away) {
                ASSERT_EQ(returning, fresh) << "step " << step;
            }
        }
    }
}

// The organiser's page the same way: every score before it is shown, ranks within categories,
// devices and the activity, change by change, against the whole state made fresh.
TEST(OrganiserModel, APageThatFollowsTheChangesMatchesAFreshStateAfterAnyContest) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        RandomContest contest(seed);
        BoardModel board;
        board.open(RandomContest::roster(), RandomContest::stored());
        OrganiserModel organiser;
        for (int entry = 0; entry < 3; ++entry)
            organiser.note(Activity{"09:00:0" + std::to_string(entry), false, "开始"});
        organiser.open(board);
        std::uint64_t version = 1;
        Json follower = Json::parse(organiser.state(board, version));

        for (int step = 0; step < 150; ++step) {
            const auto saved = contest.step(step);
            board.apply(contest.live, saved);
            auto change = organiser.apply(board, saved);
            if (contest.pick(3) == 0) {
                const auto noted = organiser.note(
                    Activity{"09:01:00", step % 2 == 0, "第 " + std::to_string(step) + " 步"});
                if (change.is_null()) change = OrganiserModel::Json::object();
                change.update(noted);
            }
            if (!change.is_null()) {
                Json delta = {{"version", ++version}};
                delta.update(Json::parse(change.dump()));
                EXPECT_LT(delta.dump().size(), 4096u) << delta.dump();
                apply_organiser_change(follower, delta);
            }
            ASSERT_EQ(follower, Json::parse(organiser.state(board, version))) << "step " << step;
        }
    }
}

TEST(FollowerHub, AStreamGetsEveryChangeItMissedOrTheWholeStateWhenTheyAreNoLongerKept) {
    FollowerHub hub;
    hub.publish(snapshot(1));
    for (std::uint64_t version = 2; version <= 4; ++version)
        hub.publish(std::make_shared<const Delta>(Delta{version, std::to_string(version)}));
    auto waited = hub.update_after(2);
    ASSERT_EQ(waited.outcome, FollowerHub::Update::Outcome::Fresh);
    ASSERT_EQ(waited.changes.size(), 2u);
    EXPECT_EQ(waited.changes[0]->text, "3");
    EXPECT_EQ(waited.changes[1]->text, "4");
    EXPECT_EQ(hub.changes_after(4)->size(), 0u);
    EXPECT_FALSE(hub.changes_after(5).has_value()); // from another run of the server

    // Past the ring, a stream must start again from the whole state, which is made on request.
    for (std::uint64_t version = 5; version <= 4 + FollowerHub::kKeptChanges; ++version)
        hub.publish(std::make_shared<const Delta>(Delta{version, std::to_string(version)}));
    EXPECT_FALSE(hub.changes_after(2).has_value());
    EXPECT_TRUE(hub.changes_after(4).has_value());
    waited = hub.update_after(1);
    ASSERT_EQ(waited.outcome, FollowerHub::Update::Outcome::Fresh);
    EXPECT_TRUE(waited.changes.empty());
    EXPECT_EQ(waited.snapshot, nullptr); // the whole state is older than the newest change

    const auto newest = hub.version();
    int asked = 0;
    hub.on_state_wanted([&] {
        ++asked;
        hub.publish(snapshot(newest, "whole"));
    });
    std::vector<std::string> handed;
    for (int i = 0; i < 2; ++i)
        hub.when_current([&](auto state) { handed.push_back(state->state); });
    EXPECT_EQ(handed, (std::vector<std::string>{"whole", "whole"}));
    EXPECT_EQ(asked, 1); // made once, then shared
    hub.on_state_wanted({});
}

TEST(BoardResults, SaysEachRuleInTheAudiencesWordsAndAsAHeading) {
    const Roster roster = parse_roster("judge 1 a\ncontestant G\n"
                                       "category 10 A\n"
                                       "category 10 rule=sum weight=1.0 B\n"
                                       "category 10 rule=trimmed:1 weight=0.4 C\n"
                                       "category 10 rule=trimmed:2 weight=2 D\n"
                                       "category 10 rule=trimmed:9 E\n");
    struct Words {
        std::string whole;
        std::string heading; // the organiser's column heading
        std::optional<std::string> weight;
    };
    const std::vector<Words> expected = {
        {"全部评分取平均", "A（取平均）", std::nullopt},
        {"求和", "B（求和）", std::nullopt},
        {"去掉一个最高分和一个最低分后取平均", "C（去掉最高最低分，×0.4）", "0.4"},
        {"去掉两个最高分和两个最低分后取平均", "D（去掉两个最高最低分，×2）", "2"},
        {"去掉九个最高分和九个最低分后取平均", "E（去掉九个最高最低分）", std::nullopt}};
    ASSERT_EQ(roster.categories.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& category = roster.categories[i];
        EXPECT_EQ(rule_words(category), expected[i].whole) << i;
        EXPECT_EQ(category_heading(category), expected[i].heading) << i;
        EXPECT_EQ(shown_weight(category), expected[i].weight) << i;
        const auto shown = category_json(category);
        EXPECT_EQ(shown["rule"], expected[i].whole) << i;
        if (expected[i].weight) {
            EXPECT_EQ(shown["weight"], *expected[i].weight) << i;
        } else {
            EXPECT_TRUE(shown["weight"].is_null()) << i;
        }
    }
}

// What the audience's ranking needs besides the total: the title, each category's rule and
// result, and where a result rests on fewer judges than asked; the withheld cell stays blank.
TEST(BoardModel, RankingCarriesCategoryResultsButNotTheWithheldOne) {
    const Roster roster = parse_roster("title 春季歌手大赛\njudge 1 张伟\njudge 2 李娜\n"
                                       "judge 3 王芳\n"
                                       "category 10 rule=trimmed:1 weight=0.4 创意设计\n"
                                       "category 5 rule=sum weight=0.6 现场表现\n"
                                       "contestant 第一组\ncontestant 第二组\n");
    BoardModel model;
    model.open(roster, {stored_row("创意设计", "第一组", {{1, "7"}, {2, "8"}, {3, "9"}}),
                        stored_row("现场表现", "第一组", {{1, "4"}, {2, "5"}}),
                        stored_row("创意设计", "第二组", {{1, "6"}, {2, "6"}, {3, "6"}})});
    LiveView live;
    live.prompt = Cell{1, 1};
    live.connected = {1, 2, 3};
    live.asked = {1, 2, 3};
    live.scored = {{1, "5"}};
    live.asked_counts = {{Cell{1, 0}, 3}, {Cell{1, 1}, 3}};
    model.apply(live, SavedScore{1, {1, 1}, "5"});
    const auto shown = publish(model, 1);

    EXPECT_EQ(shown.state["title"], "春季歌手大赛");
    const auto& categories = shown.state["categories"];
    ASSERT_EQ(categories.size(), 2u);
    EXPECT_EQ(categories[0]["rule"], "去掉一个最高分和一个最低分后取平均");
    EXPECT_EQ(categories[0]["weight"], "0.4");
    EXPECT_EQ(categories[1]["rule"], "求和");
    EXPECT_EQ(categories[1]["weight"], "0.6");

    const auto& ranking = shown.state["ranking"];
    ASSERT_EQ(ranking.size(), 2u);
    // 8 × 0.4 + 9 × 0.6, from two of the three judges asked in the second category: a sum of
    // scores out of 5 is whole, and the total has the places of its most precise part.
    EXPECT_EQ(ranking[0]["contestant"], "第一组");
    EXPECT_EQ(ranking[0]["total"], "8.60");
    EXPECT_EQ(ranking[0]["results"], Json::array({"8.00", "9"}));
    EXPECT_EQ(ranking[0]["judges"], Json::array({nullptr, "2/3"}));
    // The standing cell holds judge 1's 5 on record, yet no result of it is published.
    EXPECT_EQ(ranking[1]["contestant"], "第二组");
    EXPECT_TRUE(ranking[1]["total"].is_null());
    EXPECT_EQ(ranking[1]["results"], Json::array({"6.00", nullptr}));
    EXPECT_FALSE(ranking[1].contains("judges")) << ranking[1];
}

// A board with a fixed snapshot on a free loopback port.
struct LocalBoard {
    explicit LocalBoard(WebOptions options = {}) : server(with_free_port(options), hub) {
        hub.publish(snapshot(1, R"({"version":1})"));
    }
    static WebOptions with_free_port(WebOptions options) {
        options.port = 0;
        return options;
    }
    FollowerHub hub;
    WebServer server;
};

TEST(WebServer, ServesItsOwnFilesUnderAStrictPolicyAndNothingElse) {
    LocalBoard board;
    struct Case {
        std::string path;
        int status;
        std::string type;
    };
    const std::vector<Case> cases = {
        {"/", 200, "text/html"},
        {"/organiser", 200, "text/html"},
        {"/organiser/organiser.js", 200, "text/javascript"},
        {"/board.js", 200, "text/javascript"},
        {"/board.css", 200, "text/css"},
        {"/api/state", 200, "application/json"},
        {"/api/results", 200, "application/json"},
        {"/?x=<script>", 200, "text/html"},
        {"/nothing", 404, "text/plain"},
        {"/boardXjs", 404, "text/plain"},
        {"/api/state/1", 404, "text/plain"},
        {"/../../etc/passwd", 404, "text/plain"},
    };
    for (const auto& each : cases) {
        const auto reply = http_get(board.server.port(), each.path);
        EXPECT_EQ(reply.status, each.status) << each.path;
        const auto type = reply.headers.find("Content-Type");
        ASSERT_NE(type, reply.headers.end()) << each.path;
        EXPECT_TRUE(type->second.starts_with(each.type)) << each.path << ": " << type->second;
        const auto policy = reply.headers.find("Content-Security-Policy");
        ASSERT_NE(policy, reply.headers.end()) << each.path;
        EXPECT_NE(policy->second.find("default-src 'none'"), std::string::npos);
        EXPECT_EQ(policy->second.find("unsafe"), std::string::npos);
    }

    WebClient client("127.0.0.1", board.server.port());
    const auto posted = client.Post("/api/state", "{}", "application/json");
    ASSERT_TRUE(posted);
    EXPECT_NE(posted->status, 200);
    EXPECT_EQ(http_get(board.server.port(), "/api/state").body, R"({"version":1})");
}

TEST(WebServer, MalformedRequestsGetAnErrorOrACloseAndChangeNothing) {
    // An error answered on a connection kept alive ends in a wait for the next request: short
    // here, so the test does not wait the program's two seconds.
    WebOptions options;
    options.read_timeout = 1s;
    options.keep_alive_timeout = 100ms;
    LocalBoard board(options);
    const auto port = board.server.port();
    const std::vector<std::string> requests = {
        "GARBAGE\r\n\r\n",
        std::string("\0\xff\xfe\r\n\r\n", 7),
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + std::string(100000, 'a') + "\r\n\r\n",
        "POST /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000000\r\n\r\n{",
        "DELETE /api/results HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
    };
    for (const auto& request : requests) {
        TestClient client(port);
        client.send_raw(request);
        const auto status = client.read_line();
        if (status) {
            EXPECT_FALSE(status->starts_with("HTTP/1.1 2")) << *status;
        }
        EXPECT_TRUE(client.closed_by_server()) << request.substr(0, 40);
    }
    EXPECT_EQ(http_get(port, "/api/state").body, R"({"version":1})");
}

TEST(WebServer, PagesNeedNothingFromOutsideAndRunNoInlineScript) {
    for (const auto& asset : board_assets()) {
        std::string body(asset.body);
        // SVG's namespace is a name that is never fetched.
        static const std::string kSvgNamespace = "'http://www.w3.org/2000/svg'";
        for (auto at = body.find(kSvgNamespace); at != std::string::npos;
             at = body.find(kSvgNamespace))
            body.erase(at, kSvgNamespace.size());
        EXPECT_EQ(body.find("http:"), std::string::npos) << asset.path;
        EXPECT_EQ(body.find("https:"), std::string::npos) << asset.path;
        EXPECT_EQ(body.find("innerHTML"), std::string::npos) << asset.path;
        EXPECT_EQ(body.find("<script>"), std::string::npos) << asset.path;
        if (asset.content_type.starts_with("text/html")) {
            EXPECT_FALSE(std::regex_search(body, std::regex(R"(\son[a-z]+\s*=)"))) << asset.path;
        }
    }
}

TEST(WebServer, ABusyAddressIsReported) {
    LocalBoard first;
    WebOptions options;
    options.port = first.server.port();
    FollowerHub hub;
    EXPECT_THROW(WebServer(options, hub), BoardError);
}

HttpReply get_with(std::uint16_t port, const std::string& path, const WebHeaders& headers) {
    WebClient client("127.0.0.1", port);
    client.set_read_timeout(kPatience);
    const auto result = client.Get(path, headers);
    if (!result) return {};
    return {result->status, result->body, result->headers};
}

TEST(WebServer, WhenFullTheNewestIsTurnedAwayNeverAStreamAndJudgesHaveTheirOwnPlaces) {
    WebOptions options;
    options.places.audience = 3;
    options.places.reserved = 2;
    options.ping_interval = 200ms; // so a page that left is noticed soon
    LocalBoard board(options);
    const auto port = board.server.port();
    std::vector<std::unique_ptr<EventStream>> streams;
    for (int i = 0; i < 3; ++i) {
        streams.push_back(std::make_unique<EventStream>(port));
        ASSERT_TRUE(streams.back()->next()) << i; // the board as it stands
    }

    struct Case {
        std::string path;
        int status; // 503: turned away; anything else: it had a place
    };
    const std::vector<Case> cases = {
        {"/api/state", 503},       {"/events", 503},      {"/", 503},
        {"/judgement", 503},       {"/judge", 200},       {"/judge/api/x?y=1", 404},
        {"/organiser?key=1", 200}, {"/organiser/x", 404},
    };
    for (const auto& each : cases) {
        const auto reply = http_get(port, each.path);
        EXPECT_EQ(reply.status, each.status) << each.path;
        if (each.status == 503) {
            EXPECT_EQ(reply.headers.count("Retry-After"), 1u) << each.path;
            EXPECT_TRUE(reply.headers.count("Content-Security-Policy")) << each.path;
        }
    }
    // A phone's browser turned away at the page itself tries again by itself.
    const auto page = get_with(port, "/", {{"Accept", "text/html,*/*"}});
    EXPECT_EQ(page.status, 503);
    EXPECT_NE(page.body.find("http-equiv=\"refresh\""), std::string::npos) << page.body;

    // Every stream admitted first is still there and still live.
    board.hub.publish(snapshot(2, R"({"version":2})"));
    for (auto& stream : streams) {
        const auto event = stream->next();
        ASSERT_TRUE(event);
        EXPECT_EQ(event->data["version"], 2);
    }
    // Once one leaves, a newcomer gets its place.
    streams.pop_back();
    EXPECT_TRUE(eventually([&] { return http_get(port, "/api/state").status == 200; }));
}

TEST(WebServer, AConnectionIdleBetweenRequestsMakesRoomForANewOne) {
    WebOptions options;
    options.places.audience = 2;
    options.keep_alive_timeout = 60s;
    LocalBoard board(options);
    const auto port = board.server.port();
    EventStream projector(port);
    ASSERT_TRUE(projector.next());
    TestClient idle(port);
    idle.send_raw("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_EQ(idle.read_line(), "HTTP/1.1 200 OK");
    ASSERT_TRUE(eventually([&] { return board.server.open_connections() == 2; }));

    // Eventually: the server may still be finishing its answer on the idle connection.
    EXPECT_TRUE(eventually([&] { return http_get(port, "/api/state").status == 200; }));
    EXPECT_TRUE(idle.closed_by_server());
    board.hub.publish(snapshot(2, R"({"version":2})"));
    const auto event = projector.next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->data["version"], 2);
}

TEST(WebServer, AnswersRetryLaterUntilItsFirstStateIsReady) {
    FollowerHub hub; // nothing published yet
    WebServer server(LocalBoard::with_free_port({}), hub);
    for (const std::string path : {"/api/state", "/api/results", "/events"}) {
        const auto reply = http_get(server.port(), path);
        EXPECT_EQ(reply.status, 503) << path;
        EXPECT_EQ(reply.headers.count("Retry-After"), 1u) << path;
    }
    // The page itself loads, and keeps asking until there is something to show.
    EXPECT_EQ(http_get(server.port(), "/").status, 200);
    hub.publish(snapshot(1, R"({"version":1})"));
    EXPECT_EQ(http_get(server.port(), "/api/state").body, R"({"version":1})");
}

// Connections that dribble their request a byte at a time, as a crowd of broken or hostile
// clients might, while a projector follows the board and pages load. The time a request may take
// is shorter than the program's, so the test waits for it only briefly; the rule it checks is the
// same at any length.
TEST(WebServer, DribbledRequestsAreClosedAndHoldUpNoPageNorTheProjector) {
    constexpr int kSlow = 70; // more than one address's audience places
    WebOptions options;       // places as the program has them
    options.read_timeout = 2s;
    // Each byte comes well within the limit, yet the whole request would take seconds more.
    constexpr auto kByteEvery = 250ms;
    LocalBoard board(options);
    const auto port = board.server.port();
    const auto limit = options.read_timeout;
    EventStream projector(port);
    ASSERT_TRUE(projector.next());

    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<pollfd> slow; // fd -1 once the server has closed it
    std::vector<Clock::time_point> dialled;
    for (int i = 0; i < kSlow; ++i) {
        dialled.push_back(Clock::now());
        slow.push_back({dial_socket("127.0.0.1", "127.0.0.1", port), POLLIN, 0});
        ASSERT_GE(slow.back().fd, 0);
        ASSERT_EQ(::send(slow.back().fd, request.data(), 1, MSG_NOSIGNAL), 1);
    }
    const auto all_still_open = [&] {
        for (auto& client : slow)
            client.revents = 0;
        return ::poll(slow.data(), slow.size(), 0) == 0;
    };
    std::vector<std::optional<Clock::time_point>> closed_at(kSlow);
    const auto open_left = [&] {
        return std::count(closed_at.begin(), closed_at.end(), std::nullopt) > 0;
    };
    std::size_t sent = 1;
    auto next_byte = Clock::now() + kByteEvery;
    std::uint64_t version = 1;
    int rounds = 0;
    const auto give_up = Clock::now() + limit + kPatience;
    while (open_left() && Clock::now() < give_up) {
        for (const std::string path : {"/", "/board.js", "/api/state"})
            EXPECT_EQ(http_get(port, path).status, 200) << path;
        ++version;
        board.hub.publish(snapshot(version, R"({"version":)" + std::to_string(version) + "}"));
        EXPECT_TRUE(projector.until([&](const Json& data) { return data["version"] == version; }))
            << version;
        // The pages and the projector were served while every slow connection still held its
        // spot, not once the slow ones had been closed: the first round always, and every round
        // that ended before any of them could be.
        if (++rounds == 1 || Clock::now() < dialled.front() + limit) {
            EXPECT_TRUE(all_still_open()) << "round " << rounds;
        }
        if (Clock::now() >= next_byte) {
            for (const auto& client : slow) {
                if (client.fd >= 0) ::send(client.fd, request.data() + sent, 1, MSG_NOSIGNAL);
            }
            ++sent;
            next_byte += kByteEvery;
        }
        ::poll(slow.data(), slow.size(), 100);
        for (int i = 0; i < kSlow; ++i) {
            char byte;
            if (slow[i].fd < 0 || !(slow[i].revents & (POLLIN | POLLHUP | POLLERR)) ||
                ::recv(slow[i].fd, &byte, 1, MSG_DONTWAIT) > 0) {
                continue;
            }
            closed_at[i] = Clock::now();
            ::close(slow[i].fd);
            slow[i].fd = -1;
        }
    }
    for (const auto& client : slow) {
        if (client.fd >= 0) ::close(client.fd);
    }
    for (int i = 0; i < kSlow; ++i) {
        ASSERT_TRUE(closed_at[i]) << "slow connection " << i << " is still open";
        // Never before its time was up, counted from before it was even dialled.
        EXPECT_GE(*closed_at[i] - dialled[i], limit) << i;
    }
    EXPECT_LT(sent, request.size()); // none ever finished its request
    std::cout << kSlow << " slow connections closed after " << rounds
              << " rounds of pages and changes\n";
    EXPECT_FALSE(projector.ended());
}

TEST(WebServer, APageThatComesBackGetsOnlyWhatItMissedWhenThisRunStillKeepsIt) {
    LocalBoard board;
    const auto port = board.server.port();
    EventStream projector(port);
    ASSERT_TRUE(projector.next());
    for (std::uint64_t version = 2; version <= 4; ++version) {
        board.hub.publish(std::make_shared<const Delta>(
            Delta{version, R"({"version":)" + std::to_string(version) + R"(,"judges":[]})"}));
    }
    const auto changed = projector.until([](const Json& data) { return data["version"] == 4; });
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->name, "delta");
    EXPECT_EQ(changed->id, board.hub.run() + ".4");
    board.hub.on_state_wanted([&] { board.hub.publish(snapshot(4, R"({"version":4})")); });

    const std::string run = board.hub.run();
    struct Case {
        std::string seen; // Last-Event-ID
        std::string path;
        std::vector<std::pair<std::string, int>> first; // event names and versions
    };
    const std::vector<Case> cases = {
        {run + ".2", "/events", {{"delta", 3}, {"delta", 4}}},
        {"", "/events?after=" + run + ".3", {{"delta", 4}}},
        {run + ".4", "/events", {}},             // nothing missed
        {"1.2", "/events", {{"state", 4}}},      // from another run of the server
        {run + ".9", "/events", {{"state", 4}}}, // ahead of this run
        {run + ".x", "/events", {{"state", 4}}}, // not an id this server gave
        {"", "/events", {{"state", 4}}},         // a new page
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.seen + " " + test.path);
        EventStream page(port, test.seen, test.path);
        for (const auto& [name, version] : test.first) {
            const auto event = page.next();
            ASSERT_TRUE(event);
            EXPECT_EQ(event->name, name);
            EXPECT_EQ(event->data["version"], version);
        }
        EXPECT_FALSE(page.next(100ms));
    }
    board.hub.on_state_wanted({});
}

TEST(WebServer, AReaderThatStallsHoldsUpOnlyItself) {
    WebOptions options;
    options.write_timeout = 1s;
    LocalBoard board(options);
    const auto port = board.server.port();
    // A small receive buffer, fixed, so the server's writes soon find no room.
    const int stalled = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(stalled, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    EventStream reader(port);
    ASSERT_TRUE(reader.next());

    // Far more than the server's send buffer holds (at most 4 MiB here), so the stalled
    // stream's writes block.
    const std::string padding(256 * 1024, 'x');
    for (std::uint64_t version = 2; version <= 40; ++version) {
        auto next = snapshot(version, R"({"version":)" + std::to_string(version) +
                                          R"(,"padding":")" + padding + R"("})");
        board.hub.publish(std::move(next));
        ASSERT_TRUE(reader.until([&](const Json& data) { return data["version"] == version; }))
            << version;
    }
    // A stream nobody reads is given up after the write timeout.
    EXPECT_TRUE(eventually([&] { return board.server.open_connections() == 1; }));
    ::close(stalled);
    EXPECT_EQ(http_get(port, "/api/state").status, 200);
}

struct RevealCase {
    const char* name;
    std::vector<int> asked;
    std::vector<int> connected;
    std::vector<int> scored;
    bool revealed;
    bool complete;
};

class RevealRule : public ::testing::TestWithParam<RevealCase> {};

TEST_P(RevealRule, ShowsTheStandingScoresOnlyWhenFinal) {
    const auto& rule = GetParam();
    BoardModel model;
    model.open(small_roster(), {});
    LiveView live;
    live.prompt = Cell{0, 0};
    live.asked = rule.asked;
    live.connected = rule.connected;
    for (const int judge : rule.scored)
        live.scored[judge] = "8";
    live.revealed = rule.revealed;
    model.apply(live, std::nullopt);
    EXPECT_EQ(model.prompt_complete(), rule.complete);
    EXPECT_EQ(publish(model, 1).state["prompt"]["complete"], rule.complete);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RevealRule,
    ::testing::Values(RevealCase{"AllAskedScored", {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, false, true},
                      RevealCase{
                          "OneAskedDroppedUnscored", {1, 2, 3}, {1, 2}, {1, 2}, false, false},
                      RevealCase{"OneStillToScore", {1, 2, 3}, {1, 2, 3}, {1, 3}, false, false},
                      RevealCase{"OrganiserReveals", {1, 2, 3}, {1, 2}, {1, 2}, true, true},
                      RevealCase{"NobodyAsked", {}, {}, {}, false, false},
                      // A judge who logged in later and was not asked is not waited for.
                      RevealCase{"UnaskedJudgePresent", {1, 2}, {1, 2, 3}, {1, 2}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace benchpad::server::board
