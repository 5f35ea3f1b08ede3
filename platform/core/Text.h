#pragma once

// Text and number helpers of the class library. All of them are independent of
// the process locale: numbers use "." and case folding is fixed.

#include "core/Variant.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace core {

// ---- trimming --------------------------------------------------------------

/// Removes every character of code 32 or below from both ends (QString::trimmed
/// keeps control characters such as U+0001 and removes U+00A0; this does not).
QString Trim(const QString& s);
QString TrimLeft(const QString& s);
QString TrimRight(const QString& s);

// ---- comparison ------------------------------------------------------------

/// Ordinal compare after folding only ASCII A–Z to a–z (<0, 0, >0).
int CompareText(const QString& a, const QString& b);
/// Equal ignoring the case of ASCII letters only ("Ä" and "ä" differ).
bool SameText(const QString& a, const QString& b);
/// Compare ignoring case by full Unicode simple case folding of each code unit,
/// then by code unit value; locale independent.
int AnsiCompareText(const QString& a, const QString& b);
/// Equal under AnsiCompareText.
bool AnsiSameText(const QString& a, const QString& b);
/// The text folded as AnsiCompareText folds it, one code unit at a time: a
/// key under which names that AnsiSameText finds equal meet.
QString AnsiFoldedText(const QString& s);
/// Upper/lower-casing of ASCII letters only.
QString UpperCaseAscii(const QString& s);
QString LowerCaseAscii(const QString& s);

// ---- integers --------------------------------------------------------------
// Accepted form: leading blanks (space characters), an optional "+" or "-", then
// decimal digits, or hexadecimal digits after "$", "0x", "0X", "x" or "X".
// Nothing may follow the number (no trailing blanks either). Decimal must fit in
// the signed range; hexadecimal may use the whole unsigned range of the width and
// wraps to the signed value ("$FFFFFFFF" is -1, "$80000000" is -2147483648),
// "$100000000" overflows. A sign before hexadecimal negates the wrapped value.

/// False on any malformed text or overflow; value untouched then.
bool TryStrToInt(const QString& s, int& value);
std::optional<int> TryStrToInt(const QString& s);
/// Raises EConvertError "'<s>' is not a valid integer value".
int StrToInt(const QString& s);
int StrToIntDef(const QString& s, int def);
bool TryStrToInt64(const QString& s, qint64& value);
std::optional<qint64> TryStrToInt64(const QString& s);
qint64 StrToInt64(const QString& s);
qint64 StrToInt64Def(const QString& s, qint64 def);
/// Decimal text of an integer.
QString IntToStr(qint64 value);
/// Upper-case hexadecimal, zero-padded to at least digits.
QString IntToHex(quint64 value, int digits);

// ---- floating point --------------------------------------------------------
// Reading: optional leading and trailing blanks (code <= 32), an optional sign,
// digits with "." or "," as the decimal separator (at least one digit), an
// optional exponent "E"/"e" with optional sign and at least one digit. No group
// separators, no "inf"/"nan". Whatever the locale.

bool TryDotStrToFloat(const QString& s, double& value);
std::optional<double> TryDotStrToFloat(const QString& s);
/// Raises EConvertError "'<s>' is not a valid floating point value".
double DotStrToFloat(const QString& s);
double DotStrToFloatDef(const QString& s, double def);
/// General format with up to 15 significant digits and "." whatever the locale,
/// no trailing zeros: fixed notation unless the decimal exponent is below -4
/// (magnitude < 0.0001) or the value needs more than 15 digits before the point;
/// then "d.dddE<exp>" with "E", a "-" for negative exponents, no "+", no leading
/// zeros ("1E-5", "1.5E20", "1E15"). 0 is "0" (also -0); NaN "NAN", ±∞ "INF"/"-INF".
QString DotFloatToStr(double value);
/// Fixed notation with exactly decimals digits after "." (no exponent).
QString DotFloatToStrFixed(double value, int decimals);

/// Nearest integer, halves to the even neighbour (0.5→0, 1.5→2, -2.5→-2).
double RoundHalfEven(double value);
/// RoundHalfEven to int; values outside the int range are clamped.
int RoundHalfEvenToInt(double value);

// ---- Format ----------------------------------------------------------------
// Specifiers: %s (any variant, its text form), %d (Integer/Int64/Boolean),
// %x (hex of an integer, upper case), %f (a number, ".n" decimals, default 2),
// %g (a number through DotFloatToStr); %% is "%". An optional
// "-" (left-justify) and a width may stand between "%" and the letter ("%5d",
// "%-10s"), and for %d/%x a ".n" precision (minimum digits, zero-padded). Arguments
// are taken in order. A missing argument, a wrong kind for %d/%x or an unknown
// letter raises EConvertError "Format '<template>' invalid or incompatible with
// argument". Extra arguments are ignored.

QString Format(const QString& tmpl, const QList<Variant>& args);
/// Every argument as text (%d then requires an integer text).
QString FormatStrings(const QString& tmpl, const QStringList& args);
template <typename... Args>
QString Format(const QString& tmpl, const Args&... args)
{
    return Format(tmpl, QList<Variant>{Variant(args)...});
}

} // namespace core
