// Writing a file so that it is either wholly replaced or left alone.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace benchpad::server {

// Has fill write a new file in path's directory (it is given that file's name, created empty),
// syncs it to disk and renames it over path: whoever reads path sees the old file or the
// complete new one, also after a crash. Throws std::runtime_error with the reason (or passes on
// what fill threw); path is then left as it was and the new file removed.
void replace_file_atomically(const std::string& path,
                             const std::function<void(const std::string& temporary)>& fill);

// The same for content already in memory.
void write_file_atomically(const std::string& path, std::string_view content);

} // namespace benchpad::server
