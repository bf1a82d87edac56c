// The organiser's set-up view on the web part: the set-up's JSON both ways, the preview of
// contestants read from a spreadsheet, and the three requests behind the key, against a desk
// that stands in for the server.
#include "follower_hub.h"
#include "organiser_setup_json.h"
#include "web_client.h"
#include "web_server.h"

#include <gtest/gtest.h>

#include <mutex>

namespace benchpad::server::board {
namespace {

using benchpad::testing::WebClient;
using benchpad::testing::WebHeaders;
using benchpad::testing::WebReply;
using nlohmann::json;

// Builds a set-up that uses every field the set-up JSON carries. It has two awards, one judge with
// no allowed addresses and one with an IPv4 address and an IPv6 range, four categories that each
// combine rule, trim, decimals and weight differently, and three contestants. The round-trip test
// uses it, and so does FakeDesk as its set-up in force.
Roster sample_roster() {
    Roster roster;
    roster.title = "2026 校园歌手大赛";
    roster.wifi = "School-Guest";
    roster.date = "2026年5月20日";
    roster.place = "礼堂";
    roster.awards = {{"一等奖", 1}, {"二等奖", 2}};
    // Each judge is {number, name, allowed addresses}. Judge 1's empty list lets the round trip
    // check that an empty list comes back empty rather than missing.
    roster.judges = {{1, "张伟", {}}, {7, "李娜", {"192.168.1.23", "fd00::/64"}}};
    // Fills only the name, the highest score as text and as an exact value, and the rule. Every
    // other field keeps Category's default until a caller below sets it.
    const auto category = [](std::string name, std::string highest, Decimal exact,
                             ResultRule rule) {
        Category made;
        made.name = std::move(name);
        made.highest = std::move(highest);
        // In the pairs used here the first number is the digits and the second the count of
        // decimal places, so "9.5" is {95, 1} and "10" is {10, 0}.
        made.highest_exact = exact;
        made.rule = rule;
        return made;
    };
    auto trimmed = category("现场表现", "9.5", {95, 1}, ResultRule::TrimmedMean);
    trimmed.trim = 2;
    trimmed.decimals = 3;
    // The weight is kept both as {4, 1} and as the text "0.4", and the round trip compares each
    // form separately.
    trimmed.weight = {4, 1};
    trimmed.weight_text = "0.4";
    // A sum without decimals of its own: whole numbers for a whole highest score.
    auto sum = category("人气", "100", {100, 0}, ResultRule::Sum);
    sum.decimals = 0;
    sum.sum_keeps_keyed_places = true;
    // A sum with decimals of its own (1) and the flag left at its default, so the round trip sees
    // both states of sum_keeps_keyed_places.
    auto sum_places = category("总评", "10", {10, 0}, ResultRule::Sum);
    sum_places.decimals = 1;
    // The mean category is built inline with nothing set beyond the lambda's four fields, so it
    // carries Category's defaults through the round trip.
    roster.categories = {category("创意设计", "10", {10, 0}, ResultRule::Mean), trimmed, sum,
                         sum_places};
    roster.contestants = {"第一组", "星火小队", "陈小明"};
    return roster;
}

// read_draft yields either a SetupDraft or a list of SetupProblem. If it yields problems, the
// ASSERT prints them as JSON so the failing field is visible.
TEST(OrganiserSetupJson, TheSetUpSentBackUnchangedIsTheSameSetUp) {
    const auto roster = sample_roster();
    // Dumping to text and parsing it back takes the same path a request body takes.
    const auto reading = read_draft(setup_json(roster).dump());
    ASSERT_TRUE(std::holds_alternative<SetupDraft>(reading))
        << problems_json(std::get<std::vector<SetupProblem>>(reading)).dump();
    const auto& draft = std::get<SetupDraft>(reading);
    const auto& back = draft.roster;
    EXPECT_EQ(back.title, roster.title);
    EXPECT_EQ(back.wifi, roster.wifi);
    EXPECT_EQ(back.date, roster.date);
    EXPECT_EQ(back.place, roster.place);
    ASSERT_EQ(back.awards.size(), 2u);
    EXPECT_EQ(back.awards[1].name, "二等奖");
    EXPECT_EQ(back.awards[1].count, 2);
    ASSERT_EQ(back.judges.size(), 2u);
    EXPECT_EQ(back.judges[1].number, 7);
    EXPECT_EQ(back.judges[1].name, "李娜");
    EXPECT_EQ(back.judges[1].allowed_from, roster.judges[1].allowed_from);
    EXPECT_TRUE(back.judges[0].allowed_from.empty());
    ASSERT_EQ(back.categories.size(), roster.categories.size());
    for (std::size_t k = 0; k < roster.categories.size(); ++k) {
        SCOPED_TRACE(roster.categories[k].name);
        const auto& want = roster.categories[k];
        const auto& got = back.categories[k];
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.highest, want.highest);
        EXPECT_EQ(got.highest_exact, want.highest_exact);
        EXPECT_EQ(got.rule, want.rule);
        EXPECT_EQ(got.trim, want.trim);
        EXPECT_EQ(got.decimals, want.decimals);
        EXPECT_EQ(got.sum_keeps_keyed_places, want.sum_keeps_keyed_places);
        EXPECT_EQ(got.weight, want.weight);
        EXPECT_EQ(got.weight_text, want.weight_text);
        // A set-up sent out by setup_json marks each category with its own current name as its
        // former name.
        EXPECT_EQ(draft.category_was[k], want.name);
    }
    EXPECT_EQ(back.contestants, roster.contestants);
    // contestant_was lines up with contestants by index: one former name per contestant, in the
    // same order.
    ASSERT_EQ(draft.contestant_was.size(), 3u);
    EXPECT_EQ(draft.contestant_was[1], "星火小队");
}

// An entry without "was" reads as new (nullopt), and one with "was" carries its former name. A
// top-level field left out, such as title, reads as empty.
TEST(OrganiserSetupJson, NewAndRenamedEntriesSayWhatTheyWere) {
    const auto reading = read_draft(R"({
        "judges": [{"number": 3, "name": "王芳"}],
        "categories": [{"name": "唱功", "was": "演唱", "highest": "10", "rule": "sum",
                        "decimals": null, "weight": "0.50"},
                       {"name": "台风", "highest": "9.5", "rule": "sum"}],
        "contestants": [{"name": "第十三组"}, {"name": "新名字", "was": "旧名字"}]})");
    ASSERT_TRUE(std::holds_alternative<SetupDraft>(reading));
    const auto& draft = std::get<SetupDraft>(reading);
    EXPECT_EQ(draft.roster.title, "");
    EXPECT_EQ(draft.category_was, (std::vector<std::optional<std::string>>{"演唱", std::nullopt}));
    EXPECT_EQ(draft.contestant_was,
              (std::vector<std::optional<std::string>>{std::nullopt, "旧名字"}));
    // Written the roster's way, and a sum without decimals keeps those of its highest score.
    EXPECT_EQ(draft.roster.categories[0].weight_text, "0.5");
    // As a worked case, highest "10" has no decimal places, so "decimals": null gives 0. The
    // second sum's highest "9.5" has one place, so with no decimals key it gets 1.
    EXPECT_EQ(draft.roster.categories[0].decimals, 0);
    EXPECT_EQ(draft.roster.categories[1].decimals, 1);
    EXPECT_TRUE(draft.roster.categories[1].sum_keeps_keyed_places);
}

