// The web part's rules that need no socket, as tables: how a page that follows the contest
// catches up, and what an action POSTed by the organiser's page asks for.
#include "follower_hub.h"
#include "organiser_routes.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace benchpad::server::board {
namespace {

std::shared_ptr<const Snapshot> whole(std::uint64_t version) {
    return std::make_shared<const Snapshot>(Snapshot{version, "{}", "{}"});
}

std::shared_ptr<const Delta> change(std::uint64_t version) {
    return std::make_shared<const Delta>(Delta{version, std::to_string(version)});
}

void publish_changes(FollowerHub& hub, std::uint64_t from, std::uint64_t to) {
    for (auto version = from; version <= to; ++version)
        hub.publish(change(version));
}

// A hub as the feed fills it: the whole state at the opening (version 1), then a change per
// version up to `newest`, and the whole state made again at `made` when that is later (none of
// it when `made` is 0).
void fill(FollowerHub& hub, std::uint64_t made, std::uint64_t newest) {
    if (made == 0) return;
    hub.publish(whole(1));
    publish_changes(hub, 2, newest);
    if (made > 1) hub.publish(whole(made));
}

std::vector<std::uint64_t> versions(const std::vector<std::shared_ptr<const Delta>>& changes) {
    std::vector<std::uint64_t> seen;
    for (const auto& each : changes)
        seen.push_back(each->version);
    return seen;
}

constexpr std::uint64_t kPastTheRing = FollowerHub::kKeptChanges + 10;

struct CatchUp {
    const char* name;
    std::uint64_t made;   // the whole state's version
    std::uint64_t newest; // the newest change's
    // The id the page sends back: "" none; "@N" version N of this run; anything else as sent.
    std::string returning;
    std::optional<std::uint64_t> sent_whole; // what the first pull sends
    std::vector<std::uint64_t> sent_changes;
    bool asked; // whether the whole state had to be made for it
};

const std::vector<CatchUp> kCatchUps = {
    {"a new page gets the whole state", 5, 5, "", 5, {}, false},
    {"a new page waits while the newest whole state is made", 1, 5, "", std::nullopt, {}, true},
    {"a page back within the kept changes gets only those it missed",
     1,
     6,
     "@3",
     std::nullopt,
     {4, 5, 6},
     false},
    {"a page back at the newest version gets nothing", 1, 6, "@6", std::nullopt, {}, false},
    {"a page back from before the kept changes gets the whole state",
     kPastTheRing,
     kPastTheRing,
     "@1",
     kPastTheRing,
     {},
     false},
    {"a page from an earlier run gets the whole state", 4, 4, "1.2", 4, {}, false},
    {"a page naming a version this run never reached gets the whole state",
     4,
     4,
     "@9",
     4,
     {},
     false},
    {"an id that names no version is ignored", 4, 4, "@x", 4, {}, false},
    {"an id without a run is ignored", 4, 4, "3", 4, {}, false},
    {"before anything is published a page is sent nothing yet", 0, 0, "", std::nullopt, {}, false},
};

class HubCatchUp : public ::testing::TestWithParam<CatchUp> {};

TEST_P(HubCatchUp, SendsWhatThePageLacksAndNoMore) {
    const auto& rule = GetParam();
    FollowerHub hub;
    fill(hub, rule.made, rule.newest);
    int asked = 0;
    hub.on_state_wanted([&] { ++asked; });
    std::string id = rule.returning;
    if (id.starts_with("@")) id = hub.run() + "." + id.substr(1);
    HubCursor cursor(hub, version_seen(hub, id));

    const auto first = cursor.next();
    EXPECT_EQ(first.whole ? std::optional(first.whole->version) : std::nullopt, rule.sent_whole);
    EXPECT_EQ(versions(first.changes), rule.sent_changes);
    EXPECT_EQ(asked > 0, rule.asked);
    EXPECT_FALSE(first.closed);

    // Once the whole state it asked for is made, it is sent, and then only what follows.
    if (rule.asked) {
        hub.publish(whole(rule.newest));
        const auto made = cursor.next();
        ASSERT_TRUE(made.whole);
        EXPECT_EQ(made.whole->version, rule.newest);
        EXPECT_TRUE(made.first);
    }
    hub.publish(change(hub.version() + 1));
    EXPECT_EQ(versions(cursor.next().changes), std::vector<std::uint64_t>{hub.version()});
    EXPECT_TRUE(cursor.next().changes.empty());
    EXPECT_EQ(asked, rule.asked ? 1 : 0); // asked for once, never again while it keeps up
    hub.on_state_wanted({});
}

INSTANTIATE_TEST_SUITE_P(Cases, HubCatchUp, ::testing::ValuesIn(kCatchUps),
                         [](const auto& info) { return std::to_string(info.index); });

TEST(HubCatchUp, AFollowerThatFallsBehindTheKeptChangesStartsAgainFromTheWholeState) {
    FollowerHub hub;
    fill(hub, 3, 3);
    HubCursor cursor(hub, std::nullopt);
    auto next = cursor.next();
    ASSERT_TRUE(next.whole);
    EXPECT_EQ(next.whole->version, 3u);

    // Changes past what the hub keeps: the whole state is asked for, and sent once made.
    const std::uint64_t newest = 3 + kPastTheRing;
    publish_changes(hub, 4, newest);
    int asked = 0;
    hub.on_state_wanted([&] {
        ++asked;
        hub.publish(whole(hub.version()));
    });
    next = cursor.next();
    EXPECT_FALSE(next.whole);
    EXPECT_TRUE(next.changes.empty());
    next = cursor.next();
    ASSERT_TRUE(next.whole);
    EXPECT_EQ(next.whole->version, newest);
    EXPECT_TRUE(next.changes.empty());
    EXPECT_FALSE(next.first);
    EXPECT_EQ(asked, 1);

    hub.close();
    EXPECT_TRUE(cursor.next().closed);
    hub.on_state_wanted({});
}

TEST(HubCatchUp, ChangesAreSentInOrderWithoutGapsOrRepeats) {
    FollowerHub hub;
    fill(hub, 2, 2);
    HubCursor cursor(hub, std::nullopt);
    ASSERT_TRUE(cursor.next().whole);
    std::vector<std::uint64_t> sent;
    std::vector<std::uint64_t> published;
    for (std::uint64_t version = 3; version <= 40; version += 3) {
        publish_changes(hub, version, version + 2);
        for (auto each = version; each <= version + 2; ++each)
            published.push_back(each);
        const auto next = cursor.next();
        EXPECT_FALSE(next.whole);
        for (const auto each : versions(next.changes))
            sent.push_back(each);
    }
    EXPECT_EQ(sent, published);
}

// What the organiser's page POSTs, and what the server is asked to do; none: answered 400.
struct ActionCase {
    const char* body;
    std::optional<OrganiserAction> action;
};

using Kind = OrganiserAction::Kind;

OrganiserAction act(Kind kind, std::size_t category = 0, std::size_t contestant = 0,
                    bool again = false, int judge = 0) {
    return {kind, category, contestant, again, judge};
}

const std::vector<ActionCase> kActions = {
    {R"({"action":"prompt","category":1,"contestant":2})", act(Kind::prompt, 1, 2)},
    {R"({"action":"prompt","category":0,"contestant":0,"again":true})",
     act(Kind::prompt, 0, 0, true)},
    {R"({"action":"correct","category":3,"contestant":4,"judge":7})",
     act(Kind::correct, 3, 4, false, 7)},
    {R"({"action":"next","what":"contestant"})", act(Kind::next_contestant)},
    {R"({"action":"next","what":"category"})", act(Kind::next_category)},
    {R"({"action":"again"})", act(Kind::again)},
    {R"({"action":"again","judge":20})", act(Kind::again, 0, 0, false, 20)},
    {R"({"action":"reveal"})", act(Kind::reveal)},
    {R"({"action":"drop","judge":3})", act(Kind::drop, 0, 0, false, 3)},
    {R"({"action":"revoke","judge":1})", act(Kind::revoke, 0, 0, false, 1)},
    {R"({"action":"finish"})", act(Kind::finish)},
    {R"({"action":"finish","again":true})", act(Kind::finish, 0, 0, true)},
    {R"({"action":"prompt","category":1048576,"contestant":0})", act(Kind::prompt, 1 << 20)},
    // Refused: not an action, a field missing, of the wrong type or out of range.
    {"", std::nullopt},
    {"not json", std::nullopt},
    {R"(["prompt"])", std::nullopt},
    {R"({"category":1,"contestant":2})", std::nullopt},
    {R"({"action":7})", std::nullopt},
    {R"({"action":"format"})", std::nullopt},
    {R"({"action":"Prompt","category":1,"contestant":2})", std::nullopt},
    {R"({"action":"prompt","category":1})", std::nullopt},
    {R"({"action":"prompt","category":"1","contestant":2})", std::nullopt},
    {R"({"action":"prompt","category":-1,"contestant":2})", std::nullopt},
    {R"({"action":"prompt","category":1.5,"contestant":2})", std::nullopt},
    {R"({"action":"prompt","category":1048577,"contestant":0})", std::nullopt},
    {R"({"action":"correct","category":1,"contestant":2,"judge":21})", std::nullopt},
    {R"({"action":"drop","judge":-3})", std::nullopt},
    {R"({"action":"drop","judge":null})", std::nullopt},
    {R"({"action":"next"})", std::nullopt},
    {R"({"action":"next","what":"judge"})", std::nullopt},
    {R"({"action":"finish","again":"yes"})", std::nullopt},
};

class OrganiserActions : public ::testing::TestWithParam<ActionCase> {};

TEST_P(OrganiserActions, AreReadStrictly) {
    const auto& rule = GetParam();
    const auto parsed = parse_action(rule.body);
    ASSERT_EQ(parsed.has_value(), rule.action.has_value()) << rule.body;
    if (!parsed) return;
    EXPECT_EQ(parsed->kind, rule.action->kind);
    EXPECT_EQ(parsed->category, rule.action->category);
    EXPECT_EQ(parsed->contestant, rule.action->contestant);
    EXPECT_EQ(parsed->again, rule.action->again);
    EXPECT_EQ(parsed->judge, rule.action->judge);
}

INSTANTIATE_TEST_SUITE_P(Cases, OrganiserActions, ::testing::ValuesIn(kActions),
                         [](const auto& info) { return std::to_string(info.index); });

} // namespace
} // namespace benchpad::server::board
