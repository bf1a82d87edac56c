// The line formats and conversions, checked byte for byte and as tables of cases.
#include "case_names.h"
#include "protocol.h"
#include "qt_print.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <clocale>
#include <compare>
#include <optional>

using namespace benchpad;
using namespace benchpad::protocol;

namespace {

// toInt throws Failure on refusal; this turns that into nullopt and, if asked, keeps the message
// text.
std::optional<int> tryInt(const QString& text, QString* message = nullptr) {
    try {
        return toInt(text);
    } catch (const Failure& f) {
        if (message) *message = QString::fromUtf8(f.what());
        return std::nullopt;
    }
}

// The ordering, or nothing when a text is refused (message then names the text).
std::optional<std::strong_ordering> tryCompare(const QString& left, const QString& right,
                                               QString* message = nullptr) {
    try {
        return compareDecimals(left, right);
    } catch (const Failure& f) {
        // Uses Failure's own message, which the refusal cases check against the text that was
        // refused.
        if (message) *message = f.message();
        return std::nullopt;
    }
}

} // namespace

struct IntCase {
    const char16_t* text;
    // nullopt marks a text that must be refused.
    std::optional<int> value;
};
void PrintTo(const IntCase& c, std::ostream* os) {
    *os << '"' << QString::fromUtf16(c.text).toStdString() << '"';
}

class IntegerConversion : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntegerConversion, AcceptsOrRefuses) {
    const auto& c = GetParam();
    const QString text = QString::fromUtf16(c.text);
    QString message;
    const auto got = tryInt(text, &message);
    EXPECT_EQ(got, c.value) << text.toStdString();
    if (!c.value) {
        // The refusal message quotes the whole input, blanks included.
        EXPECT_EQ(message, QStringLiteral("'%1' is not a valid integer value").arg(text));
    }
}

// Leading blanks and one sign are accepted; hex may start with $, 0x or x and is read as 32 bits,
// so $FFFFFFFF is -1 and $80000000 is the minimum. Nine significant hex digits are refused, but
// leading zeros do not count. Trailing blanks, tabs, fullwidth digits and any out-of-range value
// are refused. The minimum is written as -2147483647 - 1 because 2147483648 is no int literal.
INSTANTIATE_TEST_SUITE_P(
    Table, IntegerConversion,
    ::testing::Values(
        IntCase{u"0", 0}, IntCase{u"5", 5}, IntCase{u"20", 20}, IntCase{u"007", 7},
        IntCase{u"+7", 7}, IntCase{u"-7", -7}, IntCase{u" 7", 7}, IntCase{u"   -12", -12},
        IntCase{u"2147483647", 2147483647}, IntCase{u"-2147483648", -2147483647 - 1},
        IntCase{u"$FFFFFFFF", -1}, IntCase{u"$7FFFFFFF", 2147483647},
        IntCase{u"$80000000", -2147483647 - 1}, IntCase{u"0x10", 16}, IntCase{u"0X1f", 31},
        IntCase{u"x10", 16}, IntCase{u"X10", 16}, IntCase{u"-$1", -1}, IntCase{u"+$a", 10},
        IntCase{u"$000000001", 1}, // leading zeros are not significant digits
        // refused
        IntCase{u"", std::nullopt}, IntCase{u" ", std::nullopt}, IntCase{u"7 ", std::nullopt},
        IntCase{u"\t7", std::nullopt}, IntCase{u"2147483648", std::nullopt},
        IntCase{u"-2147483649", std::nullopt}, IntCase{u"99999999999999999999", std::nullopt},
        IntCase{u"$100000000", std::nullopt}, IntCase{u"$", std::nullopt},
        IntCase{u"0x", std::nullopt}, IntCase{u"x", std::nullopt}, IntCase{u"$G", std::nullopt},
        IntCase{u"+", std::nullopt}, IntCase{u"- 5", std::nullopt}, IntCase{u"+-5", std::nullopt},
        IntCase{u"0a", std::nullopt}, IntCase{u"5.", std::nullopt}, IntCase{u"1e3", std::nullopt},
        IntCase{u"１", std::nullopt} /* fullwidth digit */, IntCase{u"00x1", std::nullopt}),
    [](const ::testing::TestParamInfo<IntCase>& info) {
        // Each case is named from its index and its text.
        return benchpad::testing::caseName(info.index, info.param.text);
    });

