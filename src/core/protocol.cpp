// The judge line protocol and its conversions.
#include "protocol.h"

#include "wire_protocol.h"

#include <charconv>
#include <cstdint>
#include <string>

namespace benchpad::protocol {

namespace {

bool isHexDigit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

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

bool isBlank(const QString& text) {
    for (QChar c : text)
        if (c.unicode() > 0x20) return false;
    return true;
}

namespace {

QString latin1(std::string_view text) {
    return QLatin1String(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

QString loginLine(const QString& judgeNumber) {
    return latin1(wire::kLoginPrefix) + judgeNumber;
}

QString twoDigitJudgeNumber(const QString& judgeNumber) {
    return judgeNumber.size() == 1 ? QStringLiteral("0") + judgeNumber : judgeNumber;
}

QString sqlLiteral(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString scoreLine(const QString& judgeNumber, const QString& score, const QString& category,
                  const QString& contestant) {
    return latin1(wire::kStatementPrefix) + twoDigitJudgeNumber(judgeNumber) +
           QStringLiteral(":update score_detail set 分数") + judgeNumber + QStringLiteral(" =") +
           score + QStringLiteral(" where 分数类别=") + sqlLiteral(category) +
           QStringLiteral(" and 小组名称=") + sqlLiteral(contestant);
}

LineKind classify(const QString& line) {
    if (line.isEmpty()) return LineKind::Empty;
    const char16_t first = line.front().unicode();
    if (first == u'&') return LineKind::JudgeName;
    if (first == u'0' || first == u'1' || first == u'2') return LineKind::Notice;
    return LineKind::Ignored;
}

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
    if (i >= n) notInteger(text);

    // Hexadecimal prefixes: "$", "x", "X", "0x", "0X".
    qsizetype hexStart = -1;
    if (text[i] == QLatin1Char('$') || text[i] == QLatin1Char('x') || text[i] == QLatin1Char('X'))
        hexStart = i + 1;
    else if (text[i] == QLatin1Char('0') && i + 1 < n &&
             (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X')))
        hexStart = i + 2;

    if (hexStart >= 0) {
        if (hexStart >= n) notInteger(text);
        std::uint32_t bits = 0;
        int significant = 0;
        for (qsizetype j = hexStart; j < n; ++j) {
            if (!isHexDigit(text[j])) notInteger(text);
            const int v = hexValue(text[j].unicode());
            if (significant > 0 || v != 0) ++significant;
            if (significant > 8) notInteger(text);
            bits = (bits << 4) | static_cast<std::uint32_t>(v);
        }
        const auto value = static_cast<std::int32_t>(bits);
        // Negating INT32_MIN wraps, as 32-bit arithmetic does.
        return negative ? static_cast<std::int32_t>(0u - bits) : value;
    }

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

long double toDecimal(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == QLatin1Char(' '))
        ++begin;
    while (end > begin && text[end - 1] == QLatin1Char(' '))
        --end;

    // Validate the whole grammar here and hand from_chars a canonical form, because
    // from_chars takes no "+", no lone ".", and no exponent letter without digits.
    std::string canonical;
    qsizetype i = begin;
    if (i < end && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        if (text[i] == QLatin1Char('-')) canonical += '-';
        ++i;
    }
    std::string mantissa;
    bool sawDigit = false;
    bool sawPoint = false;
    for (; i < end; ++i) {
        const QChar c = text[i];
        if (isDigit(c)) {
            mantissa += static_cast<char>(c.unicode());
            sawDigit = true;
        } else if (c == QLatin1Char('.') && !sawPoint) {
            mantissa += '.';
            sawPoint = true;
        } else {
            break;
        }
    }
    if (!sawDigit && !sawPoint) notDecimal(text);
    if (!sawDigit) mantissa.assign(1, '0');
    canonical += mantissa;

    if (i < end && (text[i] == QLatin1Char('e') || text[i] == QLatin1Char('E'))) {
        ++i;
        std::string exponent = "e";
        if (i < end && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
            exponent += static_cast<char>(text[i].unicode());
            ++i;
        }
        bool expDigits = false;
        for (; i < end && isDigit(text[i]); ++i) {
            exponent += static_cast<char>(text[i].unicode());
            expDigits = true;
        }
        if (expDigits) canonical += exponent;
    }
    if (i != end) notDecimal(text);

    long double value = 0;
    const char* first = canonical.data();
    const char* last = first + canonical.size();
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || ptr != last) notDecimal(text);
    return value;
}

} // namespace benchpad::protocol
