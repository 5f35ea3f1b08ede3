/*
 * Checks conversion between bytes and text for code pages chosen by Windows numbers. Each page is
 * round-tripped, and every decode is repeated through a streaming TextDecoder fed in blocks of 1
 * to 7 bytes, so multibyte sequences, surrogates and escape sequences get cut at every offset.
 * Other cases check U+FFFD replacement with the error flag for bytes that hold no character, '?'
 * for characters a page cannot encode, and the UTF-8 ANSI page falling back to Windows-1252. BOM
 * detection and lookup by name are checked last. AnsiGuard restores the process-wide ANSI setting
 * a test changes.
 */
#include "core/CodePage.h"
#include "core/Exceptions.h"

#include <QList>
#include <algorithm>
#include <gtest/gtest.h>

using namespace core;

namespace {

// Restores the ANSI code page a test changed.
struct AnsiGuard
{
    // Read when the guard is built; the destructor restores it even when a failed ASSERT leaves
    // the test early.
    int saved = AnsiCodePage();
    ~AnsiGuard() { SetAnsiCodePage(saved); }
};

// Decodes in blocks of every size from 1 to 7 bytes; `error`: the bytes hold
// something the code page has no character for.
void ExpectSplitDecoding(int cp, const QByteArray& bytes, const QString& expected,
                         bool error = false)
{
    for (int block = 1; block <= 7; ++block) {
        SCOPED_TRACE(block);
        // A fresh decoder for each block size, so state or an error flag from one run cannot leak
        // into the next.
        TextDecoder dec(cp);
        QString text;
        for (qsizetype i = 0; i < bytes.size(); i += block)
            text += dec.Decode(bytes.mid(i, block));
        // Finish flushes bytes held back from an incomplete sequence at the end.
        text += dec.Finish();
        EXPECT_EQ(text, expected);
        EXPECT_EQ(dec.HasError(), error);
    }
}

} // namespace

struct CpCase
{
    int cp;
    const char* utf8Text;
};

TEST(CodePage, RoundTripsAndSplitsAcrossBlocks)
{
    const CpCase cases[] = {
        {65001, "Olá, 日本語 𝄞"},
        {1200, "Olá, 日本語 𝄞"},
        {1201, "Olá, 日本語 𝄞"},
        {12000, "Olá 𝄞"},
        {12001, "Olá 𝄞"},
        {932, "日本語テキスト abc"},
        {20932, "日本語テキスト"},
        {50220, "abc 日本語 def"},
        {936, "中文"},
        {949, "한국어"},
        {950, "中文"},
        {1250, "Łódź"},
        {1251, "Привет"},
        {28592, "Łódź"},
        {28591, "Olá ÿ"},
        {1252, "Olá € œ"},
        {437, "Olá"},
        {850, "Olá"},
        {20127, "plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cp);
        ASSERT_TRUE(IsValidCodePage(c.cp));
        const QString text = QString::fromUtf8(c.utf8Text);
        // The sample texts must be fully encodable in their page, or the round trip would return
        // '?'.
        const QByteArray bytes = Encode(c.cp, text);
        EXPECT_EQ(Decode(c.cp, bytes), text);
        ExpectSplitDecoding(c.cp, bytes, text);
    }
}

TEST(CodePage, KnownBytes)
{
    EXPECT_EQ(Encode(932, QString::fromUtf8("日")), QByteArray("\x93\xfa"));
    EXPECT_EQ(Encode(1200, QStringLiteral("A")), QByteArray("A\0", 2));
    EXPECT_EQ(Encode(1201, QStringLiteral("A")), QByteArray("\0A", 2));
    EXPECT_EQ(Encode(1252, QString::fromUtf8("€")), QByteArray("\x80"));
    // ISO-2022-JP ends in ASCII mode.
    EXPECT_TRUE(Encode(50220, QString::fromUtf8("日")).endsWith("\x1b(B"));
    // Unencodable characters become "?".
    EXPECT_EQ(Encode(1252, QString::fromUtf8("a日b")), QByteArray("a?b"));
    // '€' is not in page 932, so it becomes one '?' and the result is three bytes.
    EXPECT_EQ(Encode(932, QString::fromUtf8("a€b")).size(), 3);
    EXPECT_EQ(Encode(20127, QString::fromUtf8("é")), QByteArray("?"));
}

TEST(CodePage, Windows1252KeepsEveryByte)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    const QString text = Decode(1252, all);
    EXPECT_EQ(text.size(), 256);
    EXPECT_EQ(text.at(0x80), QChar(0x20AC));
    // 0x81 is undefined in Windows-1252 yet maps to U+0081, so all 256 bytes survive the round
    // trip.
    EXPECT_EQ(text.at(0x81), QChar(0x0081));
    EXPECT_EQ(Encode(1252, text), all);
}

