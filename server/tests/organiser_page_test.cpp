// The organiser's page against the real server and web part in one process: its key, its live
// state, its actions (the console's own commands) and its downloads.
#include "judge_page_support.h"

#include "board_feed.h"
#include "follower_hub.h"
#include "web_server.h"

#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

namespace benchpad::server::board {
namespace {

using namespace benchpad::server::testing;

constexpr const char* kRoster =
    "judge 1 评委1\njudge 2 评委2\njudge 3 评委3\n"
    "category 10 rule=trimmed:1 创意设计\ncategory 5 weight=0.4 现场表现\n"
    "contestant 第一组\ncontestant 第二组\ncontestant 第三组\n";

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// An organiser's page's state stream, read on a thread of its own.
class Follower {
  public:
    // A page that comes back names the last version it saw (`seen`) and holds the state it had.
    Follower(std::uint16_t port, const std::string& key, std::string seen = {}, Json state = {})
        : m_state(std::move(state)), m_reader(port, request(key, std::move(seen)),
                                              [this](const std::string& line) { take(line); }) {}

    int status() { return m_reader.status(); }

    // The newest state once it satisfies condition, or nothing within timeout.
    std::optional<Json> state_where(const std::function<bool(const Json&)>& condition,
                                    std::chrono::milliseconds timeout = kPatience) {
        std::optional<Json> found;
        m_reader.wait_for(timeout, [&] {
            if (!m_state.is_null() && condition(m_state)) found = m_state;
            return found.has_value();
        });
        return found;
    }

    // The kinds of line received so far ("state", "change", ...), and the last one's id.
    std::vector<std::string> kinds() {
        std::lock_guard lock(m_reader.mutex());
        return m_kinds;
    }
    // The state as it is now, with the id of the last line that made it.
    std::pair<Json, std::string> seen() {
        std::lock_guard lock(m_reader.mutex());
        return {m_state, m_last_id};
    }

    // The line that ended the stream, once it has ended.
    std::optional<Json> end(std::chrono::milliseconds timeout = kPatience) {
        if (!m_reader.ended(timeout)) return std::nullopt;
        std::lock_guard lock(m_reader.mutex());
        return m_end;
    }

  private:
    static StreamReader::Request request(const std::string& key, std::string seen) {
        StreamReader::Request request{"GET", "/organiser/api/follow"};
        request.headers.emplace("Authorization", "Bearer " + key);
        if (!seen.empty()) request.headers.emplace("Last-Event-ID", std::move(seen));
        return request;
    }

    // With the reader's lock held.
    void take(const std::string& text) {
        auto line = Json::parse(text, nullptr, false);
        const auto kind = line.value("type", "");
        if (kind != "ping") m_kinds.push_back(kind);
        if (line.contains("id")) m_last_id = line["id"];
        if (kind == "state") m_state = line["state"];
        if (kind == "change") {
            EXPECT_EQ(line["change"]["version"], m_state["version"].get<int>() + 1);
            apply_organiser_change(m_state, line["change"]);
        }
        if (kind == "end") m_end = line;
    }

    Json m_state;
    std::vector<std::string> m_kinds;
    std::string m_last_id;
    Json m_end;
    StreamReader m_reader;
};

// The server with its web part and board feed, as the program wires them.
class OrganiserTest : public ::testing::Test {
  protected:
    OrganiserTest()
        : feed(hub, &organiser_hub), web(WebOptions{"127.0.0.1", 0}, hub, &organiser_hub),
          server(kRoster, 10s, [this](ServerOptions& options) {
              options.web_urls = {web.url()};
              options.watcher = &feed;
          }) {
        web.attach_judges(&server.server().judge_desk());
        web.attach_organiser(&server.server().organiser_desk());
    }
    ~OrganiserTest() override { web.stop(); } // its threads call into the server

    std::string key() const { return stored_access_key(server.db(), "organiser"); }

