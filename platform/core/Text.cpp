/*
 * Locale-independent text utilities: trimming, ASCII-only and per-code-unit Unicode
 * case-insensitive comparison, integer and floating-point parsing and printing with "." as
 * separator, round-half-even, and a small printf-like Format driven by Variant arguments. The
 * integer wrappers all route through ParseInteger and the float wrappers through TryDotStrToFloat;
 * the throwing, defaulting and optional forms differ only in how they report failure. Format
 * reuses those parsers for String arguments and IntToHex, DotFloatToStr and DotFloatToStrFixed for
 * output, raising EConvertError through BadFormat on any template or argument mismatch.
 */
#include "core/Text.h"

#include "core/Exceptions.h"
#include "core/Messages.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace core {

// ---- trimming --------------------------------------------------------------

QString Trim(const QString& s)
{
    // b and e close in from both ends; when neither moves, s itself is returned instead of a mid
    // copy, and an all-blank string ends with b == e, giving an empty result.
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && s.at(b).unicode() <= 32)
        ++b;
    while (e > b && s.at(e - 1).unicode() <= 32)
        --e;
    return (b == 0 && e == s.size()) ? s : s.mid(b, e - b);
}

// Same blank rule as Trim, left end only; unchanged input comes back as is.
QString TrimLeft(const QString& s)
{
    qsizetype b = 0;
    while (b < s.size() && s.at(b).unicode() <= 32)
        ++b;
    return b == 0 ? s : s.mid(b);
}

QString TrimRight(const QString& s)
{
    qsizetype e = s.size();
    while (e > 0 && s.at(e - 1).unicode() <= 32)
        --e;
    return e == s.size() ? s : s.left(e);
}

// ---- comparison ------------------------------------------------------------

