// The contest's set-up written back in the roster file's format, to start from again.
#include "roster_text.h"

#include "text.h"

namespace benchpad::server {

namespace {

std::string rule_option(const Category& category) {
    switch (category.rule) {
    case ResultRule::Mean:
        return {};
    case ResultRule::TrimmedMean:
        return " rule=trimmed:" + std::to_string(category.trim);
    case ResultRule::Sum:
        return " rule=sum";
    }
    return {};
}

// The options that make the parser set the category up as it is. A sum whose places the roster
// did not give takes them from its highest score, and must not be given them here, or it would
// stop keeping the places judges key.
std::string options(const Category& category) {
    std::string text = rule_option(category);
    if (!category.sum_keeps_keyed_places &&
        (category.rule == ResultRule::Sum || category.decimals != 2))
        text += " decimals=" + std::to_string(category.decimals);
    if (category.weight_text != "1") text += " weight=" + category.weight_text;
    return text;
}

} // namespace

std::string roster_text(const Roster& roster) {
    std::string text = "# The contest's set-up, written by benchpad-server (export roster). The "
                       "format is\n# explained at the top of the demo roster, demo-roster.txt.\n";
    if (!roster.title.empty()) text += "\ntitle " + roster.title + "\n";
    if (!roster.wifi.empty()) text += "wifi " + roster.wifi + "\n";
    if (!roster.date.empty()) text += "date " + roster.date + "\n";
    if (!roster.place.empty()) text += "place " + roster.place + "\n";
    for (const auto& award : roster.awards)
        text += "award " + award.name + " " + std::to_string(award.count) + "\n";
    text += "\n";
    for (const auto& judge : roster.judges) {
        if (judge_name_reads_as_address(judge.name)) {
            throw RosterError("judge " + std::to_string(judge.number) + "'s name ends in \"" +
                              judge.name.substr(judge.name.find_last_of(" \t") + 1) +
                              "\", which a roster line would read as an address");
        }
        text += "judge " + std::to_string(judge.number) + " " + judge.name;
        for (const auto& address : judge.allowed_from)
            text += " from=" + address;
        text += "\n";
    }
    text += "\n";
    for (const auto& category : roster.categories) {
        if (category_name_reads_as_option(category.name)) {
            throw RosterError("category " + category.name +
                              " starts with a word holding \"=\", which a roster line would read "
                              "as an option");
        }
        text += "category " + category.highest + options(category) + " " + category.name + "\n";
    }
    text += "\n";
    for (const auto& contestant : roster.contestants)
        text += "contestant " + contestant + "\n";
    return text;
}

} // namespace benchpad::server
