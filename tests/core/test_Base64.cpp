#include "core/Base64.h"
#include "core/Exceptions.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace core;

namespace {
QByteArray Bytes(int n)
{
    QByteArray b;
    for (int i = 0; i < n; ++i)
        b += char((i * 37 + 11) & 0xFF);
    return b;
}
} // namespace

TEST(Base64, EncodesLinesOf76WithCrLfAndNoTrailingBreak)
{
    EXPECT_EQ(EncodeBase64(QByteArray()), QString());
    EXPECT_EQ(EncodeBase64("Man"), QStringLiteral("TWFu"));
    EXPECT_EQ(EncodeBase64("Ma"), QStringLiteral("TWE="));

    // 57 bytes fill exactly one line; 58 start a second one.
    const QString one = EncodeBase64(Bytes(57));
    EXPECT_EQ(one.size(), 76);
    EXPECT_FALSE(one.contains(QLatin1Char('\r')));

    const QString many = EncodeBase64(Bytes(1000));
    const QStringList lines = many.split(QStringLiteral("\r\n"));
    ASSERT_GT(lines.size(), 2);
    for (int i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i].size(), 76) << i;
    EXPECT_GT(lines.last().size(), 0);
    EXPECT_FALSE(many.endsWith(QLatin1String("\r\n")));
    EXPECT_EQ(many.count(QLatin1Char('\n')), many.count(QLatin1Char('\r')));
}

TEST(Base64, DecodeAcceptsBreaksAndRoundTrips)
{
    for (int n : {0, 1, 2, 3, 56, 57, 58, 1000}) {
        SCOPED_TRACE(n);
        const QByteArray data = Bytes(n);
        EXPECT_EQ(DecodeBase64(EncodeBase64(data)), data);
        EXPECT_EQ(DecodeBase64(EncodeBase64SingleLine(data)), data);
    }
    EXPECT_EQ(DecodeBase64(QStringLiteral(" TW\r\nFu\n\tTWE=\r\n")), QByteArray("ManMa"));
    EXPECT_EQ(DecodeBase64(QStringLiteral("TWE")), QByteArray("Ma")); // padding optional
}

TEST(Base64, InvalidInputIsReported)
{
    const char* bad[] = {"TW!u", "TWFu=", "TQ==TQ==", "T", "TWFuT", "=TWF", "TQ=", "TWFu\xc3\xa9"};
    for (const char* t : bad) {
        SCOPED_TRACE(t);
        EXPECT_FALSE(TryDecodeBase64(QString::fromUtf8(t)).has_value());
        EXPECT_THROW(DecodeBase64(QString::fromUtf8(t)), EConvertError);
    }
}