namespace {

// Adds 32 only to 'A'..'Z'; every other code unit, non-ASCII letters included, passes through.
inline char16_t FoldAscii(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

// Each UTF-16 code unit is folded on its own, never a surrogate pair as a whole.
inline char16_t FoldUnicode(char16_t c)
{
    return QChar::toCaseFolded(c);
}

template <typename Fold>
int CompareFolded(const QString& a, const QString& b, Fold fold)
{
    // The first differing folded unit decides, otherwise the shorter string sorts first ("ab" <
    // "abc"). Order is by folded code unit: CompareText("_", "a") is -1 (0x5F < 0x61), but
    // CompareText("B", "_") is 1 because 'B' folds to 'b' (0x62).
    const qsizetype n = std::min(a.size(), b.size());
    const char16_t* pa = reinterpret_cast<const char16_t*>(a.constData());
    const char16_t* pb = reinterpret_cast<const char16_t*>(b.constData());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t ca = fold(pa[i]);
        const char16_t cb = fold(pb[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

} // namespace

int CompareText(const QString& a, const QString& b)
{
    return CompareFolded(a, b, FoldAscii);
}

bool SameText(const QString& a, const QString& b)
{
    // The size test is a shortcut: folding maps one unit to one unit, so strings of different
    // length never compare equal.
    return a.size() == b.size() && CompareText(a, b) == 0;
}

int AnsiCompareText(const QString& a, const QString& b)
{
    return CompareFolded(a, b, FoldUnicode);
}

bool AnsiSameText(const QString& a, const QString& b)
{
    return a.size() == b.size() && AnsiCompareText(a, b) == 0;
}

QString AnsiFoldedText(const QString& s)
{
    // Folding the copy in place never changes its length, matching the size check in AnsiSameText.
    QString r = s;
    for (QChar& c : r)
        c = QChar(FoldUnicode(c.unicode()));
    return r;
}

QString UpperCaseAscii(const QString& s)
{
    QString r = s;
    for (QChar& c : r)
        if (c.unicode() >= 'a' && c.unicode() <= 'z')
            c = QChar(char16_t(c.unicode() - 32));
    return r;
}

// Reuses FoldAscii, so lowering matches exactly what CompareText folds.
QString LowerCaseAscii(const QString& s)
{
    QString r = s;
    for (QChar& c : r)
        c = QChar(FoldAscii(c.unicode()));
    return r;
}

// ---- integers --------------------------------------------------------------

namespace {

// Value 0..15 of a hex digit in either case, or -1, which ParseInteger treats as malformed.
int HexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Parses into a 64-bit magnitude; bits is 32 or 64.
bool ParseInteger(const QString& s, int bits, qint64& out)
{
    // Only the space character is skipped, not tabs; trailing blanks are not skipped, so "12 "
    // fails in the digit loop.
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n && s.at(i) == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (s.at(i) == QLatin1Char('-') || s.at(i) == QLatin1Char('+'))) {
        negative = s.at(i) == QLatin1Char('-');
        ++i;
    }
    bool hex = false;
    // Prefix order: "$", then "0x"/"0X" (needs two units), then a bare "x"/"X". A lone "0" stays
    // decimal because i + 1 < n fails.
    if (i < n && s.at(i) == QLatin1Char('$')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && s.at(i) == QLatin1Char('0') &&
               (s.at(i + 1) == QLatin1Char('x') || s.at(i + 1) == QLatin1Char('X'))) {
        hex = true;
        i += 2;
    } else if (i < n && (s.at(i) == QLatin1Char('x') || s.at(i) == QLatin1Char('X'))) {
        hex = true;
        ++i;
    }
    // Rejects text that ends after blanks, sign or prefix, such as "", "-" or "$".
    if (i >= n)
        return false;
    // Hex may fill the unsigned range of the width; a decimal magnitude may reach signedLimit
    // (2^31 or 2^63), one past the signed maximum, so the minimum can be read with a "-".
    const quint64 unsignedMax = bits == 32 ? quint64(std::numeric_limits<quint32>::max())
                                           : std::numeric_limits<quint64>::max();
    const quint64 signedLimit = bits == 32 ? quint64(1) << 31 : quint64(1) << 63;
    quint64 value = 0;
    for (; i < n; ++i) {
        const char16_t c = s.at(i).unicode();
        if (hex) {
            const int d = HexDigit(c);
            if (d < 0)
                return false;
            // Checked before the shift: with bits 32 the bound is 0x0FFFFFFF, so "$FFFFFFFF"
            // passes (0x0FFFFFFF << 4 | 15) and a ninth digit fails.
            if (value > (unsignedMax >> 4))
                return false;
            value = (value << 4) | quint64(d);
        } else {
            if (c < u'0' || c > u'9')
                return false;
            const quint64 d = c - u'0';
            // Rearranged so value*10+d is never computed past the limit: for bits 32 and value
            // 214748364, d 8 gives (2147483648-8)/10 = 214748364, not greater, so value becomes
            // 2147483648; d 9 gives 214748363 and fails.
            if (value > (signedLimit - d) / 10)
                return false;
            value = value * 10 + d;
        }
    }
    if (hex) {
        // The full unsigned range wraps to the signed value of the width.
        qint64 v = bits == 32 ? qint64(qint32(quint32(value))) : qint64(value);
        out = negative ? qint64(0 - quint64(v)) : v;
        if (bits == 32)
            out = qint32(quint32(quint64(out)));
        return true;
    }
    // A positive magnitude equal to signedLimit is one past the maximum ("2147483648" with bits
    // 32); with "-" it is exactly the minimum.
    if (!negative && value == signedLimit)
        return false;
    // Negation runs in unsigned arithmetic, so 2^63 with "-" becomes the 64-bit minimum without
    // signed overflow.
    out = negative ? qint64(0 - value) : qint64(value);
    return true;
}

} // namespace

// The 32-bit parse already keeps v within int, so the cast loses nothing; value is written only on
// success.
bool TryStrToInt(const QString& s, int& value)
{
    qint64 v = 0;
    if (!ParseInteger(s, 32, v))
        return false;
    value = int(v);
    return true;
}

std::optional<int> TryStrToInt(const QString& s)
{
    int v = 0;
    return TryStrToInt(s, v) ? std::optional<int>(v) : std::nullopt;
}

int StrToInt(const QString& s)
{
    int v = 0;
    if (!TryStrToInt(s, v))
        throw EConvertError(Format(MsgInvalidInteger, s));
    return v;
}

// def stands in for every failure, malformed and overflowing alike.
int StrToIntDef(const QString& s, int def)
{
    int v = 0;
    return TryStrToInt(s, v) ? v : def;
}

// Same grammar with 64-bit limits: decimal up to 9223372036854775807, hex up to 16 digits wrapping
// through the sign bit.
bool TryStrToInt64(const QString& s, qint64& value)
{
    return ParseInteger(s, 64, value);
}

std::optional<qint64> TryStrToInt64(const QString& s)
{
    qint64 v = 0;
    return TryStrToInt64(s, v) ? std::optional<qint64>(v) : std::nullopt;
}

qint64 StrToInt64(const QString& s)
{
    qint64 v = 0;
    if (!TryStrToInt64(s, v))
        throw EConvertError(Format(MsgInvalidInteger, s));
    return v;
}

qint64 StrToInt64Def(const QString& s, qint64 def)
{
    qint64 v = 0;
    return TryStrToInt64(s, v) ? v : def;
}

QString IntToStr(qint64 value)
{
    return QString::number(value);
}

// digits only pads, never cuts: IntToHex(0x1234, 2) is "1234", and digits <= 0 leaves it unpadded.
QString IntToHex(quint64 value, int digits)
{
    return QString::number(value, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

// ---- floating point --------------------------------------------------------

bool TryDotStrToFloat(const QString& s, double& value)
{
    // Both ends are trimmed with the Trim rule, then the rest is copied into an ASCII buffer
    // std::from_chars can read, rewriting "," to "." and dropping a leading "+".
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && s.at(b).unicode() <= 32)
        ++b;
    while (e > b && s.at(e - 1).unicode() <= 32)
        --e;
    std::string text;
    text.reserve(size_t(e - b));
    qsizetype i = b;
    // Returns 0 past e, matching no digit, sign or letter, so each test below may look one unit
    // ahead without a bounds check.
    auto at = [&](qsizetype k) { return k < e ? s.at(k).unicode() : char16_t(0); };
    if (at(i) == u'+') {
        ++i;
    } else if (at(i) == u'-') {
        text += '-';
        ++i;
    }
    // digits counts integer and fraction digits together, so ".5" and "5." are accepted while "."
    // or "-" alone fails.
    int digits = 0;
    while (at(i) >= u'0' && at(i) <= u'9') {
        text += char(at(i));
        ++i;
        ++digits;
    }
    if (at(i) == u'.' || at(i) == u',') {
        text += '.';
        ++i;
        while (at(i) >= u'0' && at(i) <= u'9') {
            text += char(at(i));
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return false;
    // An exponent marker needs at least one digit, so "1e" and "1e+" fail rather than read as 1.
    if (at(i) == u'e' || at(i) == u'E') {
        text += 'e';
        ++i;
        if (at(i) == u'+' || at(i) == u'-') {
            text += char(at(i));
            ++i;
        }
        int expDigits = 0;
        while (at(i) >= u'0' && at(i) <= u'9') {
            text += char(at(i));
            ++i;
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
    }
    // Anything left before e, such as a second separator, letters or inner blanks, rejects the
    // whole text.
    if (i != e)
        return false;
    double v = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    if (res.ptr != text.data() + text.size())
        return false;
    // from_chars leaves v unchanged on a range error. A "-" right after "e" marks underflow, so
    // "1e-400" becomes 0; any other range error, such as "1e400", fails.
    if (res.ec == std::errc::result_out_of_range) {
        // Underflow reads as 0; overflow is no valid number.
        const auto expPos = text.find('e');
        if (expPos == std::string::npos || text.compare(expPos + 1, 1, "-") != 0)
            return false;
        v = 0.0;
    } else if (res.ec != std::errc()) {
        return false;
    }
    value = v;
    return true;
}

std::optional<double> TryDotStrToFloat(const QString& s)
{
    double v = 0;
    return TryDotStrToFloat(s, v) ? std::optional<double>(v) : std::nullopt;
}

double DotStrToFloat(const QString& s)
{
    double v = 0;
    if (!TryDotStrToFloat(s, v))
        throw EConvertError(Format(MsgInvalidFloat, s));
    return v;
}

double DotStrToFloatDef(const QString& s, double def)
{
    double v = 0;
    return TryDotStrToFloat(s, v) ? v : def;
}

QString DotFloatToStr(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    if (value == 0.0)
        return QStringLiteral("0");
    // 15 significant digits, rounded once; the exponent is read after rounding.
    char buf[64];
    // Precision 14 in scientific form gives 15 significant digits, e.g. 1234.5 becomes
    // "1.23450000000000e+03" and 9.9999999999999999 becomes "1.00000000000000e+01".
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    const std::string sci(buf, res.ptr);
    const bool negative = sci[0] == '-';
    const size_t start = negative ? 1 : 0;
    const size_t ePos = sci.find('e');
    std::string digits;
    // Collects the mantissa digits without the point; std::stoi then reads signed exponents such
    // as "+03" or "-05".
    for (size_t k = start; k < ePos; ++k)
        if (sci[k] != '.')
            digits += sci[k];
    const int exp10 = std::stoi(sci.substr(ePos + 1));
    // Trailing zeros go but one digit always stays, so "123450000000000" becomes "12345".
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    std::string out;
    if (negative)
        out += '-';
    // 1.5e20 has digits "15" and exp10 20, giving "1.5E20"; 1e-5 gives "1E-5".
    if (exp10 < -4 || exp10 >= 15) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1, std::string::npos);
        }
        out += 'E';
        out += std::to_string(exp10);
    } else if (exp10 < 0) {
        out += "0.";
        out.append(size_t(-exp10 - 1), '0');
        out += digits;
    } else {
        // With digits "12345" and exp10 3 the point goes after four digits, "1234.5"; digits "12"
        // with exp10 5 pad to "120000".
        const size_t intDigits = size_t(exp10) + 1;
        if (digits.size() <= intDigits) {
            out += digits;
            out.append(intDigits - digits.size(), '0');
        } else {
            out.append(digits, 0, intDigits);
            out += '.';
            out.append(digits, intDigits, std::string::npos);
        }
    }
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

QString DotFloatToStrFixed(double value, int decimals)
{
    if (std::isnan(value) || std::isinf(value))
        return DotFloatToStr(value);
    // If the fixed text does not fit the buffer, to_chars reports an error and the general format
    // is returned; negative decimals count as 0.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed,
                                   std::max(0, decimals));
    if (res.ec != std::errc())
        return DotFloatToStr(value);
    return QString::fromLatin1(buf, res.ptr - buf);
}

double RoundHalfEven(double value)
{
    if (!std::isfinite(value))
        return value;
    // diff lies in [0, 1); an exact half goes to whichever of f and f + 1 is even, tested with
    // fmod, which works for negatives: -2.5 has f = -3, fmod gives -1, so the result is -2.
    const double f = std::floor(value);
    const double diff = value - f;
    // Adding 0.0 turns a negative zero into positive zero, so -0.0 and -0.3 both return 0.
    if (diff < 0.5)
        return f + 0.0;
    if (diff > 0.5)
        return f + 1.0;
    return std::fmod(f, 2.0) == 0.0 ? f + 0.0 : f + 1.0;
}

int RoundHalfEvenToInt(double value)
{
    if (std::isnan(value))
        return 0;
    // Clamped in double before the cast, since converting an out-of-range double to int is
    // undefined; NaN, which no comparison catches, is mapped to 0 above.
    const double r = RoundHalfEven(value);
    if (r >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (r <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(r);
}

// ---- Format ----------------------------------------------------------------

namespace {

[[noreturn]] void BadFormat(const QString& tmpl)
{
    // The template is inserted by plain replacement rather than through Format, so the invalid
    // template is never parsed again.
    QString msg = MsgInvalidFormat;
    msg.replace(QStringLiteral("%s"), tmpl);
    throw EConvertError(msg);
}

// Boolean counts as an integer here but not for NumberArg; String arguments must be 64-bit integer
// text, which lets FormatStrings feed %d and %x.
bool IntegerArg(const Variant& v, qint64& out)
{
    switch (v.Type()) {
    case VariantType::Integer:
    case VariantType::Int64:
    case VariantType::Boolean:
        out = v.AsInt64();
        return true;
    case VariantType::String:
        return TryStrToInt64(v.AsString(), out);
    default:
        return false;
    }
}

// String arguments go through TryDotStrToFloat, so "1,5" is taken as 1.5.
bool NumberArg(const Variant& v, double& out)
{
    switch (v.Type()) {
    case VariantType::Integer:
    case VariantType::Int64:
    case VariantType::Double:
        out = v.AsDouble();
        return true;
    case VariantType::String:
        return TryDotStrToFloat(v.AsString(), out);
    default:
        return false;
    }
}

} // namespace

QString Format(const QString& tmpl, const QList<Variant>& args)
{
    QString out;
    out.reserve(tmpl.size() + 16);
    qsizetype next = 0;
    const qsizetype n = tmpl.size();
    // Literal text is copied unit by unit; each "%" starts flag, width, precision and letter, and
    // consumes the next argument through next.
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = tmpl.at(i);
        if (c != QLatin1Char('%')) {
            out += c;
            continue;
        }
        ++i;
        // A "%" as the last character is invalid.
        if (i >= n)
            BadFormat(tmpl);
        if (tmpl.at(i) == QLatin1Char('%')) {
            out += QLatin1Char('%');
            continue;
        }
        bool left = false;
        if (tmpl.at(i) == QLatin1Char('-')) {
            left = true;
            ++i;
        }
        int width = 0;
        // isDigit also accepts non-ASCII digits, hence the < 128 test; width is capped at 10000
        // and precision at 1000, which bounds padding and keeps the int from overflowing.
        while (i < n && tmpl.at(i).isDigit() && tmpl.at(i).unicode() < 128) {
            width = width * 10 + (tmpl.at(i).unicode() - '0');
            if (width > 10000)
                BadFormat(tmpl);
            ++i;
        }
        int precision = -1;
        if (i < n && tmpl.at(i) == QLatin1Char('.')) {
            ++i;
            precision = 0;
            while (i < n && tmpl.at(i).isDigit() && tmpl.at(i).unicode() < 128) {
                precision = precision * 10 + (tmpl.at(i).unicode() - '0');
                if (precision > 1000)
                    BadFormat(tmpl);
                ++i;
            }
        }
        // A missing letter and a missing argument both fail, before any argument is consumed.
        if (i >= n || next >= args.size())
            BadFormat(tmpl);
        const Variant& arg = args.at(next++);
        QString piece;
        // Matched case-insensitively, so "%D" and "%X" work like "%d" and "%x".
        switch (tmpl.at(i).toLower().unicode()) {
        case 's':
            piece = arg.AsString();
            // Precision cuts %s text to that many code units: "%.3s" of "abcdef" gives "abc".
            if (precision >= 0)
                piece.truncate(precision);
            break;
        case 'd': {
            qint64 v = 0;
            if (!IntegerArg(arg, v))
                BadFormat(tmpl);
            // Zero padding applies to the magnitude with the sign in front: -42 with "%.5d" gives
            // "-00042"; unsigned negation handles the 64-bit minimum.
            const bool neg = v < 0;
            QString digits = QString::number(neg ? 0 - quint64(v) : quint64(v));
            if (precision > digits.size())
                digits = digits.rightJustified(precision, QLatin1Char('0'));
            piece = neg ? QLatin1Char('-') + digits : digits;
            break;
        }
        case 'x': {
            qint64 v = 0;
            if (!IntegerArg(arg, v))
                BadFormat(tmpl);
            // An Integer argument is shown in 32 bits, so -1 gives "FFFFFFFF"; other kinds use 64
            // bits, -1 giving sixteen F. At least one digit is printed.
            const quint64 u =
                arg.Type() == VariantType::Integer ? quint64(quint32(qint32(v))) : quint64(v);
            piece = IntToHex(u, std::max(precision, 1));
            break;
        }
        case 'f': {
            double v = 0;
            if (!NumberArg(arg, v))
                BadFormat(tmpl);
            // Precision is the decimal count, 2 when absent: 3.14159 with "%f" gives "3.14".
            piece = DotFloatToStrFixed(v, precision < 0 ? 2 : precision);
            break;
        }
        case 'g': {
            double v = 0;
            if (!NumberArg(arg, v))
                BadFormat(tmpl);
            piece = DotFloatToStr(v);
            break;
        }
        default:
            BadFormat(tmpl);
        }
        // Width pads with spaces and never cuts: "%5d" of 42 gives "   42", "%-5d" gives "42   ".
        if (piece.size() < width)
            piece = left ? piece.leftJustified(width) : piece.rightJustified(width);
        out += piece;
    }
    return out;
}

QString FormatStrings(const QString& tmpl, const QStringList& args)
{
    QList<Variant> list;
    list.reserve(args.size());
    // Each string becomes a String Variant, so %s passes it through while %d, %x, %f and %g must
    // parse it.
    for (const QString& a : args)
        list.append(Variant(a));
    return Format(tmpl, list);
}

} // namespace core
