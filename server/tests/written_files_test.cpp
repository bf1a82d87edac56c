// Every file the server writes, against every file it must not write over: each export and the
// backup typed at the running server's console, each refused with its reason and the target left
// as it was (its bytes, its inode, its kind), the database still whole.
#include "roster.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <tuple>

namespace benchpad::server {
namespace {

using namespace testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// A contest whose roster comes from files, served with its database; the web part's address is
// given (nothing listens there) so that the judges' cards can be exported.
class Contest {
  public:
    Contest()
        : m_roster(write_roster(m_dir)),
          m_server(load_roster(m_roster), 10s,
                   [](ServerOptions& options) { options.web_urls = {"http://127.0.0.1:9/"}; }) {}

    RunningServer& server() { return m_server; }
    const std::string& db() const { return m_server.db(); }
    // A name beside the database.
    std::string file(const std::string& name) const { return m_server.file(name); }
    const std::string& roster() const { return m_roster; }
    std::string contestants() const { return m_dir.file("contestants.csv"); }

  private:
    static std::string write_roster(const TempDir& dir) {
        std::ofstream(dir.file("contestants.csv")) << "小组\n第一组\n第二组\n";
        std::ofstream(dir.file("roster.txt"))
            << "judge 1 张伟\njudge 2 李娜\ncategory 10 创意设计\n"
               "contestants contestants.csv\n";
        return dir.file("roster.txt");
    }

    TempDir m_dir;
    std::string m_roster;
    RunningServer m_server;
};

struct Export {
    std::string name;
    std::string command; // followed by the file name
    std::string prefix;  // of the console's answer
};

const Export kExports[] = {
    {"Results", "export results ", "export: "},
    {"Scores", "export scores ", "export: "},
    {"History", "export history ", "export: "},
    {"JudgeCards", "export judge-cards ", "export: "},
    {"Backup", "backup ", "backup: "},
    {"Sheet", "export sheet ", "export: "},
    {"JudgesReport", "export judges-report ", "export: "},
    {"Roster", "export roster ", "export: "},
};

// What is typed, and what must stay as it was: the same file, except for a name in /proc, which
// is a link the kernel makes as it is looked at.
struct Target {
    std::string typed;
    std::string kept;
    // The database's shared memory changes with every read, so only its inode is compared.
    bool bytes_kept = true;
};

struct Danger {
    std::string name;
    std::function<Target(const Contest&)> make; // with the server running
    std::string reason;
};

Target same(const std::string& path) {
    return {path, path};
}

// The server's own descriptor of its database, as /proc/self/fd/N (the server runs in this
// process).
std::string descriptor_of(const std::string& path) {
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) == fs::canonical(path))
            return entry.path().string();
    }
    ADD_FAILURE() << "no descriptor of " << path;
    return "/proc/self/fd/none";
}

// A null device of the test's own, beside the database. Else /dev/null, but only where /dev
// cannot be written: a guard that let an export through would rename a file over it.
Target device(const Contest& c) {
    const auto path = c.file("null");
    if (::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) return same(path);
    if (::access("/dev", W_OK) != 0) return same("/dev/null");
    return {};
}

const std::string kDatabase = "is the score database;";

const Danger kDangers[] = {
    {"Database", [](const Contest& c) { return same(c.db()); }, kDatabase},
    {"DatabaseByARelativePath",
     [](const Contest& c) {
         fs::create_directory(c.file("out"));
         const auto there = fs::relative(fs::path(c.db()).parent_path());
         return Target{(there / "out" / ".." / "scores.db").string(), c.db()};
     },
     kDatabase},
    {"DatabaseLog", [](const Contest& c) { return same(c.db() + "-wal"); },
     "is the score database's log;"},
    {"DatabaseSharedMemory",
     [](const Contest& c) {
         return Target{c.db() + "-shm", c.db() + "-shm", false};
     },
     "is the score database's shared memory;"},
    // Not there while the database is in WAL mode; another program seeing one would take the
    // database for locked, and SQLite would delete it at the next start.
    {"DatabaseJournal", [](const Contest& c) { return same(c.db() + "-journal"); },
     "is the score database's journal;"},
    {"Roster", [](const Contest& c) { return same(c.roster()); }, "is the roster;"},
    {"FileTheRosterReads", [](const Contest& c) { return same(c.contestants()); },
     "is a file the roster reads;"},
    {"SymbolicLinkToTheDatabase",
     [](const Contest& c) {
         fs::create_symlink(c.db(), c.file("link.db"));
         return same(c.file("link.db"));
     },
     kDatabase},
    {"SymbolicLinkToAnOrdinaryFile",
     [](const Contest& c) {
         std::ofstream(c.file("old.csv")) << "old";
         fs::create_symlink(c.file("old.csv"), c.file("link.csv"));
         return same(c.file("link.csv"));
     },
     "is a symbolic link;"},
    {"HardLinkToTheDatabase",
     [](const Contest& c) {
         fs::create_directory(c.file("out"));
         fs::create_hard_link(c.db(), c.file("out/copy.db"));
         return same(c.file("out/copy.db"));
     },
     kDatabase},
    {"Pipe",
     [](const Contest& c) {
         EXPECT_EQ(::mkfifo(c.file("pipe").c_str(), 0600), 0);
         return same(c.file("pipe"));
     },
     "is not an ordinary file"},
    {"Device", device, "is not an ordinary file"},
    {"Directory",
     [](const Contest& c) {
         fs::create_directory(c.file("out"));
         std::ofstream(c.file("out/keep")) << "keep";
         return same(c.file("out"));
     },
     "is a directory;"},
    {"DatabaseThroughProc",
     [](const Contest& c) {
         return Target{"/proc/self/root" + c.db(), c.db()};
     },
     kDatabase},
    {"JournalThroughProc",
     [](const Contest& c) {
         return Target{"/proc/self/root" + c.db() + "-journal", c.db() + "-journal"};
     },
     "is the score database's journal;"},
    {"DatabaseThroughTheServersDescriptor",
     [](const Contest& c) {
         return Target{descriptor_of(c.db()), c.db()};
     },
     kDatabase},
};

