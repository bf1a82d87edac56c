// Which files an export or a backup may replace.
#include "atomic_file.h"
#include "export_target.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace benchpad::server {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// One export path and whether it is refused.
struct Target {
    std::string name;
    // Relative to the contest's directory unless absolute.
    std::string path;
    // Part of the refusal, or empty when the export may go there.
    std::string refusal;
};

class ExportTarget : public ::testing::TestWithParam<Target> {};

std::string content_of(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Each case builds a fresh contest directory in which the database, its log, the roster, a file
// the roster reads, two ordinary files and three links are all in place.
TEST_P(ExportTarget, IsRefusedOrReplaced) {
    TempDir dir;
    const fs::path contest = dir.file("contest");
    fs::create_directories(contest / "out");
    const auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(contest / name, std::ios::binary) << text;
    };
    write("contest.db", "db");
    write("contest.db-wal", "log");
    write("roster.txt", "roster");
    write("teams.csv", "teams");
    write("old.csv", "old");
    write("other.txt", "other");
    fs::create_symlink(contest / "contest.db", contest / "link-to-db");
    // A hard link shares the database's file under another name in another directory, so it can
    // only be recognised as the same file, not by its path.
    fs::create_hard_link(contest / "contest.db", contest / "out" / "hard-link-to-db");
    fs::create_symlink(contest / "other.txt", contest / "link-to-other");
    // The -shm file does not exist yet: it is refused by its name alone.
    const auto protected_list =
        protected_files("contest.db", {"roster.txt", (contest / "teams.csv").string()});

    // Relative paths are taken from the contest's directory, as the server's are.
    const auto cwd = fs::current_path();
    // Relative paths are resolved from the contest directory, and the previous directory is
    // restored before the checks.
    fs::current_path(contest);
    const auto problem = export_target_problem(GetParam().path, protected_list);
    std::string written_error;
    // A write is tried only when the path is accepted; a thrown error is kept, so the case reports
    // it instead of stopping.
    if (problem.empty()) {
        try {
            write_file_atomically(GetParam().path, "new");
        } catch (const std::exception& error) {
            written_error = error.what();
        }
    }
    // Whatever the case, refused or written, the database must still hold "db" afterwards.
    const std::string after = content_of(contest / "contest.db");
    fs::current_path(cwd);

    if (GetParam().refusal.empty()) {
        EXPECT_EQ(problem, "");
        EXPECT_EQ(written_error, "");
        // Accepted cases must have replaced the file's content, old.csv included, which held
        // "old".
        EXPECT_EQ(content_of((contest / GetParam().path).string()), "new");
    } else {
        EXPECT_NE(problem.find(GetParam().refusal), std::string::npos) << problem;
    }
    EXPECT_EQ(after, "db");
    EXPECT_EQ(content_of(contest / "other.txt"), "other");
    // The link to an ordinary file is refused without being followed or removed.
    EXPECT_TRUE(fs::is_symlink(contest / "link-to-other"));
}

// Dot segments, out/.., symbolic links and hard links all lead back to the database. The -shm name
// is refused before the file exists. For /dev/stdout only the path's prefix is checked, whatever
// it turns out to be.
INSTANTIATE_TEST_SUITE_P(
    Paths, ExportTarget,
    ::testing::Values(Target{"DatabaseByName", "contest.db", "is the score database"},
                      Target{"DatabaseThroughDot", "./contest.db", "is the score database"},
                      Target{"DatabaseThroughDirectory", "out/../contest.db",
                             "is the score database"},
                      Target{"SymbolicLinkToDatabase", "link-to-db", "is the score database"},
                      Target{"HardLinkToDatabase", "out/hard-link-to-db", "is the score database"},
                      Target{"DatabaseLog", "contest.db-wal", "is the score database's log"},
                      Target{"DatabaseSharedMemoryNotYetThere", "./out/../contest.db-shm",
                             "is the score database's shared memory"},
                      Target{"Roster", "roster.txt", "is the roster"},
                      Target{"ContestantsFile", "./teams.csv", "is a file the roster reads"},
                      Target{"SymbolicLinkToAnOrdinaryFile", "link-to-other", "is a symbolic link"},
                      Target{"Device", "/dev/null", "not an ordinary file"},
                      // A link to a pipe or a terminal, or the terminal itself: refused either way.
                      Target{"StandardOutput", "/dev/stdout", "/dev/stdout is "},
                      Target{"Directory", "out", "is a directory"},
                      Target{"NewFile", "results.csv", ""},
                      Target{"ExistingFileIsReplaced", "old.csv", ""}),
    [](const auto& info) { return info.param.name; });

TEST(ExportTarget, AnAbsolutePathToTheDatabaseIsRefused) {
    TempDir dir;
    const auto db = dir.file("contest.db");
    std::ofstream(db) << "db";
    const auto protected_list = protected_files(db, {});
    // Refusal also holds for an absolute path and for the database's shared-memory name.
    EXPECT_NE(export_target_problem(fs::absolute(db).string(), protected_list), "");
    EXPECT_NE(export_target_problem(dir.file("contest.db-shm"), protected_list), "");
    // A name that only begins like the database's is not taken for it.
    EXPECT_EQ(export_target_problem(dir.file("contest.db.csv"), protected_list), "");
    // A database in memory has no file to protect.
    EXPECT_TRUE(protected_files(":memory:", {}).empty());
}

} // namespace
} // namespace benchpad::server
