/*
 * Tests for Variant: the text that AsString gives for each type, the type FromText infers,
 * conversions between types together with their error messages, and equality across numeric types.
 * Unassigned and null are kept distinct throughout.
 */
#include "core/Exceptions.h"
#include "core/Variant.h"

#include <gtest/gtest.h>

using namespace core;

// Booleans print as "True" and "False", and both unassigned and null print as empty. A date-time
// at midnight drops its time part.
TEST(Variant, TextForms)
{
    const std::pair<Variant, const char*> cases[] = {
        {Variant(true), "True"},
        {Variant(false), "False"},
        {Variant(), ""},
        {Variant::MakeNull(), ""},
        {Variant(42), "42"},
        {Variant(qint64(-9000000000LL)), "-9000000000"},
        {Variant(0.5), "0.5"},
        {Variant(1.0 / 3.0), "0.333333333333333"},
        {Variant(1e-7), "1E-7"},
        {Variant(QStringLiteral("text")), "text"},
        {Variant(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9))), "2024-03-05 07:08:09"},
        {Variant(QDateTime(QDate(2024, 3, 5), QTime(0, 0))), "2024-03-05"},
    };
    for (const auto& [v, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(v.AsString(), QString::fromUtf8(text));
    }
    // QVariant writes "true"; ours does not.
    EXPECT_EQ(Variant::FromQVariant(QVariant(true)).AsString(), QStringLiteral("True"));
    EXPECT_TRUE(Variant::FromQVariant(QVariant()).IsUnassigned());
    // A QVariant with no type becomes unassigned. A typed QVariant holding no value becomes null.
    EXPECT_TRUE(Variant::FromQVariant(QVariant(QMetaType::fromType<QString>())).IsNull());
}

// FromText matches booleans without regard to case. It picks Integer when the value fits 32 bits
// and Int64 otherwise. Only '.' marks a Double, so "1,5" stays a String.
TEST(Variant, FromTextAndConversions)
{
    EXPECT_EQ(Variant::FromText(QStringLiteral("tRUE")).Type(), VariantType::Boolean);
    EXPECT_FALSE(Variant::FromText(QStringLiteral("False")).AsBoolean());
    EXPECT_EQ(Variant::FromText(QStringLiteral("12")).Type(), VariantType::Integer);
    EXPECT_EQ(Variant::FromText(QStringLiteral("12345678901")).Type(), VariantType::Int64);
    EXPECT_EQ(Variant::FromText(QStringLiteral("1.5")).Type(), VariantType::Double);
    EXPECT_EQ(Variant::FromText(QStringLiteral("1,5")).Type(), VariantType::String);
    EXPECT_EQ(Variant::FromText(QStringLiteral("abc")).Type(), VariantType::String);

    // Doubles convert to integers with half-to-even rounding. Strings follow the integer parser,
    // so a leading space and a $ prefix are accepted, and "2.5" converts to 2. An unassigned
    // variant converts to 0.
    EXPECT_EQ(Variant(2.5).AsInteger(), 2); // halves to even
    EXPECT_EQ(Variant(3.5).AsInteger(), 4);
    EXPECT_EQ(Variant(QStringLiteral(" $10")).AsInteger(), 16);
    EXPECT_EQ(Variant(QStringLiteral("2.5")).AsInteger(), 2);
    EXPECT_DOUBLE_EQ(Variant(QStringLiteral("1E3")).AsDouble(), 1000.0);
    EXPECT_TRUE(Variant(QStringLiteral("true")).AsBoolean());
    EXPECT_EQ(Variant().AsInteger(), 0);
    EXPECT_EQ(Variant(true).AsInteger(), 1);

    try {
        Variant(QStringLiteral("abc")).AsInteger();
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Could not convert variant of type (String) into type (Integer)"));
    }
    // Values outside the 32-bit range raise EConvertError instead of being truncated, while
    // AsInt64 still returns them.
    EXPECT_THROW(Variant(1e20).AsInteger(), EConvertError);
    EXPECT_THROW(Variant(qint64(1) << 40).AsInteger(), EConvertError);
    EXPECT_EQ(Variant(qint64(1) << 40).AsInt64(), qint64(1) << 40);
    EXPECT_THROW(Variant(QStringLiteral("x")).AsBoolean(), EConvertError);
}

// Numbers compare by value across Integer, Int64 and Double, but never equal text. Unassigned and
// null are not equal to each other.
TEST(Variant, Equality)
{
    EXPECT_EQ(Variant(1), Variant(qint64(1)));
    EXPECT_EQ(Variant(1), Variant(1.0));
    EXPECT_FALSE(Variant(1) == Variant(QStringLiteral("1")));
    EXPECT_FALSE(Variant() == Variant::MakeNull());
    EXPECT_EQ(Variant(QStringLiteral("a")), Variant("a"));
}