// Kind, device and inode, and the bytes (or where a link leads, or what a directory holds), as
// text that a failed comparison shows readably.
std::string state_of(const std::string& path, bool with_bytes = true) {
    struct stat found {};
    if (::lstat(path.c_str(), &found) != 0) return "absent";
    std::string state = std::to_string(found.st_mode & S_IFMT) + " " +
                        std::to_string(found.st_dev) + ":" + std::to_string(found.st_ino);
    if (S_ISREG(found.st_mode) && with_bytes) {
        const auto bytes = file_text(path);
        state += " " + std::to_string(bytes.size()) + " bytes, hash " +
                 std::to_string(std::hash<std::string>{}(bytes));
    } else if (S_ISLNK(found.st_mode)) {
        state += " to " + fs::read_symlink(path).string();
    } else if (S_ISDIR(found.st_mode)) {
        for (const auto& entry : fs::directory_iterator(path))
            state += " " + entry.path().filename().string();
    } else if (S_ISCHR(found.st_mode) || S_ISBLK(found.st_mode)) {
        state += " device " + std::to_string(found.st_rdev);
    }
    return state;
}

std::set<std::string> names_in(const std::string& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

// By name, in a failed test's report.
void PrintTo(const Export& kind, std::ostream* out) {
    *out << kind.name;
}
void PrintTo(const Danger& danger, std::ostream* out) {
    *out << danger.name;
}

class WrittenFile : public ::testing::TestWithParam<std::tuple<Export, Danger>> {};

TEST_P(WrittenFile, IsRefusedAndTheTargetStaysAsItWas) {
    const auto& [kind, danger] = GetParam();
    Contest contest;
    // Once the backup is written, the writer has done all it had to at the start.
    ASSERT_TRUE(
        contest.server().command("backup " + contest.file("start.db"), "backed up 0 scores to "));
    const Target target = danger.make(contest);
    if (target.typed.empty()) GTEST_SKIP() << "no device here that is safe to aim at";
    const auto kept = state_of(target.kept, target.bytes_kept);
    const auto database = state_of(contest.db());
    const auto beside_database = names_in(fs::path(contest.db()).parent_path());

    auto& output = contest.server().output();
    const auto from = output.size();
    contest.server().server().command(kind.command + target.typed);
    const auto answer = output.wait_for("; nothing was written", from).value_or("");
    EXPECT_THAT(answer, StartsWith(kind.prefix + target.typed + " ")) << output.all();
    EXPECT_THAT(answer, HasSubstr(danger.reason));
    EXPECT_EQ(output.count("exported"), 0u) << output.all();
    EXPECT_EQ(output.count("backed up"), 1u) << output.all();

    EXPECT_EQ(state_of(target.kept, target.bytes_kept), kept);
    EXPECT_EQ(state_of(contest.db()), database);
    // No temporary file left beside it either.
    EXPECT_EQ(names_in(fs::path(contest.db()).parent_path()), beside_database);
    // What another program opening the database by its name now finds.
    EXPECT_TRUE(read_table(contest.db()).table_exists);
}

INSTANTIATE_TEST_SUITE_P(EveryExportOverEveryDanger, WrittenFile,
                         ::testing::Combine(::testing::ValuesIn(kExports),
                                            ::testing::ValuesIn(kDangers)),
                         [](const auto& info) {
                             return std::get<0>(info.param).name + "Over" +
                                    std::get<1>(info.param).name;
                         });

} // namespace
} // namespace benchpad::server