// One malformed body and the single problem it must produce. The label becomes the instantiated
// test's name.
struct BadDraft {
    const char* label;
    std::string body;
    std::string field;  // where the problem is said to be
    std::string reason; // a part of it
};

class OrganiserSetupBadDraft : public ::testing::TestWithParam<BadDraft> {};

// Every bad body here must give exactly one problem. Its field must match exactly, and its reason
// only has to contain the given words.
TEST_P(OrganiserSetupBadDraft, IsRefusedWhereItIsWrongInChinese) {
    const auto& bad = GetParam();
    const auto reading = read_draft(bad.body);
    ASSERT_TRUE(std::holds_alternative<std::vector<SetupProblem>>(reading)) << bad.body;
    const auto& problems = std::get<std::vector<SetupProblem>>(reading);
    ASSERT_EQ(problems.size(), 1u) << problems_json(problems).dump();
    EXPECT_EQ(problems[0].field, bad.field);
    EXPECT_NE(problems[0].reason.find(bad.reason), std::string::npos) << problems[0].reason;
}

// Puts a valid name, highest "10" and rule "mean" ahead of the given fields. Cases that pass
// "highest" or "rule" therefore repeat a key, and they expect the problem to come from the value
// they pass.
std::string with_category(const std::string& fields) {
    return R"({"categories":[{"name":"唱功","highest":"10","rule":"mean",)" + fields + "}]}";
}

