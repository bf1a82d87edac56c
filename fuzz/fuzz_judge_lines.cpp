// Fuzz target: arbitrary received lines through the judges' login and score line parsers.
#include "judge_lines.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

namespace {

using namespace benchpad::server;

void Check(bool ok) {
    if (!ok) std::abort();
}

bool SameParts(const ScoreLine& a, const ScoreLine& b) {
    return a.prefix_judge == b.prefix_judge && a.column_judge == b.column_judge &&
           a.score_text == b.score_text && a.category == b.category && a.contestant == b.contestant;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);

    const auto login = parse_login(line);
    if (const auto* accepted = std::get_if<Login>(&login)) {
        // Only the one spelling a terminal sends is a login.
        Check(accepted->judge >= benchpad::wire::kFirstJudge &&
              accepted->judge <= benchpad::wire::kLastJudge);
        Check(line == std::string(benchpad::wire::kLoginPrefix) + std::to_string(accepted->judge));
    } else {
        Check(!std::get<LineError>(login).reason.empty());
    }

    const auto parsed = parse_score_line(line);
    if (const auto* error = std::get_if<LineError>(&parsed)) {
        Check(!error->reason.empty());
        return 0;
    }
    const auto& score = std::get<ScoreLine>(parsed);
    Check(score.prefix_judge >= benchpad::wire::kFirstJudge &&
          score.prefix_judge <= benchpad::wire::kLastJudge);
    Check(score.column_judge >= benchpad::wire::kFirstJudge &&
          score.column_judge <= benchpad::wire::kLastJudge);
    // What a terminal would send for these parts reads back as the same parts; when both judge
    // numbers agree it is the very line received, so nothing was lost or read twice.
    const auto rebuilt =
        score_line(score.column_judge, score.score_text, score.category, score.contestant);
    const auto again = parse_score_line(rebuilt);
    Check(std::holds_alternative<ScoreLine>(again));
    auto expected = score;
    expected.prefix_judge = score.column_judge;
    Check(SameParts(std::get<ScoreLine>(again), expected));
    if (score.prefix_judge == score.column_judge) Check(rebuilt == line);
    return 0;
}
