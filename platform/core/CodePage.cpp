/*
 * Converts between bytes in numbered code pages and Qt strings, picking per code page among Qt's
 * converters, a built-in Windows-1252 table, iconv, and a byte-by-byte UTF-7 reader. Decode and
 * Encode are one-shot wrappers over TextDecoder and TextEncoder, which work in blocks: between
 * calls they keep the bytes of a character cut by a block edge, or a waiting high surrogate, and
 * Finish turns what is left into U+FFFD or "?" and resets iconv state. Code page 0 stands for a
 * process-wide ANSI code page held in an atomic. When that page is UTF-8, invalid input falls back
 * to Windows-1252. Each code page's iconv support is probed once and cached under a mutex.
 */
#include "core/CodePage.h"

#include "core/Base64.h"
#include "core/Exceptions.h"
#include "core/Messages.h"
#include "core/Text.h"

#include <QHash>
#include <QMutex>
#include <QStringConverter>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace core {

namespace {

// The page that code page 0 resolves to, starting as UTF-8. It is atomic so that ResolveCodePage
// in any thread sees SetAnsiCodePage's store without a lock.
std::atomic<int> gAnsiCodePage{65001};

// It is still listed in kIconvPages, so KindOf gives Kind::Iconv. TextDecoder opens no iconv for
// it and uses Utf7Decoder, while TextEncoder does encode through iconv.
constexpr int kUtf7 = 65000; // decoded here: iconv stops inside a base64 run

struct CodePageEntry
{
    int CodePage;
    const char* Name;
};

// Code pages handed to iconv, by their glibc names.
constexpr CodePageEntry kIconvPages[] = {
    {437, "CP437"},          {737, "CP737"},
    {775, "CP775"},          {850, "CP850"},
    {852, "CP852"},          {855, "CP855"},
    {857, "CP857"},          {860, "CP860"},
    {861, "CP861"},          {862, "CP862"},
    {863, "CP863"},          {864, "CP864"},
    {865, "CP865"},          {866, "CP866"},
    {869, "CP869"},          {874, "CP874"},
    {932, "CP932"},          {936, "CP936"},
    {949, "CP949"},          {950, "CP950"},
    {1250, "CP1250"},        {1251, "CP1251"},
    {1253, "CP1253"},        {1254, "CP1254"},
    {1255, "CP1255"},        {1256, "CP1256"},
    {1257, "CP1257"},        {1258, "CP1258"},
    {1361, "JOHAB"},         {10000, "MACINTOSH"},
    {20127, "ASCII"},        {20866, "KOI8-R"},
    {20932, "EUC-JP"},       {21866, "KOI8-U"},
    {28592, "ISO-8859-2"},   {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},   {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"},   {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"},   {28599, "ISO-8859-9"},
    {28603, "ISO-8859-13"},  {28605, "ISO-8859-15"},
    {28600, "ISO-8859-10"},  {28601, "ISO-8859-11"},
    {28604, "ISO-8859-14"},  {28606, "ISO-8859-16"},
    {10007, "MAC-CYRILLIC"}, {10029, "MAC-CENTRALEUROPE"},
    {1047, "IBM1047"},       {37, "IBM037"},
    {500, "IBM500"},         {20273, "IBM273"},
    {50220, "ISO-2022-JP"},  {51932, "EUC-JP"},
    {51949, "EUC-KR"},       {54936, "GB18030"},
    {65000, "UTF-7"},
};

// Which converter serves a code page. KindOf tries them in this order.
enum class Kind
{
    Qt,
    Windows1252,
    Iconv,
};

// Covers only the six Unicode and Latin-1 pages Qt converts itself. For any other page it returns
// false and leaves enc untouched.
bool QtEncoding(int cp, QStringConverter::Encoding& enc)
{
    switch (cp) {
    case 65001:
        enc = QStringConverter::Utf8;
        return true;
    case 1200:
        enc = QStringConverter::Utf16LE;
        return true;
    case 1201:
        enc = QStringConverter::Utf16BE;
        return true;
    case 12000:
        enc = QStringConverter::Utf32LE;
        return true;
    case 12001:
        enc = QStringConverter::Utf32BE;
        return true;
    case 28591:
        enc = QStringConverter::Latin1;
        return true;
    default:
        return false;
    }
}

// Linear scan that returns the first match. 20932 and 51932 both give "EUC-JP". Unlisted pages
// give nullptr.
const char* IconvName(int cp)
{
    for (const auto& e : kIconvPages)
        if (e.CodePage == cp)
            return e.Name;
    return nullptr;
}

// Unlisted pages return false before taking the lock. A listed page is probed once by opening a
// conversion to UTF-16LE, and the outcome, failure included, is cached for the life of the
// process.
bool IconvAvailable(int cp)
{
    static QMutex mutex;
    static QHash<int, bool> cache;
    const char* name = IconvName(cp);
    if (!name)
        return false;
    QMutexLocker lock(&mutex);
    auto it = cache.constFind(cp);
    if (it != cache.constEnd())
        return *it;
    iconv_t cd = iconv_open("UTF-16LE", name);
    const bool ok = cd != iconv_t(-1);
    if (ok)
        iconv_close(cd);
    cache.insert(cp, ok);
    return ok;
}

// Throws EConvertError for any page no converter handles, so TextDecoder and TextEncoder fail in
// their constructors rather than on the first block.
Kind KindOf(int cp)
{
    QStringConverter::Encoding enc = QStringConverter::Utf8;
    if (QtEncoding(cp, enc))
        return Kind::Qt;
    if (cp == 1252)
        return Kind::Windows1252;
    if (IconvAvailable(cp))
        return Kind::Iconv;
    throw EConvertError(Format(MsgInvalidCodePage, cp));
}

// Windows-1252 0x80..0x9F; the five undefined bytes map to the C1 controls.
constexpr char16_t kWin1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// One UTF-16 unit per byte. Bytes 0x80..0x9F go through the table, and all others keep their value
// as in Latin-1; for example 0x80 gives U+20AC and 0xE9 gives U+00E9.
QString Decode1252(const char* data, qsizetype size)
{
    QString out(size, Qt::Uninitialized);
    char16_t* p = reinterpret_cast<char16_t*>(out.data());
    for (qsizetype i = 0; i < size; ++i) {
        const uchar b = uchar(data[i]);
        p[i] = (b >= 0x80 && b < 0xA0) ? kWin1252High[b - 0x80] : char16_t(b);
    }
    return out;
}

// One byte per UTF-16 unit, found by searching the 32-entry table in reverse. U+20AC finds k = 0
// and gives 0x80, and U+0081 gives 0x81. U+0080 is not in the table and gives "?", as does each
// half of a surrogate pair.
QByteArray Encode1252(const QString& text)
{
    QByteArray out(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        char b = '?';
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            b = char(c);
        } else {
            for (int k = 0; k < 32; ++k)
                if (kWin1252High[k] == c) {
                    b = char(0x80 + k);
                    break;
                }
        }
        out[i] = b;
    }
    return out;
}

