// The decoders and encoders of every code page the layer converts. The first
// byte picks the direction (bit 0: encode) and how the input is cut into
// blocks, the next two the code page (big-endian; a number the layer does not
// convert picks one that it does); the rest is the bytes to decode, or the
// UTF-16LE units of the text to encode.
// Held: a text decoded or encoded in blocks is the text of one call; a decoder
// never makes a lone surrogate, nor an encoder invalid UTF-8 or UTF-32 (UTF-16
// writes the units it is given); what a bijective code page decodes without
// error encodes back to the same bytes; a text a code page can hold decodes
// back from its bytes.

#include "core/CodePage.h"
#include "core/Exceptions.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Page
{
    int codePage;
    bool singleByte = false;
    QSet<char16_t> repertoire; // what the single bytes decode to, U+FFFD excluded
};

std::vector<Page>& Pages()
{
    static std::vector<Page> pages = [] {
        std::vector<Page> out;
        for (int cp = 0; cp < 70000; ++cp) {
            if (!core::IsValidCodePage(cp))
                continue;
            Page p{cp};
            if (cp != 0 && cp != 65000 && cp != 50220) {
                p.singleByte = true;
                for (int b = 0; b < 256 && p.singleByte; ++b) {
                    // A lead byte waits for the rest: the page is not single-byte.
                    core::TextDecoder one(cp);
                    const QString s = one.Decode(QByteArray(1, char(b)));
                    if (s.size() != 1)
                        p.singleByte = false;
                    else if (s[0] != QChar::ReplacementCharacter)
                        p.repertoire.insert(s[0].unicode());
                }
            }
            out.push_back(std::move(p));
        }
        return out;
    }();
    return pages;
}

[[noreturn]] void Fail(const char* what, int cp)
{
    std::fprintf(stderr, "code page %d: %s\n", cp, what);
    std::abort();
}

// Block lengths from a seed: small blocks, so that characters are cut.
class Cuts
{
public:
    explicit Cuts(uint8_t seed) : FState(seed * 2654435761u + 1) {}
    qsizetype Next()
    {
        FState = FState * 1103515245u + 12345u;
        return qsizetype((FState >> 16) % 7);
    }

private:
    uint32_t FState;
};

bool IsUnicodePage(int cp)
{
    return cp == 65001 || cp == 1200 || cp == 1201 || cp == 12000 || cp == 12001;
}

bool HasLoneSurrogate(const QString& s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i].isHighSurrogate()) {
            if (i + 1 >= s.size() || !s[i + 1].isLowSurrogate())
                return true;
            ++i;
        } else if (s[i].isLowSurrogate()) {
            return true;
        }
    }
    return false;
}

quint32 Unit32(const QByteArray& b, qsizetype i, bool bigEndian)
{
    const auto u = [&](qsizetype k) { return quint32(uchar(b[i + k])); };
    return bigEndian ? u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3)
                     : u(3) << 24 | u(2) << 16 | u(1) << 8 | u(0);
}

// The encoded bytes are well formed in the Unicode code pages.
void CheckEncodedForm(int cp, const QByteArray& bytes)
{
    if (cp == 65001 && !core::IsValidUtf8(bytes))
        Fail("encoder wrote invalid UTF-8", cp);
    // UTF-16 carries code units both ways, a lone surrogate too.
    if ((cp == 1200 || cp == 1201) && bytes.size() % 2)
        Fail("odd UTF-16 length", cp);
    if (cp == 12000 || cp == 12001) {
        if (bytes.size() % 4)
            Fail("UTF-32 length", cp);
        for (qsizetype i = 0; i < bytes.size(); i += 4) {
            const quint32 u = Unit32(bytes, i, cp == 12001);
            if (u > 0x10FFFF || (u >= 0xD800 && u < 0xE000))
                Fail("encoder wrote a unit that is no character", cp);
        }
    }
}

void DecodeCase(const Page& page, uint8_t seed, const QByteArray& bytes)
{
    const int cp = page.codePage;
    const QString whole = core::Decode(cp, bytes);
    if (cp == 0) {
        // The ANSI code page 65001 with its safeguard.
        if (core::AnsiCodePage() == 65001 &&
            whole != core::Decode(core::IsValidUtf8(bytes) ? 65001 : 1252, bytes))
            Fail("ANSI safeguard", cp);
        return;
    }
    core::TextDecoder one(cp);
    const QString once = one.Decode(bytes) + one.Finish();
    if (once != whole)
        Fail("decoder differs from Decode", cp);
    core::TextDecoder blocks(cp);
    Cuts cuts(seed);
    QString pieces;
    for (qsizetype at = 0; at < bytes.size();) {
        const qsizetype n = std::min(cuts.Next(), bytes.size() - at);
        pieces += blocks.Decode(bytes.constData() + at, n);
        at += n;
    }
    pieces += blocks.Finish();
    if (pieces != whole)
        Fail("text decoded in blocks differs", cp);
    if (blocks.HasError() != one.HasError())
        Fail("error flag depends on the blocks", cp);
    if (HasLoneSurrogate(whole))
        Fail("decoder made a lone surrogate", cp);

    const bool bijective = page.singleByte || IsUnicodePage(cp) || cp == 54936;
    if (bijective && !one.HasError() && core::Encode(cp, whole) != bytes)
        Fail("bytes decoded without error do not encode back", cp);
}

void EncodeCase(const Page& page, uint8_t seed, const QByteArray& bytes)
{
    const int cp = page.codePage;
    QString text(bytes.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(char16_t(uchar(bytes[2 * i]) | uchar(bytes[2 * i + 1]) << 8));
    const QByteArray whole = core::Encode(cp, text);
    core::TextEncoder blocks(cp);
    Cuts cuts(seed);
    QByteArray pieces;
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype n = std::min(cuts.Next(), text.size() - at);
        pieces += blocks.Encode(text.mid(at, n));
        at += n;
    }
    pieces += blocks.Finish();
    if (pieces != whole)
        Fail("text encoded in blocks differs", cp);
    const int resolved = core::ResolveCodePage(cp);
    CheckEncodedForm(resolved, whole);

    // A leading U+FEFF comes back as the byte-order mark it encodes, which
    // the decoders of some pages take away.
    bool held =
        IsUnicodePage(resolved) && !HasLoneSurrogate(text) && !text.startsWith(QChar(0xFEFF));
    if (page.singleByte) {
        held = true;
        for (const QChar c : text)
            held = held && page.repertoire.contains(c.unicode());
    }
    if (held && core::Decode(cp, whole) != text)
        Fail("a text the code page holds does not decode back", cp);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Pages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const std::vector<Page>& pages = Pages();
    const int number = data[1] << 8 | data[2];
    const Page* page = &pages[size_t(number) % pages.size()];
    for (const Page& p : pages)
        if (p.codePage == number)
            page = &p;
    const QByteArray rest(reinterpret_cast<const char*>(data) + 3, qsizetype(size - 3));
    if (data[0] & 1)
        EncodeCase(*page, data[0] >> 1, rest);
    else
        DecodeCase(*page, data[0] >> 1, rest);
    return 0;
}
