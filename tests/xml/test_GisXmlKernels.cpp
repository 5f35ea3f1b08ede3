// The fast steps of reading and writing against plain twins written from
// their contracts, with the text (and the room written to) ending where a
// guarded page begins, and in heap blocks of exactly its size.

#include "GisXmlSax.h"
#include "GuardedPage.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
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

TEST(XmlKernels, CheckedEscapeOfLatin1MatchesItsTwinAndStaysInItsRoom)
{
    using Bytes = std::basic_string<uchar>;
    const std::vector<Bytes> kinds = {Bytes{'&'},  Bytes{'<'},  Bytes{'"'},      Bytes{'\''},
                                      Bytes{'>'},  Bytes{0xE9}, Bytes{0xFF},     Bytes{0x01},
                                      Bytes{'\t'}, Bytes{0x7F}, Bytes{0x80, '&'}};
    GuardedPage in, out;
    for (const Bytes& text : Texts(kinds)) {
        const std::vector<char32_t> points(text.begin(), text.end());
        const std::optional<std::string> want = EscapedPlain(points);
        // Room for six bytes a unit, as the contract asks, and no more.
        const size_t room = text.size() * 6;
        std::unique_ptr<uchar[]> exact(new uchar[text.size() + 1]); // new[0] may be null
        std::copy(text.begin(), text.end(), exact.get());
        for (const uchar* from :
             {in.Place(text.data(), text.size()), static_cast<const uchar*>(exact.get())}) {
            char* const at = out.End<char>(room);
            char* end = PutCheckedEscapedLatin1(at, from, qsizetype(text.size()));
            const std::optional<std::string> got =
                end ? std::optional<std::string>(std::string(at, end)) : std::nullopt;
            EXPECT_EQ(Shown(got), Shown(want)) << text.size();
        }
    }
}

TEST(XmlKernels, CheckedEscapeOfUtf16MatchesItsTwinAndStaysInItsRoom)
{
    const std::vector<std::u16string> kinds = {
        u"&",      u"<",       u">",      u"\x01",         u"\t",
        u"\xE9",   u"\x20AC",  u"\xFFFE", u"\xD83D\xDE00", u"\xD83D",
        u"\xDE00", u"x\xD800", u"\xFFFD"};
    GuardedPage in, out;
    for (const std::u16string& text : Texts(kinds)) {
        const std::optional<std::string> want = EscapedPlain(CodePoints(text));
        char* const at = out.End<char>(text.size() * 6);
        const char16_t* from = in.Place(text.data(), text.size());
        char* end = PutCheckedEscapedUtf8(at, QStringView(from, qsizetype(text.size())));
        const std::optional<std::string> got =
            end ? std::optional<std::string>(std::string(at, end)) : std::nullopt;
        EXPECT_EQ(Shown(got), Shown(want)) << text.size();
    }
}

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
        char* const at = out.End<char>(text.size() * 3);
        char* end =
            PutUtf8(at, QStringView(in.Place(text.data(), text.size()), qsizetype(text.size())));
        EXPECT_EQ(std::string(at, end), want) << text.size();
    }
}
