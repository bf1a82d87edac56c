// benchpad-server: the local scoring server that judge terminals log in to.
#include "board_feed.h"
#include "console.h"
#include "console_writer.h"
#include "follower_hub.h"
#include "judge_addresses.h"
#include "judges_report.h"
#include "roster.h"
#include "server.h"
#include "text.h"
#include "web_server.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

// Printed to standard output for --help, and after the error on standard error for a flag without
// a value or an unknown option.
constexpr const char* kUsage =
    "usage: benchpad-server [--roster FILE [--setup-from-roster]] [--listen ADDR:PORT]\n"
    "                       [--db FILE] [--script FILE] [--line-timeout SECONDS]\n"
    "                       [--web ADDR:PORT|off] [--web-max-viewers N] [--corridor PERCENT]\n"
    "\n"
    "  --roster FILE          judges, categories and contestants, taken into a database that\n"
    "                         keeps no set-up yet (example:\n"
    "                         /usr/share/benchpad/demo-roster.txt); without it the contest is\n"
    "                         the one the database keeps, or an empty one to set up on the\n"
    "                         organiser's page. A database that keeps a set-up keeps it: the\n"
    "                         console lists how FILE differs\n"
    "  --setup-from-roster    put FILE's set-up in force over the database's, unless that would\n"
    "                         orphan scores (a judge, category or contestant with scores gone)\n"
    "  --listen ADDR:PORT     numeric address and port to listen on (default 127.0.0.1:9000;\n"
    "                         port 0 picks a free one; IPv6 as [::1]:9000)\n"
    "  --db FILE              SQLite file holding the table score_detail\n"
    "                         (default benchpad-scores.db; :memory: keeps nothing)\n"
    "  --script FILE          run console commands from FILE before reading standard input\n"
    "  --line-timeout SECONDS time to log in or to finish a begun line (default 10)\n"
    "  --web ADDR:PORT|off    where browsers find the results board and the judges' pages\n"
    "                         (default 127.0.0.1:9080; port 0 picks a free one); off: none\n"
    "  --board ADDR:PORT|off  the old name of --web\n"
    "  --web-max-viewers N    audience pages open at once (default 5000; each idle one costs\n"
    "                         a few KiB of memory and one file descriptor); one address may\n"
    "                         hold at most 32\n"
    "  --corridor PERCENT     the judges' report counts a score as apart from the panel when it\n"
    "                         lies further than this share of the highest score from the\n"
    "                         cell's result (1 to 100, default 15)\n"
    "\n"
    "The first line written names the address actually listened on, the second the web part's.\n"
    "Type \"help\" at the console for its commands.\n";

// Everything the command line sets. board starts as default web options, so the web part is on
// unless --web off resets it.
struct Arguments {
    benchpad::server::ServerOptions options;
    std::string roster;
    std::optional<std::string> script;
    std::optional<benchpad::server::board::WebOptions> board =
        benchpad::server::board::WebOptions{};
    // Kept apart from board and applied only after the loop, because a later --web replaces board
    // with fresh defaults and would lose it.
    std::optional<std::size_t> max_viewers;
};

