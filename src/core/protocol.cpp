// The judge line protocol and its conversions.
#include "protocol.h"

#include "wire_protocol.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace benchpad::protocol {

namespace {

// Only ASCII hex digits count; other Unicode digits are rejected.
bool isHexDigit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

// Expects a digit already accepted by isHexDigit and relies on '9' < 'A' < 'a'. For 'F': it is
// above '9' and below 'a', so the result is 'F' - 'A' + 10 = 15.
int hexValue(char16_t u) {
    if (u <= u'9') return u - u'0';
    if (u >= u'a') return u - u'a' + 10;
    return u - u'A' + 10;
}

bool isDigit(QChar c) {
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

[[noreturn]] void notInteger(const QString& text) {
    throw Failure(QStringLiteral("'%1' is not a valid integer value").arg(text));
}

[[noreturn]] void notDecimal(const QString& text) {
    throw Failure(QStringLiteral("'%1' is not a valid floating point value").arg(text));
}

} // namespace

// Any code unit above U+0020 makes the text non-blank. An empty text is blank.
bool isBlank(const QString& text) {
    for (QChar c : text)
        if (c.unicode() > 0x20) return false;
    return true;
}

namespace {

// A view, so that the string builder writes an ASCII fragment straight into the line.
QLatin1String latin1(std::string_view text) {
    // The view points at the bytes of text without copying them, so text must still exist when the
    // view is read.
    return QLatin1String(text.data(), static_cast<qsizetype>(text.size()));
}

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

QString loginLine(const QString& judgeNumber) {
    return latin1(wire::kLoginPrefix) + judgeNumber;
}

// "7" becomes "07". "12" and an empty text are returned as they are.
QString twoDigitJudgeNumber(const QString& judgeNumber) {
    return judgeNumber.size() == 1 ? QStringLiteral("0") + judgeNumber : judgeNumber;
}

// For example, it's becomes 'it''s'.
QString sqlLiteral(const QString& text) {
    QString quoted = text;
    quoted.replace(latin1(wire::kQuote), latin1(wire::kQuoteInsideLiteral));
    return latin1(wire::kQuote) + quoted + latin1(wire::kQuote);
}

QString scoreLine(const QString& judgeNumber, const QString& score, const QString& category,
                  const QString& contestant) {
    // The Chinese column names are decoded once, not for every score.
    static const QString scoreColumn = fromUtf8(wire::kScoreColumnPrefix);
    static const QString categoryColumn = fromUtf8(wire::kCategoryColumn);
    static const QString contestantColumn = fromUtf8(wire::kContestantColumn);
    // The judge number appears twice: in its two-character form after the statement prefix, and as
    // given, appended to the score column's name.
    return latin1(wire::kStatementPrefix) + twoDigitJudgeNumber(judgeNumber) +
           latin1(wire::kJudgeNumberEnd) + latin1(wire::kScoreUpdate) + scoreColumn + judgeNumber +
           latin1(wire::kScoreAssignment) + score + latin1(wire::kWhere) + categoryColumn +
           latin1(wire::kEquals) + sqlLiteral(category) + latin1(wire::kAnd) + contestantColumn +
           latin1(wire::kEquals) + sqlLiteral(contestant);
}

// Only the first code unit decides the kind. A line starting with U+FEFF or any character other
// than '&', '0', '1' or '2' is ignored.
LineKind classify(const QString& line) {
    if (line.isEmpty()) return LineKind::Empty;
    const char16_t first = line.front().unicode();
    if (first == u'&') return LineKind::JudgeName;
    if (first == u'0' || first == u'1' || first == u'2') return LineKind::Notice;
    return LineKind::Ignored;
}

// For "1,A,9.5,Bob", four fields are written and fields[4] keeps its old value. For "a,b,c,d,e,f",
// the loop stops after writing "e", so "f" is lost. A trailing comma yields an empty last field:
// "a," writes "a" and "" and returns 2.
int splitNotice(const QString& line, NoticeFields& fields) {
    int index = 0;
    qsizetype start = 0;
    while (index < static_cast<int>(fields.size())) {
        const qsizetype comma = line.indexOf(QLatin1Char(','), start);
        if (comma < 0) {
            fields[index++] = line.mid(start);
            break;
        }
        fields[index++] = line.mid(start, comma - start);
        start = comma + 1;
    }
    return index;
}

// Only U+0020 is skipped, and only before the sign. A trailing blank, like any other trailing
// character, makes the text invalid.
int toInt(const QString& text) {
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && text[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    // "", "-" and "   " all throw here.
    if (i >= n) notInteger(text);

    // Hexadecimal prefixes: "$", "x", "X", "0x", "0X".
    qsizetype hexStart = -1;
    if (text[i] == QLatin1Char('$') || text[i] == QLatin1Char('x') || text[i] == QLatin1Char('X'))
        hexStart = i + 1;
    else if (text[i] == QLatin1Char('0') && i + 1 < n &&
             (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X')))
        hexStart = i + 2;

    if (hexStart >= 0) {
        // A prefix with no digits after it, such as "0x", is invalid.
        if (hexStart >= n) notInteger(text);
        std::uint32_t bits = 0;
        int significant = 0;
        for (qsizetype j = hexStart; j < n; ++j) {
            if (!isHexDigit(text[j])) notInteger(text);
            const int v = hexValue(text[j].unicode());
            // Leading zeros are not counted, so "0x000000001" is accepted, but a ninth significant
            // digit would not fit in 32 bits. "$FFFFFFFF" gives -1, and "-$1" gives 0u - 1, which
            // is also -1.
            if (significant > 0 || v != 0) ++significant;
            if (significant > 8) notInteger(text);
            bits = (bits << 4) | static_cast<std::uint32_t>(v);
        }
        const auto value = static_cast<std::int32_t>(bits);
        // Negating INT32_MIN wraps, as 32-bit arithmetic does.
        return negative ? static_cast<std::int32_t>(0u - bits) : value;
    }

    // The value is kept in 64 bits and stops at 2147483648 before it can overflow. That bound is
    // allowed so that "-2147483648" fits; "2147483648" without a sign fails the check after the
    // sign is applied.
    std::int64_t value = 0;
    for (qsizetype j = i; j < n; ++j) {
        if (!isDigit(text[j])) notInteger(text);
        value = value * 10 + (text[j].unicode() - u'0');
        if (value > 2147483648LL) notInteger(text);
    }
    if (negative) value = -value;
    if (value > 2147483647LL) notInteger(text);
    return static_cast<int>(value);
}

namespace {

// A decimal reduced to its significant digits: no leading zeros before the point, no trailing
// zeros after it, so that equal values have equal parts.
struct DecimalDigits {
    // Both views point into the text given to decimalDigits, which must outlive them.
    QStringView integer;
    QStringView fraction;
};

bool allDigits(QStringView text) {
    for (QChar c : text)
        if (!isDigit(c)) return false;
    return true;
}

// Splits at the first "." only; a second point ends up in the fraction and fails the digit check.
// A sign is never accepted. For example, " 007.50 " reduces to integer "7" and fraction "5", while
// "0", "." and "0.0" all reduce to two empty parts.
DecimalDigits decimalDigits(const QString& text) {
    QStringView rest(text);
    while (!rest.isEmpty() && rest.front() == QLatin1Char(' '))
        rest = rest.sliced(1);
    while (!rest.isEmpty() && rest.back() == QLatin1Char(' '))
        rest.chop(1);
    if (rest.isEmpty()) notDecimal(text);

    const qsizetype point = rest.indexOf(QLatin1Char('.'));
    DecimalDigits digits{point < 0 ? rest : rest.first(point),
                         point < 0 ? QStringView() : rest.sliced(point + 1)};
    if (!allDigits(digits.integer) || !allDigits(digits.fraction)) notDecimal(text);
    while (!digits.integer.isEmpty() && digits.integer.front() == QLatin1Char('0'))
        digits.integer = digits.integer.sliced(1);
    while (!digits.fraction.isEmpty() && digits.fraction.back() == QLatin1Char('0'))
        digits.fraction.chop(1);
    return digits;
}

} // namespace

std::strong_ordering compareDecimals(const QString& left, const QString& right) {
    // The left text is reduced first, so when both texts are invalid, its error is the one thrown.
    const DecimalDigits a = decimalDigits(left);
    const DecimalDigits b = decimalDigits(right);
    // Without leading zeros, the longer integer part is the larger number.
    if (a.integer.size() != b.integer.size()) return a.integer.size() <=> b.integer.size();
    // With equal lengths, comparing digit by digit gives numeric order. For example, "10" against
    // "9.99" is already decided by length, 2 against 1.
    for (qsizetype i = 0; i < a.integer.size(); ++i)
        if (a.integer[i] != b.integer[i]) return a.integer[i].unicode() <=> b.integer[i].unicode();
    // A shorter fraction is padded with '0'. For "1.05" against "1.1", the first places are '0'
    // and '1', so the left value is smaller. "9.5" against "9.50" reduces to equal fractions.
    const qsizetype places = std::max(a.fraction.size(), b.fraction.size());
    for (qsizetype i = 0; i < places; ++i) {
        const char16_t x = i < a.fraction.size() ? a.fraction[i].unicode() : u'0';
        const char16_t y = i < b.fraction.size() ? b.fraction[i].unicode() : u'0';
        if (x != y) return x <=> y;
    }
    return std::strong_ordering::equal;
}

} // namespace benchpad::protocol