// Field paths join names with dots and count list entries from 0, as in "judges.1.number" for the
// second judge. A body that cannot be read at all has an empty field. Numbers given as text or as
// fractions are refused like numbers out of range, and a weight must be text, so the number 0.4 is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Fields, OrganiserSetupBadDraft,
    ::testing::Values(
        BadDraft{"NotJson", "{\"title\": ", "", "无法读取"},
        BadDraft{"NotAnObject", "[1, 2]", "", "无法读取"},
        BadDraft{"TitleNotText", R"({"title": 5})", "title", "文字"},
        BadDraft{"JudgesNotAList", R"({"judges": {"number": 1}})", "judges", "列表"},
        BadDraft{"JudgeNumberZero", R"({"judges": [{"number": 0, "name": "甲"}]})",
                 "judges.0.number", "1 到 20"},
        BadDraft{"JudgeNumberTooHigh",
                 R"({"judges": [{"number": 1, "name": "甲"}, {"number": 21, "name": "乙"}]})",
                 "judges.1.number", "1 到 20"},
        BadDraft{"JudgeNumberAsText", R"({"judges": [{"number": "2", "name": "甲"}]})",
                 "judges.0.number", "1 到 20"},
        BadDraft{"JudgeNumberFraction", R"({"judges": [{"number": 1.5, "name": "甲"}]})",
                 "judges.0.number", "1 到 20"},
        BadDraft{"JudgeAddressNotAnAddress",
                 R"({"judges": [{"number": 1, "name": "甲", "from": ["school.lan"]}]})",
                 "judges.0.from", "IP 地址"},
        BadDraft{"HighestNotANumber", with_category(R"("highest":"十")"), "categories.0.highest",
                 "满分"},
        BadDraft{"HighestZero", with_category(R"("highest":"0")"), "categories.0.highest",
                 "大于 0"},
        BadDraft{"HighestMissing", R"({"categories":[{"name":"唱功","rule":"mean"}]})",
                 "categories.0.highest", "满分"},
        BadDraft{"RuleUnknown", with_category(R"("rule":"median")"), "categories.0.rule",
                 "计分方式"},
        BadDraft{"TrimZero", with_category(R"("rule":"trimmed","trim":0)"), "categories.0.trim",
                 "1 到 9"},
        BadDraft{"TrimTen", with_category(R"("rule":"trimmed","trim":10)"), "categories.0.trim",
                 "1 到 9"},
        BadDraft{"DecimalsSeven", with_category(R"("decimals":7)"), "categories.0.decimals",
                 "0 到 6"},
        BadDraft{"DecimalsNegative", with_category(R"("decimals":-1)"), "categories.0.decimals",
                 "0 到 6"},
        BadDraft{"DecimalsAsText", with_category(R"("decimals":"2")"), "categories.0.decimals",
                 "0 到 6"},
        BadDraft{"WeightNotANumber", with_category(R"("weight":"一半")"), "categories.0.weight",
                 "权重"},
        BadDraft{"WeightLoneDot", with_category(R"("weight":".")"), "categories.0.weight", "权重"},
        BadDraft{"WeightAsNumber", with_category(R"("weight":0.4)"), "categories.0.weight", "权重"},
        BadDraft{"ContestantNotAnEntry", R"({"contestants": [{"name": "甲"}, "乙"]})",
                 "contestants.1.name", "无法读取"},
        BadDraft{"ContestantNameNotText", R"({"contestants": [{"name": 12}]})",
                 "contestants.0.name", "文字"},
        BadDraft{"FormerNameNotText", R"({"contestants": [{"name": "甲", "was": 3}]})",
                 "contestants.0.name", "无法读取"}),
    [](const auto& info) { return std::string(info.param.label); });

// read_draft collects every problem in one pass rather than stopping at the first. They come in
// body order: title, then the judge's number and name, then the contestants.
TEST(OrganiserSetupJson, EveryBadFieldIsSaidAtOnce) {
    const auto reading = read_draft(R"({"title": [], "judges": [{"number": 0, "name": 1}],
        "contestants": [{"name": null}, {"name": false}]})");
    ASSERT_TRUE(std::holds_alternative<std::vector<SetupProblem>>(reading));
    std::vector<std::string> fields;
    for (const auto& problem : std::get<std::vector<SetupProblem>>(reading))
        fields.push_back(problem.field);
    // A missing (null) name is the set-up's to refuse, as an empty one.
    EXPECT_EQ(fields, (std::vector<std::string>{"title", "judges.0.number", "judges.0.name",
                                                "contestants.1.name"}));
}