TEST(CodePage, InvalidBytesBecomeReplacementCharacters)
{
    TextDecoder dec(65001);
    const QString t = dec.Decode(QByteArray("a\xff"
                                            "b")) +
                      dec.Finish();
    // The invalid byte becomes one U+FFFD, and decoding goes on with "b".
    EXPECT_EQ(t, QStringLiteral("a\uFFFDb"));
    EXPECT_TRUE(dec.HasError());

    TextDecoder cut(65001);
    // The first two bytes of a three-byte sequence are held back, not replaced, until more bytes
    // arrive or Finish is called.
    EXPECT_EQ(cut.Decode(QByteArray("x\xe6\x97")), QStringLiteral("x"));
    EXPECT_EQ(cut.Finish(), QStringLiteral("\uFFFD"));

    EXPECT_EQ(Decode(932, QByteArray("a\x82")), QStringLiteral("a\uFFFD"));
    // A lone last byte cannot make a UTF-16 unit and becomes U+FFFD.
    EXPECT_EQ(Decode(1200, QByteArray("A\0B", 3)), QStringLiteral("A\uFFFD")); // odd last byte
    EXPECT_EQ(Encode(28591, QString::fromUtf8("a日")), QByteArray("a?"));
    // A surrogate pair split between two calls still encodes as one character.
    TextEncoder enc(65001);
    const QString clef = QString::fromUtf8("𝄞");
    // The high surrogate is held back by the encoder until the low one arrives.
    QByteArray bytes = enc.Encode(clef.left(1));
    bytes += enc.Encode(clef.mid(1));
    bytes += enc.Finish();
    EXPECT_EQ(bytes, clef.toUtf8());
    // An unknown code page number throws from Decode and is reported as invalid.
    EXPECT_THROW(Decode(4242, QByteArray("x")), EConvertError);
    EXPECT_FALSE(IsValidCodePage(4242));
}