bool parse_listen(const std::string& text, benchpad::server::ServerOptions& options) {
    std::string host;
    std::string port;
    if (text.starts_with('[')) {
        const auto close = text.find("]:");
        if (close == std::string::npos) return false;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string::npos) return false;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // At most five digits keeps stoul from throwing; a value such as 70000 is then refused below,
    // while port 0 passes.
    if (host.empty() || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const unsigned long value = std::stoul(port);
    if (value > 65535) return false;
    options.address = host;
    options.port = static_cast<std::uint16_t>(value);
    return true;
}

// Walks argv once; a later flag overrides an earlier one. Returns nullopt after printing the
// reason on standard error, and ends the process with status 0 for --help.
std::optional<Arguments> parse_arguments(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            std::cout << kUsage;
            std::exit(0);
        }
        if (flag == "--setup-from-roster") {
            arguments.options.setup_from_roster = true;
            continue;
        }
        // Every flag but --help, -h and --setup-from-roster takes the next argument as its value.
        if (i + 1 >= argc) {
            std::cerr << "benchpad-server: " << flag << " needs a value\n" << kUsage;
            return std::nullopt;
        }
        // The value is taken as it stands, even when it starts with dashes.
        const std::string value = argv[++i];
        if (flag == "--listen") {
            if (!parse_listen(value, arguments.options)) {
                std::cerr << "benchpad-server: --listen wants ADDR:PORT, got " << value << "\n";
                return std::nullopt;
            }
        } else if (flag == "--web" || flag == "--board") {
            // Without options, start_web returns its "board off" part.
            if (value == "off") {
                arguments.board.reset();
            } else {
                benchpad::server::ServerOptions where;
                if (!parse_listen(value, where)) {
                    std::cerr << "benchpad-server: " << flag << " wants ADDR:PORT or off, got "
                              << value << "\n";
                    return std::nullopt;
                }
                // emplace starts from default WebOptions, so an audience count set earlier is not
                // carried here.
                arguments.board.emplace();
                arguments.board->address = where.address;
                arguments.board->port = where.port;
            }
        } else if (flag == "--web-max-viewers") {
            // Seven digits at most keeps stoul in range; zero is refused, so the accepted values
            // run from 1 to 9999999.
            if (value.empty() || value.size() > 7 ||
                value.find_first_not_of("0123456789") != std::string::npos ||
                std::stoul(value) == 0) {
                std::cerr << "benchpad-server: --web-max-viewers wants a number from 1, got "
                          << value << "\n";
                return std::nullopt;
            }
            arguments.max_viewers = std::stoul(value);
        } else if (flag == "--corridor") {
            // Three digits at most keeps stoi from overflowing; corridor_percent_ok then judges
            // the range.
            const bool digits = !value.empty() && value.size() <= 3 &&
                                value.find_first_not_of("0123456789") == std::string::npos;
            if (!digits || !benchpad::server::corridor_percent_ok(std::stoi(value))) {
                std::cerr
                    << "benchpad-server: --corridor wants a whole per cent from 1 to 100, got "
                    << value << "\n";
                return std::nullopt;
            }
            arguments.options.corridor_percent = std::stoi(value);
        } else if (flag == "--db") {
            arguments.options.db_path = value;
        } else if (flag == "--roster") {
            arguments.roster = value;
        } else if (flag == "--script") {
            arguments.script = value;
        } else if (flag == "--line-timeout") {
            char* end = nullptr;
            // strtod takes fractions: "2.5" becomes 2500 ms. end must reach the terminator, so
            // "10s" is refused, and !(seconds > 0) also refuses NaN.
            const double seconds = std::strtod(value.c_str(), &end);
            if (end == value.c_str() || *end != '\0' || !(seconds > 0) || seconds > 86400) {
                std::cerr << "benchpad-server: --line-timeout wants seconds, got " << value << "\n";
                return std::nullopt;
            }
            arguments.options.line_timeout =
                std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
        } else {
            std::cerr << "benchpad-server: unknown option " << flag << "\n" << kUsage;
            return std::nullopt;
        }
    }
    // Checked after the loop because the two flags may come in either order.
    if (arguments.options.setup_from_roster && arguments.roster.empty()) {
        std::cerr << "benchpad-server: --setup-from-roster needs --roster FILE\n" << kUsage;
        return std::nullopt;
    }
    // With the web part off, --web-max-viewers has no effect.
    if (arguments.board && arguments.max_viewers) {
        arguments.board->places.audience = *arguments.max_viewers;
    }
    return arguments;
}

// The web part's addresses as a judge's phone dials them, for the judges' links.
std::vector<std::string> web_urls(const std::string& host, std::uint16_t port) {
    std::vector<benchpad::server::NetworkInterface> interfaces;
    try {
        // On a system_error the list stays empty and dialable_addresses gets no interfaces.
        interfaces = benchpad::server::local_interfaces();
    } catch (const std::system_error&) {
        // Without the list a wildcard falls back to loopback; the organiser sees it in "links".
    }
    std::vector<std::string> urls;
    for (const auto& address : benchpad::server::dialable_addresses(host, interfaces)) {
        // One URL per address that dialable_addresses yields for host, each with the web part's
        // port.
        urls.push_back("http://" + benchpad::server::host_for_port(address.to_string()) + ":" +
                       std::to_string(port) + "/");
    }
    return urls;
}

// Every browser connection is a file descriptor: as many as the system lets this process have,
// and no more places than fit in them beside the judges' connections and the files.
void fit_descriptors(benchpad::server::board::WebOptions& web) {
    // Raises the soft descriptor limit to the hard one; a failed setrlimit is ignored and
    // getrlimit is read again, so files holds the limit actually in force.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return;
    if (files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
        ::getrlimit(RLIMIT_NOFILE, &files);
    }
    // With no limit the configured places stand.
    if (files.rlim_cur == RLIM_INFINITY) return;
    const auto available = static_cast<std::size_t>(files.rlim_cur);
    constexpr std::size_t kForTheRest = 256; // judges, the database, exports
    // Example with 1024 descriptors: arriving is cut to at most 256; with 256 arriving and, say,
    // 64 reserved, taken is 576 and audience is capped at 448. When 16 or fewer would remain,
    // audience still gets 16.
    web.places.arriving = std::min(web.places.arriving, available / 4);
    const auto taken = web.places.arriving + web.places.reserved + kForTheRest;
    web.places.audience =
        std::min(web.places.audience, available > taken + 16 ? available - taken : 16);
}

} // namespace

// The web part, or why it is off: it is an extra, so when its address is taken judges are
// served all the same.
struct WebPart {
    // Null when the web part is off or failed to start; main tests it before every use.
    std::unique_ptr<benchpad::server::board::WebServer> server;
    std::string line = "board off";
};