TEST(OrganiserSetupJson, APreviewShowsTheColumnsTheChoiceAndEveryNamesVerdict) {
    // As Chinese Excel saves it: GB18030, 序号 first, then 姓名; one name holds a comma.
    const std::string bytes = "\xD0\xF2\xBA\xC5,\xD0\xD5\xC3\xFB\r\n"
                              "1,\xD5\xC5\xCE\xB0\r\n"
                              "2,\"\xC0\xEE,\xC4\xC8\"\r\n"
                              "3,\xD5\xC5\xCE\xB0\r\n";
    ContestantsImportOptions options;
    // existing holds names already in the contest. 陈小明 is not in the file, so no row is refused
    // for matching it.
    options.existing = {"陈小明"};
    const auto shown = preview_json(preview_contestants(bytes, options));
    EXPECT_EQ(shown["encoding"], "GB18030");
    EXPECT_EQ(shown["has_titles"], true);
    EXPECT_EQ(shown["rows"], 3);
    ASSERT_EQ(shown["columns"].size(), 2u);
    EXPECT_EQ(shown["columns"][0]["title"], "序号");
    EXPECT_EQ(shown["columns"][0]["numbers_only"], true);
    // A column of numbers only comes with a note explaining why it is not taken for names.
    EXPECT_NE(shown["columns"][0]["note"].get<std::string>(), "");
    EXPECT_EQ(shown["columns"][1]["title"], "姓名");
    EXPECT_EQ(shown["columns"][1]["name_title"], true);
    EXPECT_EQ(shown["columns"][1]["samples"][0], "张伟");
    // chosen counts columns from 0, so 1 is the 姓名 column, picked because of its title.
    EXPECT_EQ(shown["chosen"], 1);
    EXPECT_EQ(shown["choice"], "title");
    EXPECT_NE(shown["why"].get<std::string>(), "");
    ASSERT_EQ(shown["names"].size(), 3u);
    EXPECT_EQ(shown["names"][0],
              (json{{"line", 2}, {"name", "张伟"}, {"accepted", true}, {"reason", ""}}));
    EXPECT_EQ(shown["names"][1]["accepted"], false);
    EXPECT_NE(shown["names"][1]["reason"].get<std::string>().find("逗号"), std::string::npos);
    EXPECT_EQ(shown["names"][2]["accepted"], false);
    EXPECT_EQ(shown["names"][2]["same_as_line"], 2);
    EXPECT_EQ(shown["names"][2]["same_as"], "张伟");
    // The total of accepted names: 1 of 3, since the name with a comma and the repeat are refused.
    EXPECT_EQ(shown["accepted"], 1);

    // Nothing chosen: said so, and no names.
    const auto none = preview_json(preview_contestants("序号\n1\n2\n"));
    EXPECT_EQ(none["chosen"], nullptr);
    EXPECT_EQ(none["choice"], "none");
    EXPECT_TRUE(none["names"].empty());
    EXPECT_NE(none["why"].get<std::string>(), "");
}

// Source must be "file" or "pasted". Column must be empty or digits without a leading zero, and
// "99999" is refused while "12" is taken. Titles must be empty, "yes" or "no".
TEST(OrganiserSetupJson, ImportOptionsAreOnlyThoseThePageSends) {
    struct Case {
        const char* source;
        const char* column;
        const char* titles;
        bool taken;
    };
    for (const auto& c : std::vector<Case>{{"file", "", "", true},
                                           {"pasted", "2", "yes", true},
                                           {"file", "12", "no", true},
                                           {"csv", "", "", false},
                                           {"", "", "", false},
                                           {"file", "0", "", false},
                                           {"file", "02", "", false},
                                           {"file", "姓名", "", false},
                                           {"file", "99999", "", false},
                                           {"file", "", "maybe", false}}) {
        SCOPED_TRACE(std::string(c.source) + "|" + c.column + "|" + c.titles);
        const auto options = import_options(c.source, c.column, c.titles);
        ASSERT_EQ(options.has_value(), c.taken);
        if (!options) continue;
        EXPECT_EQ(options->column, c.column);
        // By the cases above, any source taken that is not "file" is "pasted".
        EXPECT_EQ(options->source, std::string(c.source) == "file" ? ContestantsSource::File
                                                                   : ContestantsSource::Pasted);
        // Empty titles leave first_row_is_titles without a value, rather than setting it to false.
        if (std::string(c.titles).empty())
            EXPECT_FALSE(options->first_row_is_titles.has_value());
        else
            EXPECT_EQ(options->first_row_is_titles, std::string(c.titles) == "yes");
    }
}