    HttpReply act(const Json& action, const std::string& with_key, const WebHeaders& extra = {}) {
        WebClient client("127.0.0.1", web.port());
        client.set_read_timeout(kPatience);
        WebHeaders headers = extra;
        if (!with_key.empty()) headers.emplace("Authorization", "Bearer " + with_key);
        const auto result =
            client.Post("/organiser/api/act", headers, action.dump(), "application/json");
        if (!result) return {};
        return {result->status, result->body, result->headers};
    }

    // An action's answer, which must be a 200.
    Json answer(const Json& action) {
        const auto reply = act(action, key());
        EXPECT_EQ(reply.status, 200) << action << ": " << reply.body;
        return reply.status == 200 ? Json::parse(reply.body) : Json::object();
    }

    HttpReply download(const std::string& what, const std::string& with_key) {
        WebClient client("127.0.0.1", web.port());
        client.set_read_timeout(kPatience);
        const auto result = client.Get("/organiser/api/download?what=" + what,
                                       {{"Authorization", "Bearer " + with_key}});
        if (!result) return {};
        return {result->status, result->body, result->headers};
    }

    FollowerHub hub;
    FollowerHub organiser_hub;
    BoardFeed feed;
    WebServer web;
    RunningServer server;
};

// A terminal's next prompt line, skipping nothing: it must name the contestant. False (and a
// failure) when no line came.
[[nodiscard]] bool expect_prompt(TestClient& judge, const std::string& contestant) {
    const auto line = judge.read_line();
    EXPECT_TRUE(line) << "no prompt for " << contestant;
    if (!line) return false;
    EXPECT_NE(line->find(contestant), std::string::npos) << *line;
    return true;
}

TEST_F(OrganiserTest, ThePageRunsTheConsolesCommandsAndTheConsoleSaysWhatItDid) {
    auto one = server.judge(1);
    auto two = server.judge(2);
    auto three = server.judge(3);

    auto done = answer({{"action", "prompt"}, {"category", 0}, {"contestant", 1}});
    EXPECT_EQ(done["ok"], true);
    EXPECT_EQ(done["text"], "已请 3 位在线评委为 第二组 · 创意设计（满分 10）打分");
    for (auto* judge : {one.get(), two.get(), three.get()})
        ASSERT_TRUE(expect_prompt(*judge, "第二组"));
    EXPECT_TRUE(server.output().wait_for(
        "organiser's page at 127.0.0.1: prompted 3 connected judges to score 第二组 in 创意设计"));

    const char* scores[] = {"8", "9", "6.5"};
    for (int judge = 1; judge <= 3; ++judge) {
        auto& client = judge == 1 ? *one : judge == 2 ? *two : *three;
        client.send_line("@EXEC0" + std::to_string(judge) + ":update score_detail set 分数" +
                         std::to_string(judge) + " =" + scores[judge - 1] +
                         " where 分数类别='创意设计' and 小组名称='第二组'");
        ASSERT_TRUE(server.await_saved(judge));
    }

    // A finished cell is not prompted again without a second word, on the page as at the
    // console, and both name the same scores and result.
    const Json again_cell = {{"action", "prompt"}, {"category", 0}, {"contestant", 1}};
    auto refused = answer(again_cell);
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["confirm"], true);
    EXPECT_EQ(refused["text"],
              "所有评委都已为 第二组 · 创意设计（满分 10）打过分（评委1 8，评委2 9，"
              "评委3 6.5；结果 8.00）。要请所有评委重新打分吗？");
    ASSERT_TRUE(server.command("prompt 1 2",
                               "every judge has scored 第二组 in 创意设计 (highest 10) already "
                               "(1 评委1 8, 2 评委2 9, 3 评委3 6.5; result 8.00)"));
    auto confirmed = again_cell;
    confirmed["again"] = true;
    EXPECT_EQ(answer(confirmed)["ok"], true);
    for (auto* judge : {one.get(), two.get(), three.get()})
        ASSERT_TRUE(expect_prompt(*judge, "第二组"));

