// The one way the server writes a file: a target is checked against the files the running server
// lives on, then written whole or not at all.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace benchpad::server {

// A file the server lives on, and how the console names it ("the score database").
struct ProtectedFile {
    std::string path;
    std::string role;
};

// Every export, backup and card the server writes goes through one of these, so that none can
// replace the database, its companions or the roster, whatever name the organiser types.
class FileGuard {
  public:
    // Has fill write the new file; it is given that file's name (created empty).
    using Fill = std::function<void(const std::string& temporary)>;
    // Who may read what is written. A backup holds the judges' and the organiser's link keys, and
    // the judges' cards print them: those are the owner's alone, whatever the umask allows.
    enum class Readers { as_umask_allows, owner_only };

    // db_path as given to SQLite (a file name, a file: URI, or ":memory:"); roster_files as
    // the roster opened them.
    FileGuard(const std::string& db_path, const std::vector<std::string>& roster_files);

    // The score database, its -wal, -shm and -journal files (which may not exist yet), and the
    // roster's files; nothing for a database kept in memory.
    const std::vector<ProtectedFile>& protected_files() const { return m_protected; }

    // Why path must not be written, or empty when it may be: it is one of the protected files
    // by any name (relative, absolute, through a symbolic or a hard link, through /proc), or it
    // exists and is not a regular file (a link, a device, a pipe, a directory), which a rename
    // would replace instead of writing to.
    std::string problem(const std::string& path) const;

    // Checks path, then writes content into a new file beside it, syncs it and renames it over
    // path: whoever reads path sees the old file or the complete new one, also after a crash.
    // Throws std::runtime_error with the reason (the refusal, or what failed, or what fill
    // threw); path is then left as it was and nothing new is left behind.
    void write(const std::string& path, std::string_view content,
               Readers readers = Readers::as_umask_allows) const;
    void write(const std::string& path, const Fill& fill,
               Readers readers = Readers::as_umask_allows) const;

  private:
    std::vector<ProtectedFile> m_protected;
};

} // namespace benchpad::server