// ---- The requests, against a desk standing in for the server. ----

SetupAnswer answered(bool done, std::vector<SetupProblem> problems, std::string message) {
    // Builds the answer FakeDesk::change_setup hands back, whatever draft it was given.
    SetupAnswer answer;
    answer.done = done;
    answer.problems = std::move(problems);
    answer.message = std::move(message);
    return answer;
}

// The only key FakeDesk::access lets through. headers sends it as a Bearer token.
constexpr const char* kKey = "organiser-secret";

// Answers at once, as the server does on its own thread, and keeps what it was sent.
class FakeDesk final : public OrganiserDesk {
  public:
    // Public so a test can read or replace the set-up and the answer before it makes a request.
    Roster roster = sample_roster();
    SetupAnswer answer = answered(true, {}, "设置已保存");

    // Calls done before returning, so the route gets its answer on the same thread that asked.
    void check_organiser(std::string key, std::string,
                         std::function<void(OrganiserAccess)> done) override {
        done(access(key));
    }
    // The generation never changes, and key-change callbacks are dropped.
    std::uint64_t organiser_generation() const override { return 1; }
    void on_organiser_key_changed(std::function<void()>) override {}
    void act(std::string key, std::string, OrganiserAction,
             std::function<void(OrganiserAccess, CommandOutcome)> done) override {
        CommandOutcome outcome;
        outcome.done = true;
        done(access(key), outcome);
    }
    void download(std::string key, std::string, std::string, int,
                  std::function<void(OrganiserAccess, Download)> done) override {
        done(access(key), Download{});
    }
    // Hands over the roster even when the key is refused. Only the route's status and body keep it
    // from the caller, which EveryRequestNeedsTheKey checks.
    void setup(std::string key, std::string,
               std::function<void(OrganiserAccess, Roster)> done) override {
        done(access(key), roster);
    }
    // Records the draft only when the key is allowed. It still answers with the preset answer
    // either way.
    void change_setup(std::string key, std::string, SetupDraft draft,
                      std::function<void(OrganiserAccess, SetupAnswer)> done) override {
        const auto given = access(key);
        if (given.outcome == OrganiserAccess::Outcome::allowed) {
            std::lock_guard lock(m_mutex);
            drafts.push_back(std::move(draft));
        }
        done(given, answer);
    }
    // With a refused key it answers with an empty preview and records nothing. Otherwise it sets
    // existing to the desk's contestants, so a name already in the roster is refused. It then
    // records the text and column and previews with the same function the JSON tests use.
    void read_contestants(std::string key, std::string, std::string text,
                          ContestantsImportOptions options,
                          std::function<void(OrganiserAccess, ContestantsPreview)> done) override {
        const auto given = access(key);
        if (given.outcome != OrganiserAccess::Outcome::allowed) return done(given, {});
        options.existing = roster.contestants;
        {
            std::lock_guard lock(m_mutex);
            read.push_back(text);
            columns.push_back(options.column);
        }
        done(given, preview_contestants(text, options));
    }

    // Appended under m_mutex by the calls above and read by the tests after each reply.
    std::vector<SetupDraft> drafts;
    std::vector<std::string> read;
    std::vector<std::string> columns;

  private:
    // Every answer carries generation 1. Any key but kKey, the empty one included, gets the
    // message and whatever outcome OrganiserAccess starts with.
    static OrganiserAccess access(const std::string& key) {
        OrganiserAccess given;
        given.generation = 1;
        if (key == kKey) {
            given.outcome = OrganiserAccess::Outcome::allowed;
        } else {
            given.message = "此链接无效";
        }
        return given;
    }
    std::mutex m_mutex;
};

// Members are built in the order desk, hub, server and destroyed in reverse. The destructor stops
// the server first, so the desk it points to outlives it.
class OrganiserSetupRoutes : public ::testing::Test {
  protected:
    OrganiserSetupRoutes() : server(options(), hub) { server.attach_organiser(&desk); }
    ~OrganiserSetupRoutes() override { server.stop(); }

