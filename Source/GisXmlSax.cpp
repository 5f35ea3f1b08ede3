/*
 * Parses XML into callbacks on a content handler, and writes XML from the same calls.
 * LoadFromStream may first run T_saxDeclReader over the lines up to the XML declaration to pick a
 * code page, then rewinds the stream. T_saxReader decodes the stream after checking for a
 * byte-order mark, and T_saxScanner steps each character through a markup state machine and a tag
 * tokenizer, copying runs of ordinary characters at once and calling the handler as each construct
 * ends. T_saxStack keeps the open element names and their namespace definitions. TGIS_SAXWriter
 * checks each name and text, throws for what XML cannot hold, and buffers its output as UTF-8
 * before writing it.
 */
#include "GisXmlSax.h"

#include "core/CodePage.h"
#include "core/Text.h"

#include <algorithm>
#include <optional>

namespace {

// The only attribute type ever reported: the Get*Type methods return it whatever index or name
// they are asked about.
const QString kCData = QStringLiteral("CDATA");

// EGIS_Exception formats "%s", "%d" and "%%" in its template; a message that is
// already complete goes through with its percent signs doubled.
QString Literal(QString _text)
{
    // Example: "50% done" becomes "50%% done", which the exception's formatting turns back into a
    // single percent sign.
    return _text.replace(QLatin1Char('%'), QStringLiteral("%%"));
}

// Only these four count as blanks for the tokenizer and for skipping to an instruction's data;
// other control characters are ordinary token characters.
inline bool IsBlank(char16_t _c)
{
    return _c == u' ' || _c == u'\t' || _c == u'\n' || _c == u'\r';
}

inline bool IsQuote(char16_t _c)
{
    return _c == u'"' || _c == u'\'';
}

// Bounds of the text without the characters of code 32 or below at both ends.
inline void TrimBounds(QStringView _s, qsizetype& _b, qsizetype& _e)
{
    const char16_t* d = _s.utf16();
    _b = 0;
    _e = _s.size();
    // Example: for "  ab\n" the bounds come out as 2 and 4; an all-blank or empty text gives _b ==
    // _e.
    while (_b < _e && d[_b] <= 32)
        ++_b;
    while (_e > _b && d[_e - 1] <= 32)
        --_e;
}

// SameText with the cheap answers first (most names match exactly or differ in length).
inline bool SameName(const QString& _a, const QString& _b)
{
    return _a.size() == _b.size() && (_a == _b || core::SameText(_a, _b));
}

inline void SetText(QString& _dst, QStringView _src)
{
    _dst.resize(0);
    _dst.append(_src);
}

// Characters that can change a state of the tag machines; others are appended
// to the current token whatever the state.
struct CharTable
{
    // One flag per ASCII code, set for the characters that need the per-character step in that
    // state. Every table used by a run flags CR and LF, so a run never crosses a line end and can
    // advance the column by its length.
    bool tag[128] = {};
    bool value[128] = {};
    bool content[128] = {};
    bool comment[128] = {};
    bool cdata[128] = {};
    bool entity[128] = {};
    constexpr CharTable()
    {
        // The if (c) test skips each literal's terminating zero, which would otherwise mark code 0
        // as special.
        for (char16_t c : u"\t\n\r :=\"'/>&[];?")
            if (c)
                tag[c] = true;
        for (char16_t c : u"\n\r\"'&")
            if (c)
                value[c] = true;
        for (char16_t c : u"\n\r<&")
            if (c)
                content[c] = true;
        for (char16_t c : u"\n\r-")
            if (c)
                comment[c] = true;
        for (char16_t c : u"\n\r]")
            if (c)
                cdata[c] = true;
        for (char16_t c : u"\n\r;")
            if (c)
                entity[c] = true;
    }
};
// Built at compile time by the constexpr constructor, so the tables need no start-up code.
constexpr CharTable kChars;

inline bool Special(const bool* _table, char16_t _c)
{
    // Code units of 128 and above are never special, so non-ASCII text always stays inside the
    // fast runs.
    return _c < 128 && _table[_c];
}

// UTF-8 of a text appended to a byte buffer; lone surrogates (refused before
// writing) would become U+FFFD.
void AppendUtf8(QByteArray& _out, QStringView _s)
{
    const qsizetype n = _s.size();
    const char16_t* p = _s.utf16();
    qsizetype start = _out.size();
    // Three bytes per UTF-16 unit is the worst case: a BMP character takes at most 3, and a
    // surrogate pair takes 4 bytes for 2 units.
    _out.resize(start + n * 3);
    char* o = _out.data() + start;
    char* const o0 = o;
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = p[i];
        if (c < 0x80) {
            *o++ = char(c);
            continue;
        }
        if (c < 0x800) {
            *o++ = char(0xC0 | (c >> 6));
            *o++ = char(0x80 | (c & 0x3F));
            continue;
        }
        // Example: the pair D800 DC00 combines to 0x10000 and is written as F0 90 80 80.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
            ++i;
            *o++ = char(0xF0 | (c >> 18));
            *o++ = char(0x80 | ((c >> 12) & 0x3F));
            *o++ = char(0x80 | ((c >> 6) & 0x3F));
            *o++ = char(0x80 | (c & 0x3F));
            continue;
        }
        // A surrogate without its partner is written as the three bytes of U+FFFD.
        if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        *o++ = char(0xE0 | (c >> 12));
        *o++ = char(0x80 | ((c >> 6) & 0x3F));
        *o++ = char(0x80 | (c & 0x3F));
    }
    // Shrinks the buffer to the bytes actually written, dropping the unused part of the
    // reservation.
    _out.resize(start + (o - o0));
}

} // namespace

// ===========================================================================
// Attributes

int TGIS_SAXAttributes::GetIndexFromName(const QString& _uri, const QString& _lname) const
{
    // Both URI and local name must match exactly; the first match wins, and -1 means none.
    for (size_t i = 0; i < oAttributes.size(); ++i)
        if (oAttributes[i].URI == _uri && oAttributes[i].LName == _lname)
            return int(i);
    return -1;
}

int TGIS_SAXAttributes::GetIndexFromQName(const QString& _qname) const
{
    for (size_t i = 0; i < oAttributes.size(); ++i)
        if (oAttributes[i].LName == _qname)
            return int(i);
    return -1;
}

QString TGIS_SAXAttributes::GetLocalName(int _index) const
{
    // An out-of-range index gives an empty string here and in the other getters, rather than
    // failing.
    return Valid(_index) ? oAttributes[size_t(_index)].LName : QString();
}

QString TGIS_SAXAttributes::GetQName(int _index) const
{
    return Valid(_index) ? oAttributes[size_t(_index)].QName : QString();
}

QString TGIS_SAXAttributes::GetType(int) const
{
    return kCData;
}

QString TGIS_SAXAttributes::GetTypeFromName(const QString&, const QString&) const
{
    return kCData;
}

QString TGIS_SAXAttributes::GetTypeFromQName(const QString&) const
{
    return kCData;
}

QString TGIS_SAXAttributes::GetURI(int _index) const
{
    return Valid(_index) ? oAttributes[size_t(_index)].URI : QString();
}

QString TGIS_SAXAttributes::GetValue(int _index) const
{
    return Valid(_index) ? oAttributes[size_t(_index)].Value : QString();
}

QString TGIS_SAXAttributes::GetValueFromName(const QString& _uri, const QString& _lname) const
{
    return GetValue(GetIndexFromName(_uri, _lname));
}

QString TGIS_SAXAttributes::GetValueFromQName(const QString& _qname) const
{
    return GetValue(GetIndexFromQName(_qname));
}

void TGIS_SAXAttributes::GetLength(int& _len) const
{
    // The same count as Length, handed back through the out parameter.
    _len = Length();
}

void TGIS_SAXAttributes::GetName(int _index, QString& _uri, int& _luri, QString& _lname,
                                 int& _llname, QString& _qname, int& _lqname) const
{
    // Each length is the size of the matching string, so an invalid index gives three empty
    // strings and three zeros.
    _uri = GetURI(_index);
    _lname = GetLocalName(_index);
    _qname = GetQName(_index);
    _luri = int(_uri.size());
    _llname = int(_lname.size());
    _lqname = int(_qname.size());
}

int TGIS_SAXAttributes::Length() const
{
    return int(oAttributes.size());
}

void TGIS_SAXAttributes::AddAttribute(const QString& _uri, const QString& _lname,
                                      const QString& _qname, const QString& _type,
                                      const QString& _value)
{
    // Attributes keep the order in which they are added, and that order is their index.
    oAttributes.push_back(TGIS_SAXAttribute{_uri, _lname, _qname, _type, _value});
}

void TGIS_SAXAttributes::Clear()
{
    oAttributes.clear();
}

void TGIS_SAXAttributes::SetAttribute(int _index, const QString& _uri, const QString& _lname,
                                      const QString& _qname, const QString& _type,
                                      const QString& _value)
{
    // The setters ignore an invalid index without any error.
    if (Valid(_index))
        oAttributes[size_t(_index)] = TGIS_SAXAttribute{_uri, _lname, _qname, _type, _value};
}

void TGIS_SAXAttributes::RemoveAttribute(int _index)
{
    // Every attribute after the removed one moves down by one index.
    if (Valid(_index))
        oAttributes.erase(oAttributes.begin() + _index);
}

void TGIS_SAXAttributes::SetLocalName(int _index, const QString& _lname)
{
    if (Valid(_index))
        oAttributes[size_t(_index)].LName = _lname;
}

void TGIS_SAXAttributes::SetQName(int _index, const QString& _qname)
{
    if (Valid(_index))
        oAttributes[size_t(_index)].QName = _qname;
}

