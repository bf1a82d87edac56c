// The lines the server reads from and writes to judge terminals.
#pragma once

#include "roster.h"
#include "wire_protocol.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace benchpad::server {

// Why a line was refused; the text goes to the organiser's console.
struct LineError {
    std::string reason;
};

struct Login {
    int judge = 0;
};

// A score line as received. Both judge numbers are kept so the caller can tell the organiser
// which of them disagrees with the connection's judge.
struct ScoreLine {
    int prefix_judge = 0;   // from "@EXECnn:"
    int column_judge = 0;   // from the column name 分数n
    std::string score_text; // as keyed; the contest reads it exactly
    std::string category;
    std::string contestant;
};

// The login prefix followed by a judge number as parse_judge_number reads it, nothing else.
std::variant<Login, LineError> parse_login(std::string_view line);

// Accepts only the exact form a terminal produces; anything else, however harmless it would be
// as SQL, is an error.
std::variant<ScoreLine, LineError> parse_score_line(std::string_view line);

// The score line a terminal sends; tests and the benchmark act as terminals with it.
std::string score_line(int judge, std::string_view score, std::string_view category,
                       std::string_view contestant);

// Server to terminal, without the line end.
std::string name_line(std::string_view judge_name);

enum class NoticeCode { ScoreNow = 0, ScoreAgain = 1, ScoreAgainOneJudge = 2 };

// judge is only written for ScoreAgainOneJudge; the other codes leave the last field empty.
std::string notice_line(NoticeCode code, std::string_view category, std::string_view highest,
                        std::string_view contestant, int judge = 0);

} // namespace benchpad::server