constexpr auto kLess = std::strong_ordering::less;
constexpr auto kEqual = std::strong_ordering::equal;
constexpr auto kGreater = std::strong_ordering::greater;

struct ComparisonCase {
    const char16_t* left;
    const char16_t* right;
    // The expected order of left against right.
    std::optional<std::strong_ordering> order; // none: refused
    const char16_t* refused = u"";             // the text the failure names
};
void PrintTo(const ComparisonCase& c, std::ostream* os) {
    *os << '"' << QString::fromUtf16(c.left).toStdString() << "\" vs \""
        << QString::fromUtf16(c.right).toStdString() << '"';
}

class DecimalComparison : public ::testing::TestWithParam<ComparisonCase> {};

TEST_P(DecimalComparison, IsExact) {
    const auto& c = GetParam();
    const QString left = QString::fromUtf16(c.left);
    const QString right = QString::fromUtf16(c.right);
    QString message;
    const auto got = tryCompare(left, right, &message);
    EXPECT_EQ(got, c.order);
    if (!c.order) {
        EXPECT_EQ(message, QStringLiteral("'%1' is not a valid floating point value")
                               .arg(QString::fromUtf16(c.refused)));
    } else {
        // Swapping the sides turns the order round.
        EXPECT_EQ(tryCompare(right, left), 0 <=> *c.order);
    }
}

// Decimals are compared as digit strings, so differences beyond any floating type's precision
// still count. Only digits, one point and surrounding spaces are accepted; when both sides are
// bad, the left side is named first.
INSTANTIATE_TEST_SUITE_P(
    Table, DecimalComparison,
    ::testing::Values(
        // Beyond long double's 64-bit mantissa, where rounding made these equal.
        ComparisonCase{u"10", u"10.0000000000000000001", kLess},
        ComparisonCase{u"9.99999999999999999999", u"10", kLess},
        ComparisonCase{u"1234566.99999999999999999", u"1234567", kLess},
        ComparisonCase{u"12345678901234567890123", u"12345678901234567890122", kGreater},
        ComparisonCase{u"0.1", u"0.09999999999999999999999", kGreater},
        // The point first or last, leading and trailing zeros, blanks round the digits.
        ComparisonCase{u".5", u"0.5", kEqual}, ComparisonCase{u"5.", u"5", kEqual},
        ComparisonCase{u".5", u"5.", kLess}, ComparisonCase{u"007", u"7.000", kEqual},
        ComparisonCase{u"0010.50", u"10.5", kEqual}, ComparisonCase{u".", u"0", kEqual},
        ComparisonCase{u"0", u"000.000", kEqual}, ComparisonCase{u" 8 ", u"8", kEqual},
        // Length of the integer part first, then digit by digit, then the fraction.
        ComparisonCase{u"99", u"100", kLess}, ComparisonCase{u"9.99", u"10", kLess},
        ComparisonCase{u"10.5", u"10", kGreater}, ComparisonCase{u"0.1", u"0.09", kGreater},
        ComparisonCase{u"1.25", u"1.3", kLess}, ComparisonCase{u"21", u"12", kGreater},
        // Refused, naming the first text that is no decimal.
        ComparisonCase{u"", u"10", std::nullopt, u""}, ComparisonCase{u"5", u"", std::nullopt, u""},
        ComparisonCase{u" ", u"10", std::nullopt, u" "},
        ComparisonCase{u"1..5", u"10", std::nullopt, u"1..5"},
        ComparisonCase{u"5.5.5", u"10", std::nullopt, u"5.5.5"},
        ComparisonCase{u"..5", u"10", std::nullopt, u"..5"},
        ComparisonCase{u"5", u"1e3", std::nullopt, u"1e3"},
        ComparisonCase{u"+3", u"10", std::nullopt, u"+3"},
        ComparisonCase{u"5", u"-2.5", std::nullopt, u"-2.5"},
        ComparisonCase{u"1,5", u"10", std::nullopt, u"1,5"},
        ComparisonCase{u"\t5", u"10", std::nullopt, u"\t5"},
        ComparisonCase{u"1 000", u"10", std::nullopt, u"1 000"},
        ComparisonCase{u"１", u"10", std::nullopt, u"１"} /* fullwidth digit */,
        ComparisonCase{u"x", u"y", std::nullopt, u"x"}),
    [](const ::testing::TestParamInfo<ComparisonCase>& info) {
        return benchpad::testing::caseName(info.index, info.param.left);
    });