void TGIS_SAXAttributes::SetType(int _index, const QString& _type)
{
    if (Valid(_index))
        oAttributes[size_t(_index)].AType = _type;
}

void TGIS_SAXAttributes::SetURI(int _index, const QString& _uri)
{
    if (Valid(_index))
        oAttributes[size_t(_index)].URI = _uri;
}

void TGIS_SAXAttributes::SetValue(int _index, const QString& _value)
{
    if (Valid(_index))
        oAttributes[size_t(_index)].Value = _value;
}

std::unique_ptr<IMXAttributes> CoSAXAttributes::_Create()
{
    // Both factories hand back a new, empty attribute set; the remote one ignores its argument.
    return std::make_unique<CoSAXAttributes>();
}

std::unique_ptr<IMXAttributes> CoSAXAttributes::_CreateRemote(const QString&)
{
    return std::make_unique<CoSAXAttributes>();
}

// ===========================================================================
// Locator, token list, element stack

namespace detail {

int T_saxLocator::ColumnNumber() const
{
    // -1 when no parser handler is attached to the locator.
    return oSAX ? oSAX->Column() : -1;
}

int T_saxLocator::LineNumber() const
{
    return oSAX ? oSAX->Line() : -1;
}

// Preallocates _capacity strings so that the first tokens of a tag need no growth.
T_saxList::T_saxList(int _capacity) : capacity(_capacity), Strings(size_t(_capacity)) {}

void T_saxList::Add(const QString& _str)
{
    AddEmpty() = _str;
}

QString& T_saxList::AddEmpty()
{
    // Grows in steps of ten strings.
    if (Count == capacity) {
        capacity += 10;
        Strings.resize(size_t(capacity));
    }
    // Slots past Count keep the strings of earlier tags; one is cleared and reused rather than
    // replaced, so its buffer is kept.
    QString& s = Strings[size_t(Count++)];
    if (!s.isEmpty())
        s.resize(0);
    return s;
}

// Joins the first Count strings with no separator.
QString T_saxList::ToString() const
{
    QString out;
    for (int i = 0; i < Count; ++i)
        out += Strings[size_t(i)];
    return out;
}

void T_saxStack::Push(const QString& _str)
{
    // Slots are kept after a Pop and reused by a later Push, so the name strings are overwritten
    // rather than newly allocated.
    if (size_t(iCount) == oStack.size())
        oStack.emplace_back();
    SetText(oStack[size_t(iCount)], _str);
    ++iCount;
}

void T_saxStack::Push(const QString& _str, T_saxNamespaceMap&& _nss)
{
    Push(_str);
    for (auto& def : _nss) {
        // Each definition is stamped with the element count after the push, that is, the 1-based
        // depth of the element that declared it.
        def.Depth = iCount;
        oNSStack.push_back(std::move(def));
    }
    _nss.clear();
}

void T_saxStack::Pop()
{
    // Popping an empty stack does nothing.
    if (iCount == 0)
        return;
    // Drops the definitions stamped with this element's depth or deeper. EndPrefixMapping goes
    // only to non-empty prefixes, matching CompleteStart, which sends StartPrefixMapping only for
    // those.
    while (!oNSStack.empty() && oNSStack.back().Depth >= iCount) {
        const QString prefix = oNSStack.back().Prefix;
        oNSStack.pop_back();
        if (!prefix.isEmpty() && oSAX)
            oSAX->EndPrefixMapping(prefix);
    }
    --iCount;
}

void T_saxStack::ForcePop(const QString& _str)
{
    // Example: with [a, b, c] open, ForcePop("b") finds index 1 and pops c and b, leaving [a]; a
    // name that is not open leaves the stack unchanged.
    int found = -1;
    for (int i = iCount - 1; i >= 0; --i)
        if (SameName(oStack[size_t(i)], _str)) {
            found = i;
            break;
        }
    if (found < 0)
        return;
    while (iCount > found)
        Pop();
}

QString T_saxStack::ResolvePrefix(const QString& _prfx) const
{
    // Searches from the innermost definition outward, so an inner redefinition of a prefix hides
    // an outer one. An unknown prefix gives an empty URI.
    for (auto it = oNSStack.rbegin(); it != oNSStack.rend(); ++it)
        if (SameName(it->Prefix, _prfx))
            return it->URI;
    return QString();
}

void T_saxStack::Clear()
{
    // The name strings in oStack are kept for reuse; only the count and the namespace definitions
    // are reset.
    iCount = 0;
    oNSStack.clear();
}

QString T_saxStack::LastIn() const
{
    return LastInRef();
}

const QString& T_saxStack::LastInRef() const
{
    // An empty stack yields a reference to a static empty string, so callers never need to check
    // the count first.
    static const QString empty;
    return iCount > 0 ? oStack[size_t(iCount - 1)] : empty;
}

// ===========================================================================
// Text reader

/// Decoded text from a stream, by blocks or by lines, with byte-order-mark
/// detection on the first block and stateful decoding across blocks.
class T_saxReader
{
public:
    explicit T_saxReader(core::TStream& _stream, int _blockSize = 65536)
        : oStream(_stream), iBlockSize(_blockSize)
    {
        // The first block is read at construction so that its byte-order mark can be found before
        // any decoding.
        oFirst = ReadBytes();
        // A mark is looked for only when more than two bytes were read.
        if (oFirst.size() > 2) {
            const auto b = reinterpret_cast<const uchar*>(oFirst.constData());
            if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
                // EF BB BF selects the code page that EncodingNameToCodePage gives for UTF-8, and
                // FE FF or FF FE select the two UTF-16 code pages. The mark's bytes are removed
                // before decoding, and a code page of 0 means no mark was found.
                iCodePage = 65001;
                oFirst.remove(0, 3);
            } else if (b[0] == 0xFE && b[1] == 0xFF) {
                iCodePage = 1201;
                oFirst.remove(0, 2);
            } else if (b[0] == 0xFF && b[1] == 0xFE) {
                iCodePage = 1200;
                oFirst.remove(0, 2);
            }
        }
        // The first block is not decoded yet; Decode takes it before reading any more from the
        // stream.
        bFirstPending = true;
    }

    int CodePage() const { return iCodePage; }
    void SetCodePage(int _cp)
    {
        iCodePage = _cp;
        // Dropping the decoder makes Decode build a new one with this code page on its next call;
        // a switch must come before any text is read, or text already decoded keeps the old code
        // page.
        oDecoder.reset();
    }

    /// The next piece of text with its line ends; empty at the end.
    QString ReadBuffer()
    {
        // Text left over from ReadLine comes first, so block and line reading can be mixed without
        // losing characters.
        if (iPos < sPending.size()) {
            QString out = iPos == 0 ? sPending : sPending.mid(iPos);
            sPending.clear();
            iPos = 0;
            return out;
        }
        sPending.clear();
        iPos = 0;
        return Decode();
    }

    /// The next line without CR/LF, at most _max characters (a longer line comes
    /// in pieces); empty at the end and for an empty line.
    QString ReadLine(qsizetype _max)
    {
        QString line;
        for (;;) {
            // Decodes another piece when the pending text is used up; an empty piece means the
            // stream is finished, and the partial line is returned.
            if (iPos >= sPending.size()) {
                sPending = Decode();
                iPos = 0;
                if (sPending.isEmpty())
                    return line;
            }
            // A CR ended the previous line: an LF right after it, even in the next decoded piece,
            // belongs to the same line end. Example: "a\r\nb" gives "a" and then "b".
            if (bSkipLf) {
                bSkipLf = false;
                if (sPending.at(iPos) == u'\n') {
                    ++iPos;
                    continue;
                }
            }
            const QChar* d = sPending.constData();
            qsizetype i = iPos;
            const qsizetype n = sPending.size();
            // Stops at a line end, or once the line would exceed _max characters, whichever comes
            // first.
            while (i < n && d[i] != u'\r' && d[i] != u'\n' && line.size() + (i - iPos) < _max)
                ++i;
            line.append(QStringView(d + iPos, i - iPos));
            iPos = i;
            if (i < n && (d[i] == u'\r' || d[i] == u'\n')) {
                bSkipLf = d[i] == u'\r';
                ++iPos;
                return line;
            }
            // A full piece goes back without consuming a line end; the rest of the line comes on
            // the next call.
            if (line.size() >= _max)
                return line;
        }
    }

    // True only when the stream has ended and the pending text is used up.
    bool Eof() const { return bEof && iPos >= sPending.size(); }

private:
    QByteArray ReadBytes()
    {
        // The block is allocated at full size and cut down to what was actually read, which is
        // empty at the end of the stream.
        QByteArray bytes(iBlockSize, Qt::Uninitialized);
        qint64 got = 0;
        // A stream may deliver less than asked; keep reading until the block is
        // full or the stream has nothing more.
        while (got < iBlockSize) {
            const qint64 n = oStream.Read(bytes.data() + got, iBlockSize - got);
            if (n <= 0)
                break;
            got += n;
        }
        bytes.resize(qsizetype(got));
        return bytes;
    }

    QString Decode()
    {
        // The decoder is created on first use, so a code page set after construction still
        // applies.
        if (!oDecoder)
            oDecoder.emplace(iCodePage);
        for (;;) {
            if (bFinished)
                return QString();
            QByteArray bytes;
            // The block read at construction is used once, and is then handed to the decoder like
            // any other block.
            if (bFirstPending) {
                bytes = std::move(oFirst);
                bFirstPending = false;
                if (bytes.isEmpty())
                    bEof = true;
            } else {
                bytes = ReadBytes();
                if (bytes.isEmpty())
                    bEof = true;
            }
            // Finish flushes any bytes the decoder still holds, such as an incomplete sequence;
            // bFinished makes every later call return empty.
            if (bEof) {
                bFinished = true;
                return oDecoder->Finish();
            }
            QString text = oDecoder->Decode(bytes);
            // A block can decode to nothing when it ends inside a multi-byte sequence; the loop
            // then reads more rather than signalling the end.
            if (!text.isEmpty())
                return text;
        }
    }

