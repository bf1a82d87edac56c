// The real terminal program on a machine without a display: what it prints and how it ends for
// its options and for wrong server addresses from each place one can be set.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// The POSIX process environment, copied and filtered for the child in run.
extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
    // Stays -1 when the program could not be started.
    int status = -1;
    std::string out;
    std::string err;
};

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class Program : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place with a unique suffix and creates the directory.
        char pattern[] = "/tmp/benchpad-program-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // run points XDG_CONFIG_HOME at m_dir/config, and the refusal test expects the error message
    // to name this very file.
    void writeSettings(const std::string& contents) {
        fs::create_directories(m_dir / "config" / "benchpad");
        std::ofstream(m_dir / "config" / "benchpad" / "benchpad.conf") << contents;
    }
    std::string settingsPath() const {
        return (m_dir / "config" / "benchpad" / "benchpad.conf").string();
    }

    // Runs the program with no display and no server settings of the caller's, plus extra.
    Outcome run(const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& extra = {}) {
        // Copies the caller's environment, leaving out anything that could give a display or a
        // server address, so only what the test adds can reach the program.
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const std::string name = text.substr(0, text.find('='));
            if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "QT_QPA_PLATFORM" ||
                name == "BENCHPAD_SERVER" || name == "XDG_CONFIG_HOME")
                continue;
            environment.push_back(text);
        }
        // Appended after filtering, so this directory is always the one used.
        environment.push_back("XDG_CONFIG_HOME=" + (m_dir / "config").string());
        // Extra pairs come last, after the filtered copy.
        for (const auto& [name, value] : extra)
            environment.push_back(name + "=" + value);

        // The program's path, defined by the build, also serves as argv[0].
        std::vector<std::string> argv_text{BENCHPAD_PROGRAM};
        argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
        // These pointers point into argv_text and environment, which must stay alive until
        // posix_spawn returns.
        std::vector<char*> argv;
        for (auto& a : argv_text)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        const std::string out = (m_dir / "out").string();
        const std::string err = (m_dir / "err").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // stdin comes from /dev/null, so the program can never wait for input.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // Output goes to files truncated for each run, so the next run never sees an earlier run's
        // text.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        // posix_spawn returns an error number and does not set errno; zero means started.
        const int spawned =
            ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        Outcome outcome;
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << argv[0];
            return outcome;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A normal exit gives its code; death by a signal gives 128 plus the signal number, so
        // SIGSEGV (11) becomes 139.
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        outcome.out = slurp(out);
        outcome.err = slurp(err);
        return outcome;
    }

    fs::path m_dir;
};

TEST_F(Program, HelpAndVersionNeedNoDisplay) {
    // Help and version must work even though run has removed every display variable.
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_NE(help.out.find("--server <ADDRESS[:PORT]>"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("BENCHPAD_SERVER"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");

    const Outcome version = run({"--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, "benchpad " BENCHPAD_VERSION "\n");
}

struct Refusal {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    const char* settings;    // the settings file's contents, or nullptr for none
    // Each row's error text is checked only as the start of stderr.
    std::string stderrStart; // "%s" stands for the settings file's path
};

TEST_F(Program, WrongValuesStopItNamingValueAndSource) {
    const Refusal table[] = {
        {"command line",
         {"--server", "nonsense"},
         {},
         nullptr,
         "benchpad: bad server address \"nonsense\" from the command line (--server): "},
        {"environment",
         {},
         {{"BENCHPAD_SERVER", "127.0.0.1:99999"}},
         "server=127.0.0.1\n",
         "benchpad: bad server address \"127.0.0.1:99999\" from the environment variable "
         "BENCHPAD_SERVER: the port \"99999\""},
        {"settings file",
         {},
         {},
         "server=1.2.3\n",
         "benchpad: bad server address \"1.2.3\" from the settings file %s (server=): "},
        {"empty port",
         {"--server", "10.0.0.5:"},
         {},
         nullptr,
         "benchpad: bad server address \"10.0.0.5:\" from the command line (--server): the "
         "port after \":\" is empty"},
        {"unknown option",
         {"--sever", "10.0.0.5"},
         {},
         nullptr,
         "benchpad: Unknown option 'sever'."},
    };
    for (const Refusal& row : table) {
        SCOPED_TRACE(row.name);
        // Removes any settings file left by the previous row, so rows do not affect each other.
        fs::remove_all(m_dir / "config");
        if (row.settings) writeSettings(row.settings);
        std::string expected = row.stderrStart;
        // Replaces %s with this test's settings path, which changes with each temporary directory.
        if (const auto at = expected.find("%s"); at != std::string::npos)
            expected.replace(at, 2, settingsPath());
        const Outcome outcome = run(row.arguments, row.environment);
        // Every refusal, including an unknown option, ends with exit status 2 and prints nothing
        // to stdout.
        EXPECT_EQ(outcome.status, 2);
        // rfind with position 0 matches only at the very start, so this is a starts-with check.
        EXPECT_EQ(outcome.err.rfind(expected, 0), 0u) << outcome.err;
        EXPECT_EQ(outcome.out, "");
    }
}

// A good address gets as far as looking for a display, which here is missing: the same end as
// a terminal started without any setting.
TEST_F(Program, GoodValuesGetAsFarAsTheDisplay) {
    // Exit status 1 together with this message is where a valid setup ends on a machine without a
    // display.
    const std::string noDisplay = "benchpad: no display found";
    const Outcome plain = run({});
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.err.rfind(noDisplay, 0), 0u) << plain.err;

    writeSettings("server=nonsense\n");
    // A good --server wins: the bad values in the settings file and in the variable produce no
    // refusal at all.
    const Outcome overridden =
        run({"--server", "[::1]:9100"}, {{"BENCHPAD_SERVER", "also nonsense"}});
    EXPECT_EQ(overridden.status, 1);
    EXPECT_EQ(overridden.err.rfind(noDisplay, 0), 0u) << overridden.err;
}

} // namespace
