/*
 * Checks the base64 encoders and decoders. The line encoder is compared with PlainLines, a
 * bit-by-bit reference, for many sizes and break strings; input and output buffers end at a page
 * the process may not touch, so any read or write past the end crashes the test. Other cases pin
 * the layout (76-character lines, CR LF between lines, none at the end), encoding a text in pieces
 * of whole lines, and which blanks, padding and characters the decoder accepts. The last case
 * requires the byte overload to agree with the QString overload.
 */
#include "core/Base64.h"
#include "core/Exceptions.h"

#include <QStringList>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

using namespace core;

namespace {
// 37 is odd, so 256 consecutive indices give all 256 byte values; i=0 gives 11, i=1 gives 48.
QByteArray Bytes(int n)
{
    QByteArray b;
    for (int i = 0; i < n; ++i)
        b += char((i * 37 + 11) & 0xFF);
    return b;
}
// The plain twin of the line encoder: six bits at a time, a break counted
// out every 76 characters.
std::string PlainLines(const QByteArray& _data, std::string_view _break)
{
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int inLine = 0;
    const auto put = [&](char _c) {
        // A break is written only before a character that would start a new line, so the text
        // never ends with a break; an empty break keeps everything on one line.
        if (inLine == 76 && !_break.empty()) {
            out += _break;
            inLine = 0;
        }
        out += _c;
        ++inLine;
    };
    unsigned acc = 0;
    int bits = 0;
    for (const char c : _data) {
        acc = (acc << 8) | uchar(c);
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            put(alphabet[(acc >> bits) & 63]);
        }
    }
    // Leftover bits are padded with zero bits on the right. For "Ma", 16 bits give two characters
    // with 4 bits left, which become a third character.
    if (bits > 0)
        put(alphabet[(acc << (6 - bits)) & 63]);
    // The '=' padding fills the last group of 4. This works on inLine because 76 is a multiple of
    // 4; "Ma" gets one '=' and becomes "TWE=".
    while (inLine % 4 != 0)
        put('=');
    return out;
}

/// Bytes that end where a page the process may not touch begins.
class GuardedBytes
{
public:
    explicit GuardedBytes(qsizetype _size)
    {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        // Rounds the size up to whole pages and adds one guard page. With 4096-byte pages, 5000
        // bytes take 8192 + 4096 = 12288.
        FPages = (size_t(_size) + page - 1) / page * page + page;
        FMap = static_cast<char*>(
            mmap(nullptr, FPages, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        // The guard page gets no access rights, so touching it raises a fault instead of silently
        // reading or writing.
        mprotect(FMap + FPages - page, page, PROT_NONE);
        // The data is placed so that its last byte sits just before the guard page; with size 0 it
        // starts right on the guard page.
        FData = FMap + FPages - page - size_t(_size);
    }
    ~GuardedBytes() { munmap(FMap, FPages); }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    char* data() const { return FData; }

private:
    char* FMap = nullptr;
    size_t FPages = 0;
    char* FData = nullptr;
};

} // namespace

TEST(Base64, LineEncoderWritesWhatItsPlainTwinWrites)
{
    for (const std::string_view brk :
         {std::string_view("\r\n"), std::string_view("\\r\\n"), std::string_view()}) {
        // Every size up to 240 covers each remainder modulo 3 and several line ends; above that,
        // every 37th size is sampled.
        for (int n = 0; n <= 700; n += (n < 240 ? 1 : 37)) {
            SCOPED_TRACE(testing::Message() << n << " bytes, break of " << brk.size());
            const QByteArray data = Bytes(n);
            const std::string want = PlainLines(data, brk);
            // The reported size must be exact: the output buffer is sized from it, and the guard
            // page catches any overrun.
            ASSERT_EQ(Base64TextSize(n, qsizetype(brk.size())), qsizetype(want.size()));
            // Input and output end at a page nothing may read or write.
            GuardedBytes in(n), out(qsizetype(want.size()));
            std::memcpy(in.data(), data.constData(), size_t(n));
            char* end =
                EncodeBase64Lines(reinterpret_cast<const uchar*>(in.data()), n, out.data(), brk);
            ASSERT_EQ(end - out.data(), qsizetype(want.size()));
            EXPECT_EQ(std::string(out.data(), want.size()), want);
        }
    }
    const QByteArray big = Bytes(100000);
    EXPECT_EQ(EncodeBase64Text(big).toStdString(), PlainLines(big, "\r\n"));
    EXPECT_EQ(EncodeBase64(big).toStdString(), PlainLines(big, "\r\n"));
    EXPECT_EQ(EncodeBase64SingleLine(big).toStdString(), PlainLines(big, {}));
}

TEST(Base64, LinesMadeInPiecesOfWholeLinesAreOneText)
{
    const QByteArray data = Bytes(57 * 7 + 20);
    for (const qsizetype lines : {1, 2, 3}) {
        SCOPED_TRACE(lines);
        // Each piece is a whole number of lines' worth of input. The caller writes the break
        // between pieces, and the joined text must equal one encode of the whole input; the 20
        // extra bytes leave a short final piece.
        const qsizetype piece = kBase64LineBytes * lines;
        std::string text(size_t(Base64TextSize(data.size(), 2)), '?');
        char* out = text.data();
        for (qsizetype at = 0; at < data.size(); at += piece) {
            if (at > 0) {
                std::memcpy(out, "\r\n", 2);
                out += 2;
            }
            out = EncodeBase64Lines(reinterpret_cast<const uchar*>(data.constData()) + at,
                                    std::min(piece, data.size() - at), out, "\r\n");
        }
        EXPECT_EQ(out - text.data(), qsizetype(text.size()));
        EXPECT_EQ(text, PlainLines(data, "\r\n"));
    }
}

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
    // Every line feed must be paired with a carriage return.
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
    // In the default mode, spaces, tabs, CR and LF anywhere are skipped.
    EXPECT_EQ(DecodeBase64(QStringLiteral(" TW\r\nFu\n\tTWE=\r\n")), QByteArray("ManMa"));
    EXPECT_EQ(DecodeBase64(QStringLiteral("TWE")), QByteArray("Ma")); // padding optional
}

