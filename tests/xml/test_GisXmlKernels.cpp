// The fast steps of reading and writing against plain twins written from
// their contracts, with the text (and the room written to) ending where a
// guarded page begins, and in heap blocks of exactly its size.

#include "GisXmlDocKernels.h"
#include "GisXmlSax.h"
#include "GisXmlSaxKernels.h"
#include "GuardedPage.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace gis::detail;

namespace {

const char* EntityOf(char32_t _c)
{
    switch (_c) {
    case '"':
        return "&quot;";
    case '&':
        return "&amp;";
    case '\'':
        return "&apos;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    default:
        return nullptr;
    }
}

void PutCodePoint(std::string& _out, char32_t _c)
{
    if (_c < 0x80) {
        _out += char(_c);
    } else if (_c < 0x800) {
        _out += char(0xC0 | (_c >> 6));
        _out += char(0x80 | (_c & 0x3F));
    } else if (_c < 0x10000) {
        _out += char(0xE0 | (_c >> 12));
        _out += char(0x80 | ((_c >> 6) & 0x3F));
        _out += char(0x80 | (_c & 0x3F));
    } else {
        _out += char(0xF0 | (_c >> 18));
        _out += char(0x80 | ((_c >> 12) & 0x3F));
        _out += char(0x80 | ((_c >> 6) & 0x3F));
        _out += char(0x80 | (_c & 0x3F));
    }
}

bool Allowed(char32_t _c)
{
    return _c == '\t' || _c == '\n' || _c == '\r' || (_c >= 0x20 && _c < 0xD800) ||
           (_c >= 0xE000 && _c <= 0xFFFD) || (_c >= 0x10000 && _c <= 0x10FFFF);
}

// The checked escape of code points, one at a time: nothing for a text XML
// does not allow.
std::optional<std::string> EscapedPlain(const std::vector<char32_t>& _text)
{
    std::string out;
    for (char32_t c : _text) {
        if (!Allowed(c))
            return std::nullopt;
        if (const char* e = EntityOf(c))
            out += e;
        else
            PutCodePoint(out, c);
    }
    return out;
}

std::vector<char32_t> CodePoints(const std::u16string& _s)
{
    std::vector<char32_t> out;
    for (size_t i = 0; i < _s.size(); ++i) {
        const char16_t c = _s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < _s.size() && _s[i + 1] >= 0xDC00 &&
            _s[i + 1] <= 0xDFFF) {
            out.push_back(0x10000 + ((char32_t(c) - 0xD800) << 10) + (_s[i + 1] - 0xDC00));
            ++i;
        } else {
            out.push_back(c); // a lone surrogate stays one, which XML does not allow
        }
    }
    return out;
}

// Texts of every length up to a few steps of sixteen: plain letters, and the
// same with one unit of each kind at places in and around the steps.
template <typename Unit>
std::vector<std::basic_string<Unit>> Texts(const std::vector<std::basic_string<Unit>>& _kinds)
{
    std::vector<std::basic_string<Unit>> out;
    for (size_t n = 0; n <= 40; ++n) {
        std::basic_string<Unit> plain;
        for (size_t i = 0; i < n; ++i)
            plain += Unit('a' + i % 26);
        out.push_back(plain);
        for (const auto& kind : _kinds)
            for (size_t at : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(15), size_t(16),
                              size_t(17), n - 1}) {
                if (n == 0 || at + kind.size() > n)
                    continue;
                auto t = plain;
                t.replace(at, kind.size(), kind);
                out.push_back(t);
            }
    }
    return out;
}

std::string Shown(const std::optional<std::string>& _s)
{
    return _s ? '"' + *_s + '"' : std::string("(refused)");
}

} // namespace

