// The real program's web part with a crowd: thousands of audience streams from many loopback
// addresses and a thousand silent connections from one, while the organiser clicks and a judge's
// page logs in and scores. Reports how soon every change reaches every stream, how long the
// judge's and the organiser's requests take, and what an idle stream costs the server in
// resident memory. A benchmark, not a test: it prints figures and asserts nothing.
//
// usage: benchpad_web_load_bench [STREAMS [SILENT [CHANGES]]]   (default 5000 1000 20)
#include "bench_support.h"
#include "web_client.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Converts a duration to fractional milliseconds; every timing the bench prints passes through
// here.
double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes the values by copy so sorting leaves the caller's vector alone, then picks the nearest
// rank by rounding. For example, with 5 values and p = 0.5 the rank is 0.5 × 4 + 0.5 = 2.5,
// truncated to 2, which is the third smallest. With p = 0.99 the rank is 4.46, truncated to 4,
// which is the largest. An empty list yields 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    // The clamp keeps a p above 1 from indexing past the end.
    return values[std::min(at, values.size() - 1)];
}

// Reads a holder's access key from the server's own database, opened read-only. Yields an empty
// string when no row names that holder.
std::string access_key(const std::string& db, const std::string& holder) {
    sqlite3* handle = nullptr;
    std::string key;
    sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(handle, "SELECT key FROM access_keys WHERE holder = ?1", -1, &select,
                       nullptr);
    // SQLITE_TRANSIENT makes SQLite copy the text, so the binding does not depend on `holder`
    // outliving the statement.
    sqlite3_bind_text(select, 1, holder.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(select) == SQLITE_ROW)
        key = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
    sqlite3_finalize(select);
    sqlite3_close(handle);
    return key;
}

