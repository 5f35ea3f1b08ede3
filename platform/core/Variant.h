#pragma once

// core::Variant: the variant value of the class library, with its text forms:
// Boolean "True"/"False", Null and Unassigned both "", Integer/Int64 decimal,
// Double through DotFloatToStr ("." whatever the locale, 15 significant digits),
// String unchanged, DateTime "yyyy-MM-dd hh:mm:ss" (time omitted when midnight;
// milliseconds added when not zero). QVariant would write "true" and locale
// numbers, hence this type.

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <variant>

namespace core {

enum class VariantType
{
    Unassigned,
    Null,
    Boolean,
    Integer,
    Int64,
    Double,
    String,
    DateTime,
};

/// Name of a variant type as used in conversion messages ("Integer", "String", ...).
QString VariantTypeName(VariantType type);

class Variant
{
public:
    /// Unassigned.
    Variant() = default;
    Variant(bool value);
    Variant(int value);
    Variant(long value);
    Variant(long long value);
    Variant(unsigned int value);
    Variant(unsigned long value);
    Variant(unsigned long long value);
    Variant(float value);
    Variant(double value);
    Variant(const QString& value);
    /// UTF-8 text.
    Variant(const char* value);
    Variant(QLatin1StringView value);
    Variant(QStringView value);
    /// A one-character String.
    Variant(QChar value);
    Variant(const QDateTime& value);

    static Variant MakeNull();
    static Variant MakeUnassigned() { return Variant(); }
    /// Converts a QVariant: invalid → Unassigned, null-valued → Null, bool, integral,
    /// floating, string-like and date-time types map to their kinds; other types take
    /// QVariant::toString() as String.
    static Variant FromQVariant(const QVariant& value);
    /// Reads a text the way the Parts do: "True"/"False" (ASCII case ignored) →
    /// Boolean, an integer (StrToInt rules) → Integer or Int64, a "." number →
    /// Double, anything else → String. The empty text gives an empty String.
    static Variant FromText(const QString& text);

    VariantType Type() const { return FType; }
    bool IsUnassigned() const { return FType == VariantType::Unassigned; }
    bool IsNull() const { return FType == VariantType::Null; }
    /// Unassigned or Null.
    bool IsEmpty() const { return IsUnassigned() || IsNull(); }
    bool IsString() const { return FType == VariantType::String; }
    /// Integer, Int64 or Double.
    bool IsNumeric() const;

    /// Text form (see the header comment).
    QString AsString() const;
    /// Unassigned/Null → False; numbers → non-zero; String "True"/"False" (ASCII case
    /// ignored) or a number; otherwise EConvertError.
    bool AsBoolean() const;
    /// Unassigned/Null → 0; Boolean → 1/0; Double → RoundHalfEven; String → StrToInt
    /// rules, then a "." number rounded. Anything else, or a value outside 32 bits,
    /// raises EConvertError ("Could not convert variant of type (String) into type
    /// (Integer)").
    int AsInteger() const;
    /// As AsInteger with 64 bits.
    qint64 AsInt64() const;
    /// Unassigned/Null → 0; Boolean → 1/0; String → DotStrToFloat rules or EConvertError.
    double AsDouble() const;
    /// DateTime as is; String in ISO form; else EConvertError (Unassigned/Null → invalid).
    QDateTime AsDateTime() const;
    /// Unassigned → invalid QVariant; Null → a null QVariant of type QString; others
    /// their natural QVariant type.
    QVariant ToQVariant() const;

    /// Same kind and value (Integer and Int64 compare by value, as do numbers).
    bool operator==(const Variant& other) const;

private:
    VariantType FType = VariantType::Unassigned;
    std::variant<std::monostate, bool, qint64, double, QString, QDateTime> FValue;
};

} // namespace core
