// The lines the server reads from and writes to judge terminals.
#include "judge_lines.h"

#include "text.h"

namespace benchpad::server {

namespace {

using wire::kLoginPrefix;
using wire::kStatementPrefix;
// The statement's fixed pieces, joined as the terminal joins them.
const std::string kStatement =
    std::string(wire::kScoreUpdate) + std::string(wire::kScoreColumnPrefix);
// until() stops at this, so whatever stands between kStatement and it is read as the column's
// judge number.
constexpr std::string_view kAfterColumn = wire::kScoreAssignment;
const std::string kCategoryClause =
    std::string(wire::kWhere) + std::string(wire::kCategoryColumn) + std::string(wire::kEquals);
const std::string kContestantClause =
    std::string(wire::kAnd) + std::string(wire::kContestantColumn) + std::string(wire::kEquals);
// The single quote character; literal() and append_literal() double it inside a text.
constexpr char kQuote = wire::kQuote[0];

// Reads the cursor forward; every step either consumes exactly what it expects or reports where
// the line left the expected form.
class Reader {
  public:
    explicit Reader(std::string_view line) : m_line(line), m_rest(line) {}

    bool expect(std::string_view word) {
        // On failure the cursor stays put, so the reported byte is where the word should have
        // begun.
        if (!m_rest.starts_with(word)) return fail("expected \"" + std::string(word) + "\"");
        m_rest.remove_prefix(word.size());
        return true;
    }

    // Everything up to the next occurrence of stop, which is consumed too.
    std::optional<std::string_view> until(std::string_view stop) {
        const auto at = m_rest.find(stop);
        if (at == std::string_view::npos) {
            fail("expected \"" + std::string(stop) + "\"");
            return std::nullopt;
        }
        const auto taken = m_rest.substr(0, at);
        // The stop is consumed but not returned, and the first occurrence wins, so the taken text
        // never contains stop.
        m_rest.remove_prefix(at + stop.size());
        return taken;
    }

    // A quoted text in which a quote is written twice; the result has it once.
    std::optional<std::string> literal() {
        if (!m_rest.starts_with(kQuote)) {
            fail("expected a quoted text");
            return std::nullopt;
        }
        m_rest.remove_prefix(1);
        std::string value;
        for (;;) {
            // Each quote found either closes the text or, when another quote follows at once,
            // stands for one quote: for 'it''s' the loop appends it, adds one quote, then appends
            // s and returns it's.
            const auto quote = m_rest.find(kQuote);
            if (quote == std::string_view::npos) {
                fail("quoted text is not closed");
                return std::nullopt;
            }
            value.append(m_rest.substr(0, quote));
            m_rest.remove_prefix(quote + 1);
            if (!m_rest.starts_with(kQuote)) return value;
            value += kQuote;
            m_rest.remove_prefix(1);
        }
    }

    bool at_end() {
        if (!m_rest.empty()) return fail("unexpected text after the statement");
        return true;
    }

    bool fail(std::string what) {
        if (m_error.empty()) {
            // Only the first failure is kept; the position counts the bytes already consumed plus
            // one, so a line failing before anything is consumed reports byte 1.
            m_error = what + " at byte " + std::to_string(m_line.size() - m_rest.size() + 1);
        }
        return false;
    }

    const std::string& error() const { return m_error; }