    static WebOptions options() {
        WebOptions given;
        // Port 0 lets the system pick a free port, which server.port() then reports.
        given.port = 0;
        return given;
    }

    // Each request opens its own client. A failed connection fails the test, and a default
    // WebReply is returned in its place.
    WebReply get(const std::string& target, const std::string& key = kKey) {
        WebClient client("127.0.0.1", server.port());
        auto reply = client.Get(target, headers(key));
        EXPECT_TRUE(reply.has_value());
        return reply.value_or(WebReply{});
    }
    WebReply post(const std::string& target, const std::string& body, const std::string& key = kKey,
                  const std::string& type = "application/json") {
        WebClient client("127.0.0.1", server.port());
        auto reply = client.Post(target, headers(key), body, type);
        EXPECT_TRUE(reply.has_value());
        return reply.value_or(WebReply{});
    }
    static WebHeaders headers(const std::string& key) {
        WebHeaders given;
        // An empty key sends no Authorization header at all, so the key test covers a missing key
        // as well as a wrong one.
        if (!key.empty()) given.emplace("Authorization", "Bearer " + key);
        return given;
    }
    // Parses with exceptions off, so a body that is not JSON yields a discarded value instead of
    // throwing.
    static json body_of(const WebReply& reply) { return json::parse(reply.body, nullptr, false); }

    FakeDesk desk;
    FollowerHub hub;
    WebServer server;
};

// Each of the three routes answers 401 with no key and with a wrong one, and the desk records
// nothing.
TEST_F(OrganiserSetupRoutes, EveryRequestNeedsTheKey) {
    for (const auto& key : {std::string(), std::string("wrong")}) {
        SCOPED_TRACE("key " + key);
        const auto shown = get("/organiser/api/setup", key);
        EXPECT_EQ(shown.status, 401);
        // The roster's first contestant must not reach the body, even though FakeDesk::setup
        // passed the roster along.
        EXPECT_EQ(shown.body.find("第一组"), std::string::npos);
        EXPECT_EQ(post("/organiser/api/setup", setup_json(desk.roster).dump(), key).status, 401);
        EXPECT_EQ(
            post("/organiser/api/contestants?source=pasted", "姓名\n张伟\n", key, "text/plain")
                .status,
            401);
    }
    EXPECT_TRUE(desk.drafts.empty());
    EXPECT_TRUE(desk.read.empty());
}

TEST_F(OrganiserSetupRoutes, TheSetUpInForceComesAsTheFormHoldsIt) {
    const auto reply = get("/organiser/api/setup");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(body_of(reply), setup_json(desk.roster));
}

// Renames the first contestant with its former name and appends a new one, so index 3 is 第十三组.
TEST_F(OrganiserSetupRoutes, ADraftReachesTheServerAndItsAnswerThePage) {
    auto draft = setup_json(desk.roster);
    draft["contestants"][0] = {{"name", "第一组（改）"}, {"was", "第一组"}};
    draft["contestants"].push_back({{"name", "第十三组"}});
    desk.answer = answered(false, {{"contestants.3.name", "与第 2 位参赛者重名"}},
                           "设置没有保存：有 1 处需要修改");
    // The desk answers with done false, yet the status is still 200: the refusal travels in the
    // body, unchanged.
    const auto reply = post("/organiser/api/setup", draft.dump());
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(body_of(reply), answer_json(desk.answer));
    ASSERT_EQ(desk.drafts.size(), 1u);
    EXPECT_EQ(desk.drafts[0].roster.contestants.front(), "第一组（改）");
    EXPECT_EQ(desk.drafts[0].contestant_was.front(), "第一组");
    EXPECT_EQ(desk.drafts[0].contestant_was.back(), std::nullopt);
}

// Unreadable JSON gives 400 with "error". Readable JSON with a wrong field gives 400 with
// "problems". Neither reaches the desk.
TEST_F(OrganiserSetupRoutes, ABadDraftIsRefusedInChineseAndNeverReachesTheServer) {
    const auto garbled = post("/organiser/api/setup", "{\"judges\": [");
    EXPECT_EQ(garbled.status, 400);
    EXPECT_NE(body_of(garbled).value("error", "").find("无法读取"), std::string::npos);

    const auto wrong_kind =
        post("/organiser/api/setup", R"({"judges":[{"number":"一","name":"甲"}]})");
    EXPECT_EQ(wrong_kind.status, 400);
    const auto said = body_of(wrong_kind);
    ASSERT_EQ(said["problems"].size(), 1u);
    EXPECT_EQ(said["problems"][0]["field"], "judges.0.number");
    EXPECT_TRUE(desk.drafts.empty());
}

