// Small pieces the web part's JSON documents share.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace benchpad::server::board {

using Json = nlohmann::ordered_json;

inline Json optional_text(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

inline Json optional_number(const std::optional<int>& number) {
    return number ? Json(*number) : Json(nullptr);
}

inline bool contains(const std::vector<int>& judges, int judge) {
    return std::find(judges.begin(), judges.end(), judge) != judges.end();
}

// Replacement characters instead of an exception: the roster is checked as UTF-8 already, and a
// board must never stop over one name.
inline std::string dump(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace benchpad::server::board