    core::TStream& oStream;
    int iBlockSize;
    // 0 until a byte-order mark or SetCodePage chooses one.
    int iCodePage = 0;
    QByteArray oFirst;
    bool bFirstPending = false;
    bool bEof = false;
    bool bFinished = false;
    bool bSkipLf = false;
    std::optional<core::TextDecoder> oDecoder;
    QString sPending;
    qsizetype iPos = 0;
};

// ===========================================================================
// Scanner

namespace {

// States of the markup machine: text, entity references in text, and the steps of start tags, end
// tags, instructions, comments, CDATA sections and the document type declaration.
enum class MS : uint8_t
{
    Content,
    EntityInContent,
    AfterLt,
    InstrStart,
    InstrBody,
    InstrEnd,
    TagNameStart,
    StartTag,
    EmptyTagEnd,
    EndTag,
    Quoted,
    AfterLtBang,
    BangDash,
    BangCData,
    BangDoctype,
    Comment,
    CommentDash,
    CommentDashDash,
    CData,
    CDataBr,
    CDataBrBr,
    Doctype,
    InternalSubset,
};

// States of the tokenizer that splits a tag or instruction into a name and attributes, each with
// its value.
enum class TS : uint8_t
{
    Name,
    NameLocal,
    Between,
    AttrName,
    AttrLocal,
    BeforeValue,
    UnquotedValue,
    DQValue,
    SQValue,
    EntityInValue,
    AfterValue,
    Bracketed,
};

// The states in which Tok appends an ordinary character to sToken without changing state, so the
// fast path can append a whole run in their place.
inline bool Appendable(TS _ts)
{
    switch (_ts) {
    case TS::Name:
    case TS::NameLocal:
    case TS::AttrName:
    case TS::AttrLocal:
    case TS::UnquotedValue:
    case TS::DQValue:
    case TS::SQValue:
    case TS::Bracketed:
        return true;
    default:
        return false;
    }
}

const QString kMsgUnexpected = QStringLiteral("Unexpected character.");
const QString kMsgXmlDecl = QStringLiteral("XML declaration must appear before the root element.");
const QString kMsgDocType =
    QStringLiteral("Document type declaration must appear before the root element.");
// Its two %s places take the end tag's name and the innermost open element's name.
const QString kMsgEndTag = QStringLiteral("End tag </%s> does not match the last start tag <%s>.");
const QString kMsgCharRef = QStringLiteral("Wrong character entity reference.");
const QString kMsgUnexpectedEnd = QStringLiteral("Unexpected end of input.");
const QString kMsgTooDeep = QStringLiteral("Elements are nested too deeply.");

// Longest piece of a line the pre-pass takes at once.
constexpr qsizetype kMaxLinePiece = 4096;

} // namespace

// Parses one document: Scan pulls decoded blocks from the reader and, for each character, updates
// line and column, steps the markup machine, and when a construct ends sends it to the handler h.
// It stops after a fatal error or when h sets bBreak.
struct T_saxScanner
{
    T_saxScanner(TGIS_SAXContentHandler& _h, T_saxReader& _reader, bool _lineMode)
        : h(_h), reader(_reader), lineMode(_lineMode), tokens(50)
    {
        stack.oSAX = &h;
    }

    TGIS_SAXContentHandler& h;
    T_saxReader& reader;
    const bool lineMode;

    // The markup state; it is Content between constructs.
    MS ms = MS::Content;
    // The markup state to go back to when the closing quote arrives: StartTag or InstrBody.
    MS quotedReturn = MS::StartTag;
    char16_t quoteChar = u'"';
    // How many characters of "CDATA[" or "OCTYPE" have matched so far.
    int matchIdx = 0;
    TS ts = TS::Name;
    // The value state to resume after an entity reference inside an attribute value.
    TS entityReturn = TS::DQValue;
    bool hasPrefix = false;

    // Collects text, comment bodies, CDATA and the document type declaration, each of which
    // empties it when it ends.
    QString sContent;
    QString sEntity;
    QString sToken;
    QString sPrefix;
    // An instruction's characters as written, without its "<?" and "?>", kept so the data can be
    // passed on unchanged.
    QString sRaw;
    // A tag's parts: its qualified name, prefix and local name, then four strings per attribute
    // (qualified name, prefix, local name, value).
    T_saxList tokens;
    T_saxStack stack;
    TGIS_SAXAttributes attrs;
    T_saxNamespaceMap nss;

    QString block;
    // Point into block; a new block from NextBlock moves both.
    const char16_t* p = nullptr;
    const char16_t* end = nullptr;

    // 1-based position of the next character to be read.
    int line = 1;
    int col = 1;
    bool lastCR = false;
    bool stop = false; // fatal error sent
    // Text that ended at a "<" of the current block, not yet copied: most text
    // (the blanks between tags above all) is then never collected at all.
    QStringView vContent;

    void Sync()
    {
        // Copies the position into the handler before each callback or error, so the handler and
        // its locator see where the construct ended.
        h.iLine = line;
        h.iColumn = col;
    }

    void Take(char16_t _c)
    {
        if (_c == u'\n') {
            if (!lastCR)
                ++line;
            col = 1;
            lastCR = false;
        } else if (_c == u'\r') {
            ++line;
            col = 1;
            lastCR = true;
        } else {
            ++col;
            lastCR = false;
        }
    }

    void Fatal(const QString& _msg, int _code)
    {
        // Sets stop before calling the handler, so Scan ends even when FatalError returns instead
        // of throwing.
        Sync();
        stop = true;
        h.FatalError(h.FLocator.get(), _msg, _code);
    }

    void Err(const QString& _msg, int _code)
    {
        Sync();
        // Not fatal: the handler's Error is called and scanning goes on.
        h.Error(h.FLocator.get(), _msg, _code);
    }

    // ---- entities ----------------------------------------------------------

    QString Resolve(const QString& _name)
    {
        // The five predefined names are two to four characters long, so other lengths skip the
        // name comparisons.
        if (_name.size() >= 2 && _name.size() <= 4) {
            if (core::SameText(_name, QStringLiteral("quot")))
                return QStringLiteral("\"");
            if (core::SameText(_name, QStringLiteral("amp")))
                return QStringLiteral("&");
            if (core::SameText(_name, QStringLiteral("apos")))
                return QStringLiteral("'");
            if (core::SameText(_name, QStringLiteral("lt")))
                return QStringLiteral("<");
            if (core::SameText(_name, QStringLiteral("gt")))
                return QStringLiteral(">");
        }
        // A numeric reference is read in decimal and only its low 16 bits are kept. Example: "#65"
        // gives "A"; a number that does not parse sends an error.
        if (_name.startsWith(u'#')) {
            int v = 0;
            if (core::TryStrToInt(_name.mid(1), v))
                return QString(QChar(char16_t(quint32(v) & 0xFFFF)));
            Err(kMsgCharRef, GIS_SAX_ERR_CHAR_REFERENCE);
        }
        // An unknown name comes back as "$name;" and stays in the text.
        return QLatin1Char('$') + _name + QLatin1Char(';');
    }

    // ---- tokenizer ---------------------------------------------------------

    void CompleteName()
    {
        // Example: prefix "gml" and token "Point" give "gml:Point", "gml", "Point"; without a
        // prefix, "a" gives "a", "", "a", so every name takes three slots.
        if (hasPrefix) {
            QString& q = tokens.AddEmpty();
            q.append(sPrefix);
            q.append(u':');
            q.append(sToken);
            // Swapping hands the gathered strings to the list and takes back the list's cleared
            // ones, with no copying.
            tokens.AddEmpty().swap(sPrefix);
            tokens.AddEmpty().swap(sToken);
        } else {
            // The token's buffer moves into the list; the list's old one is reused.
            QString& q = tokens.AddEmpty();
            q.swap(sToken);
            tokens.AddEmpty();
            tokens.AddEmpty().append(q);
        }
        if (!sToken.isEmpty())
            sToken.resize(0);
        if (!sPrefix.isEmpty())
            sPrefix.resize(0);
        hasPrefix = false;
    }

    void AddValue(QStringView _v) { tokens.AddEmpty().append(_v); }

    // The value moves into the list by swap, and sToken takes the list's cleared string for the
    // next token.
    void AddTokenValue()
    {
        tokens.AddEmpty().swap(sToken);
        if (!sToken.isEmpty())
            sToken.resize(0);
    }

