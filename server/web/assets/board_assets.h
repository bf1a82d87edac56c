// The board's pages, styles and scripts, compiled into the program so it works offline.
#pragma once

#include <span>
#include <string_view>

namespace benchpad::server::board {

struct BoardAsset {
    std::string_view path; // as requested, e.g. "/" or "/board.js"
    std::string_view content_type;
    std::string_view body;
};

// Defined in a source file generated from server/web/assets at build time.
std::span<const BoardAsset> board_assets();

} // namespace benchpad::server::board