// A comma-decimal locale must neither make "8.5" fail nor make "8,5" pass.
TEST(DecimalComparison, IgnoresTheCLocale) {
    // Qt sets the C locale from the environment; a comma locale must not change scores.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied, because the next setlocale call may overwrite the string that the pointer refers to.
    const std::string saved = previous ? previous : "C";
    // If neither locale exists, both calls fail and the locale is left as it was, so skipping
    // needs no restore.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no comma-decimal locale installed on this machine";
    EXPECT_EQ(tryCompare(QStringLiteral("8.5"), QStringLiteral("10")), kLess);
    EXPECT_FALSE(tryCompare(QStringLiteral("8,5"), QStringLiteral("10")).has_value());
    // Restores the saved locale, so tests that run later use the original one.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(LoginLine, IsTheJudgeNumberAfterThePrefix) {
    const QString line = loginLine(QStringLiteral("5"));
    // The login line with CR LF appended is compared as uppercase hex bytes, exactly as it is
    // sent.
    EXPECT_EQ((line + QStringLiteral("\r\n")).toLatin1().toHex(' ').toUpper(),
              QByteArray("40 55 73 65 72 3A 35 0D 0A"));
}

struct ScoreCase {
    const char16_t* judge;
    const char16_t* score;
    const char16_t* category;
    const char16_t* contestant;
    const char16_t* expected;
};
void PrintTo(const ScoreCase& c, std::ostream* os) {
    *os << "judge " << QString::fromUtf16(c.judge).toStdString() << ", score "
        << QString::fromUtf16(c.score).toStdString();
}

class ScoreLine : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(ScoreLine, IsExact) {
    const auto& c = GetParam();
    EXPECT_EQ(scoreLine(QString::fromUtf16(c.judge), QString::fromUtf16(c.score),
                        QString::fromUtf16(c.category), QString::fromUtf16(c.contestant)),
              QString::fromUtf16(c.expected));
}

// The judge number is padded to two digits after @EXEC (5 gives 05) but used as given in the
// column name. The score text is copied unchanged (5. and .5 stay as they are), and every single
// quote inside a name is doubled in its literal.
INSTANTIATE_TEST_SUITE_P(
    Table, ScoreLine,
    ::testing::Values(
        ScoreCase{
            u"5", u"8.5", u"T", u"G",
            u"@EXEC05:update score_detail set 分数5 =8.5 where 分数类别='T' and 小组名称='G'"},
        ScoreCase{
            u"7", u"9", u"技术", u"张三",
            u"@EXEC07:update score_detail set 分数7 =9 where 分数类别='技术' and 小组名称='张三'"},
        ScoreCase{u"12", u"10", u"艺术", u"一组",
                  u"@EXEC12:update score_detail set 分数12 =10 where 分数类别='艺术' and "
                  u"小组名称='一组'"},
        ScoreCase{u"3", u"5.", u"O'Neil's", u"x' or '1'='1",
                  u"@EXEC03:update score_detail set 分数3 =5. where 分数类别='O''Neil''s' and "
                  u"小组名称='x'' or ''1''=''1'"},
        ScoreCase{
            u"20", u".5", u"", u"'", // empty texts still make literals
            u"@EXEC20:update score_detail set 分数20 =.5 where 分数类别='' and 小组名称=''''"}),
    [](const ::testing::TestParamInfo<ScoreCase>& info) {
        return "Judge" + benchpad::testing::caseName(info.index, info.param.judge);
    });