// Length of the valid UTF-8 prefix; incomplete is set when the rest is the valid
// start of a sequence cut by the end of the data.
qsizetype Utf8ValidPrefix(const uchar* p, qsizetype n, bool& incomplete)
{
    // Cleared first, so false is returned for both a fully valid input and one stopped by a bad
    // byte.
    incomplete = false;
    qsizetype i = 0;
    while (i < n) {
        // Runs of ASCII, eight bytes at a time.
        while (i + 8 <= n) {
            // memcpy avoids an unaligned read. The mask tests the high bit of all eight bytes at
            // once.
            quint64 word;
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        const uchar b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        // A len of 0 stops the prefix at this byte. lo and hi bound only the second byte; each
        // later byte must be 0x80..0xBF.
        const Utf8Lead lead = Utf8LeadOf(b);
        const int len = lead.len;
        if (len == 0)
            return i;
        for (int k = 1; k < len; ++k) {
            // Example: "E2 82" as the last two bytes passes k = 1, then i + 2 reaches n, so the
            // prefix ends before E2 and incomplete is set.
            if (i + k >= n) {
                incomplete = true;
                return i;
            }
            const uchar c = p[i + k];
            const uchar l = k == 1 ? lead.lo : 0x80;
            const uchar h = k == 1 ? lead.hi : 0xBF;
            if (c < l || c > h)
                return i;
        }
        i += len;
    }
    return i;
}

// Whole UTF-32 units. Qt's decoder passes units above U+10FFFF and in the
// surrogate range on as lone surrogates, which no encoder writes back.
QString DecodeUtf32(const uchar* p, qsizetype size, bool bigEndian, bool& error)
{
    // Reads only whole 4-byte units; the caller keeps the 1 to 3 trailing bytes. error is only
    // ever set, never cleared.
    QString out;
    out.reserve(size / 4);
    for (qsizetype i = 0; i + 4 <= size; i += 4) {
        const char32_t u = bigEndian ? (char32_t(p[i]) << 24 | char32_t(p[i + 1]) << 16 |
                                        char32_t(p[i + 2]) << 8 | char32_t(p[i + 3]))
                                     : (char32_t(p[i + 3]) << 24 | char32_t(p[i + 2]) << 16 |
                                        char32_t(p[i + 1]) << 8 | char32_t(p[i]));
        if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) {
            out += QChar(QChar::ReplacementCharacter);
            error = true;
        } else if (QChar::requiresSurrogates(u)) {
            out += QChar(QChar::highSurrogate(u));
            out += QChar(QChar::lowSurrogate(u));
        } else {
            out += QChar(char16_t(u));
        }
    }
    return out;
}

