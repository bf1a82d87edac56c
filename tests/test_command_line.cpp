// The terminal's command line as a table: what starts the window, what only prints, what is
// refused.
#include "command_line.h"
#include "qt_print.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <optional>

using namespace benchpad;
using Action = StartRequest::Action;

namespace {

// The parser names the program and its version from the application object, as in main().
void ensureApplication() {
    // Static, because QCoreApplication keeps references to argc and argv, so they must outlive it.
    static int argc = 1;
    static char name[] = "benchpad";
    static char* argv[] = {name, nullptr};
    // Created once per process, because only one QCoreApplication may exist. Later calls reuse it.
    static QCoreApplication* app = [] {
        auto* created = new QCoreApplication(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("benchpad"));
        // This version is what the version row expects to read back as "benchpad 9.8.7\n".
        QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7"));
        return created;
    }();
    (void)app;
}

// One table row. Its name becomes the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct CommandLineCase {
    const char* name;
    QStringList arguments; // after the program's name
    Action action;
    // std::nullopt means no server was taken from the line. An empty string means the empty value
    // given is passed on as it is.
    std::optional<QString> server;
    QString textContains;
};

class CommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, DecidesBeforeAnyWindow) {
    ensureApplication();
    const CommandLineCase& c = GetParam();
    const StartRequest request = parseCommandLine(
        QStringList{QStringLiteral("benchpad")} + c.arguments, QStringLiteral("127.0.0.9:9000"));
    EXPECT_EQ(request.action, c.action) << request.text.toStdString();
    EXPECT_EQ(request.server, c.server);
    EXPECT_TRUE(request.text.contains(c.textContains)) << request.text.toStdString();
    // Whatever is printed or refused must end with a newline, so that the terminal output ends on
    // its own line.
    if (request.action != Action::Run) {
        EXPECT_TRUE(request.text.endsWith(QLatin1Char('\n')));
    }
}

const QString kNoText;
// The sentence every refusal is expected to contain.
const QString kSeeHelp = QStringLiteral("benchpad --help lists the options.");

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    testing::Values(
        CommandLineCase{"nothing", {}, Action::Run, std::nullopt, kNoText},
        CommandLineCase{"server", {"--server", "10.0.0.5"}, Action::Run, "10.0.0.5", kNoText},
        CommandLineCase{
            "server_with_equals", {"--server=[::1]:9000"}, Action::Run, "[::1]:9000", kNoText},
        // Judged later with the other sources, so that the message says where it came from.
        CommandLineCase{"empty_server_passed_on", {"--server", ""}, Action::Run, "", kNoText},
        CommandLineCase{"qt_window_options_pass",
                        {"-platform", "offscreen", "-reverse", "--server", "127.0.0.1:9100"},
                        Action::Run,
                        "127.0.0.1:9100",
                        kNoText},
        CommandLineCase{
            "help", {"--help"}, Action::ShowHelp, std::nullopt, "--server <ADDRESS[:PORT]>"},
        CommandLineCase{"help_names_the_other_sources",
                        {"-h"},
                        Action::ShowHelp,
                        std::nullopt,
                        "BENCHPAD_SERVER"},
        CommandLineCase{"help_all_is_not_offered",
                        {"--help-all"},
                        Action::Refuse,
                        std::nullopt,
                        "Unknown option 'help-all'."},
        CommandLineCase{"help_names_the_build_default",
                        {"--help"},
                        Action::ShowHelp,
                        std::nullopt,
                        "without those it is 127.0.0.9:9000."},
        CommandLineCase{"help_wins_over_server",
                        {"--server", "nonsense", "--help"},
                        Action::ShowHelp,
                        std::nullopt,
                        "--version"},
        CommandLineCase{
            "version", {"--version"}, Action::ShowVersion, std::nullopt, "benchpad 9.8.7\n"},
        CommandLineCase{"server_without_value",
                        {"--server"},
                        Action::Refuse,
                        std::nullopt,
                        "Missing value after '--server'."},
        CommandLineCase{"misspelt_option",
                        {"--sever", "10.0.0.5"},
                        Action::Refuse,
                        std::nullopt,
                        "Unknown option 'sever'."},
        CommandLineCase{"stray_argument",
                        {"10.0.0.5"},
                        Action::Refuse,
                        std::nullopt,
                        "unexpected argument \"10.0.0.5\""},
        CommandLineCase{"two_servers",
                        {"--server", "10.0.0.5", "--server", "10.0.0.6"},
                        Action::Refuse,
                        std::nullopt,
                        "--server is given 2 times"}),
    [](const testing::TestParamInfo<CommandLineCase>& info) {
        // Supplies the test names that gtest shows, for example
        // CommandLine/Table.help_wins_over_server.
        return std::string(info.param.name);
    });

TEST(CommandLineRefusal, PointsToHelp) {
    ensureApplication();
    const StartRequest request =
        parseCommandLine({QStringLiteral("benchpad"), QStringLiteral("--bogus")}, QString());
    EXPECT_TRUE(request.text.contains(kSeeHelp)) << request.text.toStdString();
}

} // namespace