    void Tok(char16_t _c)
    {
        // Example: <a b='1' c> gives a, "", a, then b, "", b, 1, then c, "", c and an empty value.
        switch (ts) {
        case TS::Name:
            if (IsBlank(_c)) {
                CompleteName();
                ts = TS::Between;
            } else if (_c == u':') {
                SetText(sPrefix, sToken);
                sToken.resize(0);
                hasPrefix = true;
                ts = TS::NameLocal;
            } else {
                sToken.append(QChar(_c));
            }
            break;
        case TS::NameLocal:
            if (IsBlank(_c)) {
                CompleteName();
                ts = TS::Between;
            } else {
                sToken.append(QChar(_c));
            }
            break;
        case TS::Between:
            if (IsBlank(_c))
                break;
            if (_c == u'[') {
                ts = TS::Bracketed;
            } else {
                sToken.append(QChar(_c));
                ts = TS::AttrName;
            }
            break;
        case TS::AttrName:
            if (IsBlank(_c)) {
                CompleteName();
                // An attribute name with no "=" still takes a value slot, an empty one, so the
                // groups of four stay aligned.
                AddValue(u"");
                ts = TS::Between;
            } else if (_c == u':') {
                SetText(sPrefix, sToken);
                sToken.resize(0);
                hasPrefix = true;
                ts = TS::AttrLocal;
            } else if (_c == u'=') {
                // A bare xmlns is stored as qualified name "xmlns", prefix "xmlns" and an empty
                // local part, the same shape as xmlns:p, so CompleteStart can tell namespace
                // definitions by their prefix slot alone.
                if (sToken.size() == 5 && core::SameText(sToken, QStringLiteral("xmlns"))) {
                    tokens.AddEmpty().append(sToken);
                    tokens.AddEmpty().append(sToken);
                    tokens.AddEmpty();
                    sToken.resize(0);
                } else {
                    CompleteName();
                }
                ts = TS::BeforeValue;
            } else {
                sToken.append(QChar(_c));
            }
            break;
        case TS::AttrLocal:
            if (IsBlank(_c)) {
                CompleteName();
                AddValue(u"");
                ts = TS::Between;
            } else if (_c == u'=') {
                CompleteName();
                ts = TS::BeforeValue;
            } else {
                sToken.append(QChar(_c));
            }
            break;
        case TS::BeforeValue:
            // A blank right after "=" gives the attribute an empty value.
            if (IsBlank(_c)) {
                AddValue(u"");
                ts = TS::Between;
            } else if (_c == u'"') {
                ts = TS::DQValue;
            } else if (_c == u'\'') {
                ts = TS::SQValue;
            } else {
                sToken.append(QChar(_c));
                ts = TS::UnquotedValue;
            }
            break;
        case TS::UnquotedValue:
            if (IsBlank(_c)) {
                AddTokenValue();
                ts = TS::Between;
            } else if (_c == u'&') {
                // References are resolved in unquoted values too; entityReturn brings the state
                // back here after the ";".
                entityReturn = ts;
                sEntity.resize(0);
                ts = TS::EntityInValue;
            } else {
                sToken.append(QChar(_c));
            }
            break;
        case TS::DQValue:
        case TS::SQValue:
            // Only the quote that opened the value closes it, so the other kind of quote can
            // appear inside the value.
            if ((_c == u'"' && ts == TS::DQValue) || (_c == u'\'' && ts == TS::SQValue)) {
                AddTokenValue();
                ts = TS::AfterValue;
            } else if (_c == u'&') {
                entityReturn = ts;
                sEntity.resize(0);
                ts = TS::EntityInValue;
            } else {
                sToken.append(QChar(_c));
            }
            break;
        case TS::EntityInValue:
            if (_c == u';') {
                // The resolved text joins the value being read; an unknown name goes in as
                // "$name;".
                sToken.append(Resolve(sEntity));
                ts = entityReturn;
            } else {
                sEntity.append(QChar(_c));
            }
            break;
        case TS::AfterValue:
            if (IsBlank(_c)) {
                ts = TS::Between;
            } else {
                // A next attribute written without a blank before it.
                sToken.append(QChar(_c));
                ts = TS::AttrName;
            }
            break;
        case TS::Bracketed:
            // A bracketed part becomes a group with three empty name slots and the bracket's
            // contents as its value.
            if (_c == u']') {
                tokens.AddEmpty();
                tokens.AddEmpty();
                tokens.AddEmpty();
                AddTokenValue();
                ts = TS::AfterValue;
            } else {
                sToken.append(QChar(_c));
            }
            break;
        }
    }

    void FinishToken()
    {
        // Called at the ">" that ends a tag or instruction, to store whatever token was still
        // being read, so the last name or value is not lost.
        switch (ts) {
        case TS::Name:
        case TS::NameLocal:
            CompleteName();
            break;
        case TS::AttrName:
        case TS::AttrLocal:
            CompleteName();
            AddValue(u"");
            break;
        case TS::BeforeValue:
            AddValue(u"");
            break;
        case TS::UnquotedValue:
        case TS::DQValue:
        case TS::SQValue:
            AddTokenValue();
            break;
        case TS::EntityInValue: {
            // The reference never ended: keep what was written.
            QString& v = tokens.AddEmpty();
            v.append(sToken);
            v.append(u'&');
            v.append(sEntity);
            break;
        }
        default:
            break;
        }
    }

    void ResetTok()
    {
        // Prepares for the next tag: the list is emptied, and the token and prefix are cleared,
        // keeping their strings.
        tokens.Clear();
        if (!sToken.isEmpty())
            sToken.resize(0);
        if (!sPrefix.isEmpty())
            sPrefix.resize(0);
        hasPrefix = false;
        ts = TS::Name;
    }

    const QString& TokenAt(int _i) const
    {
        static const QString empty;
        // Past the last token an empty string comes back, so a tag with no name still yields three
        // names.
        return _i < tokens.Count ? tokens.Strings[size_t(_i)] : empty;
    }

    // ---- completions -------------------------------------------------------

    void CompleteText()
    {
        // vContent is set only when the text ran up to a "<" of the current block, and that "<" is
        // the next character handled, so the view is used before the block can change.
        const QStringView all = vContent.isNull() ? QStringView(sContent) : vContent;
        vContent = QStringView();
        // Text outside every element, and empty text, goes to no callback.
        if (stack.Count() == 0 || all.isEmpty()) {
            sContent.resize(0);
            return;
        }
        qsizetype b, e;
        TrimBounds(all, b, e);
        // Text that is all blanks and control characters is dropped even when whitespace is
        // preserved.
        if (b == e) {
            sContent.resize(0);
            return;
        }
        // With bPreserveWhiteSpace the text goes out untrimmed; otherwise the characters of code
        // 32 and below are cut from both ends.
        const QString text = h.bPreserveWhiteSpace ? all.toString() : all.mid(b, e - b).toString();
        sContent.resize(0);
        Sync();
        h.Characters(text);
        h._Content(text);
    }

    QString CollectedLessTwo()
    {
        // Drops the closing "--" or "]]", which were collected before the ">". Example: "<!-- hi
        // -->" collects " hi --", which becomes "hi".
        const qsizetype n = sContent.size() >= 2 ? sContent.size() - 2 : 0;
        sContent.resize(n);
        qsizetype b, e;
        TrimBounds(sContent, b, e);
        QString text(sContent.constData() + b, e - b);
        sContent.resize(0);
        return text;
    }

    void CompleteComment()
    {
        // The state goes back to Content first, so whatever the callback does, the scanner resumes
        // in text.
        ms = MS::Content;
        const QString text = CollectedLessTwo();
        // A comment that is empty after trimming goes to no callback.
        if (!text.isEmpty()) {
            Sync();
            h._Comment(text);
        }
    }

    void CompleteCData()
    {
        ms = MS::Content;
        const QString text = CollectedLessTwo();
        if (!text.isEmpty()) {
            Sync();
            // CDATA goes to both Characters and _CDATA, so a handler that uses only Characters
            // still gets the text.
            h.Characters(text);
            h._CDATA(text);
        }
    }

    void CompleteDoctype()
    {
        ms = MS::Content;
        // A declaration inside the root element is reported, but it is still passed on.
        if (stack.Count() > 0)
            Err(kMsgDocType, GIS_SAX_ERR_DOCTYPE_POSITION);
        if (stop)
            return;
        qsizetype b, e;
        // The text after "<!DOCTYPE", internal subset included, trimmed at both ends.
        TrimBounds(sContent, b, e);
        const QString text(sContent.constData() + b, e - b);
        sContent.resize(0);
        Sync();
        h._DocType(text);
    }

    void CompleteInstr()
    {
        ms = MS::Content;
        // Stores the last token so TokenAt and the attribute loop see all of the instruction.
        FinishToken();
        const QString target = TokenAt(0);
        // The xml target is the XML declaration: it goes to _XMLDecl, not to
        // ProcessingInstruction.
        if (core::SameText(target, QStringLiteral("xml"))) {
            if (stack.Count() > 0)
                Err(kMsgXmlDecl, GIS_SAX_ERR_XMLDECL_POSITION);
            // Values the declaration leaves out are reported as version 1.0, encoding UTF-8 and
            // standalone yes.
            QString ver = QStringLiteral("1.0");
            QString enc = QStringLiteral("UTF-8");
            bool standalone = true;
            // Example: <?xml version="1.0" encoding="ISO-8859-2"?> stores 11 strings; i = 3 reads
            // version and 1.0, and i = 7 reads encoding and ISO-8859-2.
            for (int i = 3; i + 3 < tokens.Count; i += 4) {
                const QString& name = tokens.Strings[size_t(i)];
                const QString& value = tokens.Strings[size_t(i + 3)];
                if (core::SameText(name, QStringLiteral("version")))
                    ver = value;
                else if (core::SameText(name, QStringLiteral("encoding")))
                    enc = value;
                else if (core::SameText(name, QStringLiteral("standalone")))
                    standalone = core::SameText(value, QStringLiteral("yes"));
            }
            ResetTok();
            sRaw.resize(0);
            if (stop)
                return;
            Sync();
            h._XMLDecl(ver, enc, standalone ? QStringLiteral("yes") : QStringLiteral("no"));
            return;
        }
        // The data is the instruction's text after its target, as written.
        qsizetype skip = sRaw.startsWith(target) ? target.size() : 0;
        while (skip < sRaw.size() && IsBlank(sRaw.at(skip).unicode()))
            ++skip;
        const QString data = sRaw.mid(skip);
        ResetTok();
        sRaw.resize(0);
        Sync();
        h.ProcessingInstruction(target, data);
    }

