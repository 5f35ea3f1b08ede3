/*
 * Builds core::Variant values from C++ types, QVariant and text, and converts them back to text,
 * numbers, booleans, dates and QVariant. Integer and Int64 both keep a qint64 in FValue, so FType
 * alone tells them apart and decides how a value is shown and compared. Every failed conversion
 * ends in CastError, which throws EConvertError with the type names from VariantTypeName.
 */
#include "core/Variant.h"

#include "core/Exceptions.h"
#include "core/Messages.h"
#include "core/Text.h"

#include <cmath>
#include <limits>

namespace core {

// Unassigned is named "Empty" and DateTime "Date"; these names appear in the conversion error
// messages.
QString VariantTypeName(VariantType type)
{
    switch (type) {
    case VariantType::Unassigned:
        return QStringLiteral("Empty");
    case VariantType::Null:
        return QStringLiteral("Null");
    case VariantType::Boolean:
        return QStringLiteral("Boolean");
    case VariantType::Integer:
        return QStringLiteral("Integer");
    case VariantType::Int64:
        return QStringLiteral("Int64");
    case VariantType::Double:
        return QStringLiteral("Double");
    case VariantType::String:
        return QStringLiteral("String");
    case VariantType::DateTime:
        return QStringLiteral("Date");
    }
    return QString();
}

namespace {

// Marked noreturn so each As… method can end with this call after its switch, needing no return
// there.
[[noreturn]] void CastError(VariantType from, VariantType to)
{
    throw EConvertError(
        FormatStrings(MsgVariantCast, {VariantTypeName(from), VariantTypeName(to)}));
}

// Picks the shortest of the three forms: midnight gives the date alone, 10:30:00.250 gives "…
// 10:30:00.250", 10:30:00 gives "… 10:30:00". An invalid value gives the empty text.
QString DateTimeText(const QDateTime& dt)
{
    if (!dt.isValid())
        return QString();
    const QTime t = dt.time();
    if (t.msecsSinceStartOfDay() == 0)
        return dt.toString(QStringLiteral("yyyy-MM-dd"));
    if (t.msec() != 0)
        return dt.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    return dt.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// Tries the forms DateTimeText writes, the most precise first, so any AsString result of a
// DateTime reads back; otherwise falls back to ISO with milliseconds, such as a "T" between date
// and time. Returns an invalid value when nothing matches.
QDateTime ParseDateTime(const QString& text)
{
    const QString t = Trim(text);
    for (const auto& fmt : {QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"),
                            QStringLiteral("yyyy-MM-dd hh:mm:ss"), QStringLiteral("yyyy-MM-dd")}) {
        const QDateTime dt = QDateTime::fromString(t, fmt);
        if (dt.isValid())
            return dt;
    }
    return QDateTime::fromString(t, Qt::ISODateWithMs);
}

} // namespace

Variant::Variant(bool value) : FType(VariantType::Boolean), FValue(value) {}
// The int is widened to qint64 for storage; FType keeps it an Integer.
Variant::Variant(int value) : FType(VariantType::Integer), FValue(qint64(value)) {}
Variant::Variant(long value) : FType(VariantType::Int64), FValue(qint64(value)) {}
Variant::Variant(long long value) : FType(VariantType::Int64), FValue(qint64(value)) {}
// An unsigned int may exceed the int range, so it is always an Int64.
Variant::Variant(unsigned int value) : FType(VariantType::Int64), FValue(qint64(value)) {}
Variant::Variant(unsigned long value) : Variant((unsigned long long)value) {}
// Values above the qint64 maximum become Double: 9223372036854775808 is stored as about
// 9.223372036854776e18, no longer exact.
Variant::Variant(unsigned long long value)
{
    if (value > quint64(std::numeric_limits<qint64>::max())) {
        FType = VariantType::Double;
        FValue = double(value);
    } else {
        FType = VariantType::Int64;
        FValue = qint64(value);
    }
}
Variant::Variant(float value) : FType(VariantType::Double), FValue(double(value)) {}
Variant::Variant(double value) : FType(VariantType::Double), FValue(value) {}
Variant::Variant(const QString& value) : FType(VariantType::String), FValue(value) {}
// A null pointer gives the empty String, not Null.
Variant::Variant(const char* value)
    : FType(VariantType::String), FValue(QString::fromUtf8(value ? value : ""))
{
}
Variant::Variant(QLatin1StringView value) : FType(VariantType::String), FValue(QString(value)) {}
Variant::Variant(QStringView value) : FType(VariantType::String), FValue(value.toString()) {}
Variant::Variant(QChar value) : FType(VariantType::String), FValue(QString(value)) {}
Variant::Variant(const QDateTime& value) : FType(VariantType::DateTime), FValue(value) {}

// FValue stays empty; only FType marks the value Null.
Variant Variant::MakeNull()
{
    Variant v;
    v.FType = VariantType::Null;
    return v;
}

// Invalidity is checked before nullness, so an invalid QVariant is Unassigned and only a valid but
// null one is Null.
Variant Variant::FromQVariant(const QVariant& value)
{
    if (!value.isValid())
        return Variant();
    if (value.isNull())
        return MakeNull();
    switch (value.typeId()) {
    case QMetaType::Bool:
        return Variant(value.toBool());
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return Variant(value.toInt());
    // UInt can exceed int, so it joins the 64-bit kinds.
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return Variant(qint64(value.toLongLong()));
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // Through the unsigned constructor, so values above the qint64 maximum become Double.
        return Variant((unsigned long long)value.toULongLong());
    case QMetaType::Float:
    case QMetaType::Double:
        return Variant(value.toDouble());
    case QMetaType::QDateTime:
        return Variant(value.toDateTime());
    case QMetaType::QDate:
        // A QDate becomes the start of that day, so AsString shows the date alone.
        return Variant(value.toDate().startOfDay());
    case QMetaType::QByteArray:
        return Variant(QString::fromUtf8(value.toByteArray()));
    default:
        // Everything else, strings included, takes QVariant::toString().
        return Variant(value.toString());
    }
}

// The text is not trimmed before the True/False test. An integer that fits 32 bits gives Integer,
// else Int64: "-5" → Integer, "3000000000" → Int64.
Variant Variant::FromText(const QString& text)
{
    if (SameText(text, QStringLiteral("True")))
        return Variant(true);
    if (SameText(text, QStringLiteral("False")))
        return Variant(false);
    qint64 i = 0;
    if (TryStrToInt64(text, i)) {
        if (i >= std::numeric_limits<int>::min() && i <= std::numeric_limits<int>::max())
            return Variant(int(i));
        return Variant(i);
    }
    // Only "." numbers: a "," text stays a String (it may be a list).
    if (!text.contains(QLatin1Char(','))) {
        double d = 0;
        if (TryDotStrToFloat(text, d))
            return Variant(d);
    }
    return Variant(text);
}

bool Variant::IsNumeric() const
{
    return FType == VariantType::Integer || FType == VariantType::Int64 ||
           FType == VariantType::Double;
}

// Integer and Int64 share one decimal path; they differ only in FType.
QString Variant::AsString() const
{
    switch (FType) {
    case VariantType::Unassigned:
    case VariantType::Null:
        return QString();
    case VariantType::Boolean:
        return std::get<bool>(FValue) ? QStringLiteral("True") : QStringLiteral("False");
    case VariantType::Integer:
    case VariantType::Int64:
        return QString::number(std::get<qint64>(FValue));
    case VariantType::Double:
        return DotFloatToStr(std::get<double>(FValue));
    case VariantType::String:
        return std::get<QString>(FValue);
    case VariantType::DateTime:
        return DateTimeText(std::get<QDateTime>(FValue));
    }
    return QString();
}

bool Variant::AsBoolean() const
{
    switch (FType) {
    case VariantType::Unassigned:
    case VariantType::Null:
        return false;
    case VariantType::Boolean:
        return std::get<bool>(FValue);
    case VariantType::Integer:
    case VariantType::Int64:
        return std::get<qint64>(FValue) != 0;
    case VariantType::Double:
        return std::get<double>(FValue) != 0.0;
    // The True/False test trims the text; anything that is neither a word nor a number, like
    // DateTime, ends in CastError.
    case VariantType::String: {
        const QString& s = std::get<QString>(FValue);
        if (SameText(Trim(s), QStringLiteral("True")))
            return true;
        if (SameText(Trim(s), QStringLiteral("False")))
            return false;
        double d = 0;
        if (TryDotStrToFloat(s, d))
            return d != 0.0;
        break;
    }
    case VariantType::DateTime:
        break;
    }
    CastError(FType, VariantType::Boolean);
}

qint64 Variant::AsInt64() const
{
    switch (FType) {
    case VariantType::Unassigned:
    case VariantType::Null:
        return 0;
    case VariantType::Boolean:
        return std::get<bool>(FValue) ? 1 : 0;
    case VariantType::Integer:
    case VariantType::Int64:
        return std::get<qint64>(FValue);
    case VariantType::Double: {
        // Rounds half to even: 2.5 → 2, 3.5 → 4. The range is -2^63 inclusive to 2^63 exclusive,
        // as 2^63 itself does not fit qint64; NaN and infinities fail isfinite.
        const double r = RoundHalfEven(std::get<double>(FValue));
        if (std::isfinite(r) && r >= -9223372036854775808.0 && r < 9223372036854775808.0)
            return qint64(r);
        break;
    }
    case VariantType::String: {
        const QString& s = std::get<QString>(FValue);
        qint64 i = 0;
        // The integer parse comes first so large integers stay exact: "9007199254740993" would
        // lose its last digit as a double.
        if (TryStrToInt64(s, i))
            return i;
        double d = 0;
        if (TryDotStrToFloat(s, d)) {
            const double r = RoundHalfEven(d);
            if (r >= -9223372036854775808.0 && r < 9223372036854775808.0)
                return qint64(r);
        }
        break;
    }
    case VariantType::DateTime:
        break;
    }
    CastError(FType, VariantType::Int64);
}

// Reuses AsInt64 and then narrows. A failure inside AsInt64 is rethrown naming Integer as the
// target, so the message matches the call made.
int Variant::AsInteger() const
{
    qint64 v = 0;
    try {
        v = AsInt64();
    } catch (const EConvertError&) {
        CastError(FType, VariantType::Integer);
    }
    // An in-range 64-bit value can still fail here: Int64 3000000000 raises EConvertError.
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        CastError(FType, VariantType::Integer);
    return int(v);
}

double Variant::AsDouble() const
{
    switch (FType) {
    case VariantType::Unassigned:
    case VariantType::Null:
        return 0.0;
    case VariantType::Boolean:
        return std::get<bool>(FValue) ? 1.0 : 0.0;
    case VariantType::Integer:
    case VariantType::Int64:
        return double(std::get<qint64>(FValue));
    case VariantType::Double:
        return std::get<double>(FValue);
    case VariantType::String: {
        double d = 0;
        if (TryDotStrToFloat(std::get<QString>(FValue), d))
            return d;
        break;
    }
    case VariantType::DateTime:
        break;
    }
    CastError(FType, VariantType::Double);
}

// Boolean and number kinds reach the default branch and raise EConvertError.
QDateTime Variant::AsDateTime() const
{
    switch (FType) {
    case VariantType::Unassigned:
    case VariantType::Null:
        return QDateTime();
    case VariantType::DateTime:
        return std::get<QDateTime>(FValue);
    case VariantType::String: {
        const QDateTime dt = ParseDateTime(std::get<QString>(FValue));
        if (dt.isValid())
            return dt;
        break;
    }
    default:
        break;
    }
    CastError(FType, VariantType::DateTime);
}

QVariant Variant::ToQVariant() const
{
    switch (FType) {
    case VariantType::Unassigned:
        return QVariant();
    case VariantType::Null:
        return QVariant(QMetaType::fromType<QString>());
    case VariantType::Boolean:
        return QVariant(std::get<bool>(FValue));
    case VariantType::Integer:
        // Integer values are always built from an int, so narrowing the stored qint64 keeps them.
        return QVariant(int(std::get<qint64>(FValue)));
    case VariantType::Int64:
        return QVariant(qlonglong(std::get<qint64>(FValue)));
    case VariantType::Double:
        return QVariant(std::get<double>(FValue));
    case VariantType::String:
        return QVariant(std::get<QString>(FValue));
    case VariantType::DateTime:
        return QVariant(std::get<QDateTime>(FValue));
    }
    return QVariant();
}

// Two non-Double numbers compare as exact qint64, so Integer 5 equals Int64 5; with a Double
// either side both go through AsDouble, so Integer 2 equals Double 2.0.
bool Variant::operator==(const Variant& other) const
{
    if (IsNumeric() && other.IsNumeric()) {
        if (FType != VariantType::Double && other.FType != VariantType::Double)
            return std::get<qint64>(FValue) == std::get<qint64>(other.FValue);
        return AsDouble() == other.AsDouble();
    }
    // Different non-numeric kinds never match, so Unassigned does not equal Null, nor String "1"
    // Integer 1.
    if (FType != other.FType)
        return false;
    return FValue == other.FValue;
}

} // namespace core
