// The benchpad-server program run as a child process, its console on pipes.
#pragma once

#include "test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

namespace benchpad::server::testing {

// The server's command line as the tests start it: judges on an ephemeral loopback port, no
// board, a table in memory, the demo roster. A test names only what it changes.
struct ServerCommandLine {
    std::string listen = "127.0.0.1:0";
    std::string board = "off";
    std::string db = ":memory:";
    std::optional<std::string> roster = BENCHPAD_DEMO_ROSTER; // none: --roster left out
    std::vector<std::string> more = {};                       // further flags, as given
};

inline std::vector<std::string> server_arguments(const ServerCommandLine& line = {}) {
    std::vector<std::string> arguments{"--listen", line.listen, "--board",
                                       line.board, "--db",      line.db};
    if (line.roster) {
        arguments.push_back("--roster");
        arguments.push_back(*line.roster);
    }
    arguments.insert(arguments.end(), line.more.begin(), line.more.end());
    return arguments;
}

// The program with pipes on its standard input and output; killed if a test leaves it running.
// It runs in directory when one is given, so that relative names are the organiser's.
class Program {
  public:
    explicit Program(std::vector<std::string> arguments, const std::string& directory = {}) {
        int input[2];
        int output[2];
        if (pipe(input) != 0 || pipe(output) != 0) throw std::runtime_error("pipe failed");
        arguments.insert(arguments.begin(), BENCHPAD_SERVER_PROGRAM);
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(input[0], STDIN_FILENO);
            dup2(output[1], STDOUT_FILENO);
            ::close(input[0]);
            ::close(input[1]);
            ::close(output[0]);
            ::close(output[1]);
            if (!directory.empty() && ::chdir(directory.c_str()) != 0) _exit(127);
            execv(argv[0], argv.data());
            _exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        m_input = input[1];
        m_output = output[0];
        fcntl(m_input, F_SETFD, FD_CLOEXEC);
        fcntl(m_output, F_SETFD, FD_CLOEXEC);
    }
    ~Program() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_input >= 0) ::close(m_input);
        ::close(m_output);
    }

    // False (and a failure) when the line could not be typed; the test should stop there.
    [[nodiscard]] bool type(const std::string& line) {
        const std::string bytes = line + "\n";
        const bool typed =
            write(m_input, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        EXPECT_TRUE(typed) << line;
        return typed;
    }
    void close_input() {
        ::close(m_input);
        m_input = -1;
    }

    // The first output line, read so far or still to come, that contains needle. The console
    // and the server write from different threads, so the order of their lines is not fixed.
    std::optional<std::string> line_with(std::string_view needle,
                                         std::chrono::milliseconds patience = kPatience) {
        const auto until = Clock::now() + patience;
        std::size_t checked = 0;
        while (true) {
            for (auto end = m_buffer.find('\n'); end != std::string::npos;
                 end = m_buffer.find('\n')) {
                m_lines.push_back(m_buffer.substr(0, end));
                m_buffer.erase(0, end + 1);
            }
            for (; checked < m_lines.size(); ++checked) {
                if (m_lines[checked].find(needle) != std::string::npos) return m_lines[checked];
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            pollfd polled{m_output, POLLIN, 0};
            if (left <= 0ms || ::poll(&polled, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            char chunk[4096];
            const ssize_t n = read(m_output, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    std::string seen() const {
        std::string text;
        for (const auto& line : m_lines)
            text += line + "\n";
        return text;
    }

    std::uint16_t port_from_first_line() {
        // Opening a large database under a sanitizer on a busy machine can take a while; the
        // wait ends as soon as the line is there.
        const auto first = line_with("", 3 * kPatience);
        EXPECT_TRUE(first && first->starts_with("listening on 127.0.0.1:")) << first.value_or("");
        if (!first) return 0;
        return static_cast<std::uint16_t>(std::stoi(first->substr(first->rfind(':') + 1)));
    }

    void kill_hard() {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    // The exit status, or -1 if it does not end in time.
    int wait_for_exit() {
        const auto until = Clock::now() + kPatience;
        int status = 0;
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (Clock::now() >= until) return -1;
            std::this_thread::sleep_for(10ms);
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    pid_t pid() const { return m_pid; }

  private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_buffer;
    std::vector<std::string> m_lines;
};

inline constexpr const char* kPromptSecondGroup = "prompt 创意设计 第二组";

// Judge 5 (王芳 in the demo roster) logs in, is asked for 第二组 in 创意设计 by `prompt` typed at
// the console, and keys 8.5, which the program says it saved; a failure names the step.
inline ::testing::AssertionResult wang_fang_scores(Program& server, TestClient& judge,
                                                   const std::string& prompt = kPromptSecondGroup) {
    judge.send_line("@User:5");
    if (const auto answer = judge.read_line(); answer != "&王芳")
        return ::testing::AssertionFailure() << "login answered " << answer.value_or("nothing");
    if (!server.type(prompt)) return ::testing::AssertionFailure() << "cannot type " << prompt;
    if (const auto asked = judge.read_line(); asked != "0,创意设计,10,第二组,")
        return ::testing::AssertionFailure() << "asked " << asked.value_or("nothing");
    judge.send_line(score_line(5, "8.5", "创意设计", "第二组"));
    if (!server.line_with("saved: judge 5 王芳 gave 8.5 to 第二组 in 创意设计"))
        return ::testing::AssertionFailure() << "not saved:\n" << server.seen();
    return ::testing::AssertionSuccess();
}

} // namespace benchpad::server::testing