// Owns one iconv descriptor. The constructor throws when the pair of encodings cannot be opened,
// so every object holds an open descriptor, and copying is deleted so iconv_close runs once.
class Iconv
{
public:
    Iconv(const char* to, const char* from) : FCd(iconv_open(to, from))
    {
        if (FCd == iconv_t(-1))
            throw EConvertError(QStringLiteral("Cannot convert from %1 to %2")
                                    .arg(QLatin1String(from), QLatin1String(to)));
    }
    ~Iconv() { iconv_close(FCd); }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    iconv_t Handle() const { return FCd; }
    // iconv with null input returns the descriptor to its initial shift state.
    void Reset() { iconv(FCd, nullptr, nullptr, nullptr, nullptr); }

private:
    iconv_t FCd;
};

// Runs iconv over in; returns the bytes produced. consumed tells how far it got;
// stop is errno of the stop (0, EILSEQ or EINVAL).
QByteArray RunIconv(iconv_t cd, const char* in, size_t inLeft, size_t& consumed, int& stop)
{
    QByteArray out;
    // Starts with four output bytes per input byte plus 32; for example, 10 input bytes give 72.
    // E2BIG doubles the buffer and keeps the write position.
    out.resize(qsizetype(inLeft * 4 + 32));
    char* inPtr = const_cast<char*>(in);
    size_t left = inLeft;
    char* outPtr = out.data();
    size_t outLeft = size_t(out.size());
    stop = 0;
    while (left > 0) {
        const size_t r = iconv(cd, &inPtr, &left, &outPtr, &outLeft);
        // A call that does not fail has consumed all input, so the loop then ends on left == 0.
        if (r != size_t(-1))
            continue;
        if (errno == E2BIG) {
            const qsizetype used = outPtr - out.data();
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = size_t(out.size() - used);
            continue;
        }
        // EILSEQ means an invalid sequence at inPtr, and EINVAL means the input ends inside a
        // character. consumed stops just before either.
        stop = errno;
        break;
    }
    out.resize(outPtr - out.data());
    consumed = inLeft - left;
    return out;
}

QString FromUtf16LEBytes(const QByteArray& bytes)
{
    // An odd trailing byte is dropped by the size / 2.
    QString s(bytes.size() / 2, Qt::Uninitialized);
    char16_t* p = reinterpret_cast<char16_t*>(s.data());
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        p[i / 2] = char16_t(uchar(bytes[i]) | (uchar(bytes[i + 1]) << 8));
    return s;
}

QByteArray ToUtf16LEBytes(QStringView s)
{
    QByteArray b(s.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s.at(i).unicode();
        // Low byte first, as UTF-16LE needs.
        b[2 * i] = char(c & 0xFF);
        b[2 * i + 1] = char(c >> 8);
    }
    return b;
}

/// Joins UTF-16 code units into text: a pair stays a pair, a lone surrogate
/// becomes U+FFFD (a decoder must not hand out text no encoder writes back).
/// A high surrogate at the end of a block waits for the next one.
class SurrogateJoiner
{
public:
    // A low surrogate right after a waiting high one completes the pair. Anything else first
    // flushes the waiting high as U+FFFD; for example, D83D then 0041 gives U+FFFD then "A".
    void Put(char16_t _unit, QString& _out, bool& _error)
    {
        if (QChar::isLowSurrogate(_unit) && FHigh != 0) {
            _out += QChar(FHigh);
            _out += QChar(_unit);
            FHigh = 0;
            return;
        }
        Flush(_out, _error);
        if (QChar::isHighSurrogate(_unit))
            FHigh = _unit;
        else if (QChar::isLowSurrogate(_unit))
            Replace(_out, _error);
        else
            _out += QChar(_unit);
    }
    /// A high surrogate still waiting is lone.
    void Flush(QString& _out, bool& _error)
    {
        if (FHigh != 0)
            Replace(_out, _error);
        FHigh = 0;
    }

private:
    static void Replace(QString& _out, bool& _error)
    {
        _out += QChar(QChar::ReplacementCharacter);
        _error = true;
    }
    // 0 means nothing is waiting; 0 is never a surrogate.
    char16_t FHigh = 0;
};