TEST_F(OrganiserSetupRoutes, ContestantsArePreviewedFromTheBytesAsSent) {
    // GB18030 bytes travel as they are; the column is the one the organiser chose.
    const std::string bytes = "\xD0\xF2\xBA\xC5,\xD0\xD5\xC3\xFB\r\n1,\xD5\xC5\xCE\xB0\r\n";
    // The query becomes the import options. Column 2 with titles=yes makes the choice "named", and
    // the desk receives the column as the text "2".
    const auto chosen =
        post("/organiser/api/contestants?source=file&column=2&titles=yes", bytes, kKey, "text/csv");
    ASSERT_EQ(chosen.status, 200) << chosen.body;
    const auto preview = body_of(chosen);
    EXPECT_EQ(preview["encoding"], "GB18030");
    EXPECT_EQ(preview["choice"], "named");
    EXPECT_EQ(preview["names"][0]["name"], "张伟");
    ASSERT_EQ(desk.read.size(), 1u);
    // The bytes stored match the bytes sent, so the route passes the body on without converting
    // it.
    EXPECT_EQ(desk.read[0], bytes);
    EXPECT_EQ(desk.columns[0], "2");

    // The contest's own contestants are refused again.
    const auto again =
        post("/organiser/api/contestants?source=pasted", "第一组\n", kKey, "text/plain");
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(body_of(again)["names"][0]["accepted"], false);
}

TEST_F(OrganiserSetupRoutes, AnUnreadableImportRequestIsRefusedInChinese) {
    // No source, an unknown source and a column that is not digits are each refused with 400
    // before the desk is asked.
    for (const auto& target :
         {"/organiser/api/contestants", "/organiser/api/contestants?source=xls",
          "/organiser/api/contestants?source=file&column=A"}) {
        SCOPED_TRACE(target);
        const auto reply = post(target, "姓名\n张伟\n", kKey, "text/csv");
        EXPECT_EQ(reply.status, 400);
        EXPECT_NE(body_of(reply).value("error", ""), "");
    }
    const auto empty = post("/organiser/api/contestants?source=file", "", kKey, "text/csv");
    EXPECT_EQ(empty.status, 400);
    EXPECT_NE(body_of(empty).value("error", "").find("CSV"), std::string::npos);
    EXPECT_TRUE(desk.read.empty());
}

TEST_F(OrganiserSetupRoutes, AFileUpToAMegabyteIsTakenAndALargerOneRefusedInChinese) {
    // A school's export: few rows, many columns beside the names.
    std::string large = "姓名,备注\n";
    const std::string remark(450, 'x');
    // Adds rows of about 460 bytes until the text first reaches 900 KiB, which takes about two
    // thousand rows.
    for (int row = 0; large.size() < 900 * 1024; ++row)
        large += "第" + std::to_string(row) + "组," + remark + "\n";
    const auto taken = post("/organiser/api/contestants?source=file", large, kKey, "text/csv");
    EXPECT_EQ(taken.status, 200);
    ASSERT_EQ(desk.read.size(), 1u);
    // Equal sizes show the body reached the desk without being cut short.
    EXPECT_EQ(desk.read[0].size(), large.size());

    // One byte over 1 MiB is refused with 413 and a message naming "1 MB", and the desk's record
    // stays at one.
    const auto refused = post("/organiser/api/contestants?source=file",
                              std::string(1024 * 1024 + 1, 'x'), kKey, "text/csv");
    EXPECT_EQ(refused.status, 413);
    EXPECT_NE(body_of(refused).value("error", "").find("1 MB"), std::string::npos);
    EXPECT_EQ(desk.read.size(), 1u);

    // Every other request keeps its small limit.
    const auto act = post("/organiser/api/act",
                          "{\"action\":\"reveal\",\"pad\":\"" + std::string(8 * 1024, ' ') + "\"}");
    EXPECT_EQ(act.status, 413);
}

} // namespace
} // namespace benchpad::server::board
