// The connection and its reader against scripted servers on 127.0.0.1 with ephemeral ports.
#include "connection.h"
#include "inbox_lines.h"
#include "loopback.h"
#include "wire_protocol.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace benchpad {
namespace {

using testing::LoopbackConnection;
using testing::LoopbackListener;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMax = wire::kMaxLineBytes;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The descriptor number the next socket would get. A descriptor left open by a failed connect
// would take that number, so comparing it before and after shows a leak.
int LowestFreeFd() {
    const int fd = ::dup(STDERR_FILENO);
    ::close(fd);
    return fd;
}

std::vector<std::u16string> Lines(Inbox& inbox) {
    return fakes::queuedLines(inbox);
}

std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no exception)";
}

class ConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        conn_ = std::make_unique<Connection>();
        conn_->onConnected = [this] {
            ++connected_events_;
            connected_inside_event_ = conn_->isConnected();
        };
        conn_->onDisconnected = [this] { ++disconnected_events_; };
    }
    // Ending the connection joins its reader, before the inboxes it fills go.
    void TearDown() override { conn_.reset(); }

    void ConnectTo(const LoopbackListener& l) { conn_->connectTo("127.0.0.1", l.port(), 3000); }
    // An inbox that lives as long as the test.
    Inbox& NewInbox() { return more_inboxes_.emplace_back(); }

    Inbox inbox_;
    std::deque<Inbox> more_inboxes_;
    std::unique_ptr<Connection> conn_;
    int connected_events_ = 0;
    int disconnected_events_ = 0;
    bool connected_inside_event_ = false;
};

TEST_F(ConnectionTest, LinesOfOnePacketArriveDecodedAndInOrder) {
    LoopbackListener server;
    ConnectTo(server);
    LoopbackConnection peer = server.accept();
    ASSERT_TRUE(peer.sendRaw("&\xE5\xBC\xA0\xE4\xB8\x89\r\n" // CR LF
                             "0,T,10,G\n"                    // LF alone
                             "\xEF\xBB\xBF&bom\n"            // a BOM is kept
                             "1,\xC3(\xED\xA0\x80,9\r\n"));  // malformed bytes
    // Asking whether the connection is open must not take bytes the reader has not read yet.
    std::this_thread::sleep_for(20ms);
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(conn_->isConnected());
    conn_->startReader(inbox_);
    ASSERT_TRUE(WaitFor([&] { return Lines(inbox_).size() == 4; }));
    EXPECT_EQ(Lines(inbox_), (std::vector<std::u16string>{u"&张三", u"0,T,10,G", u"\uFEFF&bom",
                                                          u"1,\uFFFD(\uFFFD\uFFFD\uFFFD,9"}));
    EXPECT_TRUE(conn_->isConnected());
}

// The terminal checks isConnected() and then drains; once it reads false, every line sent before
// the end must already be queued, and an unfinished last line must never show up.
TEST_F(ConnectionTest, AfterServerCloseAllCompleteLinesAreQueuedBeforeConnectedTurnsFalse) {
    LoopbackListener server;
    for (int round = 0; round < 5; ++round) {
        Inbox& inbox = NewInbox();
        ConnectTo(server);
        LoopbackConnection peer = server.accept();
        conn_->startReader(inbox);
        std::string stream;
        for (int i = 0; i < 3000; ++i)
            stream += "0,category,10,line " + std::to_string(i) + "\r\n";
        ASSERT_TRUE(peer.sendRaw(stream + "partial line without its LF"));
        peer.close();
        ASSERT_TRUE(WaitFor([&] { return !conn_->isConnected(); }));
        const auto lines = Lines(inbox);
        ASSERT_EQ(lines.size(), 3000u) << "round " << round;
        EXPECT_EQ(lines.front(), u"0,category,10,line 0");
        EXPECT_EQ(lines.back(), u"0,category,10,line 2999");
        // The server ended it: no disconnected event, and writing says why.
        EXPECT_EQ(MessageOf([&] { conn_->writeLine(u"x", TextEncoding::Utf8); }),
                  "Connection Closed Gracefully");
        conn_->disconnect();
        EXPECT_EQ(disconnected_events_, 0);
    }
}