    struct Case {
        Json action;
        bool ok;
        std::string text;
        std::string console; // what the console says, when done
    };
    const std::vector<Case> cases = {
        {{{"action", "next"}, {"what", "contestant"}},
         true,
         "已请 3 位在线评委为 第三组 · 创意设计（满分 10）打分",
         "prompted 3 connected judges to score 第三组 in 创意设计"},
        {{{"action", "next"}, {"what", "contestant"}},
         false,
         "没有下一位了：第三组 是最后一位参赛者",
         ""},
        {{{"action", "next"}, {"what", "category"}},
         true,
         "已请 3 位在线评委为 第三组 · 现场表现（满分 5）打分",
         "prompted 3 connected judges to score 第三组 in 现场表现"},
        {{{"action", "next"}, {"what", "category"}},
         false,
         "没有下一项了：现场表现 是最后一个项目",
         ""},
        {{{"action", "again"}, {"judge", 2}},
         true,
         "已请评委 2 评委2 重新为 第三组 · 现场表现（满分 5）打分",
         "asked judge 2 评委2 to score 第三组 in 现场表现 (highest 5) again"},
        {{{"action", "again"}},
         true,
         "已请 3 位在线评委重新为 第三组 · 现场表现（满分 5）打分",
         "asked 3"},
        {{{"action", "again"}, {"judge", 7}}, false, "评委 7 不在名单上", ""},
        {{{"action", "reveal"}},
         true,
         "已公开 第三组 · 现场表现（满分 5）的分数：3 位评委中 0 位已评分；未评分：评委 1 "
         "评委1 、评委 2 评委2 、评委 3 评委3 ",
         "revealed the scores of 第三组"},
        {{{"action", "reveal"}}, false, "已经公开过 第三组 · 现场表现（满分 5）的分数", ""},
        {{{"action", "drop"}, {"judge", 3}},
         true,
         "已断开评委 3 评委3 的连接（终端 127.0.0.1:",
         "dropped judge 3 评委3"},
        {{{"action", "drop"}, {"judge", 3}}, false, "评委 3 评委3 未连接", ""},
        {{{"action", "prompt"}, {"category", 2}, {"contestant", 0}},
         false,
         "没有这个项目或参赛者",
         ""},
    };
    for (const auto& each : cases) {
        const auto from = server.output().size();
        const auto reply = answer(each.action);
        EXPECT_EQ(reply["ok"], each.ok) << each.action;
        EXPECT_TRUE(reply["text"].get<std::string>().starts_with(each.text))
            << each.action << ": " << reply["text"];
        if (each.ok) {
            EXPECT_TRUE(
                server.output().wait_for("organiser's page at 127.0.0.1: " + each.console, from))
                << each.action << "\n"
                << server.output().all();
        }
    }
    EXPECT_TRUE(three->closed_by_server());

