// The contest's roster: who judges, what is scored, and who is scored.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace benchpad::server {

struct Judge {
    int number = 0;
    std::string name;
};

struct Category {
    std::string name;
    std::string highest; // sent to terminals as written in the roster
    double highest_value = 0;
};

struct Roster {
    std::vector<Judge> judges;
    std::vector<Category> categories;
    std::vector<std::string> contestants;

    const Judge* judge(int number) const;
    // By exact name only, as a judge's score line names them.
    std::optional<std::size_t> category_named(std::string_view name) const;
    std::optional<std::size_t> contestant_named(std::string_view name) const;
    // By exact name, or else by its position in the roster counted from 1, so the organiser can
    // name an entry whose text is awkward to type.
    std::optional<std::size_t> find_category(std::string_view name_or_position) const;
    std::optional<std::size_t> find_contestant(std::string_view name_or_position) const;
};

class RosterError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Throws RosterError naming the line at fault.
Roster parse_roster(std::string_view text);
Roster load_roster(const std::string& path);

} // namespace benchpad::server
