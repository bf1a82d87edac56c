// The real program's web part under a flood from one address, while a judge, the organiser and
// the audience work from others: everyone else is answered while the flood still stands.
#include "judge_page_support.h"
#include "program.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

namespace benchpad::server {
namespace {

using namespace testing;

constexpr const char* kFlood = "127.0.0.1";
constexpr const char* kViewer = "127.0.0.2";
constexpr const char* kJudge = "127.0.0.3";
constexpr const char* kOrganiser = "127.0.0.4";

// A flooding connection made from kFlood that sends `bytes` (perhaps none) and never reads.
int flood_connection(std::uint16_t port, const std::string& bytes) {
    const int fd = dial_socket(kFlood, "127.0.0.1", port);
    if (fd < 0) return fd;
    // A small receive window, so whatever the server streams to it soon finds no room.
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    if (!bytes.empty()) ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return fd;
}

HttpReply request_from(std::uint16_t port, const char* from, const std::string& method,
                       const std::string& target, const WebHeaders& headers = {},
                       const std::string& body = {}) {
    WebClient client("127.0.0.1", port);
    client.set_read_timeout(kPatience);
    client.set_local_address(from);
    const auto reply = method == "GET" ? client.Get(target, headers)
                                       : client.Post(target, headers, body, "application/json");
    if (!reply) return {};
    return {reply->status, reply->body, reply->headers};
}

TEST(BoardFlood, OneAddressFloodingEveryWayHoldsUpNoJudgeOrganiserOrViewer) {
    constexpr int kSilent = 300;
    constexpr int kSwitching = 100;
    constexpr int kHeadsOnly = 100;
    constexpr int kUnread = 100;
    ASSERT_TRUE(allow_open_files(kSilent + kSwitching + kHeadsOnly + kUnread + 256));
    TempDir dir;
    const auto roster = dir.file("roster.txt");
    std::ofstream(roster) << "judge 1 评委1\njudge 2 评委2\ncategory 10 创意设计\n"
                             "contestant 第一组\ncontestant 第二组\n";
    const auto db = dir.file("contest.db");
    Program server(server_arguments({.board = "127.0.0.1:0", .db = db, .roster = roster}));
    const auto line = server.line_with("board on http://127.0.0.1:");
    ASSERT_TRUE(line) << server.seen();
    const auto web =
        static_cast<std::uint16_t>(std::stoi(line->substr(line->find("127.0.0.1:") + 10)));
    ASSERT_TRUE(eventually([&] { return http_get(web, "/api/state").status == 200; }));
    const std::string host = "Host: 127.0.0.1\r\n";

    std::vector<int> flood;
    const auto open = [&](int count, const std::string& bytes) {
        for (int i = 0; i < count; ++i) {
            const int fd = flood_connection(web, bytes);
            if (fd >= 0) flood.push_back(fd);
        }
    };
    open(kSilent, {});
    open(kSwitching,
         "GET /judge HTTP/1.1\r\n" + host + "\r\nGET /events HTTP/1.1\r\n" + host + "\r\n");
    open(kHeadsOnly, "POST /organiser/api/act HTTP/1.1\r\n" + host +
                         "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n");
    open(kUnread, "GET /events HTTP/1.1\r\n" + host + "\r\n");
    const auto before_newest = flood.size();
    open(kSilent / 3, {}); // and more silent ones after the rest
    EXPECT_GT(flood.size(), static_cast<std::size_t>(kSilent));
    // The newest silent ones keep their spots among the arriving until their time to send a
    // request runs out, seconds from now. While they are all still open, the flood still stands:
    // whoever was answered meanwhile was not kept waiting until it was cleared away.
    const std::vector<int> newest(flood.begin() + static_cast<std::ptrdiff_t>(before_newest),
                                  flood.end());
    ASSERT_FALSE(newest.empty());
    const auto flood_stands = [&] {
        for (const int fd : newest) {
            pollfd polled{fd, POLLIN, 0};
            if (::poll(&polled, 1, 0) != 0) return false;
        }
        return true;
    };

    // The audience from elsewhere loads the board.
    for (const std::string path : {"/", "/board.js", "/api/state"}) {
        EXPECT_EQ(request_from(web, kViewer, "GET", path).status, 200) << path;
        EXPECT_TRUE(flood_stands()) << path;
    }

    // A judge's page logs in, the organiser prompts, the page gets it and its score is saved.
    EXPECT_EQ(request_from(web, kJudge, "GET", "/judge").status, 200);
    PageClient page(web, link_key(db, 1), kJudge);
    ASSERT_EQ(page.status(), 200);
    ASSERT_TRUE(page.until("open"));
    const WebHeaders organiser = {
        {"Authorization", "Bearer " + stored_access_key(db, "organiser")}};
    const auto prompted =
        request_from(web, kOrganiser, "POST", "/organiser/api/act", organiser,
                     Json{{"action", "prompt"}, {"category", 0}, {"contestant", 0}}.dump());
    ASSERT_EQ(prompted.status, 200) << prompted.body;
    EXPECT_TRUE(Json::parse(prompted.body).value("ok", false)) << prompted.body;
    EXPECT_TRUE(flood_stands());
    ASSERT_TRUE(page.until("prompt"));
    const auto saved = page.score("flood-1", "创意设计", "第一组", "8.5");
    EXPECT_EQ(saved.status, 200) << saved.body;
    EXPECT_TRUE(flood_stands());
    EXPECT_EQ(stored_score(db, 1, "创意设计", "第一组"), "8.5");

    // The organiser follows the contest, and the viewer's stream shows the prompt.
    EXPECT_EQ(
        request_from(web, kOrganiser, "GET", "/organiser/api/download?what=results", organiser)
            .status,
        200);
    const auto state = request_from(web, kViewer, "GET", "/api/state");
    ASSERT_EQ(state.status, 200);
    EXPECT_EQ(prompt_of(Json::parse(state.body)).value("contestant", ""), "第一组");

    // The flood from its own address is what gave way: its silent connections were closed to
    // make room for one another, and its streams hold no more than its share.
    std::size_t closed = 0;
    for (const int fd : flood) {
        pollfd polled{fd, POLLIN, 0};
        char byte;
        if (::poll(&polled, 1, 0) > 0 && ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0)
            ++closed;
    }
    std::cout << closed << " of " << flood.size() << " flooding connections closed meanwhile\n";
    EXPECT_GT(closed, 0u);
    for (const int fd : flood)
        ::close(fd);
}

} // namespace
} // namespace benchpad::server
