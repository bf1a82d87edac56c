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

void write_file_atomically(const std::string& path, std::string_view content) {
    namespace fs = std::filesystem;
    const fs::path target(path);
    if (target.filename().empty()) throw std::runtime_error(path + " names no file");
    const fs::path directory = target.parent_path().empty() ? fs::path(".") : target.parent_path();

    static std::atomic<unsigned> counter{0};
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = (directory / ("." + target.filename().string() + ".part-" +
                                  std::to_string(::getpid()) + "-" + std::to_string(counter++)))
                        .string();
        // The mode is filtered by the umask as for any file the organiser creates.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        throw std::runtime_error("cannot create a file in " + directory.string() + ": " +
                                 std::strerror(errno));
    }
    const auto give_up = [&](const std::string& what) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        throw std::runtime_error(what + ": " + std::strerror(error));
    };
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            give_up("cannot write " + path);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) give_up("cannot write " + path);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) give_up("cannot write " + path);
    if (::rename(temporary.c_str(), path.c_str()) != 0) give_up("cannot replace " + path);
    // The rename itself is on disk only once the directory is synced.
    const int directory_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory_fd >= 0) {
        ::fsync(directory_fd);
        ::close(directory_fd);
    }
}

} // namespace benchpad::server