  private:
    std::string_view m_line;
    std::string_view m_rest;
    std::string m_error;
};

// The inverse of Reader::literal(): every quote in text is written twice, so parse_score_line()
// returns text unchanged.
void append_literal(std::string& out, std::string_view text) {
    out += kQuote;
    for (const char c : text) {
        if (c == kQuote) out += kQuote;
        out += c;
    }
    out += kQuote;
}

} // namespace

std::variant<Login, LineError> parse_login(std::string_view line) {
    // The judge number is everything after the prefix; the error quotes it in a shortened
    // printable form.
    if (!line.starts_with(kLoginPrefix)) return LineError{"not a login line"};
    const auto number = line.substr(kLoginPrefix.size());
    const auto judge = parse_judge_number(number);
    if (!judge) {
        return LineError{"login with \"" + printable(number, 20) +
                         "\", which is not a judge number from 1 to 20"};
    }
    return Login{*judge};
}

std::variant<ScoreLine, LineError> parse_score_line(std::string_view line) {
    if (!is_valid_utf8(line)) return LineError{"score line is not valid UTF-8"};
    Reader reader(line);
    ScoreLine result;
    const auto malformed = [&] { return LineError{"malformed score line: " + reader.error()}; };

    if (!reader.expect(kStatementPrefix)) return malformed();
    // The prefix has matched, but the substr below needs two more bytes for the id.
    if (line.size() < kStatementPrefix.size() + 2) {
        reader.fail("expected a two-digit judge id");
        return malformed();
    }
    const auto id = line.substr(kStatementPrefix.size(), 2);
    // The id is the judge number with a "0" in front when it has one digit.
    const auto prefix_judge = parse_judge_number(id[0] == '0' ? id.substr(1) : id);
    if (!prefix_judge) {
        reader.fail("expected a two-digit judge id from 01 to 20");
        return malformed();
    }
    result.prefix_judge = *prefix_judge;
    // Cannot fail, since id was cut from exactly this position; it only moves the cursor past the
    // id.
    reader.expect(id);

    // The column name begins right after kStatement, so the number read next comes from it.
    if (!reader.expect(wire::kJudgeNumberEnd) || !reader.expect(kStatement)) return malformed();
    const auto column = reader.until(kAfterColumn);
    if (!column) return malformed();
    const auto column_judge = parse_judge_number(*column);
    if (!column_judge) {
        // This and the score error are built directly, so they carry no byte position.
        return LineError{"malformed score line: column 分数" + printable(*column, 20) +
                         " does not name a judge from 1 to 20"};
    }
    result.column_judge = *column_judge;

    // The score is all text up to the category clause; only after it is cut out is its form
    // checked.
    const auto score = reader.until(kCategoryClause);
    if (!score) return malformed();
    if (!is_keypad_number(*score)) {
        return LineError{"malformed score line: score \"" + printable(*score, 40) +
                         "\" is not digits with at most one \".\""};
    }
    result.score_text = std::string(*score);

    auto category = reader.literal();
    // Either literal failing, or extra text after the contestant, refuses the whole line; result
    // is returned only when every step has passed.
    if (!category || !reader.expect(kContestantClause)) return malformed();
    auto contestant = reader.literal();
    if (!contestant || !reader.at_end()) return malformed();
    result.category = std::move(*category);
    result.contestant = std::move(*contestant);
    return result;
}

std::string score_line(int judge, std::string_view score, std::string_view category,
                       std::string_view contestant) {
    // Only the prefix id is zero-padded: judge 7 gives id 07 and column 7, judge 12 gives 12 in
    // both places, the form parse_score_line() accepts.
    const std::string number = std::to_string(judge);
    std::string line(kStatementPrefix);
    line += number.size() == 1 ? "0" + number : number;
    line += wire::kJudgeNumberEnd;
    line += kStatement;
    line += number;
    line += kAfterColumn;
    line += score;
    line += kCategoryClause;
    append_literal(line, category);
    line += kContestantClause;
    append_literal(line, contestant);
    return line;
}

std::string name_line(std::string_view judge_name) {
    return "&" + std::string(judge_name);
}

std::string notice_line(NoticeCode code, std::string_view category, std::string_view highest,
                        std::string_view contestant, int judge) {
    // The code is written as its enum number, and the fields are joined by commas with a trailing
    // comma before the judge: ScoreAgainOneJudge for judge 5 gives
    // 2,category,highest,contestant,5, and ScoreNow ends in a bare comma.
    std::string line = std::to_string(static_cast<int>(code));
    line += ',';
    line += category;
    line += ',';
    line += highest;
    line += ',';
    line += contestant;
    line += ',';
    if (code == NoticeCode::ScoreAgainOneJudge) line += std::to_string(judge);
    return line;
}

} // namespace benchpad::server