// The program, its console on a pipe each way.
class Program {
  public:
    // Starts the server with two pipes. Commands are written to its stdin through `input`, and
    // console lines are read from its stdout through `output`. In the child, stdin and stdout are
    // replaced by the pipe ends before execv. Exit code 127 marks an exec that failed.
    explicit Program(std::vector<std::string> arguments) {
        int input[2];
        int output[2];
        if (::pipe(input) != 0 || ::pipe(output) != 0) throw std::runtime_error("pipe");
        // execv takes the program's path as argv[0], so it is put in front of the given arguments.
        arguments.insert(arguments.begin(), BENCHPAD_SERVER_PROGRAM);
        std::vector<char*> argv;
        // The pointers point into `arguments`, which lives until execv has copied them in the
        // child.
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(input[0], STDIN_FILENO);
            ::dup2(output[1], STDOUT_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        // The parent keeps only the write end of the input pipe and the read end of the output
        // pipe. Closing the child's ends lets a read see end-of-file once the server exits.
        m_input = input[1];
        // The output side is made non-blocking below, so `line_with` and `drain` can read without
        // stalling when the server is quiet.
        m_output = output[0];
        ::fcntl(m_output, F_SETFL, O_NONBLOCK);
    }
    // Asks the server to quit, then polls up to 100 times at 50 ms, about 5 s in all. If it is
    // still running, it is killed and reaped with a blocking wait so no zombie is left.
    ~Program() {
        type("quit");
        int status = 0;
        for (int i = 0; i < 100 && ::waitpid(m_pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(50ms);
        if (::waitpid(m_pid, &status, WNOHANG) == 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
        ::close(m_input);
        ::close(m_output);
    }

    void type(const std::string& line) {
        const auto text = line + "\n";
        // A write error is ignored. Because main ignores SIGPIPE, writing to a server that has
        // gone returns an error instead of ending the bench.
        if (::write(m_input, text.data(), text.size()) < 0) return;
    }

    // The first line holding `text`, within the time given; console lines are read as they come.
    std::optional<std::string> line_with(const std::string& text,
                                         std::chrono::milliseconds within = 10s) {
        const auto until = Clock::now() + within;
        while (Clock::now() < until) {
            // Lines already buffered from earlier reads are checked before any new read. Lines
            // that do not match are dropped for good.
            for (auto end = m_buffer.find('\n'); end != std::string::npos;
                 end = m_buffer.find('\n')) {
                auto line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                if (line.find(text) != std::string::npos) return line;
            }
            // Waits at most 50 ms for output. The read is non-blocking, so when nothing came it
            // returns -1 and the loop simply checks the deadline again.
            pollfd polled{m_output, POLLIN, 0};
            ::poll(&polled, 1, 50);
            char chunk[4096];
            const auto n = ::read(m_output, chunk, sizeof chunk);
            if (n > 0) m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
        return std::nullopt;
    }

    // Empties the console's pipe, so a server that talks a lot never waits on it.
    void drain() {
        // Reads until the pipe is empty (read fails with EAGAIN) or closed. Lines already in
        // `m_buffer` are left there.
        char chunk[65536];
        while (::read(m_output, chunk, sizeof chunk) > 0) {
        }
    }

    // Parses the server's resident set size, in KiB, from /proc/<pid>/status. Yields 0 if the line
    // is absent.
    long resident_kib() const {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            // For example, "VmRSS:   51234 kB" leaves "   51234 kB" after the label, and stol
            // skips the spaces and stops at the first non-digit, giving 51234.
            if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
        }
        return 0;
    }

  private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    // A partial console line carried over between calls until its newline arrives.
    std::string m_buffer;
};

int dial(const std::string& from, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The audience's streams, read on this thread with epoll: for each, the newest version seen.
class Audience {
  public:
    // One epoll instance watches every audience stream. It is closed, along with every stream
    // socket, on destruction.
    explicit Audience(std::uint16_t port) : m_port(port), m_epoll(::epoll_create1(0)) {}
    ~Audience() {
        for (auto& [fd, stream] : m_streams)
            ::close(fd);
        ::close(m_epoll);
    }

    // 30 streams per address, so none reaches an address's share.
    bool open(std::size_t index) {
        // Groups consecutive indexes by 30, so every stream in a group shares a source address.
        const auto group = index / 30;
        const auto from =
            "127.1." + std::to_string(group / 250) + "." + std::to_string(group % 250 + 1);
        const int fd = dial(from, m_port);
        if (fd < 0) return false;
        // The request is sent while the socket still blocks. Only then is the socket made
        // non-blocking for the epoll reads.
        const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
            ::close(fd);
            return false;
        }
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        // Level-triggered EPOLLIN, with the descriptor itself as the key back into `m_streams`.
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
        // A new stream starts at version 0, so `live(1)` counts it only once its first id has been
        // parsed.
        m_streams[fd] = {};
        return true;
    }

    std::size_t size() const { return m_streams.size(); }

    // Reads what has come for up to `within`; records when each stream first passes `past`.
    void read(std::chrono::milliseconds within, std::uint64_t past, Clock::time_point since,
              std::vector<double>* arrivals) {
        epoll_event events[256];
        const auto until = Clock::now() + within;
        while (Clock::now() < until) {
            // A failed wait, such as one interrupted by a signal, gives n = -1, so the loop only
            // checks the deadline again.
            const int n = ::epoll_wait(m_epoll, events, 256, 20);
            // One timestamp per wakeup, so every stream reported in the same batch gets the same
            // arrival time.
            const auto now = Clock::now();
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                auto& stream = m_streams[fd];
                char chunk[65536];
                ssize_t got;
                // Reads until the non-blocking recv returns -1 (nothing more for now) or 0 (peer
                // closed).
                while ((got = ::recv(fd, chunk, sizeof chunk, 0)) > 0) {
                    stream.buffer.append(chunk, static_cast<std::size_t>(got));
                    seen_versions(stream);
                }
                if (got == 0) stream.closed = true;
                // `counted` is cleared by `start_counting` before each change, so each stream adds
                // at most one arrival per change.
                if (arrivals && !stream.counted && stream.version > past) {
                    stream.counted = true;
                    arrivals->push_back(ms(now - since));
                }
            }
            // With `arrivals`, the read returns as soon as every stream has passed `past`. Without
            // it, as in warm-up reads, it always uses the whole window. A closed stream that never
            // passed `past` keeps this false, so the read runs the full time.
            if (arrivals && all_past(past)) return;
        }
    }

    // True for an empty set of streams, as std::all_of is true over an empty range.
    bool all_past(std::uint64_t past) const {
        return std::all_of(m_streams.begin(), m_streams.end(),
                           [&](const auto& each) { return each.second.version > past; });
    }
    // The highest version any stream has shown, or 0 with no streams. main passes it as `past`, so
    // a change counts only once it is newer than anything already seen.
    std::uint64_t newest() const {
        std::uint64_t newest = 0;
        for (const auto& [fd, stream] : m_streams)
            newest = std::max(newest, stream.version);
        return newest;
    }
    // Open streams whose version is at least `at_least`. With 1, this counts the streams that have
    // received any id with a version of at least 1.
    std::size_t live(std::uint64_t at_least) const {
        return static_cast<std::size_t>(
            std::count_if(m_streams.begin(), m_streams.end(), [&](const auto& each) {
                return !each.second.closed && each.second.version >= at_least;
            }));
    }
    void start_counting() {
        for (auto& [fd, stream] : m_streams)
            stream.counted = false;
    }

  private:
    // `buffer` holds the unparsed tail of the stream, and `version` is the highest id suffix seen
    // so far.
    struct Stream {
        std::string buffer;
        std::uint64_t version = 0;
        bool counted = false;
        bool closed = false;
    };
    // Scans every complete "id: " line. The version is the number after the id's last dot; for
    // example, "id: 7.42" gives 42. Versions only ever rise, because of std::max.
    static void seen_versions(Stream& stream) {
        std::size_t at = 0;
        while ((at = stream.buffer.find("id: ", at)) != std::string::npos) {
            const auto end = stream.buffer.find('\n', at);
            // An id line whose newline has not arrived yet is left for a later call.
            if (end == std::string::npos) break;
            const auto id = stream.buffer.substr(at + 4, end - at - 4);
            const auto dot = id.rfind('.');
            if (dot != std::string::npos)
                stream.version =
                    std::max<std::uint64_t>(stream.version, std::stoull(id.substr(dot + 1)));
            at = end;
        }
        // Keeps the buffer from the last "id: " onward, so an id split across two recvs is parsed
        // once it is whole. Re-reading the last complete one is harmless because of the max. With
        // no id at all, the buffer is emptied so it cannot grow without bound.
        const auto keep = stream.buffer.rfind("id: ");
        stream.buffer.erase(0, keep == std::string::npos ? stream.buffer.size() : keep);
    }

    std::uint16_t m_port;
    int m_epoll;
    std::unordered_map<int, Stream> m_streams;
};

// A judge's page's login stream, read raw: the lines it has been sent.
class Page {
  public:
    Page(std::uint16_t port, const std::string& key) : m_fd(dial("127.0.0.3", port)) {
        const std::string request = "POST /judge/api/open HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    "Authorization: Bearer " +
                                    key + "\r\nContent-Length: 0\r\n\r\n";
        ::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL);
    }
    ~Page() { ::close(m_fd); }
    // The first line of type t, within the time given.
    std::optional<Json> until(const std::string& t, std::chrono::milliseconds within = 10s) {
        // Each complete line is parsed without exceptions, so a failed parse gives a discarded
        // value that is not an object. HTTP header lines and other events are dropped until one
        // has the wanted "t". The result is nothing once the server closes the connection or the
        // time runs out.
        const auto deadline = Clock::now() + within;
        while (Clock::now() < deadline) {
            for (auto end = m_buffer.find('\n'); end != std::string::npos;
                 end = m_buffer.find('\n')) {
                // Chunk sizes come between the lines, and parse as no object.
                auto line = Json::parse(m_buffer.substr(0, end), nullptr, false);
                m_buffer.erase(0, end + 1);
                if (line.is_object() && line.value("t", "") == t) return line;
            }
            pollfd polled{m_fd, POLLIN, 0};
            ::poll(&polled, 1, 20);
            char chunk[4096];
            // MSG_DONTWAIT keeps this recv from blocking on a socket that was never made
            // non-blocking. A result of 0 means the server closed the stream.
            const auto n = ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n == 0) return std::nullopt;
            if (n > 0) m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
        return std::nullopt;
    }

  private:
    int m_fd;
    std::string m_buffer;
};

} // namespace

// The optional arguments are streams, silent connections and changes, parsed with stoul. A value
// that is not numeric throws.
int main(int argc, char** argv) {
    const std::size_t streams = argc > 1 ? std::stoul(argv[1]) : 5000;
    const std::size_t silent_count = argc > 2 ? std::stoul(argv[2]) : 1000;
    const std::size_t changes = argc > 3 ? std::stoul(argv[3]) : 20;
    // Raises the soft limit on open files to the hard limit. The default run alone holds 5000
    // streams and 1000 silent sockets, besides the clients and the epoll descriptor.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    ::signal(SIGPIPE, SIG_IGN);

    benchpad::server::bench::BenchDir dir;
    const auto roster = dir.file("roster.txt");
    {
        std::ofstream out(roster);
        // Two judges, one category, and changes + 2 contestants, so each change can prompt its own
        // contestant (change + 1 runs from 1 to `changes`).
        out << "judge 1 评委1\njudge 2 评委2\ncategory 10 创意设计\n";
        for (std::size_t i = 1; i <= changes + 2; ++i)
            out << "contestant 第" << i << "组\n";
    }
    const auto db = dir.file("contest.db");
    // Port 0 for both listeners lets the system pick free ports. The web part's viewer limit is
    // set 100 above the stream count, so the audience alone never fills it.
    Program program({"--listen", "127.0.0.1:0", "--web", "127.0.0.1:0", "--db", db, "--roster",
                     roster, "--web-max-viewers", std::to_string(streams + 100)});
    const auto line = program.line_with("board on http://127.0.0.1:");
    if (!line) {
        std::cerr << "the program did not start its web part\n";
        return 1;
    }
    const auto port =
        static_cast<std::uint16_t>(std::stoi(line->substr(line->find("127.0.0.1:") + 10)));
    // Waits briefly, then empties the console pipe before taking the baseline memory reading.
    std::this_thread::sleep_for(500ms);
    program.drain();
    const long before_kib = program.resident_kib();

    Audience audience(port);
    const auto opening = Clock::now();
    for (std::size_t i = 0; i < streams; ++i) {
        // Opening stops at the first failure. `audience.size()` then counts only the streams
        // actually opened.
        if (!audience.open(i)) {
            std::cerr << "stream " << i << " could not connect\n";
            break;
        }
        // Every 500 opens, a 1 ms read takes in what the server has sent so far without recording
        // arrivals.
        if (i % 500 == 499) audience.read(1ms, 0, opening, nullptr);
    }
    // Gives the streams up to 200 × 50 ms, about 10 s, until each has shown a version of at least
    // 1.
    for (int i = 0; i < 200 && audience.live(1) < audience.size(); ++i)
        audience.read(50ms, 0, opening, nullptr);
    std::vector<int> silent;
    for (std::size_t i = 0; i < silent_count; ++i) {
        const int fd = dial("127.0.0.1", port);
        if (fd >= 0) silent.push_back(fd);
    }
    // One more second of reading before the memory sample, so every stream's first data has been
    // taken in.
    audience.read(1000ms, 0, opening, nullptr);
    program.drain();
    const long with_streams_kib = program.resident_kib();
    const auto showing = audience.live(1);
    std::printf("streams showing the board: %zu of %zu (opened in %.0f ms); silent connections "
                "from one address: %zu\n",
                showing, audience.size(), ms(Clock::now() - opening), silent.size());
    // The memory difference also includes whatever the silent connections cost. The divisor is
    // clamped to 1 so no stream showing does not divide by zero. For example, 20000 KiB before,
    // 70000 KiB after and 5000 showing gives 10.0 KiB.
    std::printf("server resident memory: %ld KiB before, %ld KiB with the streams: %.1f KiB per "
                "idle stream\n",
                before_kib, with_streams_kib,
                static_cast<double>(with_streams_kib - before_kib) /
                    static_cast<double>(std::max<std::size_t>(showing, 1)));
    // Flushed so these figures appear before the long loop of changes starts.
    std::fflush(stdout);

    // The keys come from the server's database after it has started, looked up by holder name.
    const auto organiser_key = access_key(db, "organiser");
    const auto judge_key = access_key(db, "judge 1");
    // The organiser and the judge connect from their own loopback addresses, distinct from the
    // audience's 127.1.x.x and the silent 127.0.0.1.
    benchpad::testing::WebClient organiser("127.0.0.1", port);
    organiser.set_local_address("127.0.0.4");
    organiser.set_keep_alive(true);
    benchpad::testing::WebClient judge("127.0.0.1", port);
    judge.set_local_address("127.0.0.3");
    judge.set_keep_alive(true);

    std::vector<double> arrivals;
    std::vector<double> acts;
    std::vector<double> logins;
    std::vector<double> page_scores;
    std::vector<double> login_and_score;
    // The number of changes that some stream did not see within the 5 s read.
    std::size_t missed = 0;
    for (std::size_t change = 0; change < changes; ++change) {
        // The judge's page logs in.
        const auto login_start = Clock::now();
        // A fresh page each iteration, closed at the end of it, so every change measures a full
        // login.
        Page page(port, judge_key);
        const auto opened = page.until("open");
        const auto login_ms = ms(Clock::now() - login_start);
        if (!opened) {
            std::cerr << "the judge's page did not log in\n";
            return 1;
        }
        logins.push_back(login_ms);

        // The organiser's click: a prompt, which every stream then shows.
        const auto before = audience.newest();
        audience.start_counting();
        // Category index 0 and contestant change + 1; for example, change 0 prompts contestant 1.
        const Json action = {{"action", "prompt"}, {"category", 0}, {"contestant", change + 1}};
        // Arrivals are measured from here, so they include the time the organiser's request takes.
        const auto clicked = Clock::now();
        const auto answer =
            organiser.Post("/organiser/api/act", {{"Authorization", "Bearer " + organiser_key}},
                           action.dump(), "application/json");
        acts.push_back(ms(Clock::now() - clicked));
        if (!answer || answer->status != 200) {
            std::cerr << "the organiser's click failed\n";
            return 1;
        }
        // Waits up to 5 s, returning early once every stream has passed `before`.
        audience.read(5000ms, before, clicked, &arrivals);
        if (!audience.all_past(before)) ++missed;

        // The page has the prompt; its score is saved.
        const auto prompt = page.until("prompt");
        if (!prompt) {
            std::cerr << "the judge's page had no prompt\n";
            return 1;
        }
        // The page number comes from the login's "open" line and the contestant from the prompt.
        // Each change gets its own id ("s0", "s1", …), and the category is given by name.
        const Json score = {{"page", (*opened)["page"]},
                            {"id", "s" + std::to_string(change)},
                            {"category", "创意设计"},
                            {"contestant", (*prompt)["contestant"]},
                            {"score", "8.5"}};
        const auto sent = Clock::now();
        const auto saved =
            judge.Post("/judge/api/score", {{"Authorization", "Bearer " + judge_key}}, score.dump(),
                       "application/json");
        const auto score_ms = ms(Clock::now() - sent);
        if (!saved || saved->status != 200) {
            std::cerr << "the page's score was not saved: "
                      << (saved ? std::to_string(saved->status) + " " + saved->body : "no answer")
                      << "\n";
            return 1;
        }
        page_scores.push_back(score_ms);
        // Login and score are timed separately and summed, so the organiser's click and the stream
        // reading between them are not included.
        login_and_score.push_back(login_ms + score_ms);
        // Emptied every change so the server never waits on a full console pipe.
        program.drain();
    }
    // Arrivals are pooled over all changes, up to streams × changes values (100000 by default).
    // Percentile 1.0 is the maximum.
    std::printf("change to every stream: p50 %.1f ms, p99 %.1f ms, max %.1f ms over %zu "
                "arrivals (%zu changes; %zu not seen by every stream within 5 s)\n",
                percentile(arrivals, 0.5), percentile(arrivals, 0.99), percentile(arrivals, 1.0),
                arrivals.size(), changes, missed);
    std::printf("organiser's action answered: median %.1f ms, max %.1f ms\n", percentile(acts, 0.5),
                percentile(acts, 1.0));
    std::printf("judge's page login: median %.1f ms; score saved: median %.1f ms; login + score: "
                "median %.1f ms, max %.1f ms\n",
                percentile(logins, 0.5), percentile(page_scores, 0.5),
                percentile(login_and_score, 0.5), percentile(login_and_score, 1.0));
    // Only the silent sockets are closed here. The audience, the clients and the program close in
    // their destructors, and the program's destructor types "quit".
    for (const int fd : silent)
        ::close(fd);
    return 0;
}