// Every text from Texts() is escaped twice and must match the twin each time. The first run reads
// from the end of a guarded page. The second reads from a heap block of exactly its size. A
// refusal, a null return, must meet the twin's nullopt.
TEST(XmlKernels, CheckedEscapeOfLatin1MatchesItsTwinAndStaysInItsRoom)
{
    using Bytes = std::basic_string<uchar>;
    // Among these kinds, 0x01 and 0x7F are refused by Allowed while TAB is kept. The two-byte kind
    // is skipped wherever it would run past the end.
    const std::vector<Bytes> kinds = {Bytes{'&'},  Bytes{'<'},  Bytes{'"'},      Bytes{'\''},
                                      Bytes{'>'},  Bytes{0xE9}, Bytes{0xFF},     Bytes{0x01},
                                      Bytes{'\t'}, Bytes{0x7F}, Bytes{0x80, '&'}};
    // `in` holds the text so that it ends where its guarded page begins, and `out` gives room that
    // ends where its guarded page begins. A read or write past either end therefore reaches the
    // guard.
    GuardedPage in, out;
    for (const Bytes& text : Texts(kinds)) {
        // A Latin-1 byte and its code point have the same value, so widening each byte gives the
        // twin its input.
        const std::vector<char32_t> points(text.begin(), text.end());
        const std::optional<std::string> want = EscapedPlain(points);
        // Room for six bytes a unit, as the contract asks, and no more.
        const size_t room = text.size() * 6;
        // The extra byte keeps the block non-empty for a text of length zero. The copy still holds
        // exactly text.size() bytes.
        std::unique_ptr<uchar[]> exact(new uchar[text.size() + 1]); // new[0] may be null
        std::copy(text.begin(), text.end(), exact.get());
        for (const uchar* from :
             {in.Place(text.data(), text.size()), static_cast<const uchar*>(exact.get())}) {
            // The room is taken afresh for each run, so it always ends at the guard for this
            // text's size.
            char* const at = out.End<char>(room);
            char* end = PutCheckedEscapedLatin1(at, from, qsizetype(text.size()));
            const std::optional<std::string> got =
                end ? std::optional<std::string>(std::string(at, end)) : std::nullopt;
            // Streaming the size makes a failure show which length broke.
            EXPECT_EQ(Shown(got), Shown(want)) << text.size();
        }
    }
}

TEST(XmlKernels, CheckedEscapeOfUtf16MatchesItsTwinAndStaysInItsRoom)
{
    // These kinds add a surrogate pair, a lone high surrogate, a lone low one, a high one after a
    // letter, U+FFFE and U+FFFD. CodePoints keeps a lone surrogate as one code point, and Allowed
    // then refuses it, so both sides must refuse such a text.
    const std::vector<std::u16string> kinds = {
        u"&",      u"<",       u">",      u"\x01",         u"\t",
        u"\xE9",   u"\x20AC",  u"\xFFFE", u"\xD83D\xDE00", u"\xD83D",
        u"\xDE00", u"x\xD800", u"\xFFFD"};
    GuardedPage in, out;
    for (const std::u16string& text : Texts(kinds)) {
        const std::optional<std::string> want = EscapedPlain(CodePoints(text));
        // Six bytes per unit covers the widest case. An entity takes at most six bytes for one
        // unit, a character below U+10000 at most three, and a pair four bytes for two units.
        char* const at = out.End<char>(text.size() * 6);
        const char16_t* from = in.Place(text.data(), text.size());
        char* end = PutCheckedEscapedUtf8(at, QStringView(from, qsizetype(text.size())));
        const std::optional<std::string> got =
            end ? std::optional<std::string>(std::string(at, end)) : std::nullopt;
        EXPECT_EQ(Shown(got), Shown(want)) << text.size();
    }
}

// PutUtf8 never refuses, so its output is compared byte for byte with a twin that writes U+FFFD in
// place of each lone surrogate.
TEST(XmlKernels, Utf8OfUtf16MatchesItsTwinAndStaysInItsRoom)
{
    // Lone surrogates, refused before writing, would become U+FFFD.
    const std::vector<std::u16string> kinds = {u"\xE9",   u"\x20AC", u"\xD83D\xDE00", u"\xD83D",
                                               u"\xDE00", u"\x7F",   u"\x80"};
    GuardedPage in, out;
    for (const std::u16string& text : Texts(kinds)) {
        std::string want;
        for (char32_t c : CodePoints(text))
            PutCodePoint(want, c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c);
        // Three bytes per unit is enough. U+FFFD and any other character below U+10000 take at
        // most three, and a pair takes four bytes for its two units.
        char* const at = out.End<char>(text.size() * 3);
        char* end =
            PutUtf8(at, QStringView(in.Place(text.data(), text.size()), qsizetype(text.size())));
        EXPECT_EQ(std::string(at, end), want) << text.size();
    }
}

