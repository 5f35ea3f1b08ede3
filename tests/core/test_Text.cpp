/*
 * Tests for the text helpers: trimming, ASCII-only versus Unicode case comparison, integer and
 * float parsing with hex prefixes and range checks, float formatting that ignores the locale,
 * half-to-even rounding, and the printf-style Format. Most tests loop over a table of cases with
 * SCOPED_TRACE, so a failure names the input that caused it. One test changes the process-wide Qt,
 * C++ and C locales, and puts each one back before it returns.
 */
#include "core/Exceptions.h"
#include "core/Text.h"

#include <QLocale>
#include <clocale>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <locale>

using namespace core;

// Every control character and space is trimmed from the ends, but U+00A0 is not, and inner spaces
// are kept. An all-blank string trims to empty.
TEST(Trim, RemovesControlCharactersButNotNoBreakSpace)
{
    const QString nbsp = QString(QChar(0x00A0));
    EXPECT_EQ(Trim(QStringLiteral("\x01\t a b \r\n\x1f")), QStringLiteral("a b"));
    EXPECT_EQ(Trim(nbsp + QStringLiteral("x ")), nbsp + QStringLiteral("x"));
    EXPECT_EQ(TrimLeft(QStringLiteral("  x  ")), QStringLiteral("x  "));
    EXPECT_EQ(TrimRight(QStringLiteral("  x  ")), QStringLiteral("  x"));
    EXPECT_EQ(Trim(QStringLiteral(" \t ")), QString());
}

// SameText and CompareText fold only ASCII letters, so "Ä" and "ä" differ there, while the Ansi
// variants fold them together. When one string is a prefix of the other, the shorter string
// compares lower.
TEST(CaseFolding, AsciiOnlyVersusUnicode)
{
    EXPECT_TRUE(SameText(QStringLiteral("Layer"), QStringLiteral("LAYER")));
    EXPECT_FALSE(SameText(QStringLiteral("Ä"), QStringLiteral("ä")));
    EXPECT_TRUE(AnsiSameText(QStringLiteral("Ä"), QStringLiteral("ä")));
    EXPECT_FALSE(SameText(QStringLiteral("ab"), QStringLiteral("abc")));
    EXPECT_LT(CompareText(QStringLiteral("abc"), QStringLiteral("ABD")), 0);
    EXPECT_GT(CompareText(QStringLiteral("b"), QStringLiteral("A")), 0);
    EXPECT_LT(CompareText(QStringLiteral("ab"), QStringLiteral("ABC")), 0);
    // "_" sorts before letters because letters fold to lower case.
    EXPECT_LT(AnsiCompareText(QStringLiteral("_x"), QStringLiteral("A")), 0);
    // Only a to z are upper-cased. Other letters pass through unchanged.
    EXPECT_EQ(UpperCaseAscii(QStringLiteral("abcä")), QStringLiteral("ABCä"));
    // The folded key meets exactly where AnsiSameText does.
    EXPECT_EQ(AnsiFoldedText(QStringLiteral("LOTE_Ção")),
              AnsiFoldedText(QStringLiteral("lote_çÃO")));
    EXPECT_NE(AnsiFoldedText(QStringLiteral("lote1")), AnsiFoldedText(QStringLiteral("lote2")));
}

// One integer case: the input text, whether parsing must succeed, and the expected value.
struct IntCase
{
    const char* text;
    bool ok;
    int value;
};

// Leading spaces are allowed, but not a leading tab or a trailing space. A sign may come before a
// $, 0x or x prefix. Hex with up to 8 digits wraps to 32-bit two's complement: $F0000001 is
// 4026531841 - 4294967296 = -268435455. Decimal text out of range is rejected, not wrapped, and 9
// hex digits are rejected.
TEST(StrToInt, TableOfForms)
{
    const IntCase cases[] = {
        {"12", true, 12},
        {" 12", true, 12},
        {"   -7", true, -7},
        {"+5", true, 5},
        {"$1F", true, 31},
        {"0x1f", true, 31},
        {"0X1F", true, 31},
        {"x1F", true, 31},
        {"X1f", true, 31},
        {"-$10", true, -16},
        {"$7FFFFFFF", true, 2147483647},
        {"$80000000", true, std::numeric_limits<int>::min()},
        {"$FFFFFFFF", true, -1},
        {"$F0000001", true, -268435455},
        {"$100000000", false, 0},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, std::numeric_limits<int>::min()},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"12a", false, 0},
        {"12 ", false, 0},
        {"", false, 0},
        {" ", false, 0},
        {"-", false, 0},
        {"$", false, 0},
        {"0x", false, 0},
        {"1.5", false, 0},
        {"\t12", false, 0},
        {"$G", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The sentinel 12345 proves that a failed parse leaves the output variable unchanged.
        int v = 12345;
        EXPECT_EQ(TryStrToInt(QString::fromLatin1(c.text), v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        } else {
            EXPECT_EQ(v, 12345) << "value must stay untouched";
        }
        // StrToIntDef must accept exactly the inputs TryStrToInt accepts, and return the default
        // for the rest.
        EXPECT_EQ(StrToIntDef(QString::fromLatin1(c.text), -99), c.ok ? c.value : -99);
    }
}

