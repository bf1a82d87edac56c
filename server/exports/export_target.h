// Which files an export or a backup may replace: never one the running server lives on.
#pragma once

#include <string>
#include <vector>

namespace benchpad::server {

// A file the server lives on, and how the console names it ("the score database").
struct ProtectedFile {
    std::string path;
    std::string role;
};

// The score database with its log and shared-memory files (which may not exist yet), and the
// roster's files; nothing for a database kept in memory.
std::vector<ProtectedFile> protected_files(const std::string& db_path,
                                           const std::vector<std::string>& roster_files);

// Why path must not be replaced, or empty when it may be: it is one of the protected files by
// any name (relative, absolute, through a symbolic or a hard link), or it exists and is not a
// regular file (a link, a device, a directory), which a rename would replace instead of writing
// to.
std::string export_target_problem(const std::string& path,
                                  const std::vector<ProtectedFile>& protected_files);

} // namespace benchpad::server
