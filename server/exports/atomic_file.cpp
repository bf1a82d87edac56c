// Writing a file so that it is either wholly replaced or left alone.
#include "atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace benchpad::server {

namespace {

// The message uses errno as it stands at the throw, so a caller that must close a descriptor first
// has to save and restore errno, as sync_file does.
[[noreturn]] void fail_with_errno(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Loops because write may store fewer bytes than asked. EINTR means a signal interrupted the call,
// so it is retried. For example, 10000 bytes written as 8192 and then 1808 ends with written at
// 10000. Empty content writes nothing.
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

// Reopens the temporary by name because fill is given only the name. fsync forces its data to disk
// before the rename makes it visible, and fsync's errno is kept across close so the message gives
// its reason.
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

} // namespace

void replace_file_atomically(const std::string& path,
                             const std::function<void(const std::string& temporary)>& fill) {
    namespace fs = std::filesystem;
    const fs::path target(path);
    // A path ending in a slash, such as "out/", has an empty filename and is refused before any
    // temporary is made.
    if (target.filename().empty()) throw std::runtime_error(path + " names no file");
    // "report.csv" has no parent, so the temporary goes in ".". Keeping it in the target's own
    // directory keeps the rename within one filesystem.
    const fs::path directory = target.parent_path().empty() ? fs::path(".") : target.parent_path();

    // The counter is shared by every call in the process, and the pid separates processes, giving
    // names like ".report.csv.part-4211-0".
    static std::atomic<unsigned> counter{0};
    std::string temporary;
    int fd = -1;
    // O_EXCL refuses a name that exists. On EEXIST the next counter value is tried, up to 100
    // times, while any other error stops the loop and is reported with its errno.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = (directory / ("." + target.filename().string() + ".part-" +
                                  std::to_string(::getpid()) + "-" + std::to_string(counter++)))
                        .string();
        // The mode is filtered by the umask as for any file the organiser creates.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) fail_with_errno("cannot create a file in " + directory.string());
    ::close(fd);
    // Any failure here, including whatever fill throws, removes the temporary and rethrows, so
    // path keeps its old content.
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
    // The directory sync is best effort: if the directory cannot be opened, or its sync fails, the
    // error is ignored.
    if (directory_fd >= 0) {
        ::fsync(directory_fd);
        ::close(directory_fd);
    }
}

void write_file_atomically(const std::string& path, std::string_view content) {
    replace_file_atomically(path, [&](const std::string& temporary) {
        // The temporary was created empty and closed, so it is reopened for writing. close's
        // result is checked because a deferred write error can surface there.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) fail_with_errno("cannot write " + path);
        try {
            write_all(fd, content, path);
        } catch (...) {
            ::close(fd);
            throw;
        }
        if (::close(fd) != 0) fail_with_errno("cannot write " + path);
    });
}

} // namespace benchpad::server