namespace {

// Units of every kind the scanner's steps tell apart, drawn at random: the
// ones they stop at are rare enough that runs pass several steps.
std::u16string RandomUnits(std::mt19937& _rng, size_t _n)
{
    // One draw in eight takes a unit from kRare. The `- 1` on each size leaves the terminating
    // zero of the literal out of the draw.
    static const char16_t kRare[] = u"\"'&-\n\r\t :=/>[];?!<\xE9\x20AC\xD83D\xDE00\x7F\x80";
    static const char16_t kCommon[] = u"abcxyzABC019._-";
    std::u16string s;
    for (size_t i = 0; i < _n; ++i)
        s += _rng() % 8 == 0 ? kRare[_rng() % (std::size(kRare) - 1)]
                             : kCommon[_rng() % (std::size(kCommon) - 1)];
    return s;
}

// Each text placed so that it ends where a guarded page begins.
template <typename Check>
void ForRandomTexts(Check&& _check)
{
    // A fixed seed makes every run draw the same texts, so a failure repeats.
    std::mt19937 rng(2026);
    GuardedPage page;
    for (int round = 0; round < 4000; ++round) {
        const std::u16string text = RandomUnits(rng, rng() % 70);
        // The check receives pointers into the placed copy. The original string is passed only so
        // that messages can print it.
        const char16_t* b = page.Place(text.data(), text.size());
        _check(b, b + text.size(), text);
    }
}

} // namespace

TEST(XmlKernels, StepsOfTheScannerMatchTheirTwins)
{
    // Each random text is checked against all five scanner steps, from every start position.
    ForRandomTexts([](const char16_t* _b, const char16_t* _e, const std::u16string& _text) {
        // From every start, so that each stop falls at every place of a step.
        for (const char16_t* from = _b; from <= _e; ++from) {
            // Turning pointers into offsets from the text's start lets a mismatch print as a
            // position instead of an address.
            const auto at = [&](const char16_t* _p) { return _p - _b; };
            for (char16_t quote : {u'"', u'\''})
                ASSERT_EQ(at(FindValueStop(from, _e, quote)),
                          at(FindValueStopPlain(from, _e, quote)))
                    << QString::fromStdU16String(_text).toStdString();
            ASSERT_EQ(at(FindCommentStop(from, _e)), at(FindCommentStopPlain(from, _e)));
            ASSERT_EQ(at(SkipIndent(from, _e)), at(SkipIndentPlain(from, _e)));
            // For a name, the end, the first colon and the ascii flag must all agree between the
            // fast step and its twin.
            const T_nameScan fast = ScanName(from, _e);
            const T_nameScan plain = ScanNamePlain(from, _e);
            ASSERT_EQ(at(fast.end), at(plain.end))
                << QString::fromStdU16String(_text).toStdString() << ' ' << at(from);
            // A null colon, meaning none was found, becomes -1 so that it compares apart from
            // offset 0.
            ASSERT_EQ(fast.colon ? at(fast.colon) : -1, plain.colon ? at(plain.colon) : -1);
            ASSERT_EQ(fast.ascii, plain.ascii);
            // Both values of the last argument are tried. As the contract test below shows, true
            // makes a leading LF count as the end of a CR LF already counted.
            for (const bool cr : {false, true}) {
                const T_textRun text = ScanText(from, _e, 5, cr);
                const T_textRun twin = ScanTextPlain(from, _e, 5, cr);
                ASSERT_EQ(at(text.stop), at(twin.stop));
                ASSERT_EQ(text.lines, twin.lines);
                ASSERT_EQ(text.col, twin.col);
                ASSERT_EQ(text.cr, twin.cr);
                ASSERT_EQ(text.blank, twin.blank);
            }
        }
    });
}

