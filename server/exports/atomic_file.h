// Writing a file so that it is either wholly replaced or left alone.
#pragma once

#include <string>
#include <string_view>

namespace benchpad::server {

// Writes content to a new file in path's directory, syncs it to disk and renames it over path:
// whoever reads path sees the old file or the complete new one, also after a crash. Throws
// std::runtime_error with the reason; path is then left as it was.
void write_file_atomically(const std::string& path, std::string_view content);

} // namespace benchpad::server
