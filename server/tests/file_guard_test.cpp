// The one way the server writes a file: what it protects, and that it writes whole or not at all.
// Every export against every file it must not replace is written_files_test.cpp's table.
#include "file_guard.h"
#include "temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace benchpad::server {
namespace {

using testing::file_text;
using ::testing::HasSubstr;
using testing::TempDir;
namespace fs = std::filesystem;

std::size_t entries(const TempDir& dir) {
    const auto path = fs::path(dir.file("x")).parent_path();
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(path), fs::directory_iterator()));
}

// What write threw, or empty.
std::string failure_of(const std::function<void()>& write) {
    try {
        write();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

std::vector<std::string> paths(const FileGuard& files) {
    std::vector<std::string> result;
    for (const auto& file : files.protected_files())
        result.push_back(file.path);
    return result;
}

TEST(FileGuard, WritesANewFileAndReplacesAnOrdinaryOneWhole) {
    TempDir dir;
    const FileGuard files(dir.file("contest.db"), {});
    const auto path = dir.file("results.csv");
    EXPECT_EQ(files.problem(path), "");
    files.write(path, "old");
    EXPECT_EQ(file_text(path), "old");
    EXPECT_EQ(files.problem(path), "");
    files.write(path, "new, longer");
    EXPECT_EQ(file_text(path), "new, longer");
    EXPECT_EQ(entries(dir), 1u); // no temporary file left
}

// A backup and the judges' cards hold link keys: nobody but the owner reads them, even where the
// umask would let everyone read an export.
TEST(FileGuard, WhatHoldsKeysIsTheOwnersAloneWhateverTheUmask) {
    TempDir dir;
    const FileGuard files(dir.file("contest.db"), {});
    const mode_t before = ::umask(022);
    const auto shared = dir.file("results.csv");
    const auto owners = dir.file("cards.html");
    files.write(shared, "ranking");
    files.write(owners, "keys", FileGuard::Readers::owner_only);
    files.write(owners, "keys again", FileGuard::Readers::owner_only); // replaced, still private
    ::umask(before);
    const auto mode = [](const std::string& path) {
        return fs::status(path).permissions() & fs::perms::all;
    };
    EXPECT_EQ(mode(shared), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    EXPECT_EQ(mode(owners), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(FileGuard, AFailedWriteLeavesNothingBehind) {
    TempDir dir;
    const FileGuard files(dir.file("contest.db"), {});
    EXPECT_THAT(failure_of([&] { files.write(dir.file("missing/results.csv"), "x"); }),
                HasSubstr("cannot create a file in "));

    const auto path = dir.file("results.csv");
    files.write(path, "old");
    EXPECT_EQ(failure_of([&] {
                  files.write(path, [](const std::string&) { throw std::runtime_error("full"); });
              }),
              "full");
    EXPECT_EQ(file_text(path), "old");

    // A directory put in the way while the file is written: the rename fails, the directory
    // stays as it was.
    const auto taken = dir.file("taken");
    EXPECT_THAT(failure_of([&] {
                    files.write(taken, [&](const std::string&) {
                        fs::create_directory(taken);
                        std::ofstream(taken + "/keep") << "keep";
                    });
                }),
                HasSubstr("cannot replace " + taken));
    EXPECT_EQ(file_text(taken + "/keep"), "keep");
    EXPECT_EQ(entries(dir), 2u); // results.csv and taken
}

TEST(FileGuard, RefusesAPathThatNamesNoFile) {
    TempDir dir;
    const FileGuard files(dir.file("contest.db"), {});
    for (const auto& path : {dir.file("out/"), dir.file("."), std::string("..")}) {
        EXPECT_THAT(failure_of([&] { files.write(path, "x"); }), HasSubstr("names no file"))
            << path;
    }
}

TEST(FileGuard, ProtectsTheFilesSqliteOpensForTheDatabase) {
    EXPECT_THAT(paths(FileGuard("contest.db", {"roster.txt", "teams.csv"})),
                ::testing::ElementsAre("contest.db", "contest.db-wal", "contest.db-shm",
                                       "contest.db-journal", "roster.txt", "teams.csv"));
    // SQLite here reads a name starting with file: as a URI.
    EXPECT_EQ(paths(FileGuard("file:contest.db?mode=rwc", {})).front(), "contest.db");
    EXPECT_EQ(paths(FileGuard("file:///srv/my%20contest.db", {})).front(), "/srv/my contest.db");
    EXPECT_EQ(paths(FileGuard("file://localhost/srv/contest.db#x", {})).front(), "/srv/contest.db");
    // A database in memory or a temporary one has no file to protect.
    for (const auto* memory :
         {":memory:", "", "file::memory:", "file:x.db?cache=shared&mode=memory"})
        EXPECT_TRUE(FileGuard(memory, {}).protected_files().empty()) << memory;
}

// SQLite names the log and the journal after the file a linked database name leads to.
TEST(FileGuard, ADatabaseOpenedThroughALinkIsProtectedUnderTheFileItLeadsTo) {
    TempDir dir;
    std::ofstream(dir.file("real.db")) << "db";
    fs::create_symlink(dir.file("real.db"), dir.file("link.db"));
    const FileGuard files(dir.file("link.db"), {});
    EXPECT_THAT(files.problem(dir.file("real.db-journal")),
                HasSubstr("is the score database's journal"));
    EXPECT_THAT(files.problem(dir.file("link.db-wal")), HasSubstr("is the score database's log"));
}

} // namespace
} // namespace benchpad::server