TEST(StrToInt, ErrorMessageNamesTheText)
{
    try {
        StrToInt(QStringLiteral("12a"));
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("'12a' is not a valid integer value"));
    }
}

// The 64-bit parser wraps hex at 64 bits instead, so "$80000000" stays positive here, while
// sixteen F digits give -1 and 17 hex digits are rejected.
TEST(StrToInt64, WideRangeAndHexWrap)
{
    EXPECT_EQ(StrToInt64(QStringLiteral("9223372036854775807")),
              std::numeric_limits<qint64>::max());
    EXPECT_EQ(StrToInt64(QStringLiteral("-9223372036854775808")),
              std::numeric_limits<qint64>::min());
    EXPECT_FALSE(TryStrToInt64(QStringLiteral("9223372036854775808")).has_value());
    EXPECT_EQ(StrToInt64(QStringLiteral("$FFFFFFFFFFFFFFFF")), -1);
    EXPECT_EQ(StrToInt64(QStringLiteral("$80000000")), 2147483648LL);
    EXPECT_FALSE(TryStrToInt64(QStringLiteral("$1FFFFFFFFFFFFFFFF")).has_value());
}

struct FloatCase
{
    const char* text;
    bool ok;
    double value;
};

// Both '.' and ',' are accepted as the decimal separator, as are surrounding spaces and a dot with
// no digits on one side. Overflow such as 1e400 fails, but underflow such as 1e-400 parses as 0.
// inf, nan, hex and thousands spaces are all rejected.
TEST(DotStrToFloat, TableOfForms)
{
    const FloatCase cases[] = {
        {"1.5", true, 1.5},  {"1,5", true, 1.5},   {" -2.25 ", true, -2.25},
        {"+3", true, 3},     {"1E-5", true, 1e-5}, {"1.5e+20", true, 1.5e20},
        {".5", true, 0.5},   {"5.", true, 5},      {"0", true, 0},
        {"1e400", false, 0}, {"1e-400", true, 0},  {"", false, 0},
        {".", false, 0},     {"1e", false, 0},     {"1.5.2", false, 0},
        {"1 000", false, 0}, {"inf", false, 0},    {"nan", false, 0},
        {"0x10", false, 0},  {"12a", false, 0},    {"-", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        double v = 0;
        EXPECT_EQ(TryDotStrToFloat(QString::fromLatin1(c.text), v), c.ok);
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value);
        }
    }
    try {
        DotStrToFloat(QStringLiteral("abc"));
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("'abc' is not a valid floating point value"));
    }
}

struct FloatText
{
    double value;
    const char* text;
};

// Output uses 15 significant digits, so 2/3 rounds its last digit up to 7, and 0.1 + 0.2 prints as
// "0.3". The exponent form uses 'E' with no '+' and no leading zeros. It applies below 0.0001, as
// with 1e-5, and when the integer part needs more than 15 digits, as with 1e15. Negative zero
// prints as "0".
TEST(DotFloatToStr, GeneralFormWithFifteenDigits)
{
    const FloatText cases[] = {
        {0.1, "0.1"},
        {1.0 / 3.0, "0.333333333333333"},
        {2.0 / 3.0, "0.666666666666667"},
        {0.5, "0.5"},
        {12, "12"},
        {-12.5, "-12.5"},
        {0, "0"},
        {-0.0, "0"},
        {1e-5, "1E-5"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {1e-6, "1E-6"},
        {1.5e20, "1.5E20"},
        {1e15, "1E15"},
        {999999999999999.0, "999999999999999"},
        {123456789012345678.0, "1.23456789012346E17"},
        {0.1 + 0.2, "0.3"},
        {100, "100"},
        {-1.25e-7, "-1.25E-7"},
        {9.9999999999999999e14, "1E15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DotFloatToStr(c.value), QString::fromLatin1(c.text));
    }
    // The fixed form pads with zeros to the requested number of decimals.
    EXPECT_EQ(DotFloatToStrFixed(2.5, 3), QStringLiteral("2.500"));
}

namespace {
// A numpunct facet whose decimal point is ',', used to give the C++ global locale a comma
// separator.
struct CommaDecimal : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
};
} // namespace

// Each check covers formatting, parsing, Format and Variant text. With %.1f, 2.25 (exactly
// representable) must give "2.2", the half going to the even digit.
TEST(DotFloatToStr, IgnoresTheProcessLocale)
{
    const auto check = [] {
        EXPECT_EQ(DotFloatToStr(1.5), QStringLiteral("1.5"));
        EXPECT_DOUBLE_EQ(DotStrToFloat(QStringLiteral("2.25")), 2.25);
        EXPECT_EQ(Format(QStringLiteral("%g %.1f"), 0.75, 2.25), QStringLiteral("0.75 2.2"));
        EXPECT_EQ(Variant(0.5).AsString(), QStringLiteral("0.5"));
    };
    // Qt's and C++'s default locales with "," as decimal separator.
    const QLocale savedQt;
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    // std::locale::global returns the previous global locale, which is kept so it can be restored.
    // The locale built here takes ownership of the facet.
    const std::locale savedCpp =
        std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    check();
    std::locale::global(savedCpp);
    QLocale::setDefault(savedQt);

    // The C locale too, where one is installed.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    for (const char* name : {"pt_BR.UTF-8", "de_DE.UTF-8", "pt_BR", "de_DE"}) {
        // Locales not installed on the machine are skipped.
        if (!std::setlocale(LC_ALL, name))
            continue;
        SCOPED_TRACE(name);
        check();
    }
    std::setlocale(LC_ALL, saved.c_str());
}

