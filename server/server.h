// The scoring server: judge connections, prompts, score checks and the organiser's commands.
#pragma once

#include "console.h"
#include "console_output.h"
#include "roster.h"
#include "wire_protocol.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace benchpad::server {

class ContestWatcher;
class JudgeDesk;
class OrganiserDesk;
struct Results;

struct ServerOptions {
    std::string address = "127.0.0.1";       // numeric IPv4 or IPv6
    std::uint16_t port = wire::kDefaultPort; // 0 picks a free port
    std::string db_path = "benchpad-scores.db";
    // How long a new connection may take to log in, and a judge to finish a line it has begun.
    std::chrono::milliseconds line_timeout{10000};
    // Connections that have not logged in yet. One more closes the oldest of them, so a flood
    // of stray connections never keeps a judge out; judges who have logged in are not counted.
    std::size_t max_waiting_logins = 64;
    // How long a score may wait for a database another program holds before its judge is asked
    // to score again; the score stays held and is saved once the database is free.
    std::chrono::milliseconds save_patience{60000};
    // How long what is sent to a logged-in judge may go unacknowledged before the connection is
    // given up (TCP_USER_TIMEOUT): a terminal that died while a prompt was on its way frees its
    // judge's number after this long.
    std::chrono::milliseconds judge_send_timeout{30000};
    // Where browsers find the web part ("http://192.168.1.10:9080/"), the first one for the
    // judges' cards; none when it is off.
    std::vector<std::string> web_urls;
    // The judges' report counts a score as apart from the panel when it lies further than this
    // share of the highest score from the cell's result.
    int corridor_percent = 15;
    // The roster given replaces the set-up the database keeps, checked as a change made while
    // the contest runs is (nothing with scores may go). Otherwise the database's set-up holds,
    // and the roster given only fills a database that keeps none.
    bool setup_from_roster = false;
    // Told of every change (the results board); must outlive the server. None when null.
    ContestWatcher* watcher = nullptr;
    // The event loop run() runs, when it is shared with the web part; none: one of its own.
    std::shared_ptr<boost::asio::io_context> loop;
    // Called on the network thread as the server stops, so whatever else runs on a shared loop
    // stops with it and run() can return.
    std::function<void()> stopping;
};

// All networking and all contest state live on the one thread that calls run(); the score
// table is written by a thread of its own. The other members may be called from any thread.
class Server final : public CommandTarget {
  public:
    // Opens the score table and starts listening; throws std::runtime_error when either fails.
    // The contest is the set-up the database keeps; the roster (empty: none given) fills a
    // database that keeps none, or replaces it with ServerOptions::setup_from_roster.
    Server(ServerOptions options, Roster roster, ConsoleOutput& output);
    ~Server() override;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // "127.0.0.1:40123" or "[::1]:40123", with the port actually bound.
    std::string listening_on() const;
    std::uint16_t port() const;

    // Serves until stop(); every score received before that is saved before it returns.
    void run();
    void stop();
    // Makes SIGINT and SIGTERM stop the server as the quit command does.
    void stop_on_signals();

    // Runs one console command on the server's thread; it reports on the output.
    void command(std::string line) override;

    int judges_connected() const override;
    int judges_scored() const override;
    std::uint64_t scores_saved() const;

    // The contest's results, computed from the stored table and the roster off the network
    // thread: done receives them on the report thread, after every score saved before this call
    // (never once the server has stopped, nor when the table cannot be read: the console says
    // why). The results are computed with the set-up in force when they are.
    void results(std::function<void(const Results&)> done);
    const Roster& roster() const;
    // What the web part asks of the server for judges' pages; lives as long as the server.
    JudgeDesk& judge_desk();
    // What the web part asks of the server for the organiser's page; lives as long as the server.
    OrganiserDesk& organiser_desk();
    // The organiser's page's private links, one per address of the web part (none when off);
    // before run(), as the console may change them once it runs.
    std::vector<std::string> organiser_links() const;

    static const std::vector<std::string>& help();

  private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace benchpad::server
