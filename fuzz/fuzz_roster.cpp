// Fuzz target: an organiser's roster of arbitrary bytes through the roster parser, with a
// contestants file and a judges file beside it that the roster may name.
#include "roster.h"
#include "text.h"
#include "wire_protocol.h"

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

namespace {

using namespace benchpad::server;

void Check(bool ok) {
    if (!ok) std::abort();
}

std::filesystem::path g_directory;

void RemoveDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(g_directory, ignored);
}

bool UsableName(const std::string& name, bool in_a_field) {
    if (name.empty() || name.size() > 1000) return false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || (in_a_field && c == ',')) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "benchpad-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    g_directory = pattern;
    std::atexit(RemoveDirectory);
    // One file in UTF-8 with its mark, one in GB18030 ("选手" and "评委" in that encoding).
    std::ofstream(g_directory / "c.csv", std::ios::binary)
        << "\xEF\xBB\xBF名称\r\n第一组\r\n\"第二组, 乙\"\r\n\r\n";
    std::ofstream(g_directory / "j.csv", std::ios::binary)
        << "no,name\n1,\xC6\xC0\xCE\xAF\n2,\"A \"\"B\"\"\"\n";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Files outside the fuzzer's own directory are not its to read.
    if (text.find('/') != std::string_view::npos) return 0;
    Roster roster;
    try {
        roster = parse_roster(text, g_directory);
    } catch (const RosterError& error) {
        Check(std::string_view(error.what()).starts_with("roster"));
        return 0;
    }
    Check(!roster.judges.empty() && !roster.categories.empty() && !roster.contestants.empty());
    std::set<int> numbers;
    for (const auto& judge : roster.judges) {
        Check(judge.number >= benchpad::wire::kFirstJudge &&
              judge.number <= benchpad::wire::kLastJudge);
        Check(numbers.insert(judge.number).second);
        Check(roster.judge(judge.number) == &judge);
        Check(UsableName(judge.name, false));
    }
    // Every name is found again, where it stands: the server keys scores by these names.
    for (std::size_t i = 0; i < roster.categories.size(); ++i) {
        const auto& category = roster.categories[i];
        Check(UsableName(category.name, true));
        Check(roster.category_named(category.name) == i);
        // By name: this entry, unless the name is also another entry's position, which the
        // organiser is then told, or reads as a position itself ("#N" is always position N).
        std::string why;
        const auto by_name = roster.find_category(category.name, &why);
        Check(by_name == i || (!by_name && !why.empty()) ||
              fold_typed(category.name).starts_with('#'));
        Check(roster.find_category("#" + std::to_string(i + 1)) == i);
        Check(category.trim >= 0 && category.trim <= kMaxTrim);
        Check(category.decimals >= 0 && category.decimals <= kMaxDecimals);
        Check(!category.highest.empty());
    }
    for (std::size_t i = 0; i < roster.contestants.size(); ++i) {
        Check(UsableName(roster.contestants[i], true));
        Check(roster.contestant_named(roster.contestants[i]) == i);
        std::string why;
        const auto by_name = roster.find_contestant(roster.contestants[i], &why);
        Check(by_name == i || (!by_name && !why.empty()) ||
              fold_typed(roster.contestants[i]).starts_with('#'));
        Check(roster.find_contestant("#" + std::to_string(i + 1)) == i);
    }
    return 0;
}