    void CompleteStart(bool _empty)
    {
        ms = MS::Content;
        FinishToken();
        // The limit applies to empty elements too, although they are never pushed.
        if (stack.Count() >= TGIS_SAXContentHandler::MaxDepth) {
            Fatal(kMsgTooDeep, GIS_SAX_ERR_TOO_DEEP);
            return;
        }
        const QString& qname = TokenAt(0);
        const QString& prefix = TokenAt(1);
        const QString& local = TokenAt(2);
        // The set is reused for every start tag and is filled from the token groups in order.
        attrs.Clear();
        nss.clear();
        for (int i = 3; i + 3 < tokens.Count; i += 4) {
            const QString& aq = tokens.Strings[size_t(i)];
            const QString& ap = tokens.Strings[size_t(i + 1)];
            const QString& al = tokens.Strings[size_t(i + 2)];
            const QString& av = tokens.Strings[size_t(i + 3)];
            // Namespace definitions are kept only for elements with content, since an empty
            // element is never pushed and so would never pop them.
            if (!_empty && ap.size() == 5 && core::SameText(ap, QStringLiteral("xmlns")))
                nss.push_back(T_saxNamespaceDef{qname, al, av, 0});
            attrs.AddAttribute(stack.oNSStack.empty() ? QString() : stack.ResolvePrefix(ap), al, aq,
                               kCData, av);
        }
        const QString uri = stack.oNSStack.empty() ? QString() : stack.ResolvePrefix(prefix);
        Sync();
        // The attributes are cleared as soon as StartElement returns, so a handler must copy
        // whatever it needs during the call.
        h.StartElement(uri, local, qname, &attrs);
        attrs.Clear();
        // An empty element gets its EndElement right away and never goes onto the stack.
        if (_empty) {
            h.EndElement(uri, local, qname);
        } else {
            const size_t first = stack.oNSStack.size();
            const bool any = !nss.empty();
            stack.Push(qname, std::move(nss));
            // StartPrefixMapping follows StartElement, for this element's definitions only, and is
            // skipped for the default namespace.
            if (any)
                for (size_t i = first; i < stack.oNSStack.size(); ++i) {
                    const T_saxNamespaceDef& d = stack.oNSStack[i];
                    if (!d.Prefix.isEmpty()) {
                        // Copies: a handler may end the parse state's lists.
                        const QString pf = d.Prefix;
                        const QString u = d.URI;
                        h.StartPrefixMapping(pf, u);
                    }
                }
        }
        ResetTok();
    }

    void CompleteEnd()
    {
        ms = MS::Content;
        FinishToken();
        const QString& name = TokenAt(0);
        const QString& prefix = TokenAt(1);
        const QString& local = TokenAt(2);
        // The name must match the innermost open element. The element is popped before its URI is
        // looked up, so its own definitions are already gone.
        if (stack.Count() > 0 && SameName(name, stack.LastInRef())) {
            Sync();
            stack.Pop();
            const QString uri = stack.oNSStack.empty() ? QString() : stack.ResolvePrefix(prefix);
            h.EndElement(uri, local, name);
        } else {
            // After the error, the named element and every element above it leave the stack, with
            // no EndElement for any of them.
            Err(core::Format(kMsgEndTag, name, stack.LastIn()), GIS_SAX_ERR_END_TAG_MISMATCH);
            if (!stop)
                stack.ForcePop(name);
        }
        ResetTok();
    }

    // ---- markup step -------------------------------------------------------

    void Markup(char16_t _c)
    {
        // One step of the markup machine for a character the fast paths did not take.
        switch (ms) {
        case MS::Content:
            if (_c == u'&') {
                sEntity.resize(0);
                ms = MS::EntityInContent;
            } else if (_c == u'<') {
                // The text before a tag is sent before the tag is read, so callbacks arrive in
                // document order.
                CompleteText();
                ms = MS::AfterLt;
            } else {
                sContent.append(QChar(_c));
            }
            break;
        case MS::EntityInContent:
            if (_c == u';') {
                sContent.append(Resolve(sEntity));
                ms = MS::Content;
            } else {
                sEntity.append(QChar(_c));
            }
            break;
        case MS::AfterLt:
            if (_c == u'!') {
                ms = MS::AfterLtBang;
            } else if (_c == u'/') {
                ms = MS::EndTag;
            } else if (_c == u'?') {
                // The instruction's raw text starts empty for each "<?".
                sRaw.resize(0);
                ms = MS::InstrStart;
            } else if (IsBlank(_c)) {
                // A blank right after "<" is fatal.
                Fatal(kMsgUnexpected, GIS_SAX_ERR_UNEXPECTED_CHAR);
            } else {
                Tok(_c);
                ms = MS::TagNameStart;
            }
            break;
        case MS::InstrStart:
            if (_c == u'?') {
                ms = MS::InstrEnd;
            } else {
                sRaw.append(QChar(_c));
                Tok(_c);
                ms = MS::InstrBody;
            }
            break;
        case MS::InstrBody:
            if (IsQuote(_c)) {
                sRaw.append(QChar(_c));
                Tok(_c);
                quoteChar = _c;
                // The quoted part of an instruction also goes into sRaw, and a "?" inside it does
                // not end the instruction.
                quotedReturn = MS::InstrBody;
                ms = MS::Quoted;
            } else if (_c == u'?') {
                ms = MS::InstrEnd;
            } else {
                sRaw.append(QChar(_c));
                Tok(_c);
            }
            break;
        case MS::InstrEnd:
            if (_c == u'>')
                CompleteInstr();
            else
                Fatal(kMsgUnexpected, GIS_SAX_ERR_UNEXPECTED_CHAR);
            break;
        case MS::TagNameStart:
            if (_c == u'/') {
                ms = MS::EmptyTagEnd;
            } else if (_c == u'>') {
                // A tag of a single character, as in <a>, ends here.
                CompleteStart(false);
            } else {
                Tok(_c);
                ms = MS::StartTag;
            }
            break;
        case MS::StartTag:
            if (IsQuote(_c)) {
                Tok(_c);
                quoteChar = _c;
                quotedReturn = MS::StartTag;
                ms = MS::Quoted;
            } else if (_c == u'/') {
                ms = MS::EmptyTagEnd;
            } else if (_c == u'>') {
                CompleteStart(false);
            } else {
                Tok(_c);
            }
            break;
        case MS::EmptyTagEnd:
            if (_c == u'>')
                CompleteStart(true);
            else
                Fatal(kMsgUnexpected, GIS_SAX_ERR_UNEXPECTED_CHAR);
            break;
        case MS::EndTag:
            if (_c == u'>')
                CompleteEnd();
            else
                Tok(_c);
            break;
        // Every character inside quotes reaches the tokenizer, so ">", "/" and "?" in a value do
        // not end the tag.
        case MS::Quoted:
            if (quotedReturn == MS::InstrBody)
                sRaw.append(QChar(_c));
            Tok(_c);
            if (_c == quoteChar)
                ms = quotedReturn;
            break;
        case MS::AfterLtBang:
            if (_c == u'-') {
                ms = MS::BangDash;
            } else if (_c == u'[') {
                matchIdx = 0;
                ms = MS::BangCData;
            } else if (_c == u'D') {
                matchIdx = 0;
                ms = MS::BangDoctype;
            } else {
                Fatal(kMsgUnexpected, GIS_SAX_ERR_UNEXPECTED_CHAR);
            }
            break;
        case MS::BangDash:
            if (_c == u'-')
                ms = MS::Comment;
            else
                Fatal(kMsgUnexpected, GIS_SAX_ERR_UNEXPECTED_CHAR);
            break;
        case MS::BangCData:
            // Each character must match in turn; after the sixth, "[" included, the section's
            // content begins.
            if (_c != u"CDATA["[matchIdx]) {
                Fatal(kMsgUnexpected, GIS_SAX_ERR_UNEXPECTED_CHAR);
            } else if (++matchIdx == 6) {
                ms = MS::CData;
            }
            break;
        case MS::BangDoctype:
            if (_c != u"OCTYPE"[matchIdx]) {
                Fatal(kMsgUnexpected, GIS_SAX_ERR_UNEXPECTED_CHAR);
            } else if (++matchIdx == 6) {
                ms = MS::Doctype;
            }
            break;
        case MS::Comment:
            sContent.append(QChar(_c));
            // Dashes are collected with the text; only "--" followed by ">" ends the comment, so
            // "--x" goes back to the comment with all three characters kept.
            if (_c == u'-')
                ms = MS::CommentDash;
            break;
        case MS::CommentDash:
            sContent.append(QChar(_c));
            ms = _c == u'-' ? MS::CommentDashDash : MS::Comment;
            break;
        case MS::CommentDashDash:
            if (_c == u'>') {
                CompleteComment();
            } else {
                sContent.append(QChar(_c));
                ms = MS::Comment;
            }
            break;
        case MS::CData:
            sContent.append(QChar(_c));
            if (_c == u']')
                ms = MS::CDataBr;
            break;
        case MS::CDataBr:
            sContent.append(QChar(_c));
            ms = _c == u']' ? MS::CDataBrBr : MS::CData;
            break;
        // Extra "]" characters keep the state, so "a]]]>" collects "a]]]" and CompleteCData trims
        // it to "a]".
        case MS::CDataBrBr:
            if (_c == u'>') {
                CompleteCData();
            } else {
                sContent.append(QChar(_c));
                if (_c != u']')
                    ms = MS::CData;
            }
            break;
        case MS::Doctype:
            if (_c == u'>') {
                CompleteDoctype();
            } else {
                sContent.append(QChar(_c));
                // Inside "[...]" a ">" does not end the declaration.
                if (_c == u'[')
                    ms = MS::InternalSubset;
            }
            break;
        case MS::InternalSubset:
            sContent.append(QChar(_c));
            if (_c == u']')
                ms = MS::Doctype;
            break;
        }
    }

    // ---- main loop ---------------------------------------------------------