TEST_F(ConnectionTest, ResetByServerEndsReadingAfterQueuedLines) {
    LoopbackListener server;
    ConnectTo(server);
    LoopbackConnection peer = server.accept();
    conn_->startReader(inbox_);
    ASSERT_TRUE(peer.sendRaw("a\n"));
    ASSERT_TRUE(WaitFor([&] { return Lines(inbox_).size() == 1; }));
    peer.reset();
    ASSERT_TRUE(WaitFor([&] { return !conn_->isConnected(); }));
    EXPECT_EQ(Lines(inbox_), std::vector<std::u16string>{u"a"});
}

struct EndCase {
    const char* name;
    std::string bytes;
    std::vector<std::u16string> queued;
};
void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadingEnds : public ConnectionTest, public ::testing::WithParamInterface<EndCase> {};

// Reading stops on an empty line or an over-long one; the reader then ends the connection itself
// (the server sees it close) and nothing after the stop is queued.
TEST_P(ReadingEnds, ReaderStopsAndEndsTheConnection) {
    LoopbackListener server;
    ConnectTo(server);
    LoopbackConnection peer = server.accept();
    conn_->startReader(inbox_);
    ASSERT_TRUE(peer.sendRaw(GetParam().bytes));
    ASSERT_TRUE(WaitFor([&] { return !conn_->isConnected(); }));
    EXPECT_TRUE(peer.closedByPeer());
    EXPECT_EQ(Lines(inbox_), GetParam().queued);
    EXPECT_EQ(disconnected_events_, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadingEnds,
                         ::testing::Values(EndCase{"EmptyLine", "a\n\nb\n", {u"a"}},
                                           EndCase{"EmptyLineWithCR", "a\r\n\r\nb\r\n", {u"a"}},
                                           EndCase{"LongestLineThenOneTooLong",
                                                   std::string(kMax, 'x') + "\n" +
                                                       std::string(kMax + 1, 'y') + "\nafter\n",
                                                   {std::u16string(kMax, u'x')}},
                                           EndCase{"TooLongBecauseOfItsCR",
                                                   "a\n" + std::string(kMax, 'y') + "\r\nafter\n",
                                                   {u"a"}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct WriteCase {
    const char* name;
    std::u16string text;
    TextEncoding encoding;
    std::string bytes;
};
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class WriteBytes : public ConnectionTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteBytes, ServerReceivesExactly) {
    LoopbackListener server;
    ConnectTo(server);
    LoopbackConnection peer = server.accept();
    conn_->writeLine(GetParam().text, GetParam().encoding);
    const std::string& want = GetParam().bytes;
    EXPECT_EQ(peer.read(want.size()), want);
    EXPECT_EQ(peer.read(1, 50ms), "") << "nothing may follow the line";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteBytes,
    ::testing::Values(
        WriteCase{"Login", u"@User:5", TextEncoding::Ascii,
                  std::string("\x40\x55\x73\x65\x72\x3A\x35\x0D\x0A", 9)},
        WriteCase{"AsciiReplacesEachUnitAbove127", u"@User:\u4E94\u00E9\U0001F600x",
                  TextEncoding::Ascii, "@User:????x\r\n"},
        WriteCase{"ScoreLineInUtf8",
                  u"@EXEC05:update score_detail set 分数5 =8.5 where 分数类别='T' and "
                  u"小组名称='G'",
                  TextEncoding::Utf8,
                  "@EXEC05:update score_detail set \xE5\x88\x86\xE6\x95\xB0"
                  "5 =8.5 where "
                  "\xE5\x88\x86\xE6\x95\xB0\xE7\xB1\xBB\xE5\x88\xAB='T' and "
                  "\xE5\xB0\x8F\xE7\xBB\x84\xE5\x90\x8D\xE7\xA7\xB0='G'\r\n"},
        WriteCase{"Utf8PairAndLoneSurrogate", std::u16string(u"\U0001F600") + u'\xD800' + u"é",
                  TextEncoding::Utf8, "\xF0\x9F\x98\x80\xEF\xBF\xBD\xC3\xA9\r\n"},
        WriteCase{"EmptyText", u"", TextEncoding::Utf8, "\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionTest, RefusedConnectThrowsAndLeavesNothingBehind) {
    // A port nobody listens on: the kernel refuses.
    LoopbackListener bound_only({.backlog = 0, .listen = false});
    const int free_fd = LowestFreeFd();
    const std::string message =
        MessageOf([&] { conn_->connectTo("127.0.0.1", bound_only.port(), 3000); });
    EXPECT_EQ(message, "Connection refused");
    EXPECT_EQ(LowestFreeFd(), free_fd) << "the socket was not closed";
    EXPECT_FALSE(conn_->isConnected());
    EXPECT_EQ(connected_events_, 0);
    EXPECT_EQ(MessageOf([&] { conn_->startReader(inbox_); }), "Not Connected");
    EXPECT_EQ(MessageOf([&] { conn_->writeLine(u"@User:5", TextEncoding::Ascii); }),
              "Not Connected");
    conn_->disconnect();
    EXPECT_EQ(disconnected_events_, 0);
}

TEST_F(ConnectionTest, OnlyNumericAddressesAreDialled) {
    LoopbackListener server;
    for (const char* host : {"localhost", "127.1", "[::1]", "127.0.0.1 ", "", "127.0.0.256",
                             "::1::", "ip6-localhost"}) {
        EXPECT_THROW(conn_->connectTo(host, server.port(), 300), std::exception) << host;
        EXPECT_FALSE(conn_->isConnected());
    }
    // Had any of them been looked up and dialled, the server would have a connection waiting.
    EXPECT_FALSE(server.hasPending(100ms));
    EXPECT_EQ(connected_events_, 0);
}

// A server's IPv6 address dials as such: the socket takes the address's family.
TEST_F(ConnectionTest, IPv6LoopbackCarriesLinesBothWays) {
    if (!LoopbackListener::ipv6LoopbackAvailable())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    LoopbackListener server({.family = LoopbackListener::Family::IPv6});
    conn_->connectTo("::1", server.port(), 3000);
    ASSERT_TRUE(conn_->isConnected());
    EXPECT_EQ(connected_events_, 1);
    LoopbackConnection peer = server.accept();
    conn_->writeLine(u"@User:5", TextEncoding::Ascii);
    EXPECT_EQ(peer.read(9), "@User:5\r\n");
    conn_->startReader(inbox_);
    peer.sendRaw("&\xE7\x8E\x8B\xE8\x8A\xB3\r\n");
    ASSERT_TRUE(WaitFor([&] { return Lines(inbox_).size() == 1; }));
    EXPECT_EQ(Lines(inbox_), (std::vector<std::u16string>{u"&王芳"}));
}

// A listener with a backlog of one that never accepts: once a first client sits in its queue the
// kernel drops further SYNs, so a connect gets no answer, all without leaving the loopback.
TEST_F(ConnectionTest, UnansweredConnectTimesOut) {
    LoopbackListener server({.backlog = 0});
    std::vector<LoopbackConnection> fillers;
    bool full = false;
    for (int i = 0; i < 8 && !full; ++i) {
        fillers.push_back(LoopbackConnection::startDialling(server.port()));
        full = !fillers.back().established(200ms);
    }
    if (!full)
        GTEST_SKIP() << "this kernel answers every connect to a full listen queue; "
                        "cannot provoke a connect time-out on loopback";

    const int free_fd = LowestFreeFd();
    // Each limit is waited in full, the longer one too, so it is the caller's limit that counts;
    // then the connect is given up, where the kernel alone would keep trying for minutes.
    for (int timeout_ms : {300, 1000}) {
        const auto start = Clock::now();
        const std::string message =
            MessageOf([&] { conn_->connectTo("127.0.0.1", server.port(), timeout_ms); });
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        EXPECT_EQ(message, "Connect timed out");
        EXPECT_GE(took.count(), timeout_ms - 10);
        EXPECT_LT(took, testing::kLoopbackPatience);
        EXPECT_FALSE(conn_->isConnected());
        EXPECT_EQ(LowestFreeFd(), free_fd) << "the socket was not closed";
    }
    EXPECT_EQ(connected_events_, 0);
}

TEST_F(ConnectionTest, DisconnectWakesABlockedReaderAndJoinsIt) {
    LoopbackListener server;
    ConnectTo(server);
    LoopbackConnection peer = server.accept();
    conn_->startReader(inbox_);
    ASSERT_TRUE(peer.sendRaw("a\n"));
    ASSERT_TRUE(WaitFor([&] { return Lines(inbox_).size() == 1; }));
    std::this_thread::sleep_for(50ms); // let it block in its next read
    // Run elsewhere, so that a reader nothing wakes fails the test instead of hanging it.
    auto disconnecting = std::async(std::launch::async, [&] { conn_->disconnect(); });
    const bool returned = disconnecting.wait_for(2s) == std::future_status::ready;
    if (!returned) peer.close(); // wakes the reader, so the test can end
    disconnecting.wait();
    EXPECT_TRUE(returned) << "disconnect did not wake the reader";
    EXPECT_EQ(disconnected_events_, 1);
    EXPECT_FALSE(conn_->isConnected());
    EXPECT_TRUE(peer.closedByPeer());
    // The reader has been joined: lines the server still sends reach no inbox.
    peer.sendRaw("b\n");
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(Lines(inbox_), std::vector<std::u16string>{u"a"});
}

TEST_F(ConnectionTest, EventsRunExactlyWhenTheConnectionOpensAndIsEndedHere) {
    LoopbackListener server;
    conn_->disconnect(); // nothing open: no event, no failure
    EXPECT_EQ(disconnected_events_, 0);

    ConnectTo(server);
    EXPECT_EQ(connected_events_, 1);
    EXPECT_TRUE(connected_inside_event_);
    LoopbackConnection first = server.accept();
    conn_->startReader(inbox_);
    EXPECT_THROW(conn_->startReader(inbox_), std::exception);
    EXPECT_EQ(MessageOf([&] { ConnectTo(server); }), "Already connected");
    EXPECT_EQ(connected_events_, 1);
    EXPECT_TRUE(conn_->isConnected());
    EXPECT_FALSE(server.hasPending(50ms));

    conn_->disconnect();
    conn_->disconnect();
    EXPECT_EQ(disconnected_events_, 1);
    EXPECT_EQ(MessageOf([&] { conn_->writeLine(u"x", TextEncoding::Utf8); }), "Not Connected");

    // Ended by the server: the reader notices, disconnect() then only cleans up.
    ConnectTo(server);
    EXPECT_EQ(connected_events_, 2);
    LoopbackConnection second = server.accept();
    conn_->startReader(inbox_);
    second.close();
    ASSERT_TRUE(WaitFor([&] { return !conn_->isConnected(); }));
    conn_->disconnect();
    EXPECT_EQ(disconnected_events_, 1);
}

TEST_F(ConnectionTest, FailingConnectedHandlerLeavesNothingOpen) {
    LoopbackListener server;
    conn_->onConnected = [] { throw std::runtime_error("handler failed"); };
    EXPECT_EQ(MessageOf([&] { ConnectTo(server); }), "handler failed");
    EXPECT_FALSE(conn_->isConnected());
    EXPECT_TRUE(server.accept().closedByPeer());
}

// Each connection's lines go to the inbox of the reader started for it, never to an earlier
// reader, although lines race with every disconnect and the kernel may hand the next connection
// the same descriptor number.
TEST_F(ConnectionTest, ReaderNeverSeesALaterConnectionsLines) {
    LoopbackListener server;
    constexpr int kRounds = 20;
    std::vector<Inbox*> inboxes;
    std::vector<LoopbackConnection> peers;
    for (int round = 0; round < kRounds; ++round) {
        inboxes.push_back(&NewInbox());
        ConnectTo(server);
        peers.push_back(server.accept());
        conn_->startReader(*inboxes.back());
        const std::string tag = std::to_string(round);
        ASSERT_TRUE(peers.back().sendRaw(tag + ",first\n"));
        ASSERT_TRUE(WaitFor([&] { return !Lines(*inboxes.back()).empty(); }));
        // More lines race with the disconnect; they may be read or not, but only by this reader.
        ASSERT_TRUE(peers.back().sendRaw(tag + ",late\n" + tag + ",later\n"));
        conn_->disconnect();
        if (round > 0)
            peers[round - 1].sendRaw(std::to_string(round - 1) + ",after the next connect\n");
    }
    ConnectTo(server);
    Inbox& last = NewInbox();
    LoopbackConnection last_peer = server.accept();
    conn_->startReader(last);
    ASSERT_TRUE(last_peer.sendRaw("last\n"));
    ASSERT_TRUE(WaitFor([&] { return Lines(last).size() == 1; }));
    conn_->disconnect();

    EXPECT_EQ(Lines(last), std::vector<std::u16string>{u"last"});
    for (int round = 0; round < kRounds; ++round) {
        const auto lines = Lines(*inboxes[round]);
        const std::string narrow_tag = std::to_string(round);
        const std::u16string tag(narrow_tag.begin(), narrow_tag.end());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], tag + u",first");
        for (const auto& l : lines)
            EXPECT_EQ(l.substr(0, tag.size() + 1), tag + u",") << "round " << round;
    }
    EXPECT_EQ(connected_events_, kRounds + 1);
    EXPECT_EQ(disconnected_events_, kRounds + 1);
}

TEST_F(ConnectionTest, WriteToConnectionClosedByServerThrowsWithoutReader) {
    LoopbackListener server;
    ConnectTo(server);
    server.accept().close();
    // On loopback the close has long arrived by then. The very first write must fail: a write
    // that "succeeds" into a closed connection would lose a score without a word.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(MessageOf([&] { conn_->writeLine(u"8.5", TextEncoding::Utf8); }),
              "Connection Closed Gracefully");
    EXPECT_FALSE(conn_->isConnected());
    EXPECT_EQ(MessageOf([&] { conn_->writeLine(u"8.5", TextEncoding::Utf8); }),
              "Connection Closed Gracefully");
    EXPECT_EQ(disconnected_events_, 0);
}

// A write that is under way when the server resets the connection fails inside the send itself;
// with a reader running, it is the reader that then marks the connection gone.
TEST_F(ConnectionTest, SendFailingMidWayThrowsAndTheConnectionEnds) {
    LoopbackListener server({.receiveBuffer = 16 * 1024});
    ConnectTo(server);
    conn_->startReader(inbox_);
    std::thread server_side([&] {
        LoopbackConnection peer = server.accept();
        std::this_thread::sleep_for(100ms); // let the client fill the socket buffers
        peer.read(1);
        peer.reset();
    });
    // Far more than the client's largest send buffer plus the server's small receive buffer.
    const std::u16string huge(8 * 1024 * 1024, u'x');
    const std::string message = MessageOf([&] { conn_->writeLine(huge, TextEncoding::Ascii); });
    server_side.join();
    EXPECT_NE(message, "(no exception)");
    EXPECT_FALSE(message.empty());
    EXPECT_TRUE(WaitFor([&] { return !conn_->isConnected(); }));
    EXPECT_NE(MessageOf([&] { conn_->writeLine(u"x", TextEncoding::Utf8); }), "(no exception)");
}

} // namespace
} // namespace benchpad