// Units no character has: above U+10FFFF and the surrogate range, each one
// replacement character between the characters around it, in both byte orders.
TEST(CodePage, Utf32UnitsWithoutACharacterBecomeReplacementCharacters)
{
    const auto le = [](std::initializer_list<quint32> units) {
        QByteArray bytes;
        for (const quint32 u : units)
            for (int k = 0; k < 4; ++k)
                bytes += char((u >> (8 * k)) & 0xFF);
        return bytes;
    };
    const auto be = [](QByteArray bytes) {
        for (qsizetype i = 0; i + 4 <= bytes.size(); i += 4)
            std::reverse(bytes.begin() + i, bytes.begin() + i + 4);
        return bytes;
    };
    const struct
    {
        quint32 unit;
        const char* what;
    } cases[] = {
        {0x110000, "just above the last character"}, {0xFFFFFFFF, "all bits"},
        {0x7FFFFFFF, "the largest positive"},        {0xD800, "a high surrogate"},
        {0xDBFF, "the last high surrogate"},         {0xDC00, "a low surrogate"},
        {0xDFFF, "the last low surrogate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The bad unit sits between 'a' and a valid supplementary character, so the test also
        // checks that the replacement does not swallow either neighbour.
        const QByteArray bytes = le({'a', c.unit, 0x1D11E, 'b'});
        const QString want =
            QStringLiteral("a\uFFFD") + QString::fromUtf8("𝄞") + QStringLiteral("b");
        for (const auto& [cp, input] : {std::pair{12000, bytes}, std::pair{12001, be(bytes)}}) {
            SCOPED_TRACE(cp);
            ExpectSplitDecoding(cp, input, want, true);
        }
    }
    // The edges of what is a character still decode.
    const QString edges = Decode(12000, le({0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF}));
    EXPECT_EQ(edges.toUcs4(), QList<uint>({0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF}));
    // U+FEFF after the first character is kept as a character.
    EXPECT_EQ(Decode(12001, be(le({0x10FFFF, 0xFEFF}))).toUcs4(), QList<uint>({0x10FFFF, 0xFEFF}));
}

// A surrogate without its other half is no character: one U+FFFD in its place,
// the characters around it kept, in both byte orders and however the bytes are cut.
TEST(CodePage, Utf16LoneSurrogatesBecomeReplacementCharacters)
{
    const auto le = [](std::initializer_list<char16_t> units) {
        QByteArray bytes;
        for (const char16_t u : units)
            bytes += char(u & 0xFF), bytes += char(u >> 8);
        return bytes;
    };
    const auto be = [](QByteArray bytes) {
        for (qsizetype i = 0; i + 2 <= bytes.size(); i += 2)
            std::swap(bytes[i], bytes[i + 1]);
        return bytes;
    };
    const QString clef = QString::fromUtf8("𝄞");
    const struct
    {
        std::initializer_list<char16_t> units;
        QString text;
        bool error;
        const char* what;
    } cases[] = {
        {{'a', 0xD834, 'b'}, "a\uFFFDb", true, "a high one alone"},
        {{'a', 0xDD1E, 'b'}, "a\uFFFDb", true, "a low one alone"},
        {{'a', 0xD834, 0xD834, 0xDD1E}, "a\uFFFD" + clef, true, "two highs, then a low"},
        {{0xDD1E, 0xD834}, "\uFFFD\uFFFD", true, "low before high, the high at the end"},
        {{'a', 0xD834, 0xDD1E, 'b'}, "a" + clef + "b", false, "a pair"},
        {{0xFEFF, 'a'}, QString(QChar(0xFEFF)) + "a", false, "a leading U+FEFF stays"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectSplitDecoding(1200, le(c.units), c.text, c.error);
        ExpectSplitDecoding(1201, be(le(c.units)), c.text, c.error);
    }
}

// A base64 run of UTF-7 holds UTF-16 units: a lone surrogate among them is one
// U+FFFD, and what comes after it in the run and after the run still decodes.
TEST(CodePage, Utf7LoneSurrogatesBecomeReplacementCharacters)
{
    const QString sad = QString::fromUtf8("\U0001F61E");
    const struct
    {
        const char* bytes;
        QString text;
        bool error;
        const char* what;
    } cases[] = {
        {"a+2D0-b", "a\uFFFDb", true, "a high one alone"},
        {"a+3gA-b", "a\uFFFDb", true, "a low one alone"},
        {"a+2D0AYQ-b", "a\uFFFDab", true, "a high one before a letter of the same run"},
        {"a+2D3eHtgA-b", "a" + sad + "\uFFFDb", true, "a pair, then a high one"},
        {"a+2D0-+3h4-b", "a\uFFFD\uFFFDb", true, "the halves of a pair in two runs"},
        {"a+2D3eHg-b", "a" + sad + "b", false, "a pair"},
        {"+AGEAYg-c", "abc", false, "a run closed by its mark"},
        {"+AGE.x", "a.x", false, "a run closed by a direct character"},
        {"1 +- 1", "1 + 1", false, "the plus sign"},
        {"+AGF-x", "a\uFFFDx", true, "bits left over that are not zero"},
        {"a~", "a\uFFFD", true, "a character UTF-7 writes in base64"},
        {"a+", "a\uFFFD", true, "a run opened at the end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // In UTF-7, '+' opens a base64 run and '-' or a direct character closes it; "+-" is a
        // literal plus sign.
        ExpectSplitDecoding(65000, QByteArray(c.bytes), c.text, c.error);
    }
}

TEST(CodePage, AnsiUtf8FallsBackToWindows1252ForInvalidText)
{
    AnsiGuard guard;
    SetAnsiCodePage(65001);
    // Valid UTF-8 decodes as UTF-8.
    EXPECT_EQ(Decode(CpAnsi, QByteArray("Jo\xc3\xa3o")), QString::fromUtf8("João"));
    // A Windows file without BOM: every byte survives.
    const QByteArray latin("Jo\xe3o \x80 \x81", 8);
    const QString text = Decode(CpAnsi, latin);
    EXPECT_EQ(text, QString::fromUtf8("João € \xc2\x81"));
    EXPECT_EQ(Encode(1252, text), latin);
    // The same rule in blocks: switches at the first invalid byte.
    TextDecoder dec(CpAnsi);
    QString streamed;
    for (char c : latin)
        streamed += dec.Decode(QByteArray(1, c));
    streamed += dec.Finish();
    EXPECT_EQ(streamed, text);
    // An explicit 65001 does not fall back.
    EXPECT_EQ(Decode(65001, QByteArray("\xe3")), QStringLiteral("\uFFFD"));

    SetAnsiCodePage(1251);
    EXPECT_EQ(Decode(CpAnsi, QByteArray("\xcf")), QString::fromUtf8("П"));
    // 0 and an unknown number are refused as ANSI pages.
    EXPECT_THROW(SetAnsiCodePage(0), EConvertError);
    EXPECT_THROW(SetAnsiCodePage(777), EConvertError);
}

TEST(CodePage, BomDetectionAndNames)
{
    const std::pair<QByteArray, BomInfo> cases[] = {
        {QByteArray("\xEF\xBB\xBFx"), {65001, 3}},
        {QByteArray("\xFF\xFEx\0", 4), {1200, 2}},
        {QByteArray("\xFE\xFF\0x", 4), {1201, 2}},
        {QByteArray("\xFF\xFE\0\0", 4), {12000, 4}},
        {QByteArray("\0\0\xFE\xFF", 4), {12001, 4}},
        {QByteArray("abc"), {0, 0}},
        {QByteArray("\xEF\xBB"), {0, 0}},
    };
    for (const auto& [bytes, info] : cases) {
        const BomInfo got = DetectBom(bytes);
        EXPECT_EQ(got.CodePage, info.CodePage);
        EXPECT_EQ(got.Length, info.Length);
    }
    EXPECT_EQ(BomOf(65001), QByteArray("\xEF\xBB\xBF"));
    EXPECT_EQ(CodePageFromName(QStringLiteral("Shift_JIS")), 932);
    // Surrounding blanks are ignored and lowercase is accepted.
    EXPECT_EQ(CodePageFromName(QStringLiteral(" utf-8 ")), 65001);
    EXPECT_EQ(CodePageFromName(QStringLiteral("ISO-8859-2")), 28592);
    EXPECT_EQ(CodePageFromName(QStringLiteral("windows-1250")), 1250);
    // An unknown name gives 0.
    EXPECT_EQ(CodePageFromName(QStringLiteral("klingon")), 0);
}