// Exact halves go to the nearest even integer, and everything else rounds to nearest. 1e300 has no
// fraction, so it comes back unchanged.
TEST(RoundHalfEven, HalvesGoToEven)
{
    const std::pair<double, double> cases[] = {
        {0.5, 0},   {1.5, 2},  {2.5, 2},  {3.5, 4},    {-0.5, 0},   {-1.5, -2},
        {-2.5, -2}, {0.49, 0}, {0.51, 1}, {-0.51, -1}, {2.4999, 2}, {1e300, 1e300},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(RoundHalfEven(in), out);
    }
    // -0.5 must round to +0, not -0.
    EXPECT_FALSE(std::signbit(RoundHalfEven(-0.5)));
    // Out-of-range results saturate to the int limits instead of wrapping.
    EXPECT_EQ(RoundHalfEvenToInt(1e12), std::numeric_limits<int>::max());
    EXPECT_EQ(RoundHalfEvenToInt(-2.5), -2);
}

// Width pads on the left, and '-' pads on the right. %x prints upper-case hex, and %.4x zero-fills
// to 4 digits. A negative %x argument prints as its 32-bit two's complement. %s accepts bool
// ("True") and double arguments as well as text.
TEST(Format, SpecifiersWidthsAndErrors)
{
    EXPECT_EQ(Format(QStringLiteral("0083 Layer(s) can not be opened: %s"), QStringLiteral("x")),
              QStringLiteral("0083 Layer(s) can not be opened: x"));
    EXPECT_EQ(
        Format(QStringLiteral("Error parsing XML (line %d, column %d) with the message: "), 1, 3),
        QStringLiteral("Error parsing XML (line 1, column 3) with the message: "));
    EXPECT_EQ(Format(QStringLiteral("[%5d|%-4s|%x|%.4x|%%]"), 42, QStringLiteral("ab"), 255, 10),
              QStringLiteral("[   42|ab  |FF|000A|%]"));
    EXPECT_EQ(Format(QStringLiteral("%x"), -1), QStringLiteral("FFFFFFFF"));
    EXPECT_EQ(Format(QStringLiteral("%s %s"), true, 1.5), QStringLiteral("True 1.5"));
    EXPECT_EQ(Format(QStringLiteral("%.2f"), 3.14159), QStringLiteral("3.14"));
    EXPECT_EQ(FormatStrings(QStringLiteral("%s=%s"), {QStringLiteral("a"), QStringLiteral("b")}),
              QStringLiteral("a=b"));
    EXPECT_EQ(Format(QStringLiteral("no args")), QStringLiteral("no args"));
    // The argument's text is not rescanned.
    EXPECT_EQ(Format(QStringLiteral("%s"), QStringLiteral("%d")), QStringLiteral("%d"));

    // Each of these must raise EConvertError: too few arguments, %d given text, an unknown
    // specifier, and a lone '%' at the end.
    const char* bad[] = {"%s %s", "%d", "%q", "trailing %"};
    for (const char* t : bad) {
        SCOPED_TRACE(t);
        EXPECT_THROW(Format(QString::fromLatin1(t), QStringLiteral("text")), EConvertError);
    }
}