/// UTF-7 (code page 65000) read byte by byte, so that blocks cut anywhere give
/// the text of one call. A base64 run's 16-bit units go through the joiner; a
/// run that ends with bits left over, or a byte UTF-7 has no place for, is one
/// U+FFFD.
class Utf7Decoder
{
public:
    void Decode(const char* _data, qsizetype _size, QString& _out, bool& _error)
    {
        for (qsizetype i = 0; i < _size; ++i)
            Put(uchar(_data[i]), _out, _error);
    }
    void Finish(QString& _out, bool& _error)
    {
        if (FInRun)
            EndRun(_out, _error);
        FUnits.Flush(_out, _error);
    }

private:
    // The characters written as themselves: tab, line ends and printable
    // ASCII but "+", "\" and "~".
    static bool IsDirect(uchar _c)
    {
        if (_c == '\t' || _c == '\n' || _c == '\r')
            return true;
        return _c >= 0x20 && _c <= 0x7D && _c != '+' && _c != '\\';
    }
    void EndRun(QString& _out, bool& _error)
    {
        // "+" alone at the end, or more bits left than padding (or not zero).
        if (FJustOpened || FBitCount >= 6 || (FBits & ((1u << FBitCount) - 1)) != 0) {
            FUnits.Flush(_out, _error);
            _out += QChar(QChar::ReplacementCharacter);
            _error = true;
        }
        // A surrogate pair does not span two runs.
        FUnits.Flush(_out, _error);
        FInRun = false;
        FJustOpened = false;
        FBits = 0;
        FBitCount = 0;
    }
    void Put(uchar _c, QString& _out, bool& _error)
    {
        if (FInRun) {
            if (FJustOpened && _c == '-') {
                // "+-" is the plus sign.
                FInRun = false;
                FJustOpened = false;
                FUnits.Flush(_out, _error);
                _out += QLatin1Char('+');
                return;
            }
            const int v = Base64DigitValue(_c);
            if (v >= 0) {
                FJustOpened = false;
                // The mask keeps at most 24 bits. After each extraction fewer than 16 remain, so
                // 21 is the most ever held.
                FBits = (FBits << 6 | quint32(v)) & 0xFFFFFF;
                FBitCount += 6;
                if (FBitCount >= 16) {
                    FBitCount -= 16;
                    // The top 16 of the bits held form the next unit; the mask then keeps only the
                    // rest.
                    FUnits.Put(char16_t(FBits >> FBitCount), _out, _error);
                    FBits &= (1u << FBitCount) - 1;
                }
                return;
            }
            // Any byte outside the alphabet ends the run. "-" is swallowed, and every other byte
            // falls through and is read as ordinary text, including "+", which opens a new run.
            EndRun(_out, _error);
            if (_c == '-')
                return; // the run's end mark
        }
        if (_c == '+') {
            FInRun = true;
            FJustOpened = true;
        } else if (IsDirect(_c)) {
            FUnits.Flush(_out, _error);
            _out += QLatin1Char(char(_c));
        } else {
            FUnits.Flush(_out, _error);
            _out += QChar(QChar::ReplacementCharacter);
            _error = true;
        }
    }

    SurrogateJoiner FUnits;
    bool FInRun = false;
    // Tells "+-" and a bare "+" at the end apart from a run that has data.
    bool FJustOpened = false;
    quint32 FBits = 0;
    int FBitCount = 0;
};

} // namespace

int AnsiCodePage()
{
    return gAnsiCodePage.load();
}

void SetAnsiCodePage(int codePage)
{
    // 0 is refused because it names the ANSI page itself. Validation may probe iconv.
    if (codePage == 0 || !IsValidCodePage(codePage))
        throw EConvertError(Format(MsgInvalidCodePage, codePage));
    gAnsiCodePage.store(codePage);
}

int ResolveCodePage(int codePage)
{
    return codePage == 0 ? AnsiCodePage() : codePage;
}

// Answers without throwing, unlike KindOf. 0 counts as valid whatever the ANSI page is.
bool IsValidCodePage(int codePage)
{
    if (codePage == 0 || codePage == 1252)
        return true;
    QStringConverter::Encoding enc = QStringConverter::Utf8;
    if (QtEncoding(codePage, enc))
        return true;
    return IconvAvailable(codePage);
}