    bool NextBlock()
    {
        // An empty block means the reader has nothing more, which ends the main loop.
        block = lineMode ? reader.ReadLine(kMaxLinePiece) : reader.ReadBuffer();
        if (block.isEmpty())
            return false;
        p = reinterpret_cast<const char16_t*>(block.constData());
        end = p + block.size();
        return true;
    }

    // Appends the run of ordinary characters from p (none of them in _table) to
    // _dst; returns how many were taken.
    qsizetype Run(const bool* _table, QString& _dst)
    {
        // Advances the position by hand, since the characters taken are not passed through Take.
        const char16_t* q = p;
        while (q < end && !Special(_table, *q))
            ++q;
        const qsizetype n = q - p;
        if (n == 0)
            return 0;
        _dst.append(QStringView(p, n));
        // No run holds a line end, so the line stays the same and the column moves by the run's
        // length.
        col += int(n);
        lastCR = false;
        p = q;
        return n;
    }

    // Text up to the next "<" or "&", line ends included and counted as Take does.
    bool ContentRun()
    {
        // Counts lines and columns as Take does, but in local copies written back once at the end
        // of the run.
        const char16_t* q = p;
        int ln = line, cl = col;
        bool cr = lastCR;
        while (q < end) {
            const char16_t c = *q;
            if (c == u'<' || c == u'&')
                break;
            if (c == u'\n') {
                if (!cr)
                    ++ln;
                cl = 1;
                cr = false;
            } else if (c == u'\r') {
                ++ln;
                cl = 1;
                cr = true;
            } else {
                ++cl;
                cr = false;
            }
            ++q;
        }
        if (q == p)
            return false;
        // Text before a "<" in this block, when nothing has been collected yet, is only viewed in
        // place; otherwise it is appended to sContent.
        if (sContent.isEmpty() && q < end && *q == u'<')
            vContent = QStringView(p, q - p);
        else
            sContent.append(QStringView(p, q - p));
        line = ln;
        col = cl;
        lastCR = cr;
        p = q;
        return true;
    }

    // The tag states where an ordinary character is appended to the token; some
    // of them move on to the state that then keeps appending.
    bool TagRun()
    {
        // Does with a whole run what Tok would do character by character in the current state.
        switch (ts) {
        case TS::EntityInValue:
            return Run(kChars.tag, sEntity) > 0;
        case TS::Between:
        case TS::AfterValue:
            if (Run(kChars.tag, sToken) == 0)
                return false;
            ts = TS::AttrName;
            return true;
        case TS::BeforeValue:
            if (Run(kChars.tag, sToken) == 0)
                return false;
            ts = TS::UnquotedValue;
            return true;
        default:
            return Appendable(ts) && Run(kChars.tag, sToken) > 0;
        }
    }

    bool FastPath()
    {
        switch (ms) {
        case MS::Content:
            return ContentRun();
        case MS::EntityInContent:
            return Run(kChars.entity, sEntity) > 0;
        case MS::Comment:
            return Run(kChars.comment, sContent) > 0;
        case MS::CData:
            return Run(kChars.cdata, sContent) > 0;
        // "!" is checked by hand since the tag table does not flag it; "/", "?" and the blanks are
        // flagged, so for them Run takes nothing and the slow path handles them.
        case MS::AfterLt: {
            // The tag name: its first character leads to *tag name start*, the
            // next ones to *start tag*.
            if (ts != TS::Name || *p == u'!')
                return false;
            const qsizetype n = Run(kChars.tag, sToken);
            if (n == 0)
                return false;
            // Example: "<ab" takes two characters and lands in StartTag, while "<a>" takes one and
            // lands in TagNameStart, just as two steps of Markup would.
            ms = n >= 2 ? MS::StartTag : MS::TagNameStart;
            return true;
        }
        case MS::TagNameStart:
            if (ts != TS::Name || Run(kChars.tag, sToken) == 0)
                return false;
            ms = MS::StartTag;
            return true;
        case MS::StartTag:
            return TagRun();
        case MS::EndTag:
            // In an end tag these states are left to Tok, one character at a time.
            if (ts == TS::Between || ts == TS::AfterValue || ts == TS::BeforeValue)
                return false;
            return TagRun();
        case MS::Quoted:
            // Instructions take the slow path inside quotes, because Run does not copy characters
            // into sRaw.
            if (quotedReturn != MS::StartTag)
                return false;
            if (ts == TS::DQValue || ts == TS::SQValue)
                return Run(kChars.value, sToken) > 0;
            return TagRun();
        default:
            return false;
        }
    }

    void Scan()
    {
        // Position 1:1 is synced before StartDocument; a handler that sets bBreak there ends the
        // parse before any text is read.
        Sync();
        h.StartDocument();
        if (h.bBreak)
            return;
        for (;;) {
            if (p == end) {
                if (!NextBlock())
                    break;
            }
            // A fast path that took a run skips the per-character step for it.
            if (FastPath())
                continue;
            // The slow path: the position moves first, so a callback or error raised by Markup
            // sees the position after this character.
            const char16_t c = *p++;
            Take(c);
            Markup(c);
            // A stop or break returns at once, with no EndDocument.
            if (stop || h.bBreak)
                return;
        }
        // When the input ends with an element still open or inside markup, the parse fails; entity
        // text left unfinished at the end is not an error.
        if (reader.Eof() &&
            (stack.Count() > 0 || (ms != MS::Content && ms != MS::EntityInContent))) {
            Fatal(kMsgUnexpectedEnd, GIS_SAX_ERR_UNEXPECTED_END);
            return;
        }
        Sync();
        h.EndDocument();
    }
};

// ===========================================================================
// Declared-encoding pre-pass

int EncodingNameToCodePage(const QString& _name)
{
    // Maps a declared encoding name to a code page by comparing names with SameText.
    static const struct
    {
        const char* name;
        int cp;
    } table[] = {
        {"UTF-8", 65001},           {"UTF-16", 1200},      {"ISO-10646-UCS-2", 1200},
        {"ISO-10646-UCS-4", 12000}, {"ISO-8859-1", 28591}, {"Windows-1252", 28591},
        {"ISO-8859-2", 28592},      {"ISO-8859-3", 28593}, {"ISO-8859-4", 28594},
        {"ISO-8859-5", 28595},      {"ISO-8859-6", 28596}, {"ISO-8859-7", 28597},
        {"ISO-8859-8", 28598},      {"ISO-8859-9", 28599}, {"ISO-2022-JP", 50220},
        {"SHIFT_JIS", 932},         {"EUC-JP", 20932},
    };
    for (const auto& e : table)
        if (core::SameText(_name, QLatin1String(e.name)))
            return e.cp;
    // Names not in the table fall back to the code page of UTF-8.
    return 65001;
}

T_saxDeclReader::T_saxDeclReader()
{
    // No pre-pass of its own, and reading by lines.
    bEncoding = false;
    bReadLineOnly = true;
}

void T_saxDeclReader::_XMLDecl(const QString&, const QString& _enc, const QString&)
{
    Encoding = EncodingNameToCodePage(_enc);
    // Reading stops after the declaration, at the first element, or at any error, so at most the
    // prolog is read.
    bBreak = true;
}

void T_saxDeclReader::StartElement(const QString&, const QString&, const QString&,
                                   const IVBSAXAttributes*)
{
    bBreak = true;
}

void T_saxDeclReader::Error(const ISAXLocator_*, const QString&, int)
{
    bBreak = true;
}

void T_saxDeclReader::FatalError(const ISAXLocator_*, const QString&, int)
{
    // Breaks instead of throwing, so a broken document cannot make the pre-pass fail.
    bBreak = true;
}

} // namespace detail

// ===========================================================================
// Parser

TGIS_SAXContentHandler::TGIS_SAXContentHandler()
    : FLocator(std::make_unique<detail::T_saxLocator>(this))
{
}

TGIS_SAXContentHandler::~TGIS_SAXContentHandler() = default;

void TGIS_SAXContentHandler::LoadFromFile(const QString& _path)
{
    core::TFileStream stream(_path, core::FileMode::OpenRead);
    // The path is kept for the messages of the exceptions raised while reading.
    sPath = _path;
    LoadFromStream(stream);
}

void TGIS_SAXContentHandler::LoadFromStream(core::TStream& _stream)
{
    // Both passes must start at the same place, so the position is saved and restored.
    const qint64 start = _stream.Position();
    // The pre-pass itself reads as UTF-8 unless it finds a byte-order mark; its result picks the
    // code page of the main pass, which then reads by blocks.
    if (bEncoding) {
        detail::T_saxDeclReader decl;
        decl.LoadFromStream(_stream);
        iCodePage = decl.Encoding;
        bReadLineOnly = false;
    } else {
        iCodePage = 65001;
    }
    _stream.SetPosition(start);

    // The reader holds a reference to the stream, so it is dropped on every way out, exceptions
    // included.
    struct ReaderScope
    {
        std::unique_ptr<detail::T_saxReader>& r;
        ~ReaderScope() { r.reset(); }
    } scope{oReader};
    oReader = std::make_unique<detail::T_saxReader>(_stream);
    // A byte-order mark wins over the declared encoding.
    if (oReader->CodePage() == 0)
        oReader->SetCodePage(iCodePage);
    try {
        RunScanner();
    } catch (const core::Exception& e) {
        // A core::Exception from scanning is rethrown as EGIS_Exception with the last synced line
        // and column put in front of its message.
        const QString msg =
            core::Format(
                QStringLiteral("Error parsing XML (line %d, column %d) with the message: "), iLine,
                iColumn) +
            e.Message();
        throw EGIS_Exception(Literal(msg), sPath, iLine);
    }
}