TEST(Base64, InvalidInputIsReported)
{
    // Each case is rejected: a foreign character, padding after a full group, padding in the
    // middle, a single leftover character that cannot make a byte, padding first, incomplete
    // padding, and non-ASCII text.
    const char* bad[] = {"TW!u", "TWFu=", "TQ==TQ==", "T", "TWFuT", "=TWF", "TQ=", "TWFu\xc3\xa9"};
    for (const char* t : bad) {
        SCOPED_TRACE(t);
        EXPECT_FALSE(TryDecodeBase64(QString::fromUtf8(t)).has_value());
        EXPECT_THROW(DecodeBase64(QString::fromUtf8(t)), EConvertError);
    }
}

// Streams and blobs travel on one line: a blank is refused there.
TEST(Base64, RefusingBlanksIsStrict)
{
    EXPECT_EQ(TryDecodeBase64(QStringLiteral("aGVsbG8="), Base64Blanks::Refuse),
              QByteArray("hello"));
    // In Refuse mode, even a trailing CR LF fails, as do surplus padding and non-ASCII text.
    for (const char* bad : {"aGVs bG8=", "aGVsbG8=\r\n", "a===", "é"})
        EXPECT_FALSE(TryDecodeBase64(QString::fromUtf8(bad), Base64Blanks::Refuse)) << bad;
}

// The bytes of an upload decode as the text of an answer does.
TEST(Base64, BytesDecodeAsTheirTextDoes)
{
    QByteArray bytes(3000, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 37 + 11) & 0xFF);
    const QString lines = EncodeBase64(bytes); // CR LF every 76 characters
    const QStringList texts = {
        lines,
        EncodeBase64SingleLine(bytes),
        EncodeBase64SingleLine(bytes.left(2999)),
        EncodeBase64SingleLine(bytes.left(2998)),
        QStringLiteral("QQ=="),
        QStringLiteral("QUI="),
        QStringLiteral("QQ"),
        QStringLiteral("QUI"),
        QStringLiteral(" Q Q = = \t"),
        QStringLiteral(""),
        QStringLiteral("\r\n"),
        QStringLiteral("Q"),
        QStringLiteral("QQ="),
        QStringLiteral("QQ==="),
        QStringLiteral("=QQ"),
        QStringLiteral("QQ==QQ=="),
        QStringLiteral("QUJD="),
        QStringLiteral("QU@D"),
        QStringLiteral("QUJD-_"),
        QStringLiteral("QUJ\x7f"),
        QString::fromUtf8("QUJDé"),
    };
    // Validity and result must agree for every text, whether it is valid or invalid.
    for (const QString& t : texts) {
        const auto expected = TryDecodeBase64(t);
        const auto got = TryDecodeBase64(QByteArrayView(t.toUtf8()));
        ASSERT_EQ(got.has_value(), expected.has_value()) << t.toStdString();
        if (expected) {
            EXPECT_EQ(*got, *expected) << t.toStdString();
        }
    }
    EXPECT_EQ(*TryDecodeBase64(QByteArrayView(lines.toUtf8())), bytes);
}