QString CodePageName(int codePage)
{
    switch (ResolveCodePage(codePage)) {
    case 65001:
        return QStringLiteral("UTF-8");
    case 1200:
        return QStringLiteral("UTF-16LE");
    case 1201:
        return QStringLiteral("UTF-16BE");
    case 12000:
        return QStringLiteral("UTF-32LE");
    case 12001:
        return QStringLiteral("UTF-32BE");
    case 28591:
        return QStringLiteral("ISO-8859-1");
    case 1252:
        return QStringLiteral("CP1252");
    default:
        break;
    }
    // Pages with neither a case above nor a kIconvPages entry give an empty string. 65000 gives
    // "UTF-7" from the table.
    const char* name = IconvName(ResolveCodePage(codePage));
    return name ? QString::fromLatin1(name) : QString();
}

int CodePageFromName(const QString& name)
{
    // Built once on first use; keys are lowercase. "utf-16" and "utf-32" map to the little-endian
    // pages.
    static const QHash<QString, int> names = [] {
        QHash<QString, int> h;
        const std::pair<const char*, int> list[] = {
            {"utf-8", 65001},       {"utf8", 65001},        {"utf-16", 1200},
            {"utf-16le", 1200},     {"ucs-2", 1200},        {"iso-10646-ucs-2", 1200},
            {"unicode", 1200},      {"utf-16be", 1201},     {"unicodefffe", 1201},
            {"utf-32", 12000},      {"utf-32le", 12000},    {"iso-10646-ucs-4", 12000},
            {"utf-32be", 12001},    {"us-ascii", 20127},    {"ascii", 20127},
            {"iso-8859-1", 28591},  {"iso_8859-1", 28591},  {"latin1", 28591},
            {"l1", 28591},          {"iso-8859-2", 28592},  {"iso-8859-3", 28593},
            {"iso-8859-4", 28594},  {"iso-8859-5", 28595},  {"iso-8859-6", 28596},
            {"iso-8859-7", 28597},  {"iso-8859-8", 28598},  {"iso-8859-9", 28599},
            {"iso-8859-13", 28603}, {"iso-8859-15", 28605}, {"latin-9", 28605},
            {"shift_jis", 932},     {"shift-jis", 932},     {"sjis", 932},
            {"windows-31j", 932},   {"cp932", 932},         {"euc-jp", 20932},
            {"iso-2022-jp", 50220}, {"gbk", 936},           {"gb2312", 936},
            {"cp936", 936},         {"gb18030", 54936},     {"big5", 950},
            {"cp950", 950},         {"euc-kr", 949},        {"ks_c_5601-1987", 949},
            {"cp949", 949},         {"koi8-r", 20866},      {"koi8-u", 21866},
            {"ibm437", 437},        {"cp437", 437},         {"ibm850", 850},
            {"cp850", 850},         {"ibm852", 852},        {"cp852", 852},
            {"cp866", 866},         {"ibm866", 866},        {"windows-874", 874},
            {"macintosh", 10000},   {"utf-7", 65000},       {"johab", 1361},
            {"iso-8859-10", 28600}, {"iso-8859-11", 28601}, {"iso-8859-14", 28604},
            {"iso-8859-16", 28606}, {"tis-620", 28601},     {"x-mac-cyrillic", 10007},
            {"x-mac-ce", 10029},    {"ibm037", 37},         {"ibm500", 500},
            {"ibm1047", 1047},      {"ibm273", 20273},      {"cp874", 874},
        };
        for (const auto& [n, cp] : list)
            h.insert(QString::fromLatin1(n), cp);
        // Adds windows-NNNN, cpNNNN and x-cpNNNN for 1250 to 1258, including 1252, which
        // kIconvPages lacks.
        for (int cp = 1250; cp <= 1258; ++cp) {
            h.insert(QStringLiteral("windows-%1").arg(cp), cp);
            h.insert(QStringLiteral("cp%1").arg(cp), cp);
            h.insert(QStringLiteral("x-cp%1").arg(cp), cp);
        }
        // The ISO parts by their other spellings (iso8859-2, iso_8859-2, iso-8859-2:1987).
        for (const auto& e : kIconvPages) {
            const QString n = QString::fromLatin1(e.Name).toLower();
            if (!n.startsWith(QLatin1String("iso-8859-")))
                continue;
            const QString part = n.mid(9);
            // For ISO-8859-2 this adds "iso8859-2", "iso_8859-2" and "iso88592".
            h.insert(QStringLiteral("iso8859-") + part, e.CodePage);
            h.insert(QStringLiteral("iso_8859-") + part, e.CodePage);
            h.insert(QStringLiteral("iso8859") + part, e.CodePage);
        }
        return h;
    }();
    // Lookup trims and lowercases ASCII; an unknown name gives 0.
    return names.value(LowerCaseAscii(Trim(name)), 0);
}