void TGIS_SAXContentHandler::RunScanner()
{
    // Resets the break flag and the position so the handler can be used for more than one
    // document.
    bBreak = false;
    iLine = 1;
    iColumn = 1;
    detail::T_saxScanner scanner(*this, *oReader, bReadLineOnly);
    scanner.Scan();
}

QString TGIS_SAXContentHandler::RemoveWhitesFast(const QString& _str)
{
    QString out;
    out.reserve(_str.size());
    // Tab and LF become spaces, and other codes below 32, CR included, are dropped. Example:
    // "a\r\nb" becomes "a b".
    for (QChar c : _str) {
        const char16_t u = c.unicode();
        if (u == u'\t' || u == u'\n')
            out.append(QLatin1Char(' '));
        else if (u >= 32)
            out.append(c);
    }
    return out;
}

QString TGIS_SAXContentHandler::EscapeText(const QString& _str)
{
    QString out;
    out.reserve(_str.size());
    detail::AppendEscaped(out, _str);
    return out;
}

void TGIS_SAXContentHandler::StartElement(const QString&, const QString&, const QString&,
                                          const IVBSAXAttributes*)
{
}

void TGIS_SAXContentHandler::EndElement(const QString&, const QString&, const QString&) {}

void TGIS_SAXContentHandler::Characters(const QString&) {}

void TGIS_SAXContentHandler::IgnorableWhitespace(const QString&) {}

void TGIS_SAXContentHandler::StartPrefixMapping(const QString&, const QString&) {}

void TGIS_SAXContentHandler::EndPrefixMapping(const QString&) {}

void TGIS_SAXContentHandler::ProcessingInstruction(const QString&, const QString&) {}

void TGIS_SAXContentHandler::SkippedEntity(const QString&) {}

void TGIS_SAXContentHandler::PutDocumentLocator(ISAXLocator_*) {}

ISAXLocator_* TGIS_SAXContentHandler::DocumentLocator() const
{
    // The handler owns the locator; PutDocumentLocator does not replace it.
    return FLocator.get();
}

void TGIS_SAXContentHandler::Error(const ISAXLocator_*, const QString&, int) {}

void TGIS_SAXContentHandler::FatalError(const ISAXLocator_*, const QString& _message, int)
{
    // The default fatal handler throws with the file path and the locator's line, which ends the
    // parse.
    throw EGIS_Exception(_message, sPath, FLocator->LineNumber());
}

void TGIS_SAXContentHandler::IgnorableWarning(const ISAXLocator_*, const QString&, int) {}

void TGIS_SAXContentHandler::_XMLDecl(const QString&, const QString&, const QString&) {}

void TGIS_SAXContentHandler::_DocType(const QString&) {}

void TGIS_SAXContentHandler::_Content(const QString&) {}

void TGIS_SAXContentHandler::_Comment(const QString&) {}

void TGIS_SAXContentHandler::_CDATA(const QString&) {}

// ===========================================================================
// Checks shared by the writers

namespace detail {

void AppendEscaped(QString& _out, const QString& _s)
{
    // Copies the runs between special characters in one piece each. Example: a<b becomes a&lt;b.
    const QChar* p = _s.constData();
    const qsizetype n = _s.size();
    qsizetype run = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i].unicode();
        const char* rep = nullptr;
        switch (c) {
        case u'"':
            rep = "&quot;";
            break;
        case u'&':
            rep = "&amp;";
            break;
        case u'\'':
            rep = "&apos;";
            break;
        case u'<':
            rep = "&lt;";
            break;
        case u'>':
            rep = "&gt;";
            break;
        default:
            continue;
        }
        _out.append(QStringView(p + run, i - run));
        _out.append(QLatin1String(rep));
        // The next unescaped run starts after the replaced character.
        run = i + 1;
    }
    _out.append(QStringView(p + run, n - run));
}

QString InvalidXmlChars(const QString& _text)
{
    const char16_t* d = reinterpret_cast<const char16_t*>(_text.constData());
    const qsizetype n = _text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = d[i];
        // Allowed: tab, LF, CR, 0x20 to 0xD7FF, 0xE000 to 0xFFFD, and complete surrogate pairs;
        // 0xFFFE, 0xFFFF, other controls and lone surrogates are refused.
        if (c >= 0x20 && c < 0xD800)
            continue;
        if (c == u'\t' || c == u'\n' || c == u'\r')
            continue;
        if (c >= 0xE000 && c <= 0xFFFD)
            continue;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && d[i + 1] >= 0xDC00 && d[i + 1] <= 0xDFFF) {
            ++i;
            continue;
        }
        // Returns "U+" with the hex code of the first refused unit; an empty result means the text
        // is fine.
        return QStringLiteral("U+") + core::IntToHex(c, 4);
    }
    return QString();
}

namespace {

bool IsNameStart(char32_t c)
{
    // The characters XML allows at the start of a name, the colon included.
    return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c)
{
    // Characters that may follow the first: digits, "-", ".", the middle dot and the combining
    // ranges.
    return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

} // namespace

bool IsValidXmlName(const QString& _name)
{
    const char16_t* d = reinterpret_cast<const char16_t*>(_name.constData());
    const qsizetype n = _name.size();
    // An empty name is invalid.
    if (n == 0)
        return false;
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = d[i];
        // ASCII needs no surrogate handling, so it is checked at once.
        if (c < 0x80) {
            const bool ok = i == 0 ? IsNameStart(c) : IsNameChar(c);
            if (!ok)
                return false;
            continue;
        }
        // The index where the character starts, since a surrogate pair advances i by two.
        const qsizetype at = i;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= n || d[i + 1] < 0xDC00 || d[i + 1] > 0xDFFF)
                return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (d[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        if (!(at == 0 ? IsNameStart(c) : IsNameChar(c)))
            return false;
    }
    return true;
}

QString SplitCDataEnd(const QString& _text)
{
    static const QString marker = QStringLiteral("]]>");
    if (!_text.contains(marker))
        return _text;
    QString out = _text;
    // Example: "a]]>b" becomes "a]]]]><![CDATA[>b", which closes the section after "]]" and opens
    // a new one before ">".
    out.replace(marker, QStringLiteral("]]]]><![CDATA[>"));
    return out;
}

} // namespace detail

// ===========================================================================
// Writer

namespace {
// The encoded buffer is written to the stream once it reaches this size.
constexpr qsizetype kWriterBuffer = 65536;
const QString kCrLf = QStringLiteral("\r\n");
} // namespace

TGIS_SAXWriter::TGIS_SAXWriter(core::TStream& _strm) : oStream(_strm)
{
    // Output always starts at the beginning of the stream, whatever its position was.
    oStream.Seek(0, core::SeekOrigin::Beginning);
}

TGIS_SAXWriter::~TGIS_SAXWriter()
{
    try {
        // Bytes still buffered are written at destruction; a failure there is swallowed, so call
        // Flush directly to see it.
        Flush();
    } catch (...) {
        // A destructor must not throw; Flush reports it where the caller cares.
    }
}

void TGIS_SAXWriter::Flush()
{
    if (oBuffer.isEmpty())
        return;
    // iWritten counts every byte written to the stream so far.
    oStream.WriteBuffer(oBuffer.constData(), oBuffer.size());
    iWritten += oBuffer.size();
    oBuffer.resize(0);
}

void TGIS_SAXWriter::Emit()
{
    if (oBuilder.isEmpty())
        return;
    // Each call encodes what it built and clears the builder, so the text waiting for the stream
    // is always UTF-8 in oBuffer.
    AppendUtf8(oBuffer, oBuilder);
    oBuilder.resize(0);
    bAnyOutput = true;
    if (oBuffer.size() >= kWriterBuffer)
        Flush();
}

void TGIS_SAXWriter::ClosePending()
{
    // A start tag is left without its ">" until the next call, which decides between ">" and "/>";
    // anything else written into it closes it first with a line break.
    if (bEmpty) {
        oBuilder.append(u'>');
        WriteLineBreak();
        bEmpty = false;
    }
}

void TGIS_SAXWriter::WriteIndent()
{
    // Compact output, CDATA and an empty indent string write no indentation.
    if (FCompact || bInCDATA || FIndentStr.isEmpty())
        return;
    for (int i = 0; i < iIndent; ++i)
        oBuilder.append(FIndentStr);
}

void TGIS_SAXWriter::WriteLineBreak()
{
    if (FCompact || bInCDATA)
        return;
    oBuilder.append(kCrLf);
}

QString TGIS_SAXWriter::Where() const
{
    // Names the innermost open element for error messages.
    return oOpen.empty() ? QStringLiteral("at the top level")
                         : QStringLiteral("in <") + oOpen.back() + QLatin1Char('>');
}

void TGIS_SAXWriter::Refuse(const QString& _what) const
{
    throw EGIS_Exception(Literal(QStringLiteral("Cannot write XML: ") + _what + QLatin1Char('.')),
                         QString(), 0);
}

void TGIS_SAXWriter::CheckChars(const QString& _text, const QString& _what) const
{
    // A refusal names the first disallowed character and what held it.
    const QString bad = detail::InvalidXmlChars(_text);
    if (!bad.isEmpty())
        Refuse(_what + QStringLiteral(" holds ") + bad +
               QStringLiteral(", which XML does not allow"));
}

void TGIS_SAXWriter::CheckName(const QString& _name, const QString& _what) const
{
    if (!detail::IsValidXmlName(_name))
        Refuse(QLatin1Char('"') + _name + QStringLiteral("\" is not a valid ") + _what +
               QStringLiteral(" name"));
}