    // A new link for a judge: answered with it, and the old one is refused at once.
    const auto old_key = link_key(server.db(), 1);
    const auto revoked = answer({{"action", "revoke"}, {"judge", 1}});
    EXPECT_EQ(revoked["ok"], true);
    EXPECT_EQ(revoked["link"], web.url() + "judge#k=" + link_key(server.db(), 1));
    EXPECT_NE(link_key(server.db(), 1), old_key);
    // With the rows of its QR code for the page to draw, a square; no Wi-Fi, as the roster names
    // none; and the key is on no line of the console.
    ASSERT_TRUE(revoked["qr"].is_array());
    const auto size = revoked["qr"].size();
    EXPECT_GE(size, 21u);
    for (const auto& row : revoked["qr"])
        EXPECT_EQ(row.get<std::string>().size(), size);
    EXPECT_FALSE(revoked.contains("wifi"));
    EXPECT_EQ(server.output().all().find(link_key(server.db(), 1)), std::string::npos);
}

// While another program holds the database the page's click is carried out and answered at
// once, but the answer says it is not on disk yet; every page hears when it is.
TEST_F(OrganiserTest, AnActionWaitingForALockedDatabaseIsAnsweredAsPendingAndConfirmedLater) {
    Follower page(web.port(), key());
    ASSERT_EQ(page.status(), 200);
    auto judge = server.judge(1);
    OpenWrite shell(server.db());
    auto pending = answer({{"action", "prompt"}, {"category", 0}, {"contestant", 0}});
    EXPECT_EQ(pending["ok"], true);
    EXPECT_EQ(pending["pending"], true);
    EXPECT_THAT(pending["text"].get<std::string>(), ::testing::HasSubstr("尚未写入磁盘"));
    ASSERT_TRUE(expect_prompt(*judge, "第一组"));
    shell.end();
    const auto confirmed = page.state_where([](const Json& state) {
        for (const auto& entry : state["activity"]) {
            if (entry.value("text", "").starts_with("已写入磁盘：已请 1 位在线评委为 第一组"))
                return true;
        }
        return false;
    });
    EXPECT_TRUE(confirmed);
}
TEST_F(OrganiserTest, NothingIsShownOrDoneWithoutTheOrganisersKey) {
    const auto right = key();
    ASSERT_GE(right.size(), 22u); // at least 128 bits
    const Json prompt = {{"action", "prompt"}, {"category", 0}, {"contestant", 0}};
    struct Case {
        const char* what;
        std::string key;
        WebHeaders headers;
        int status;
    };
    const std::vector<Case> cases = {
        {"no key", "", {}, 401},
        {"a wrong key",
         right.substr(0, right.size() - 1) + (right.back() == 'A' ? "B" : "A"),
         {},
         401},
        {"a judge's key", link_key(server.db(), 1), {}, 401},
        {"another site's form", right, {{"Origin", "http://example.com"}}, 403},
        {"a name another site's DNS gave us", right, {{"Host", "evil.example:80"}}, 421},
    };
    for (const auto& each : cases) {
        const auto reply = act(prompt, each.key, each.headers);
        EXPECT_EQ(reply.status, each.status) << each.what << ": " << reply.body;
    }
    // Bodies no page sends are refused before anything is asked of the server.
    const char* malformed[] = {
        "not json",
        R"(["prompt"])",
        R"({"action":"prompt"})",
        R"({"action":"prompt","category":0})",
        R"({"action":"prompt","category":1e300,"contestant":0})",
        R"({"action":"prompt","category":-1,"contestant":0})",
        R"({"action":"prompt","category":0.5,"contestant":0})",
        R"({"action":"prompt","category":"1","contestant":0})",
        R"({"action":"prompt","category":0,"contestant":0,"again":"yes"})",
        R"({"action":"drop","judge":-3})",
        R"({"action":"drop","judge":21})",
        R"({"action":"again","judge":4294967297})",
        R"({"action":"next","what":"sideways"})",
        R"({"action":"quit"})",
        R"({"action":7})",
    };
    for (const char* body : malformed) {
        WebClient client("127.0.0.1", web.port());
        const auto reply = client.Post("/organiser/api/act", {{"Authorization", "Bearer " + right}},
                                       body, "application/json");
        ASSERT_TRUE(reply) << body;
        EXPECT_EQ(reply->status, 400) << body;
        EXPECT_NE(reply->body.find("error"), std::string::npos) << body;
    }
    EXPECT_EQ(server.output().count("prompted"), 0u) << server.output().all();
    EXPECT_EQ(download("results", "").status, 401);
    EXPECT_EQ(Follower(web.port(), "").status(), 401);

    // The old page lives on only as a way to the organiser's.
    const auto progress = http_get(web.port(), "/progress");
    EXPECT_EQ(progress.status, 302);
    EXPECT_EQ(progress.headers.find("Location")->second, "/organiser");
    // The public state names no judge's address.
    auto judge = server.judge(1);
    const auto state = get_json(web.port(), "/api/state");
    EXPECT_TRUE(eventually(
        [&] { return get_json(web.port(), "/api/state")["judges"][0]["connected"] == true; }));
    EXPECT_EQ(get_json(web.port(), "/api/state").dump().find("127.0.0.1"), std::string::npos);

    // A guesser is slowed down, and the right key then waits too.
    int throttled = 0;
    for (int i = 0; i < 8; ++i)
        throttled += act(prompt, "guess" + std::to_string(i)).status == 429;
    EXPECT_GE(throttled, 2);
    const auto slowed = act(prompt, right);
    EXPECT_EQ(slowed.status, 429);
    EXPECT_EQ(slowed.headers.count("Retry-After"), 1u);
}

TEST_F(OrganiserTest, EveryOpenPageSeesEveryChangeWithinASecondScoresIncluded) {
    Follower first(web.port(), key());
    Follower second(web.port(), key());
    ASSERT_EQ(first.status(), 200);
    ASSERT_EQ(second.status(), 200);
    auto judge = server.judge(2);
    ASSERT_TRUE(server.command("prompt 2 1", "prompted"));
    ASSERT_TRUE(expect_prompt(*judge, "第一组"));
    judge->send_line("@EXEC02:update score_detail set 分数2 =4.5 where 分数类别='现场表现' and "
                     "小组名称='第一组'");
    ASSERT_TRUE(server.await_saved(2));
    const auto scored = [](const Json& state) {
        return !state["prompt"].is_null() && state["prompt"]["marks"][1]["score"] == "4.5";
    };
    for (auto* page : {&first, &second}) {
        const auto state = page->state_where(scored, 1s);
        ASSERT_TRUE(state);
        EXPECT_EQ((*state)["judges"][1]["device"], "terminal");
        EXPECT_EQ((*state)["cells"][1][0]["scores"][1], "4.5");
        EXPECT_EQ((*state)["cells"][1][0]["asked"], 1);
        EXPECT_EQ((*state)["categories"][1]["header"], "现场表现（取平均，×0.4）");
        EXPECT_EQ((*state)["activity"].back()["source"], "console");
        EXPECT_EQ((*state)["activity"].back()["text"],
                  "已请 1 位在线评委为 第一组 · 现场表现（满分 5）打分");
    }
    // The judge asked is the only one, so the cell is complete and public now; the organiser's
    // results are the console's.
    ASSERT_TRUE(server.command("results", "第一组 — 创意设计 blank, 现场表现 4.50; total blank"));
    EXPECT_EQ((*first.state_where(scored))["cells"][1][0]["result"], "4.50");
    // An action on one page shows on the other.
    const auto reply = act({{"action", "again"}}, key());
    ASSERT_EQ(reply.status, 200);
    EXPECT_TRUE(second.state_where(
        [](const Json& state) {
            return state["activity"].back()["source"] == "page" &&
                   state["prompt"]["marks"][1]["scored"] == false;
        },
        1s));
}

// After the whole state once, a page is sent only changes; one that comes back (its connection
// dropped) is sent only what it missed, and one from before a restart the whole state again.
TEST_F(OrganiserTest, APageIsSentChangesAndOnlyWhatItMissedWhenItComesBack) {
    // Each prompt is two changes: the prompt, and the line in the activity.
    const auto prompted = [](std::size_t contestant) {
        return [contestant](const Json& state) {
            return !state["prompt"].is_null() && state["prompt"]["contestant"] == contestant &&
                   state["activity"].size() == contestant + 1;
        };
    };
    std::pair<Json, std::string> before;
    {
        Follower page(web.port(), key());
        ASSERT_TRUE(page.state_where([](const Json&) { return true; }));
        ASSERT_TRUE(server.command("prompt 1 1", "prompted"));
        ASSERT_TRUE(page.state_where(prompted(0), 1s));
        EXPECT_THAT(page.kinds(), ::testing::ElementsAre("state", "change", "change"));
        before = page.seen();
    }
    ASSERT_TRUE(server.command("prompt 1 2", "prompted"));
    Follower returning(web.port(), key(), before.second, before.first);
    Follower fresh(web.port(), key());
    const auto caught_up = returning.state_where(prompted(1), 1s);
    ASSERT_TRUE(caught_up);
    EXPECT_EQ(returning.kinds().front(), "change");
    EXPECT_EQ(caught_up, fresh.state_where(prompted(1), 1s));

    Follower from_before_a_restart(web.port(), key(), "1.1", before.first);
    ASSERT_TRUE(from_before_a_restart.state_where(prompted(1), 1s));
    EXPECT_EQ(from_before_a_restart.kinds().front(), "state");
}

TEST_F(OrganiserTest, ANewKeyEndsEveryPageOpenedWithTheOldOneWithinASecond) {
    const auto old_key = key();
    Follower page(web.port(), old_key);
    ASSERT_EQ(page.status(), 200);
    ASSERT_TRUE(page.state_where([](const Json&) { return true; }));
    ASSERT_TRUE(server.command("revoke organiser", "the organiser's page has a new link"));
    const auto end = page.end(1500ms);
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["reason"], "revoked");
    EXPECT_EQ(act({{"action", "reveal"}}, old_key).status, 401);
    EXPECT_NE(key(), old_key);
    EXPECT_EQ(act({{"action", "reveal"}}, key()).status, 200);
    ASSERT_TRUE(server.command("organiser-link", web.url() + "organiser#k=" + key()));
}