bool IsKnownEncodingName(const QString& name)
{
    if (CodePageFromName(name) != 0)
        return true;
    const QByteArray n = Trim(name).toLatin1();
    // A "/" would let the name carry glibc iconv suffixes such as //TRANSLIT.
    if (n.isEmpty() || n.contains('/'))
        return false;
    iconv_t cd = iconv_open("UTF-16LE", n.constData());
    if (cd == iconv_t(-1))
        return false;
    iconv_close(cd);
    return true;
}

BomInfo DetectBom(const QByteArray& head)
{
    const auto starts = [&](std::initializer_list<uchar> bytes) {
        if (head.size() < qsizetype(bytes.size()))
            return false;
        qsizetype i = 0;
        for (uchar b : bytes)
            if (uchar(head[i++]) != b)
                return false;
        return true;
    };
    if (starts({0xEF, 0xBB, 0xBF}))
        return {65001, 3};
    // Tested before FF FE, else a UTF-32LE mark would be read as UTF-16LE followed by U+0000.
    if (starts({0xFF, 0xFE, 0x00, 0x00}))
        return {12000, 4};
    if (starts({0x00, 0x00, 0xFE, 0xFF}))
        return {12001, 4};
    if (starts({0xFF, 0xFE}))
        return {1200, 2};
    if (starts({0xFE, 0xFF}))
        return {1201, 2};
    // A default BomInfo when no mark matches.
    return {};
}

QByteArray BomOf(int codePage)
{
    // Only the five Unicode pages have a mark. 0 is not resolved and gives empty.
    switch (codePage) {
    case 65001:
        return QByteArray("\xEF\xBB\xBF", 3);
    case 1200:
        return QByteArray("\xFF\xFE", 2);
    case 1201:
        return QByteArray("\xFE\xFF", 2);
    case 12000:
        return QByteArray("\xFF\xFE\x00\x00", 4);
    case 12001:
        return QByteArray("\x00\x00\xFE\xFF", 4);
    default:
        return QByteArray();
    }
}

bool IsValidUtf8(const QByteArray& bytes)
{
    bool incomplete = false;
    // A sequence cut by the end of the data counts as invalid here.
    return Utf8ValidPrefix(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size(),
                           incomplete) == bytes.size();
}

QString Decode(int codePage, const QByteArray& bytes)
{
    TextDecoder decoder(codePage);
    // One-shot ANSI UTF-8 input that is not wholly valid is read entirely as 1252. A TextDecoder
    // switches only at the first bad byte and keeps the valid prefix as UTF-8.
    if (codePage == 0 && AnsiCodePage() == 65001 && !IsValidUtf8(bytes))
        return Decode1252(bytes.constData(), bytes.size());
    QString text = decoder.Decode(bytes);
    text += decoder.Finish();
    return text;
}

QByteArray Encode(int codePage, const QString& text)
{
    TextEncoder encoder(codePage);
    QByteArray bytes = encoder.Encode(text);
    bytes += encoder.Finish();
    return bytes;
}

// ---- TextDecoder -----------------------------------------------------------

struct TextDecoder::Impl
{
    int Requested = 0;
    int Effective = 0;
    Kind Type = Kind::Qt;
    // Switched, once set, sends every later block through Decode1252.
    bool AnsiGuard = false; // ANSI 65001: switch to 1252 at the first invalid byte
    bool Switched = false;
    bool Error = false;
    std::unique_ptr<Iconv> Conv;
    // Error stays set once raised; neither Decode nor Finish clears it.
    QByteArray Pending;    // bytes of an incomplete character
    SurrogateJoiner Units; // UTF-16
    Utf7Decoder Utf7;
};

TextDecoder::TextDecoder(int codePage) : d(std::make_unique<Impl>())
{
    d->Requested = codePage;
    d->Effective = ResolveCodePage(codePage);
    d->Type = KindOf(d->Effective);
    // The guard applies only when the page came from the ANSI setting.
    d->AnsiGuard = codePage == 0 && d->Effective == 65001;
    if (d->Type == Kind::Iconv && d->Effective != kUtf7)
        d->Conv = std::make_unique<Iconv>("UTF-16LE", IconvName(d->Effective));
}

TextDecoder::TextDecoder(int codePage, InvalidUtf8 _invalid) : TextDecoder(codePage)
{
    // For a UTF-8 page, requested or resolved, the caller's choice replaces the guard:
    // AsWindows1252 turns it on, and any other value turns it off.
    if (d->Effective == 65001)
        d->AnsiGuard = _invalid == InvalidUtf8::AsWindows1252;
}

