// The one way the server writes a file: checked against the files it lives on, then written whole
// or not at all.
#include "file_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace benchpad::server {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail_with_errno(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The file SQLite opens for db_path; empty for a database in memory or a temporary one. SQLite
// as built here reads a name starting with "file:" as a URI ("file:contest.db?mode=rwc").
std::string database_file(const std::string& db_path) {
    if (!db_path.starts_with("file:")) return db_path == ":memory:" ? "" : db_path;
    std::string_view rest = std::string_view(db_path).substr(5);
    rest = rest.substr(0, rest.find('#'));
    const auto question = rest.find('?');
    const std::string parameters =
        "&" + std::string(question == std::string_view::npos ? "" : rest.substr(question + 1)) +
        "&";
    if (parameters.find("&mode=memory&") != std::string::npos) return {};
    rest = rest.substr(0, question);
    // An authority ("file://localhost/..."): the path starts at the next slash.
    if (rest.starts_with("//")) {
        const auto slash = rest.find('/', 2);
        rest = slash == std::string_view::npos ? "" : rest.substr(slash);
    }
    std::string file;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const auto hex = [&](std::size_t at) {
            return at < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[at]));
        };
        if (rest[i] == '%' && hex(i + 1) && hex(i + 2)) {
            file += static_cast<char>(std::stoi(std::string(rest.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            file += rest[i];
        }
    }
    return file == ":memory:" ? "" : file;
}

// A name in a directory, the directory known by its identity, so that any path to it (through
// "..", a link, a bind mount, /proc/self/cwd) is the same place; a file that does not exist yet
// is told apart from any other this way.
struct Place {
    dev_t device;
    ino_t inode;
    std::string name;
    bool operator==(const Place&) const = default;
};

std::optional<Place> place_of(const std::string& path) {
    const fs::path given(path);
    const fs::path directory = given.has_parent_path() ? given.parent_path() : fs::path(".");
    struct stat found {};
    if (::stat(directory.c_str(), &found) != 0) return std::nullopt;
    return Place{found.st_dev, found.st_ino, given.filename().string()};
}

void write_all(int fd, std::string_view content, const std::string& path) {
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_with_errno("cannot write " + path);
        }
        written += static_cast<std::size_t>(n);
    }
}

void sync_file(const std::string& temporary, const std::string& path) {
    const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail_with_errno("cannot write " + path);
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        fail_with_errno("cannot write " + path);
    }
    ::close(fd);
}

// Has fill write a new file in path's directory, syncs it to disk and renames it over path.
// Reachable only through FileGuard::write, which checks path first.
void replace_file_atomically(const std::string& path, const FileGuard::Fill& fill,
                             FileGuard::Readers readers) {
    const fs::path target(path);
    const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");

    static std::atomic<unsigned> counter{0};
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = (directory / ("." + target.filename().string() + ".part-" +
                                  std::to_string(::getpid()) + "-" + std::to_string(counter++)))
                        .string();
        // The mode is filtered by the umask as for any file the organiser creates.
        const mode_t mode = readers == FileGuard::Readers::owner_only ? 0600 : 0666;
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) fail_with_errno("cannot create a file in " + directory.string());
    ::close(fd);
    try {
        fill(temporary);
        sync_file(temporary, path);
        if (::rename(temporary.c_str(), path.c_str()) != 0)
            fail_with_errno("cannot replace " + path);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    // The rename itself is on disk only once the directory is synced.
    const int directory_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory_fd >= 0) {
        ::fsync(directory_fd);
        ::close(directory_fd);
    }
}

} // namespace

FileGuard::FileGuard(const std::string& db_path, const std::vector<std::string>& roster_files) {
    // SQLite names the log and the journal after the database as found through its links.
    std::vector<std::string> databases;
    if (const auto db = database_file(db_path); !db.empty()) {
        databases.push_back(db);
        std::error_code error;
        const auto resolved = fs::canonical(db, error);
        if (!error && resolved != fs::absolute(db, error).lexically_normal())
            databases.push_back(resolved.string());
    }
    for (const auto& db : databases) {
        m_protected.push_back({db, "the score database"});
        m_protected.push_back({db + "-wal", "the score database's log"});
        m_protected.push_back({db + "-shm", "the score database's shared memory"});
        m_protected.push_back({db + "-journal", "the score database's journal"});
    }
    for (std::size_t i = 0; i < roster_files.size(); ++i) {
        m_protected.push_back({roster_files[i], i == 0 ? "the roster" : "a file the roster reads"});
    }
}

std::string FileGuard::problem(const std::string& path) const {
    const fs::path name = fs::path(path).filename();
    if (name.empty() || name == "." || name == "..")
        return path + " names no file; give a file name";
    struct stat target {};
    const bool exists = ::lstat(path.c_str(), &target) == 0;
    if (!exists && errno != ENOENT) return "cannot look at " + path + ": " + std::strerror(errno);
    // A link is followed here, so that one leading to the database is named as such.
    struct stat followed {};
    const bool leads_somewhere = ::stat(path.c_str(), &followed) == 0;
    const auto place = place_of(path);
    for (const auto& file : m_protected) {
        struct stat known {};
        const bool same_file = leads_somewhere && ::stat(file.path.c_str(), &known) == 0 &&
                               known.st_dev == followed.st_dev && known.st_ino == followed.st_ino;
        if (same_file || (place && place == place_of(file.path))) {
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

void FileGuard::write(const std::string& path, const Fill& fill, Readers readers) const {
    if (const auto refusal = problem(path); !refusal.empty()) throw std::runtime_error(refusal);
    replace_file_atomically(path, fill, readers);
}

void FileGuard::write(const std::string& path, std::string_view content, Readers readers) const {
    write(
        path,
        [&](const std::string& temporary) {
            const int fd = ::open(temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd < 0) fail_with_errno("cannot write " + path);
            try {
                write_all(fd, content, path);
            } catch (...) {
                ::close(fd);
                throw;
            }
            if (::close(fd) != 0) fail_with_errno("cannot write " + path);
        },
        readers);
}

} // namespace benchpad::server