TEST_F(OrganiserTest, DownloadsHoldTheSameBytesAsTheConsolesExports) {
    auto one = server.judge(1);
    auto two = server.judge(2);
    ASSERT_TRUE(server.command("prompt 1 3", "prompted"));
    ASSERT_TRUE(expect_prompt(*one, "第三组"));
    ASSERT_TRUE(expect_prompt(*two, "第三组"));
    one->send_line("@EXEC01:update score_detail set 分数1 =7.25 where 分数类别='创意设计' and "
                   "小组名称='第三组'");
    two->send_line("@EXEC02:update score_detail set 分数2 =9 where 分数类别='创意设计' and "
                   "小组名称='第三组'");
    ASSERT_TRUE(server.await_saved(1));
    ASSERT_TRUE(server.await_saved(2));

    struct Case {
        const char* what;
        const char* command;
        const char* file_name;
    };
    const Case cases[] = {
        {"results", "export results", "results.csv"},
        {"scores", "export scores", "scores.csv"},
        {"history", "export history", "history.csv"},
    };
    for (const auto& each : cases) {
        const auto path = server.file(std::string(each.what) + ".csv");
        ASSERT_TRUE(server.command(std::string(each.command) + " " + path, "exported"));
        const auto reply = download(each.what, key());
        ASSERT_EQ(reply.status, 200) << each.what;
        EXPECT_EQ(reply.body, file_text(path)) << each.what;
        EXPECT_EQ(reply.headers.find("Content-Disposition")->second,
                  std::string("attachment; filename=\"") + each.file_name + "\"");
    }

    // The backup is a database holding every acknowledged score.
    const auto backup = download("backup", key());
    ASSERT_EQ(backup.status, 200);
    const auto copy = server.file("copy.db");
    std::ofstream(copy, std::ios::binary) << backup.body;
    EXPECT_EQ(read_table(copy).rows, read_table(server.db()).rows);
    EXPECT_EQ(stored_score(copy, 1, "创意设计", "第三组"), "7.25");

    // One judge's card, to reprint after a new link, holds that judge's link only.
    const auto card = download("judge-cards&judge=2", key());
    ASSERT_EQ(card.status, 200);
    EXPECT_NE(card.body.find(link_key(server.db(), 2)), std::string::npos);
    EXPECT_EQ(card.body.find(link_key(server.db(), 1)), std::string::npos);
    EXPECT_EQ(download("nothing", key()).status, 404);
}

} // namespace
} // namespace benchpad::server::board