TextDecoder TextDecoder::ForName(const QString& name, InvalidUtf8 _invalid)
{
    if (const int cp = CodePageFromName(name); cp != 0 && IsValidCodePage(cp))
        return TextDecoder(cp, _invalid);
    if (!IsKnownEncodingName(name))
        throw EConvertError(QStringLiteral("Unknown encoding \"%1\"").arg(name));
    // Any valid code page builds the shell; iconv under the name does the work.
    TextDecoder dec(CpAscii);
    dec.d->Requested = -1;
    dec.d->Effective = -1;
    dec.d->Type = Kind::Iconv;
    dec.d->Conv = std::make_unique<Iconv>("UTF-16LE", Trim(name).toLatin1().constData());
    return dec;
}

TextDecoder::~TextDecoder() = default;
TextDecoder::TextDecoder(TextDecoder&&) noexcept = default;
TextDecoder& TextDecoder::operator=(TextDecoder&&) noexcept = default;

int TextDecoder::CodePage() const
{
    return d->Requested;
}

bool TextDecoder::HasError() const
{
    return d->Error;
}

QString TextDecoder::Decode(const char* data, qsizetype size)
{
    // The first matching branch wins. Latin-1 and 1252 need no Pending, since each byte is one
    // character.
    if (size <= 0)
        return QString();
    if (d->Switched || d->Type == Kind::Windows1252)
        return Decode1252(data, size);
    if (d->Effective == 28591)
        return QString::fromLatin1(data, size);
    if (d->Effective == kUtf7) {
        QString out;
        d->Utf7.Decode(data, size, out, d->Error);
        return out;
    }

    QByteArray block = d->Pending;
    block.append(data, size);
    d->Pending.clear();
    QString out;

    // Example without the guard: "41 FF 42" gives "A", U+FFFD, "B". With the guard it gives "A"
    // and then FF 42 as 1252, U+00FF "B", and so on for every later block. A block ending in "E2
    // 82" keeps both bytes, and a next block starting "AC" completes U+20AC.
    if (d->Effective == 65001) {
        const uchar* p = reinterpret_cast<const uchar*>(block.constData());
        qsizetype offset = 0;
        while (offset < block.size()) {
            bool incomplete = false;
            const qsizetype valid = Utf8ValidPrefix(p + offset, block.size() - offset, incomplete);
            out += QString::fromUtf8(block.constData() + offset, valid);
            offset += valid;
            if (offset == block.size())
                break;
            if (incomplete) {
                d->Pending = block.mid(offset);
                break;
            }
            d->Error = true;
            if (d->AnsiGuard) {
                d->Switched = true;
                out += Decode1252(block.constData() + offset, block.size() - offset);
                break;
            }
            out += QChar(QChar::ReplacementCharacter);
            ++offset;
        }
        return out;
    }

    if (d->Type == Kind::Qt) {
        // UTF-16 and UTF-32: whole code units now, the odd bytes with the next block.
        const qsizetype unit = (d->Effective == 1200 || d->Effective == 1201) ? 2 : 4;
        // Example: a 5-byte UTF-16 block decodes 4 bytes and keeps 1 for the next call.
        const qsizetype whole = block.size() - block.size() % unit;
        d->Pending = block.mid(whole);
        if (unit == 4) {
            // Each UTF-32 unit is whole, so no surrogate joiner is needed; lone surrogate values
            // become U+FFFD inside DecodeUtf32.
            out = DecodeUtf32(reinterpret_cast<const uchar*>(block.constData()), whole,
                              d->Effective == 12001, d->Error);
            return out;
        }
        // Units one by one: Qt's decoder passes lone surrogates on.
        const uchar* p = reinterpret_cast<const uchar*>(block.constData());
        const bool bigEndian = d->Effective == 1201;
        out.reserve(whole / 2);
        for (qsizetype i = 0; i < whole; i += 2)
            d->Units.Put(bigEndian ? char16_t(p[i] << 8 | p[i + 1])
                                   : char16_t(p[i + 1] << 8 | p[i]),
                         out, d->Error);
        return out;
    }

    size_t offset = 0;
    while (offset < size_t(block.size())) {
        size_t consumed = 0;
        int stop = 0;
        const QByteArray produced = RunIconv(d->Conv->Handle(), block.constData() + offset,
                                             size_t(block.size()) - offset, consumed, stop);
        out += FromUtf16LEBytes(produced);
        offset += consumed;
        // Input ending mid-character waits for the next block. An invalid sequence gives one
        // U+FFFD, and decoding resumes one byte later, so a longer bad sequence may give several.
        if (stop == EINVAL) {
            d->Pending = block.mid(qsizetype(offset));
            break;
        }
        if (stop != 0) {
            out += QChar(QChar::ReplacementCharacter);
            d->Error = true;
            ++offset;
        }
    }
    return out;
}