// Each step is run on hand-written texts whose stops are counted out below.
TEST(XmlKernels, StepsStopWhereTheirContractsSay)
{
    // Texts whose stops are known, run to a guarded page's start.
    GuardedPage page;
    auto place = [&](const std::u16string& _s) { return page.Place(_s.data(), _s.size()); };
    const std::u16string value = u"abcdefghijklmnopq&r\"s";
    const char16_t* v = place(value);
    // Offsets run a=0 through q=16, '&' at 17, r at 18, the quote at 19 and s at 20. The step
    // stops at '&', then from 18 at the quote at 19. From 20 nothing stops it, so it ends at the
    // text's end, 21.
    EXPECT_EQ(FindValueStop(v, v + value.size(), u'"') - v, 17);
    EXPECT_EQ(FindValueStop(v + 18, v + value.size(), u'"') - v, 19);
    EXPECT_EQ(FindValueStop(v + 20, v + value.size(), u'"') - v, qsizetype(value.size()));
    const std::u16string indent = u"  \t        \t   <a>";
    const char16_t* i = place(indent);
    // The spaces and both tabs occupy offsets 0 to 14, so the stop is at '<', offset 15.
    EXPECT_EQ(SkipIndent(i, i + indent.size()) - i, 15);
    const std::u16string names = u"gml:featureMember:x gml:id=";
    const char16_t* n = place(names);
    // Here "gml" is 0 to 2, its colon is 3, and "featureMember" is 4 to 16. The second name begins
    // after x at 18 and the space at 19: "gml" is 20 to 22, the colon 23, "id" 24 and 25, and '='
    // at 26 ends it.
    const T_nameScan first = ScanName(n, n + names.size());
    EXPECT_EQ(first.end - n, 17); // the second colon ends it
    EXPECT_EQ(first.colon - n, 3);
    EXPECT_TRUE(first.ascii);
    const T_nameScan second = ScanName(n + 20, n + names.size());
    EXPECT_EQ(second.end - n, 26);
    EXPECT_EQ(second.colon - n, 23);
    const std::u16string text = u"\r\n  x\r\r\n\n\ty &lt;";
    const char16_t* t = place(text);
    const T_textRun run = ScanText(t, t + text.size(), 9, false);
    // The run stops at '&' at offset 12.
    EXPECT_EQ(run.stop - t, 12);
    EXPECT_EQ(run.lines, 4); // CR LF, CR, CR LF, LF
    // The last LF is at 8, so the final line starts at the tab at 9. The stop at 12 is its fourth
    // unit counted from 1, which is where the 4 comes from.
    EXPECT_EQ(run.col, 4);
    // The x and the y make the run not blank.
    EXPECT_FALSE(run.blank);
    // The range t+1 to t+3 is the LF and two spaces. With the flag set, the LF adds no line, and
    // only white space remains.
    const T_textRun afterCr = ScanText(t + 1, t + 3, 1, true);
    EXPECT_EQ(afterCr.lines, 0); // the LF of a CR LF split before it
    EXPECT_TRUE(afterCr.blank);
    const std::u16string odd = u"a!b c";
    const char16_t* o = place(odd);
    const T_nameScan bang = ScanName(o, o + odd.size());
    EXPECT_EQ(bang.end - o, 3); // taken as a name, to be refused as one
    EXPECT_FALSE(bang.ascii);
}

