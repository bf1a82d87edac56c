// The organiser's console: commands from a script file, then from standard input.
#include "console.h"

#include "text.h"
#include "thread_name.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <stdexcept>

namespace benchpad::server {

namespace {

// Seconds are written as scores are: digits with at most one ".".
std::optional<double> seconds(std::string_view text) {
    if (!is_keypad_number(text)) return std::nullopt;
    // from_chars rejects a lone point, although the keypad form allows it, so it is taken as zero
    // seconds.
    if (text == ".") return 0.0;
    double value = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<int> count(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // An empty text, stray characters, a value too large for int or a negative value all give
    // nullopt, which the callers report as a usage error.
    if (error != std::errc{} || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

std::chrono::milliseconds to_duration(double seconds) {
    // Truncates toward zero: 1.5 s becomes 1500 ms, and anything under a millisecond becomes 0.
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
}

} // namespace

Console::Console(CommandTarget& server, ConsoleOutput& output)
    : m_server(server), m_output(output) {}

Console::~Console() {
    stop();
}

void Console::start(std::vector<std::string> script, int input_fd) {
    // The script is moved into the lambda, which is mutable so it can move it on into loop without
    // a copy.
    m_thread = std::thread([this, script = std::move(script), input_fd]() mutable {
        name_this_thread("console input");
        loop(std::move(script), input_fd);
    });
}

void Console::stop() {
    {
        std::lock_guard lock(m_mutex);
        // The flag is set under the lock before the notify, so a pause_for that is about to wait
        // cannot miss it.
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

bool Console::pause_for(std::chrono::milliseconds duration) {
    std::unique_lock lock(m_mutex);
    // wait_for with a predicate returns the predicate's value. The result is true when the full
    // duration passed, and false at once if stop() has been called, even before the wait began.
    return !m_wake.wait_for(lock, duration, [&] { return m_stopping; });
}

void Console::loop(std::vector<std::string> script, int input_fd) {
    for (const auto& line : script) {
        const auto trimmed = words(line);
        // Blank lines and lines starting with # are neither echoed nor run.
        if (trimmed.empty() || trimmed.front().starts_with('#')) continue;
        m_output.line("> " + line);
        if (!execute(line)) return;
    }
    // After a quit the end of input is no news: the server is on its way out.
    if (input_fd >= 0 && read_input(input_fd) && !m_quit_sent) {
        m_output.line("console input ended; the server runs on until quit, SIGINT or SIGTERM");
    }
}

// Polls instead of blocking in read() so that stop() is never kept waiting for a line.
bool Console::read_input(int fd) {
    std::string pending;
    char buffer[4096];
    while (true) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) return false;
        }
        // Started in the background of an interactive shell: the terminal is not ours to read
        // until the organiser brings the server to the foreground.
        if (isatty(fd) && tcgetpgrp(fd) != getpgrp()) {
            // Checks again every 200 ms. A stop during the wait ends reading at once.
            if (!pause_for(std::chrono::milliseconds(200))) return false;
            continue;
        }
        pollfd polled{fd, POLLIN, 0};
        // The 100 ms timeout bounds how long stop() waits for this thread to see the flag.
        const int ready = ::poll(&polled, 1, 100);
        // A poll failure other than an interruption is treated as the end of input.
        if (ready < 0 && errno != EINTR) return true;
        if (ready <= 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // EIO is retried along with interruptions and would-block, so a read refused while the
            // process is not in the terminal's foreground does not end the console.
            if (errno == EINTR || errno == EAGAIN || errno == EIO) continue;
            return true;
        }
        if (n == 0) {
            // A last line without a newline is still run when input ends.
            if (!pending.empty() && !execute(pending)) return false;
            return true;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t end = 0;
        // Several lines may arrive in one read and a line may span reads, so only complete lines
        // are cut from pending. A trailing \r is stripped so CRLF input works.
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.ends_with('\r')) line.pop_back();
            if (!execute(line)) return false;
        }
    }
}

bool Console::execute(const std::string& line) {
    const auto parts = words(line);
    if (parts.empty()) return true;
    const auto name = parts.front();
    if (name == "sleep") {
        // Needs exactly one argument. Returning pause_for's result lets a stop during a sleep end
        // the console instead of running the next line.
        const auto duration = parts.size() == 2 ? seconds(parts[1]) : std::nullopt;
        if (!duration) {
            m_output.line("sleep: give the seconds, e.g. sleep 1.5");
            return true;
        }
        return pause_for(to_duration(*duration));
    }
    if (name == "wait") {
        const bool judges = parts.size() >= 3 && parts[1] == "judges";
        const bool scored = parts.size() >= 3 && parts[1] == "scored";
        const auto wanted = parts.size() >= 3 ? count(parts[2]) : std::nullopt;
        // Without a fourth word the limit is 60 seconds. A malformed one makes the whole command a
        // usage error.
        const auto limit = parts.size() == 4 ? seconds(parts[3]) : std::optional<double>(60.0);
        if (!(judges || scored) || !wanted || !limit || parts.size() > 4) {
            m_output.line("wait: use \"wait judges N [SECONDS]\" or \"wait scored N [SECONDS]\"");
            return true;
        }
        const auto current = [&] {
            return judges ? m_server.judges_connected() : m_server.judges_scored();
        };
        const auto until = std::chrono::steady_clock::now() + to_duration(*limit);
        // Polls the server every 20 ms until the count is reached. A wanted count of 0 returns at
        // once.
        while (current() < *wanted) {
            if (std::chrono::steady_clock::now() >= until) {
                m_output.line("wait: gave up after " + format_number(*limit) + " s with " +
                              std::to_string(current()) + " of " + std::to_string(*wanted) +
                              (judges ? " judges connected" : " judges scored"));
                // Giving up is reported but returns true, so a script carries on after a timed-out
                // wait.
                return true;
            }
            if (!pause_for(std::chrono::milliseconds(20))) return false;
        }
        return true;
    }
    // Anything else, quit and quit! included, goes to the server whole. Only quit! stops the
    // console from reading further.
    m_server.command(line);
    // quit may be refused while scores wait for the database, so the console reads on; a quit
    // that stops the server ends the console through stop().
    if (name == "quit") m_quit_sent = true;
    return name != "quit!";
}

std::vector<std::string> load_script(const std::string& path) {
    // A missing or unreadable file throws, while an empty file gives no lines. Binary mode plus
    // the \r strip below makes CRLF files read the same as LF ones.
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read the script " + path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(file, line)) {
        if (line.ends_with('\r')) line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

} // namespace benchpad::server
