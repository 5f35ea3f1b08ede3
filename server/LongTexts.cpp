#include "LongTexts.h"

#include <cstring>

namespace server {

namespace {

constexpr quint64 kOnes = 0x0101010101010101ull;
constexpr quint64 kHighs = 0x8080808080808080ull;

constexpr quint64 HasZero(quint64 x)
{
    return (x - kOnes) & ~x & kHighs;
}

// Whether a byte of the word ends plain text: a quote, a backslash, a
// control character, DEL or a byte outside ASCII.
constexpr bool Special(quint64 w)
{
    return (HasZero(w ^ (kOnes * '"')) | HasZero(w ^ (kOnes * '\\')) | HasZero(w ^ (kOnes * 0x7F)) |
            ((w - kOnes * 0x20) & ~w & kHighs) | (w & kHighs)) != 0;
}

enum class Kind
{
    Plain,   // printable ASCII
    Escaped, // printable ASCII and the escapes of it
    Other    // anything else: left to the JSON parser
};

struct Scanned
{
    const char* close = nullptr; // the closing quote; null when the string does not end
    Kind kind = Kind::Plain;
};

char Unescaped(char c)
{
    switch (c) {
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    default: // '"', '\\', '/'
        return c;
    }
}

bool SimpleEscape(char c)
{
    return std::strchr("\"\\/bfnrt", c) != nullptr && c != 0;
}

// The string whose text begins at `p`, eight bytes at a time where they are plain.
Scanned ScanString(const char* p, const char* end)
{
    Kind kind = Kind::Plain;
    while (p < end) {
        if (end - p >= 8) {
            quint64 w;
            std::memcpy(&w, p, 8);
            if (!Special(w)) {
                p += 8;
                continue;
            }
        }
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"')
            return {p, kind};
        if (c == '\\') {
            if (end - p < 2)
                break;
            if (!SimpleEscape(p[1]))
                kind = Kind::Other;
            else if (kind == Kind::Plain)
                kind = Kind::Escaped;
            p += 2;
            continue;
        }
        if (c < 0x20 || c >= 0x7F)
            kind = Kind::Other;
        ++p;
    }
    return {nullptr, Kind::Other};
}

QByteArray Unescape(const char* p, const char* end)
{
    QByteArray text(end - p, Qt::Uninitialized);
    char* out = text.data();
    while (p < end) {
        const auto* slash = static_cast<const char*>(std::memchr(p, '\\', size_t(end - p)));
        const char* stop = slash ? slash : end;
        std::memcpy(out, p, size_t(stop - p));
        out += stop - p;
        if (!slash)
            break;
        *out++ = Unescaped(slash[1]);
        p = slash + 2;
    }
    text.truncate(out - text.constData());
    return text;
}

} // namespace

std::optional<LongTexts> SetLongTextsAside(const char* json, qsizetype size, qsizetype least)
{
    if (size < least)
        return std::nullopt;
    const char* const end = json + size;
    const char* p = json;
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
        ++p;
    if (p == end || *p != '{')
        return std::nullopt;
    LongTexts out;
    const char* copied = json; // what lies before is in out.json
    int depth = 0;
    bool expectKey = false;   // at the top level, the next string is a key
    bool paramsValue = false; // the value of the top-level "params" comes next
    bool inParams = false;    // directly inside the top-level "params" array
    int paramsKeys = 0;
    int ordinal = 0;
    while (p < end) {
        switch (*p) {
        case '"': {
            const char* text = p + 1;
            const Scanned s = ScanString(text, end);
            if (!s.close)
                return std::nullopt; // a parse error: the parser words it
            if (depth == 1 && expectKey) {
                if (s.kind != Kind::Plain)
                    return std::nullopt; // an escaped key might read "params"
                paramsValue = s.close - text == 6 && std::memcmp(text, "params", 6) == 0;
                paramsKeys += paramsValue;
                expectKey = false;
            } else if (depth == 1) {
                paramsValue = false; // a string value
            } else if (depth == 2 && inParams && s.close - text >= least && s.kind != Kind::Other) {
                out.json.append(copied, text - copied);
                copied = s.close;
                out.texts.insert(ordinal, s.kind == Kind::Plain
                                              ? QByteArray::fromRawData(text, s.close - text)
                                              : Unescape(text, s.close));
            }
            p = s.close + 1;
            continue;
        }
        case '{':
            if (depth == 1)
                paramsValue = false; // an object value
            expectKey = ++depth == 1;
            break;
        case '[':
            if (depth == 1) {
                inParams = paramsValue;
                paramsValue = false;
                ordinal = 0;
            }
            ++depth;
            break;
        case '}':
        case ']':
            if (depth == 2)
                inParams = false;
            --depth;
            break;
        case ',':
            if (depth == 1)
                expectKey = true;
            else if (depth == 2 && inParams)
                ++ordinal;
            break;
        case ':':
        case ' ':
        case '\t':
        case '\n':
        case '\r':
            break;
        default:
            if (depth == 1)
                paramsValue = false; // a scalar value
            break;
        }
        ++p;
    }
    if (out.texts.isEmpty() || paramsKeys != 1)
        return std::nullopt;
    out.json.append(copied, end - copied);
    return out;
}

} // namespace server