namespace {

// Bytes of every kind a run of ASCII tells apart, the rare ones one in
// _rarity, from every start to an end where a guarded page begins:
// _check(from, end, room) with room for a unit a byte that ends at another.
template <typename Check>
void ForAsciiRuns(unsigned _seed, size_t _most, unsigned _rarity, Check&& _check)
{
    // The rare bytes are TAB, LF, CR, NUL, two other controls, DEL and three bytes of 0x80 and
    // above. The common bytes are letters.
    static const uchar kRare[] = {'\t', '\n', '\r', 0x00, 0x01, 0x1F, 0x7F, 0x80, 0xC3, 0xFF};
    std::mt19937 rng(_seed);
    GuardedPage in, out;
    for (int round = 0; round < 3000; ++round) {
        std::basic_string<uchar> bytes;
        // Each round draws a length below `_most`. Each byte is rare with a chance of one in
        // `_rarity`.
        for (size_t i = 0, n = rng() % _most; i < n; ++i)
            bytes +=
                rng() % _rarity == 0 ? kRare[rng() % std::size(kRare)] : uchar('a' + rng() % 26);
        const uchar* b = in.Place(bytes.data(), bytes.size());
        const uchar* e = b + bytes.size();
        for (const uchar* from = b; from <= e; ++from) {
            SCOPED_TRACE(std::to_string(round) + ' ' + std::to_string(from - b));
            // The room gives one char16_t per byte and ends where `out`'s guarded page begins.
            _check(from, e, out.End<char16_t>(size_t(e - from)));
            // An ASSERT inside `_check` returns only from the lambda. Checking here ends the whole
            // loop after the first fatal failure instead of repeating it for every start.
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
}

} // namespace

TEST(XmlKernels, AsciiRunOfTheDecoderMatchesItsTwinAndStaysInItsRoom)
{
    // The seed is 17, lengths stay below 80, and one byte in ten is rare.
    ForAsciiRuns(17, 80, 10, [](const uchar* _from, const uchar* _e, char16_t* _room) {
        // `n` is the count of units the fast run wrote. The twin's count trims `want`, so only the
        // widened prefix is compared.
        const qsizetype n = WidenAsciiRun(_from, _e, _room);
        std::u16string want(size_t(_e - _from), u'\0');
        want.resize(size_t(WidenAsciiRunPlain(_from, _e, want.data())));
        ASSERT_EQ(std::u16string(_room, size_t(n)), want);
    });
}

namespace {

// Bytes of every kind a decode of UTF-8 tells apart: ASCII, controls, whole
// characters of each length, U+FFFE and U+FFFF, lead bytes without their
// followers, overlong forms, surrogates, code points past U+10FFFF and bytes
// that never begin a character.
std::basic_string<uchar> RandomUtf8(std::mt19937& _rng, size_t _pieces)
{
    static const char* const kRare[] = {"\t",
                                        "\n",
                                        "\r",
                                        "\x01",
                                        "\x1F",
                                        "\x7F",
                                        "\xC3\xA9",
                                        "\xDF\xBF",
                                        "\xE2\x82\xAC",
                                        "\xEF\xBF\xBD",
                                        "\xEF\xBF\xBE",
                                        "\xEF\xBF\xBF",
                                        "\xF0\x9F\x98\x80",
                                        "\xF4\x8F\xBF\xBF",
                                        "\xC3",
                                        "\xE2\x82",
                                        "\xF0\x9F\x98",
                                        "\xC0\xAF",
                                        "\xC1\xBF",
                                        "\xE0\x9F\xBF",
                                        "\xED\xA0\x80",
                                        "\xF0\x8F\xBF\xBF",
                                        "\xF4\x90\x80\x80",
                                        "\xF5\x80",
                                        "\x80",
                                        "\xBF",
                                        "\xFF",
                                        "\xE0\xA0",
                                        "\xED\x9F\xBF"};
    std::basic_string<uchar> s;
    for (size_t i = 0; i < _pieces; ++i) {
        // One piece in six comes from kRare, and the others are single letters.
        if (_rng() % 6 == 0) {
            const char* r = kRare[_rng() % std::size(kRare)];
            // No piece contains a zero byte, so strlen gives its full length.
            s.append(reinterpret_cast<const uchar*>(r), std::strlen(r));
        } else {
            s += uchar('a' + _rng() % 26);
        }
    }
    return s;
}

// The reason is rendered as text, with the code added for Forbidden, so that a difference in
// either shows in one comparison. A value outside the four cases gives "?".
std::string StopName(const T_utf8Run& _r)
{
    switch (_r.why) {
    case T_utf8Stop::End:
        return "end";
    case T_utf8Stop::Forbidden:
        return "forbidden " + std::to_string(_r.code);
    case T_utf8Stop::Bad:
        return "bad";
    case T_utf8Stop::Cut:
        return "cut";
    }
    return "?";
}

// The decode roads this processor can run: the steps of every x86-64, and
// blocks of 32 bytes where it has the instructions for them.
std::vector<bool> Blocks32Roads()
{
    // The step road, false, is always run. The 32-byte road is added only when built with
    // GIS_XML_WIDE_DECODE and when CanWidenBlocks32() is true at run time.
    std::vector<bool> roads{false};
#if defined(GIS_XML_WIDE_DECODE)
    if (CanWidenBlocks32())
        roads.push_back(true);
#endif
    return roads;
}

} // namespace

TEST(XmlKernels, Utf8DecodeMatchesItsTwinAndStaysInItsRoom)
{
    std::mt19937 rng(36);
    GuardedPage in, out;
    for (const bool blocks32 : Blocks32Roads()) {
        SCOPED_TRACE(blocks32);
        for (int round = 0; round < 2000; ++round) {
            const std::basic_string<uchar> bytes = RandomUtf8(rng, rng() % 90);
            const uchar* b = in.Place(bytes.data(), bytes.size());
            const uchar* e = b + bytes.size();
            for (const uchar* from = b; from <= e; ++from) {
                // One unit per byte is enough, since no UTF-8 sequence yields more UTF-16 units
                // than it has bytes. Four bytes give at most a pair.
                const size_t room = size_t(e - from);
                char16_t* at = out.End<char16_t>(room);
                const T_utf8Run fast = DecodeUtf8(from, e, at, blocks32);
                // Only the units from `at` up to `fast.out` are taken as written.
                const std::u16string got(at, fast.out);
                std::u16string want(room, u'\0');
                const T_utf8Run twin = DecodeUtf8Plain(from, e, want.data());
                want.resize(size_t(twin.out - want.data()));
                // The stop offset, the reason with its code, and the units written must all equal
                // the twin's.
                ASSERT_EQ(fast.stop - b, twin.stop - b) << round << ' ' << (from - b);
                ASSERT_EQ(StopName(fast), StopName(twin)) << round << ' ' << (from - b);
                ASSERT_EQ(got, want) << round << ' ' << (from - b);
            }
        }
    }
}

TEST(XmlKernels, Utf8DecodeStopsWhereItsContractSays)
{
    struct Case
    {
        const char* bytes;
        qsizetype stop;
        const char* why;
        std::u16string units;
    };
    // Each case gives the input bytes, the offset where decoding stops, the reason, and the units
    // written before the stop.
    const Case cases[] = {
        {"ab\xC3\xA9", 4, "end", u"ab\u00E9"},   {"a\xF0\x9F\x98\x80z", 6, "end", u"a\U0001F600z"},
        {"ab\x01z", 2, "forbidden 1", u"ab"},    {"a\xEF\xBF\xBEz", 1, "forbidden 65534", u"a"},
        {"a\xC0\xAFz", 1, "bad", u"a"},          // overlong "/"
        {"a\xED\xA0\x80z", 1, "bad", u"a"},      // a surrogate
        {"a\xF4\x90\x80\x80", 1, "bad", u"a"},   // past U+10FFFF
        {"a\xE2\x82", 1, "cut", u"a"},           // cut by the end
        {"a\xE2\x82z", 1, "bad", u"a"},          // cut by a byte
        {"\t\r\n\x7F", 4, "end", u"\t\r\n\x7F"}, // allowed low bytes and DEL
    };
    GuardedPage in, out;
    // Every case runs on each decode road this processor offers.
    for (const bool blocks32 : Blocks32Roads())
        for (const Case& c : cases) {
            const size_t n = std::strlen(c.bytes);
            const uchar* b = in.Place(reinterpret_cast<const uchar*>(c.bytes), n);
            // The room is one unit per byte and ends at the guard.
            char16_t* at = out.End<char16_t>(n);
            const T_utf8Run r = DecodeUtf8(b, b + n, at, blocks32);
            EXPECT_EQ(r.stop - b, c.stop) << c.bytes;
            EXPECT_EQ(StopName(r), c.why) << c.bytes;
            EXPECT_EQ(std::u16string(at, r.out), c.units) << c.bytes;
        }
}

#if defined(GIS_XML_WIDE_DECODE)
TEST(XmlKernels, AsciiBlocksOf32MatchTheirTwinAndStayInTheirRoom)
{
    if (!CanWidenBlocks32())
        GTEST_SKIP() << "this processor has no AVX2";
    // The seed is 32 and lengths stay below 200. Only one byte in 40 is rare, so runs often cover
    // several whole blocks.
    ForAsciiRuns(32, 200, 40, [](const uchar* _from, const uchar* _e, char16_t* _room) {
        const qsizetype n = WidenAsciiBlocks32(_from, _e, _room);
        std::u16string want(size_t(_e - _from), u'\0');
        // Only whole blocks of 32 are widened, so the twin's count is rounded down. For example, a
        // run of 70 bytes the twin would widen gives 64.
        want.resize(size_t(WidenAsciiRunPlain(_from, _e, want.data()) / 32 * 32));
        ASSERT_EQ(std::u16string(_room, size_t(n)), want);
    });
}
#endif

namespace {

// Units of a value: latin-1 mostly, now and then one past it.
std::u16string RandomValueUnits(std::mt19937& _rng, size_t _n)
{
    // The rare units are NUL, 0x7F, 0x80, 0xE9, 0xFF, then 0x100, 0x20AC, a lone 0xD83D and
    // 0xFFFF. The last four lie past Latin-1.
    static const char16_t kRare[] = u"\x00\x7F\x80\xE9\xFF\u0100\u20AC\xD83D\xFFFF";
    std::u16string s;
    for (size_t i = 0; i < _n; ++i)
        s +=
            _rng() % 12 == 0 ? kRare[_rng() % (std::size(kRare) - 1)] : char16_t('a' + _rng() % 26);
    return s;
}

} // namespace

TEST(XmlKernels, StepsOfTheValueRecordsMatchTheirTwinsAndStayInTheirRoom)
{
    std::mt19937 rng(1300);
    GuardedPage in, out, bytesIn, other;
    for (int round = 0; round < 4000; ++round) {
        const std::u16string text = RandomValueUnits(rng, rng() % 80);
        const char16_t* b = in.Place(text.data(), text.size());
        // Every suffix of the text, including the empty one at its end, is checked.
        for (size_t at = 0; at <= text.size(); ++at) {
            const qsizetype n = qsizetype(text.size() - at);
            const char16_t* from = b + at;
            const bool wide = NeedsWidePlain(from, n);
            ASSERT_EQ(NeedsWide(from, n), wide) << round << ' ' << at;

            std::basic_string<uchar> want(size_t(n), 0);
            const bool fits = NarrowFitsPlain(want.data(), from, n);
            // The narrowing twin fits exactly when no unit needs the wide form, so the two plain
            // twins are checked against each other as well.
            ASSERT_EQ(fits, !wide);
            uchar* narrow = out.End<uchar>(size_t(n));
            ASSERT_EQ(NarrowFits(narrow, from, n), fits) << round << ' ' << at;
            if (fits) {
                ASSERT_EQ(std::basic_string<uchar>(narrow, size_t(n)), want);
                narrow = out.End<uchar>(size_t(n));
                // Filling with 0xAA first means a byte that Narrow leaves unwritten shows as a
                // mismatch, not as a leftover from NarrowFits.
                std::memset(narrow, 0xAA, size_t(n));
                Narrow(narrow, from, n);
                ASSERT_EQ(std::basic_string<uchar>(narrow, size_t(n)), want);
                // And back, from bytes that end where a guarded page begins.
                const uchar* bytes = bytesIn.Place(want.data(), want.size());
                char16_t* widened = out.End<char16_t>(size_t(n));
                Widen(widened, bytes, n);
                std::u16string twin(size_t(n), u'\0');
                WidenPlain(twin.data(), bytes, n);
                ASSERT_EQ(std::u16string(widened, size_t(n)), twin);
                // Narrowing then widening must give back the original units.
                ASSERT_EQ(twin, std::u16string(from, size_t(n)));
            }

            // A name compared with a copy, the same or one unit changed.
            std::u16string copy(from, size_t(n));
            // Half the time, one bit of one unit is flipped. The copy then always differs in
            // exactly one unit, so both the equal and the unequal paths are run.
            if (n > 0 && rng() % 2 == 0)
                copy[rng() % copy.size()] ^= char16_t(1u << (rng() % 16));
            const char16_t* c = other.Place(copy.data(), copy.size());
            ASSERT_EQ(SameNameUnits(from, c, n), SameNameUnitsPlain(from, c, n))
                << round << ' ' << at;
        }
    }
}

// InvalidXmlChars is compared with a twin that reports the first refused unit, or an empty string
// when every unit is allowed.
TEST(XmlKernels, CheckOfWrittenTextMatchesItsTwin)
{
    // The first unit XML does not allow, one at a time: controls but TAB, LF
    // and CR, lone surrogates, U+FFFE and U+FFFF.
    auto twin = [](const std::u16string& _s) -> std::string {
        for (size_t i = 0; i < _s.size(); ++i) {
            const char16_t c = _s[i];
            // A valid pair is skipped whole, so only lone surrogates reach Allowed.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < _s.size() && _s[i + 1] >= 0xDC00 &&
                _s[i + 1] <= 0xDFFF) {
                ++i;
                continue;
            }
            if (!Allowed(c)) {
                char buf[16];
                // The code is printed as hex with at least four digits, for example 0x1 as
                // "U+0001" and 0xFFFE as "U+FFFE".
                std::snprintf(buf, sizeof buf, "U+%04X", unsigned(c));
                return buf;
            }
        }
        return std::string();
    };
    const std::vector<std::u16string> kinds = {u"\x01",   u"\t",     u"\xD7FF",       u"\xD800",
                                               u"\xDFFF", u"\xE000", u"\xD83D\xDE00", u"\xFFFE",
                                               u"\xFFFF", u"\xFFFD", u"\x1F"};
    GuardedPage in;
    for (const std::u16string& text : Texts(kinds)) {
        const char16_t* at = in.Place(text.data(), text.size());
        // A text over the guarded room itself, not a copy of it.
        const QString raw =
            QString::fromRawData(reinterpret_cast<const QChar*>(at), qsizetype(text.size()));
        EXPECT_EQ(InvalidXmlChars(raw).toStdString(), twin(text))
            << QString::fromStdU16String(text).toStdString();
    }
}

// Three fast routines are each checked against a plain result: CopyUnits, CopyPieces, and
// SameUnits.
TEST(XmlKernels, CopiesAndComparesOfUnitsMatchTheirTwinsAndStayInTheirRoom)
{
    std::mt19937 rng(246);
    GuardedPage in, out, other, pieces;
    for (int round = 0; round < 3000; ++round) {
        const std::u16string text = RandomValueUnits(rng, rng() % 100);
        const qsizetype n = qsizetype(text.size());
        SCOPED_TRACE(round);
        const char16_t* from = in.Place(text.data(), text.size());

        char16_t* to = out.End<char16_t>(text.size());
        CopyUnits(to, from, n);
        ASSERT_EQ(std::u16string(to, text.size()), text);

        // Pieces pass the end by less than kSpareBytes, which both keep.
        const auto bytes = reinterpret_cast<const char*>(text.data());
        // `size` is the text's length in bytes at two bytes per unit. `spare` is the slack that
        // CopyPieces may read and write past it.
        const size_t size = text.size() * 2, spare = size_t(kSpareBytes);
        std::string source(bytes, size);
        // The source carries `spare` zero bytes after the text, so a piece that passes the end
        // still reads inside the placed block.
        source.append(spare, '\0');
        const char* src = pieces.Place(source.data(), source.size());
        // The destination gets the same slack, and only its first `size` bytes are compared.
        char* dst = out.End<char>(size + spare);
        CopyPieces(dst, src, qsizetype(size));
        ASSERT_EQ(std::string(dst, size), std::string(bytes, size));

        std::u16string copy = text;
        if (n > 0 && rng() % 2 == 0)
            copy[rng() % copy.size()] ^= char16_t(1u << (rng() % 16));
        const char16_t* c = other.Place(copy.data(), copy.size());
        // Flipping a bit always changes the unit, so `copy == text` is false exactly when a bit
        // was flipped.
        ASSERT_EQ(SameUnits(QStringView(from, n), QStringView(c, n)), copy == text);
    }
}
