// Which files an export or a backup may replace: never one the running server lives on.
#include "export_target.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>

namespace benchpad::server {

namespace {

namespace fs = std::filesystem;

// The directory resolved through its links, and the name within it: how a file that may not
// exist yet is told apart from any other.
std::optional<fs::path> resolved_location(const fs::path& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    if (error || absolute.filename().empty()) return std::nullopt;
    const fs::path directory = fs::weakly_canonical(absolute.parent_path(), error);
    if (error) return std::nullopt;
    return directory / absolute.filename();
}

} // namespace

std::vector<ProtectedFile> protected_files(const std::string& db_path,
                                           const std::vector<std::string>& roster_files) {
    std::vector<ProtectedFile> files;
    // SQLite's names for a database that lives in memory, or in a temporary file of its own.
    if (!db_path.empty() && db_path != ":memory:" && !db_path.starts_with("file:")) {
        files.push_back({db_path, "the score database"});
        files.push_back({db_path + "-wal", "the score database's log"});
        files.push_back({db_path + "-shm", "the score database's shared memory"});
    }
    for (std::size_t i = 0; i < roster_files.size(); ++i) {
        files.push_back({roster_files[i], i == 0 ? "the roster" : "a file the roster reads"});
    }
    return files;
}

std::string export_target_problem(const std::string& path,
                                  const std::vector<ProtectedFile>& protected_files) {
    struct stat target {};
    const bool exists = ::lstat(path.c_str(), &target) == 0;
    // A link is followed here, so that one pointing at the database is named as such.
    struct stat followed {};
    const bool leads_somewhere = ::stat(path.c_str(), &followed) == 0;
    const auto location = resolved_location(path);
    for (const auto& file : protected_files) {
        struct stat known {};
        const bool same_file = leads_somewhere && ::stat(file.path.c_str(), &known) == 0 &&
                               known.st_dev == followed.st_dev && known.st_ino == followed.st_ino;
        if (same_file || (location && location == resolved_location(file.path))) {
            return path + " is " + file.role + "; choose another file name";
        }
    }
    if (!exists) return {};
    if (S_ISLNK(target.st_mode)) {
        return path + " is a symbolic link; give the file itself or a new name";
    }
    if (S_ISDIR(target.st_mode)) return path + " is a directory; give a file name in it";
    if (!S_ISREG(target.st_mode)) {
        return path + " is not an ordinary file (a device or a pipe); give a file name";
    }
    return {};
}

} // namespace benchpad::server