QString TextDecoder::Finish()
{
    QString out;
    // Order matters: the UTF-16 joiner, then UTF-7's own run and joiner, then leftover bytes,
    // which give one U+FFFD whatever their count. Reset lets the decoder start a new stream,
    // though Error and Switched stay as they are.
    d->Units.Flush(out, d->Error);
    if (d->Effective == kUtf7)
        d->Utf7.Finish(out, d->Error);
    if (!d->Pending.isEmpty()) {
        d->Pending.clear();
        d->Error = true;
        out += QChar(QChar::ReplacementCharacter);
    }
    if (d->Conv)
        d->Conv->Reset();
    return out;
}

// ---- TextEncoder -----------------------------------------------------------

struct TextEncoder::Impl
{
    int Requested = 0;
    int Effective = 0;
    Kind Type = Kind::Qt;
    QStringEncoder Qt;
    std::unique_ptr<Iconv> Conv;
    // Holds at most one unit between Encode calls.
    QString PendingHigh; // a high surrogate waiting for its low half
};

TextEncoder::TextEncoder(int codePage) : d(std::make_unique<Impl>())
{
    d->Requested = codePage;
    d->Effective = ResolveCodePage(codePage);
    d->Type = KindOf(d->Effective);
    QStringConverter::Encoding enc = QStringConverter::Utf8;
    // For Kind::Qt, QtEncoding always succeeds. 1252 needs no converter, and iconv pages, UTF-7
    // included, open from UTF-16LE.
    if (d->Type == Kind::Qt && QtEncoding(d->Effective, enc))
        d->Qt = QStringEncoder(enc);
    else if (d->Type == Kind::Iconv)
        d->Conv = std::make_unique<Iconv>(IconvName(d->Effective), "UTF-16LE");
}

TextEncoder::~TextEncoder() = default;
TextEncoder::TextEncoder(TextEncoder&&) noexcept = default;
TextEncoder& TextEncoder::operator=(TextEncoder&&) noexcept = default;

int TextEncoder::CodePage() const
{
    return d->Requested;
}

QByteArray TextEncoder::Encode(const QString& text)
{
    QString s = d->PendingHigh + text;
    d->PendingHigh.clear();
    // A trailing high surrogate is held back so that a pair cut between calls is encoded whole;
    // for example, "a" + D83D, then DE00, gives "a" and then the joined pair.
    if (!s.isEmpty() && s.back().isHighSurrogate()) {
        d->PendingHigh = s.back();
        s.chop(1);
    }
    if (s.isEmpty())
        return QByteArray();
    if (d->Type == Kind::Windows1252)
        return Encode1252(s);
    if (d->Type == Kind::Qt)
        return d->Qt.encode(s);

    const QByteArray in = ToUtf16LEBytes(s);
    QByteArray out;
    size_t offset = 0;
    while (offset < size_t(in.size())) {
        size_t consumed = 0;
        int stop = 0;
        out += RunIconv(d->Conv->Handle(), in.constData() + offset, size_t(in.size()) - offset,
                        consumed, stop);
        offset += consumed;
        if (stop == 0)
            break;
        // Not representable (or a lone surrogate): write "?" through the same state.
        const qsizetype unit = qsizetype(offset / 2);
        const bool pair =
            unit + 1 < s.size() && s.at(unit).isHighSurrogate() && s.at(unit + 1).isLowSurrogate();
        offset += pair ? 4 : 2;
        size_t qConsumed = 0;
        int qStop = 0;
        // "?" in UTF-16LE goes through the same descriptor, so stateful encodings such as
        // ISO-2022-JP write it in their current shift state.
        out += RunIconv(d->Conv->Handle(), "?\0", 2, qConsumed, qStop);
    }
    return out;
}

QByteArray TextEncoder::Finish()
{
    QByteArray out;
    // A high surrogate still waiting is lone. It becomes "?" through Encode for 1252 and iconv,
    // and U+FFFD through the Qt encoder.
    if (!d->PendingHigh.isEmpty()) {
        d->PendingHigh.clear();
        if (d->Type == Kind::Iconv || d->Type == Kind::Windows1252)
            out += Encode(QStringLiteral("?"));
        else
            out += d->Qt.encode(QStringView(u"\uFFFD"));
    }
    if (d->Conv) {
        QByteArray tail(16, '\0');
        char* outPtr = tail.data();
        size_t outLeft = size_t(tail.size());
        // Null input makes iconv write any sequence that returns to the initial shift state into
        // the 16 bytes.
        iconv(d->Conv->Handle(), nullptr, nullptr, &outPtr, &outLeft);
        tail.resize(outPtr - tail.data());
        out += tail;
    }
    return out;
}

} // namespace core