void TGIS_SAXWriter::StartElement(const QString&, const QString&, const QString& _qname,
                                  const IVBSAXAttributes* _attribs)
{
    // Every check runs before anything is written, so a refused call leaves the output unchanged.
    CheckName(_qname, QStringLiteral("element"));
    if (oOpen.empty() && bRootDone)
        Refuse(QStringLiteral("a second root element <") + _qname + QLatin1Char('>'));
    const int n = _attribs ? _attribs->Length() : 0;
    for (int i = 0; i < n; ++i) {
        const QString qn = _attribs->GetQName(i);
        CheckName(qn, QStringLiteral("attribute"));
        CheckChars(_attribs->GetValue(i), QStringLiteral("the attribute \"") + qn +
                                              QStringLiteral("\" of <") + _qname +
                                              QLatin1Char('>'));
        // Duplicate attribute names are compared exactly, each against all the ones before it.
        for (int k = 0; k < i; ++k)
            if (_attribs->GetQName(k) == qn)
                Refuse(QStringLiteral("<") + _qname + QStringLiteral("> has the attribute \"") +
                       qn + QStringLiteral("\" twice"));
    }
    ClosePending();
    WriteIndent();
    // The tag is written without its ">"; ClosePending, Characters or EndElement finishes it.
    oBuilder.append(u'<');
    oBuilder.append(_qname);
    for (int i = 0; i < n; ++i) {
        oBuilder.append(u' ');
        oBuilder.append(_attribs->GetQName(i));
        oBuilder.append(QLatin1String("=\""));
        detail::AppendEscaped(oBuilder, _attribs->GetValue(i));
        oBuilder.append(u'"');
    }
    // Indentation does not grow inside CDATA.
    if (!bInCDATA)
        ++iIndent;
    bEmpty = true;
    bTextNode = false;
    sQName = _qname;
    oOpen.push_back(_qname);
    Emit();
}

void TGIS_SAXWriter::EndElement(const QString&, const QString&, const QString& _qname)
{
    if (oOpen.empty())
        Refuse(QStringLiteral("the end tag </") + _qname + QStringLiteral("> closes no element"));
    // An end tag straight after its own start tag turns that tag into "<name/>".
    const bool pending = bEmpty && core::SameText(_qname, sQName);
    if (!pending && _qname != oOpen.back())
        Refuse(QStringLiteral("the end tag </") + _qname + QStringLiteral("> does not close <") +
               oOpen.back() + QLatin1Char('>'));
    // The level drops before the end tag is indented, so it lines up with its start tag.
    if (!bInCDATA)
        --iIndent;
    if (pending) {
        oBuilder.append(QLatin1String("/>"));
        WriteLineBreak();
    } else {
        // After text the end tag follows on the same line, as in <a>text</a>.
        if (!bTextNode)
            WriteIndent();
        oBuilder.append(QLatin1String("</"));
        oBuilder.append(_qname);
        oBuilder.append(u'>');
        WriteLineBreak();
    }
    bEmpty = false;
    bTextNode = false;
    oOpen.pop_back();
    // Closing the root element marks it done, so a second root is refused.
    if (oOpen.empty())
        bRootDone = true;
    Emit();
}

void TGIS_SAXWriter::Characters(const QString& _chars)
{
    CheckChars(_chars, QStringLiteral("the text ") + Where());
    // Only blanks may be written outside the root element.
    if (oOpen.empty()) {
        qsizetype b, e;
        TrimBounds(_chars, b, e);
        if (b != e)
            Refuse(QStringLiteral("text outside the root element"));
    }
    // The pending start tag gets its ">" with no line break, so the text follows it directly.
    if (bEmpty) {
        oBuilder.append(u'>');
        bEmpty = false;
    }
    // Example: one call ends with "a]" and the next brings "]>b"; joined is "a]]>b", so "]" and
    // then "]]><![CDATA[" are written, followed by ">b".
    if (bInCDATA) {
        // "]]>" may be split across calls: look at the tail of the last one too.
        const QString joined = sCDataTail + _chars;
        QString out;
        qsizetype from = 0;
        const qsizetype skip = sCDataTail.size();
        for (qsizetype at = joined.indexOf(QLatin1String("]]>")); at >= 0;
             at = joined.indexOf(QLatin1String("]]>"), at + 1)) {
            const qsizetype gt = at + 2;
            if (gt < skip)
                continue;
            out.append(QStringView(joined).mid(std::max(from, skip), gt - std::max(from, skip)));
            out.append(QLatin1String("]]><![CDATA["));
            from = gt;
        }
        out.append(QStringView(joined).mid(std::max(from, skip)));
        oBuilder.append(out);
        // The last two characters are kept to find a "]]>" that begins in this call and ends in
        // the next.
        sCDataTail = joined.right(2);
    } else {
        detail::AppendEscaped(oBuilder, _chars);
    }
    bTextNode = true;
    Emit();
}

void TGIS_SAXWriter::ProcessingInstruction(const QString& _target, const QString& _data)
{
    CheckName(_target, QStringLiteral("processing instruction"));
    const QString what =
        QStringLiteral("the processing instruction \"") + _target + QStringLiteral("\" ") + Where();
    CheckChars(_data, what);
    // "?>" in the data would end the instruction early, and the xml target is kept for the XML
    // declaration.
    if (_data.contains(QLatin1String("?>")))
        Refuse(what + QStringLiteral(" contains \"?>\""));
    if (core::SameText(_target, QStringLiteral("xml")))
        Refuse(what + QStringLiteral(" uses the reserved target"));
    ClosePending();
    WriteIndent();
    oBuilder.append(QLatin1String("<?"));
    oBuilder.append(_target);
    oBuilder.append(u' ');
    oBuilder.append(_data);
    oBuilder.append(QLatin1String("?>"));
    oBuilder.append(kCrLf);
    Emit();
}

void TGIS_SAXWriter::StartCDATA()
{
    if (oOpen.empty())
        Refuse(QStringLiteral("a CDATA section outside the root element"));
    ClosePending();
    WriteIndent();
    // A CDATA section opened here gets its text from Characters until EndCDATA, with indentation
    // and line breaks off.
    oBuilder.append(QLatin1String("<![CDATA[ "));
    bInCDATA = true;
    sCDataTail.clear();
    Emit();
}

void TGIS_SAXWriter::EndCDATA()
{
    // A space comes before the closing marker, matching the one after the opening marker.
    oBuilder.append(QLatin1String(" ]]>"));
    oBuilder.append(kCrLf);
    bInCDATA = false;
    sCDataTail.clear();
    Emit();
}

void TGIS_SAXWriter::_CDATA(const QString& _chars)
{
    if (oOpen.empty())
        Refuse(QStringLiteral("a CDATA section outside the root element"));
    CheckChars(_chars, QStringLiteral("the CDATA section ") + Where());
    ClosePending();
    WriteIndent();
    oBuilder.append(QLatin1String("<![CDATA[ "));
    // The whole section is written in one call, with any "]]>" in the text split across two
    // sections.
    oBuilder.append(detail::SplitCDataEnd(_chars));
    oBuilder.append(QLatin1String(" ]]>"));
    oBuilder.append(kCrLf);
    Emit();
}

void TGIS_SAXWriter::_Comment(const QString& _chars)
{
    const QString what = QStringLiteral("the comment ") + Where();
    CheckChars(_chars, what);
    // "--" cannot appear inside a comment; the space before "-->" keeps a comment that ends in "-"
    // from forming "--->".
    if (_chars.contains(QLatin1String("--")))
        Refuse(what + QStringLiteral(" contains \"--\""));
    ClosePending();
    WriteIndent();
    oBuilder.append(QLatin1String("<!-- "));
    oBuilder.append(_chars);
    oBuilder.append(QLatin1String(" -->"));
    oBuilder.append(kCrLf);
    Emit();
}

void TGIS_SAXWriter::_XMLDecl(const QString& _ver, const QString& _enc, const QString& _stndl)
{
    // The declaration must be the very first output, so anything written or still being built
    // refuses it.
    if (bAnyOutput || !oBuilder.isEmpty())
        Refuse(QStringLiteral("the XML declaration must come first"));
    for (const QString* v : {&_ver, &_stndl}) {
        CheckChars(*v, QStringLiteral("the XML declaration"));
        // A quote or "?" would break the quoted value or end the declaration early.
        if (v->contains(u'"') || v->contains(u'?'))
            Refuse(QStringLiteral("the XML declaration value \"") + *v +
                   QStringLiteral("\" is not valid"));
    }
    // An empty version is written as 1.0, and a UTF-8 label keeps the caller's spelling.
    const QString ver = _ver.isEmpty() ? QStringLiteral("1.0") : _ver;
    // The bytes are UTF-8 whatever label the caller hands in.
    const QString enc =
        core::SameText(_enc, QStringLiteral("UTF-8")) ? _enc : QStringLiteral("UTF-8");
    oBuilder.append(QLatin1String("<?xml version=\""));
    oBuilder.append(ver);
    oBuilder.append(QLatin1String("\" encoding=\""));
    oBuilder.append(enc);
    oBuilder.append(u'"');
    // An empty standalone value leaves the attribute out.
    if (!_stndl.isEmpty()) {
        oBuilder.append(QLatin1String(" standalone=\""));
        oBuilder.append(_stndl);
        oBuilder.append(u'"');
    }
    oBuilder.append(QLatin1String("?>"));
    oBuilder.append(kCrLf);
    Emit();
}

void TGIS_SAXWriter::_DocType(const QString& _data)
{
    // The parser reads a declaration only in the prolog.
    if (!oOpen.empty() || bRootDone)
        Refuse(QStringLiteral("a document type declaration after the root element's start"));
    CheckChars(_data, QStringLiteral("the document type declaration"));
    // The data is written as given between "<!DOCTYPE " and ">".
    oBuilder.append(QLatin1String("<!DOCTYPE "));
    oBuilder.append(_data);
    oBuilder.append(u'>');
    oBuilder.append(kCrLf);
    Emit();
}
