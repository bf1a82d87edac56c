// The judge line protocol: the lines the terminal sends and receives, the integer conversion of
// notice codes and judge numbers, and the exact comparison of a score with the highest score.
#pragma once

#include "shown_error.h"

#include <QString>

#include <array>
#include <compare>
#include <stdexcept>

namespace benchpad {

// A failure the judge is shown.
using Failure = ShownError<struct FailureSource>;

namespace protocol {

// The fields of the most recent scoring notice: code, category, highest score, contestant and
// the judge a repeated prompt is addressed to.
using NoticeFields = std::array<QString, 5>;

enum class LineKind { Empty, JudgeName, Notice, Ignored };

// True when nothing is left after stripping U+0000..U+0020 from both ends.
bool isBlank(const QString& text);

QString loginLine(const QString& judgeNumber);

// The judge number as two characters: one digit gets a leading "0".
QString twoDigitJudgeNumber(const QString& judgeNumber);

// The text in single quotes with every single quote inside doubled.
QString sqlLiteral(const QString& text);

QString scoreLine(const QString& judgeNumber, const QString& score, const QString& category,
                  const QString& contestant);

LineKind classify(const QString& line);

// Splits a scoring notice at every ","; the pieces overwrite fields from index 0 on,
// fields the line does not reach keep their values, pieces after the fifth are
// dropped. Returns how many fields were written.
int splitNotice(const QString& line, NoticeFields& fields);

// Integer conversion: leading blanks, one sign, decimal digits or a hexadecimal
// number ("$", "x", "X", "0x", "0X") read as signed 32 bits, nothing after it.
// Throws Failure("'<text>' is not a valid integer value").
int toInt(const QString& text);

// Compares two decimal texts exactly, as the server compares scores: digits with at most one
// ".", which may stand first or last (a lone "." is 0), and blanks (U+0020) around them.
// Leading zeros of the integer part and trailing zeros of the fraction do not count. Throws
// Failure("'<text>' is not a valid floating point value") for the first text that is no such
// decimal.
std::strong_ordering compareDecimals(const QString& left, const QString& right);

} // namespace protocol
} // namespace benchpad