TEST(ScoreLine, ChineseColumnNamesAreUtf8) {
    // Checked as UTF-8, the encoding in which the line is sent.
    const QString line = scoreLine(QStringLiteral("5"), QStringLiteral("8.5"), QStringLiteral("T"),
                                   QStringLiteral("G"));
    // Spelled out in bytes so an encoding slip in the source or the writer shows up.
    const QByteArray bytes = line.toUtf8();
    // Each hex run is one part of the expected line in UTF-8, written out byte for byte.
    EXPECT_TRUE(bytes.contains(QByteArray::fromHex("e58886e695b035203d382e35")));
    EXPECT_TRUE(bytes.contains(QByteArray::fromHex("e58886e695b0e7b1bbe588ab3d275427")));
    EXPECT_TRUE(bytes.contains(QByteArray::fromHex("e5b08fe7bb84e5908de7a7b03d274727")));
}

TEST(Classify, ByFirstUtf16Unit) {
    // Only the first UTF-16 unit decides: & means a judge name, 0, 1 or 2 means a notice, and
    // anything else is ignored.
    EXPECT_EQ(classify(QString()), LineKind::Empty);
    EXPECT_EQ(classify(QStringLiteral("&N")), LineKind::JudgeName);
    EXPECT_EQ(classify(QStringLiteral("&")), LineKind::JudgeName);
    for (const char* s : {"0,T", "1", "2,,,,", "15,T,9,G"})
        EXPECT_EQ(classify(QString::fromLatin1(s)), LineKind::Notice) << s;
    for (const char16_t* s : {u"3,T", u" 0,T", u"#ok", u"x"})
        EXPECT_EQ(classify(QString::fromUtf16(s)), LineKind::Ignored);
    // A leading BOM counts as a first unit of its own, so the notice after it is ignored.
    EXPECT_EQ(classify(QChar(0xFEFF) + QStringLiteral("0,T")), LineKind::Ignored);
}

TEST(SplitNotice, OverwritesOnlyTheFieldsTheLineReaches) {
    NoticeFields fields{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                        QStringLiteral("d"), QStringLiteral("e")};
    // Returns the number of comma pieces and overwrites only that many leading fields; the rest
    // keep their old values.
    EXPECT_EQ(splitNotice(QStringLiteral("1,T,9"), fields), 3);
    EXPECT_EQ(fields, (NoticeFields{"1", "T", "9", "d", "e"}));

    EXPECT_EQ(splitNotice(QStringLiteral("0,T,10,G,"), fields), 5);
    EXPECT_EQ(fields, (NoticeFields{"0", "T", "10", "G", ""}));

    // ",," gives three empty pieces, so the fourth and fifth fields keep "G" and "" from the
    // previous line.
    EXPECT_EQ(splitNotice(QStringLiteral(",,"), fields), 3);
    EXPECT_EQ(fields, (NoticeFields{"", "", "", "G", ""}));
}

TEST(SplitNotice, KeepsTheFirstFivePiecesOfALongerLine) {
    NoticeFields fields;
    // Pieces after the fifth are dropped, and the count stays 5.
    EXPECT_EQ(splitNotice(QStringLiteral("2,T,10,G,5,extra,more"), fields), 5);
    EXPECT_EQ(fields, (NoticeFields{"2", "T", "10", "G", "5"}));
}

TEST(Blank, StripsControlCharactersAndSpaceOnly) {
    EXPECT_TRUE(isBlank(QString()));
    EXPECT_TRUE(isBlank(QStringLiteral(" \t\r\n")));
    // A lone NUL counts as a control character, so it is blank.
    EXPECT_TRUE(isBlank(QString(QChar(0))));
    EXPECT_FALSE(isBlank(QStringLiteral(" 5 ")));
    EXPECT_FALSE(isBlank(QStringLiteral("\u3000"))); // ideographic space is not blank
    EXPECT_FALSE(isBlank(QStringLiteral(".")));
}