// Takes options by value and fits a copy, so main's arguments keep the unfitted places. Only
// BoardError is caught here; any other exception reaches main and ends the process.
WebPart start_web(std::optional<benchpad::server::board::WebOptions> options,
                  benchpad::server::board::FollowerHub& hub,
                  benchpad::server::board::FollowerHub& organiser_hub) {
    using namespace benchpad::server;
    WebPart part;
    if (!options) return part;
    auto web = *options;
    fit_descriptors(web);
    // The web part runs on the network thread: a page's notice and the organiser's click then
    // cost no hop between threads (docs/threads.md has the figures).
    web.own_thread = false;
    // Zero-filled and given one byte less than its size, so the name stays terminated even when
    // gethostname truncates it.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') {
        web.host_names = {name, std::string(name) + ".local"};
    }
    try {
        part.server = std::make_unique<board::WebServer>(web, hub, &organiser_hub);
        const auto url = part.server->url();
        part.line = "board on " + url + " (audience), " + url +
                    "organiser (organiser's page: \"organiser-link\" gives its private link), " +
                    url + "judge (judges' pages: \"links\" lists them)";
    } catch (const board::BoardError& error) {
        part.line = "board not started: " + std::string(error.what()) +
                    "; choose another with --web ADDR:PORT, or --web off";
    }
    return part;
}

// Where judges, the audience and the organiser find the server, as the console's first lines.
void say_where(benchpad::server::ConsoleWriter& output, const Arguments& arguments,
               const benchpad::server::Server& server,
               const benchpad::server::board::WebServer* web, const std::string& web_line) {
    using namespace benchpad::server;
    // These two lines come first and in this order, as the usage text promises.
    output.line("listening on " + server.listening_on());
    output.line(web_line);
    output.line("scores go to " + arguments.options.db_path + "; type \"help\" for commands");
    for (const std::string& line :
         describe_judge_addresses(arguments.options.address, server.port()))
        output.line(line);
    // The link is the page's password: shown to the person at the console, never written into
    // a log (a service's output is its journal).
    if (web && ::isatty(STDOUT_FILENO)) {
        for (const auto& link : server.organiser_links())
            output.line("organiser's page (keep this link private): " + link);
    }
}

// Exit status 2 for bad arguments, 1 for any exception below, 0 after a normal stop.
int main(int argc, char** argv) {
    using namespace benchpad::server;
    const auto arguments = parse_arguments(argc, argv);
    if (!arguments) return 2;

    // A closed console pipe must not kill a server that still holds judges' connections, and
    // reading or writing a terminal from the background must not stop the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTTIN, SIG_IGN);
    std::signal(SIGTTOU, SIG_IGN);

    // The console is written by a thread of its own, so that a console nobody reads never holds
    // up the judges.
    ConsoleWriter output(STDOUT_FILENO);
    try {
        // None given: the contest the database keeps, or an empty one.
        Roster roster;
        // An empty roster path leaves the default Roster.
        if (!arguments->roster.empty()) roster = load_roster(arguments->roster);
        std::vector<std::string> script;
        if (arguments->script) script = load_script(*arguments->script);

        board::FollowerHub hub;
        // The organiser's state, which shows scores before they are revealed: only behind the
        // organiser's key.
        board::FollowerHub organiser_hub;
        // Started before the Server so that its loop, port and stop hook can go into the server's
        // options.
        auto [board_server, board_line] = start_web(arguments->board, hub, organiser_hub);
        // Declared before server, so it is destroyed after it; options.watcher points into it.
        std::optional<board::BoardFeed> feed;
        auto options = arguments->options;
        if (board_server) {
            options.watcher = &feed.emplace(hub, &organiser_hub);
            // arguments->board is set whenever board_server is, since start_web returns no server
            // without options.
            options.web_urls = web_urls(arguments->board->address, board_server->port());
            // The server is given the web part's loop, matching own_thread = false in start_web.
            options.loop = board_server->loop();
            // A raw pointer: board_server is declared before server, so it outlives it.
            options.stopping = [web = board_server.get()] { web->stop_on_loop(); };
        }

        Server server(options, std::move(roster), output);
        if (board_server) {
            // Attached only once server exists, since the desks come from it.
            board_server->attach_judges(&server.judge_desk());
            board_server->attach_organiser(&server.organiser_desk());
        }
        // The web part calls into the server until it has ended, so it stops before the server
        // goes, also when something below throws.
        struct StopWeb {
            board::WebServer* web;
            ~StopWeb() {
                if (web) web->stop();
            }
        } stop_web{board_server.get()};
        say_where(output, *arguments, server, board_server.get(), board_line);
        server.stop_on_signals();

        Console console(server, output);
        console.start(std::move(script), STDIN_FILENO);
        // Returns once the server has stopped; only then is the console stopped.
        server.run();
        console.stop();
        if (board_server) board_server->stop();
        output.line("stopped");
        // Waits at most two seconds for the console writer to drain.
        output.finish(std::chrono::seconds(2));
        return 0;
    } catch (const std::exception& error) {
        // Written straight to standard error rather than through output.
        std::fprintf(stderr, "benchpad-server: %s\n", error.what());
        return 1;
    }
}
