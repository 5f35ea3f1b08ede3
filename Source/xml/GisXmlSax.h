#pragma once

// SAX-style XML reading and writing: the attribute list of a start tag, the
// locator, the parser (which is also the base content handler whose events a
// subclass overrides) and the writer that turns SAX-style calls into XML text.
// One file per role: GisXmlSaxAttributes, GisXmlSaxStack (locator, element
// stack), GisXmlSaxUnits (the scanner's room for texts and tokens),
// GisXmlSaxReader, GisXmlSaxScanner (the scanner, a template over its sink, and
// the sink of the public events), GisXmlSax (parser and base handler),
// GisXmlSaxText (helpers shared with the writers), GisXmlSaxWriter.

#include "core/CodePage.h"
#include "core/Exceptions.h"
#include "core/Streams.h"
#include "core/Text.h"

#include <QString>
#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

class TGIS_SAXContentHandler;

namespace gis::detail {
template <typename Sink>
struct T_saxScanner;
class T_saxEventSink;

/// Characters as a document stores them: latin-1 bytes, or UTF-16 units
/// when some do not fit latin-1.
struct T_xmlChars
{
    const void* data = nullptr;
    qsizetype size = 0;
    bool wide = false;

    const uchar* Latin1() const { return static_cast<const uchar*>(data); }
    const char16_t* Utf16() const { return static_cast<const char16_t*>(data); }
    QString ToString() const
    {
        return wide ? QString(reinterpret_cast<const QChar*>(data), size)
                    : QString::fromLatin1(static_cast<const char*>(data), size);
    }
};

/// Deepest level the writers indent: deeper elements are indented as at this
/// level, so that a deeply nested document saves in a size linear in its own.
inline constexpr int MaxIndentLevels = 32;
} // namespace gis::detail

// ---------------------------------------------------------------------------
// Attributes

/// Read access to the attributes of one start tag.
class ISAXAttributes_
{
public:
    virtual ~ISAXAttributes_() = default;
    virtual int GetIndexFromName(const QString& _uri, const QString& _lname) const = 0;
    virtual int GetIndexFromQName(const QString& _qname) const = 0;
    virtual QString GetLocalName(int _index) const = 0;
    virtual QString GetQName(int _index) const = 0;
    virtual QString GetType(int _index) const = 0;
    virtual QString GetTypeFromName(const QString& _uri, const QString& _lname) const = 0;
    virtual QString GetTypeFromQName(const QString& _qname) const = 0;
    virtual QString GetURI(int _index) const = 0;
    virtual QString GetValue(int _index) const = 0;
    virtual QString GetValueFromName(const QString& _uri, const QString& _lname) const = 0;
    virtual QString GetValueFromQName(const QString& _qname) const = 0;
};

class ISAXAttributes : public ISAXAttributes_
{
public:
    virtual void GetLength(int& _len) const = 0;
    virtual void GetName(int _index, QString& _uri, int& _luri, QString& _lname, int& _llname,
                         QString& _qname, int& _lqname) const = 0;
};

class IVBSAXAttributes : public ISAXAttributes
{
public:
    virtual int Length() const = 0;
};

/// Attribute list that can be built and edited.
class IMXAttributes : public IVBSAXAttributes
{
public:
    virtual void AddAttribute(const QString& _uri, const QString& _lname, const QString& _qname,
                              const QString& _type, const QString& _value) = 0;
    virtual void Clear() = 0;
    virtual void SetAttribute(int _index, const QString& _uri, const QString& _lname,
                              const QString& _qname, const QString& _type,
                              const QString& _value) = 0;
    virtual void RemoveAttribute(int _index) = 0;
    virtual void SetLocalName(int _index, const QString& _lname) = 0;
    virtual void SetQName(int _index, const QString& _qname) = 0;
    virtual void SetType(int _index, const QString& _type) = 0;
    virtual void SetURI(int _index, const QString& _uri) = 0;
    virtual void SetValue(int _index, const QString& _value) = 0;
};

/// One attribute of a start tag.
struct TGIS_SAXAttribute
{
    QString URI;
    QString LName;
    QString QName;
    QString AType;
    QString Value;
};

/// The attribute list handed to StartElement and read by the writer. Lookups
/// compare exactly; a bad index reads as empty text (or -1) and edits nothing.
class TGIS_SAXAttributes : public IMXAttributes
{
public:
    TGIS_SAXAttributes() = default;

    int GetIndexFromName(const QString& _uri, const QString& _lname) const override;
    /// Matches the local name, not the qualified name.
    int GetIndexFromQName(const QString& _qname) const override;
    QString GetLocalName(int _index) const override;
    QString GetQName(int _index) const override;
    /// Always "CDATA".
    QString GetType(int _index) const override;
    QString GetTypeFromName(const QString& _uri, const QString& _lname) const override;
    QString GetTypeFromQName(const QString& _qname) const override;
    QString GetURI(int _index) const override;
    QString GetValue(int _index) const override;
    QString GetValueFromName(const QString& _uri, const QString& _lname) const override;
    /// Matches the local name, not the qualified name.
    QString GetValueFromQName(const QString& _qname) const override;

    void GetLength(int& _len) const override;
    void GetName(int _index, QString& _uri, int& _luri, QString& _lname, int& _llname,
                 QString& _qname, int& _lqname) const override;

    int Length() const override;

    void AddAttribute(const QString& _uri, const QString& _lname, const QString& _qname,
                      const QString& _type, const QString& _value) override;
    void Clear() override;
    void SetAttribute(int _index, const QString& _uri, const QString& _lname, const QString& _qname,
                      const QString& _type, const QString& _value) override;
    void RemoveAttribute(int _index) override;
    void SetLocalName(int _index, const QString& _lname) override;
    void SetQName(int _index, const QString& _qname) override;
    void SetType(int _index, const QString& _type) override;
    void SetURI(int _index, const QString& _uri) override;
    void SetValue(int _index, const QString& _value) override;

private:
    friend class gis::detail::T_saxEventSink;
    bool Valid(int _index) const { return _index >= 0 && _index < iCount; }
    /// The next record, in the room of one used before when there is one.
    TGIS_SAXAttribute& NextRecord();
    /// Empty again, the records keeping their room for the next tag (the scanner's Clear).
    void Rewind() { iCount = 0; }

    // The first iCount records are the list; later ones are room kept by Rewind.
    std::vector<TGIS_SAXAttribute> oAttributes;
    int iCount = 0;
};

/// Factory of attribute lists.
class CoSAXAttributes : public TGIS_SAXAttributes
{
public:
    static std::unique_ptr<IMXAttributes> _Create();
    /// The machine name is ignored.
    static std::unique_ptr<IMXAttributes> _CreateRemote(const QString& _machinename);
};

// ---------------------------------------------------------------------------
// Locator

/// Where the parser stands.
class ISAXLocator_
{
public:
    virtual ~ISAXLocator_() = default;
    virtual int ColumnNumber() const = 0;
    virtual int LineNumber() const = 0;
    virtual QString PublicId() const = 0;
    virtual QString SystemId() const = 0;
    virtual void GetColumnNumber(int& _val) const = 0;
    virtual void GetLineNumber(int& _val) const = 0;
    virtual void GetPublicId(QString& _val) const = 0;
    virtual void GetSystemId(QString& _val) const = 0;
};

namespace gis::detail {

/// The locator of a parser: its current line and column, -1 when unbound.
class T_saxLocator : public ISAXLocator_
{
public:
    explicit T_saxLocator(const TGIS_SAXContentHandler* _sax = nullptr) : oSAX(_sax) {}
    int ColumnNumber() const override;
    int LineNumber() const override;
    QString PublicId() const override { return QString(); }
    QString SystemId() const override { return QString(); }
    void GetColumnNumber(int& _val) const override { _val = ColumnNumber(); }
    void GetLineNumber(int& _val) const override { _val = LineNumber(); }
    void GetPublicId(QString& _val) const override { _val = PublicId(); }
    void GetSystemId(QString& _val) const override { _val = SystemId(); }

    const TGIS_SAXContentHandler* oSAX;
};

/// SameText (ASCII letters match either case) of two texts, inline: names and
/// prefixes are short and compared at every tag.
inline bool SameName(QStringView _a, QStringView _b)
{
    const qsizetype n = _a.size();
    if (n != _b.size())
        return false;
    const char16_t* x = _a.utf16();
    const char16_t* y = _b.utf16();
    for (qsizetype i = 0; i < n; ++i) {
        char16_t c = x[i], d = y[i];
        if (c == d)
            continue;
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + 32);
        if (d >= u'A' && d <= u'Z')
            d = char16_t(d + 32);
        if (c != d)
            return false;
    }
    return true;
}

inline bool SameName(const QString& _a, const QString& _b)
{
    return SameName(QStringView(_a), QStringView(_b));
}

/// The empty text, for references to none.
inline const QString kNoText;

/// Equal code units; names are short, so an inline loop (four units a step)
/// beats a library call.
inline bool SameUnits(QStringView _a, QStringView _b)
{
    const qsizetype n = _a.size();
    if (n != _b.size())
        return false;
    const char16_t* x = _a.utf16();
    const char16_t* y = _b.utf16();
    if (n < 4) {
        for (qsizetype i = 0; i < n; ++i)
            if (x[i] != y[i])
                return false;
        return true;
    }
    quint64 u, v;
    for (qsizetype i = 0; i + 4 < n; i += 4) {
        std::memcpy(&u, x + i, 8);
        std::memcpy(&v, y + i, 8);
        if (u != v)
            return false;
    }
    // The last four units, which may overlap the ones compared already.
    std::memcpy(&u, x + n - 4, 8);
    std::memcpy(&v, y + n - 4, 8);
    return u == v;
}

/// Bytes kept after the text of every buffer that CopyPieces reads from or
/// writes into (the indentation run, the kept names, the output room they
/// are copied to): a copy in whole pieces passes the text's end by less
/// than a piece.
inline constexpr qsizetype kSpareBytes = 16;

/// _n bytes from _from to _to in whole pieces; both have kSpareBytes more
/// room after the _n bytes.
inline void CopyPieces(char* _to, const char* _from, qsizetype _n)
{
    constexpr qsizetype kPiece = 16;
    static_assert(kPiece <= kSpareBytes, "a piece may pass the end by its size less one");
    for (qsizetype k = 0; k < _n; k += kPiece)
        std::memcpy(_to + k, _from + k, size_t(kPiece));
}

/// n units from _s to _d. Names and values are a few units long: copied in
/// pieces of fixed size, without a library call; ranges that overlap move.
inline void CopyUnits(char16_t* _d, const char16_t* _s, qsizetype _n)
{
    if (_n > 64 || (_d < _s + _n && _s < _d + _n)) {
        std::memmove(_d, _s, size_t(_n) * sizeof(char16_t));
        return;
    }
    if (_n >= 8) {
        // Pieces of eight, the last one overlapping the one before.
        for (; _n > 16; _n -= 8, _d += 8, _s += 8)
            std::memcpy(_d, _s, 16);
        char16_t head[8], tail[8];
        std::memcpy(head, _s, 16);
        std::memcpy(tail, _s + _n - 8, 16);
        std::memcpy(_d, head, 16);
        std::memcpy(_d + _n - 8, tail, 16);
        return;
    }
    if (_n & 4) {
        std::memcpy(_d, _s, 8);
        _d += 4;
        _s += 4;
    }
    if (_n & 2) {
        std::memcpy(_d, _s, 4);
        _d += 2;
        _s += 2;
    }
    if (_n & 1)
        *_d = *_s;
}

/// _dst becomes _src, in the room it has when that is enough.
[[gnu::always_inline]] inline void SetText(QString& _dst, QStringView _src)
{
    // Tokens are set millions of times: a string that holds its room alone
    // keeps it (resize never shrinks one), and the units are copied without
    // a library call.
    // Most often it holds a text of the same length (the name before at the
    // same depth): no call at all.
    const qsizetype n = _src.size();
    if (n == 0 && _dst.isEmpty())
        return;
    if (_dst.size() != n)
        _dst.resize(n);
    CopyUnits(reinterpret_cast<char16_t*>(_dst.data()), _src.utf16(), n);
}

/// _dst emptied, keeping its room.
inline void EmptyText(QString& _dst)
{
    if (!_dst.isEmpty())
        _dst.resize(0);
}

/// _src added to the end of _dst, in the room it has when that suffices.
inline void AppendText(QString& _dst, QStringView _src)
{
    const qsizetype n = _src.size();
    if (n == 0)
        return;
    const qsizetype old = _dst.size();
    if (_dst.capacity() - old < n) {
        _dst.append(_src);
        return;
    }
    _dst.resize(old + n);
    CopyUnits(reinterpret_cast<char16_t*>(_dst.data()) + old, _src.utf16(), n);
}

/// A namespace declaration of an open element.
struct T_saxNamespaceDef
{
    QString Element; ///< qualified name of the declaring element
    QString Prefix;  ///< empty for the default namespace
    QString URI;
    int Depth = 0; ///< nesting level of the declaring element (1 = outermost)
};

using T_saxNamespaceMap = std::vector<T_saxNamespaceDef>;

/// The open elements and their namespace declarations. A declaration belongs to
/// the element at its nesting level, so it stays in scope for nested elements of
/// the same name.
class T_saxStack
{
public:
    T_saxStack() = default;
    void Push(const QString& _str)
    {
        if (size_t(iCount) == oStack.size())
            oStack.emplace_back();
        SetText(oStack[size_t(iCount)], _str);
        ++iCount;
    }
    void Push(const QString& _str, T_saxNamespaceMap&& _nss)
    {
        SetText(NextRoom(), _str);
        PushNext(std::move(_nss));
    }
    /// The room of the next element's name, written before PushNext so that
    /// the name is copied once (for the scanner).
    QString& NextRoom()
    {
        // Addresses compared: a count of entries would take a division.
        QString* const room = oStack.data() + iCount;
        if (room == oStack.data() + oStack.size())
            return NewRoom();
        return *room;
    }
    /// Push of the name written into NextRoom.
    void PushNext(T_saxNamespaceMap&& _nss)
    {
        // Most elements declare nothing.
        if (_nss.empty())
            ++iCount;
        else
            PushDeclaring(std::move(_nss));
    }
    /// Closes the innermost element, ending its declarations (EndPrefixMapping for
    /// each non-empty prefix).
    void Pop()
    {
        if (iCount > 0 && (oNSStack.empty() || oNSStack.back().Depth < iCount))
            --iCount;
        else
            PopDeclaring();
    }
    /// Recovery after an end tag named _str that does not close the innermost
    /// element: when an open element of that name (ignoring case) exists, every
    /// element down to and including it is closed as by Pop; otherwise nothing.
    void ForcePop(const QString& _str);
    /// URI of the most recent declaration of the prefix (ignoring case); empty when none.
    QString ResolvePrefix(const QString& _prfx) const { return ResolvePrefixRef(_prfx); }
    /// The same without a copy; valid until the declarations change.
    const QString& ResolvePrefixRef(QStringView _prfx) const
    {
        for (auto it = oNSStack.rbegin(); it != oNSStack.rend(); ++it)
            if (SameName(it->Prefix, _prfx))
                return it->URI;
        return kNoText;
    }
    /// The URI of a name with the prefix; the empty text when none is declared.
    const QString& UriOf(QStringView _prfx) const
    {
        return oNSStack.empty() ? kNoText : ResolvePrefixRef(_prfx);
    }
    void Clear();
    QString LastIn() const;
    /// The innermost element's name without a copy; empty when none is open.
    const QString& LastInRef() const { return iCount > 0 ? oStack[size_t(iCount - 1)] : kNoText; }
    int Count() const { return iCount; }

    TGIS_SAXContentHandler* oSAX = nullptr;
    /// The first Count() entries are the open elements; later ones keep their room.
    std::vector<QString> oStack;
    std::vector<T_saxNamespaceDef> oNSStack;

private:
    QString& NewRoom();
    void PushDeclaring(T_saxNamespaceMap&& _nss);
    void PopDeclaring();

    int iCount = 0;
};

class T_saxReader;

} // namespace gis::detail

// ---------------------------------------------------------------------------
// Parser and content handler

class ISAXContentHandler_
{
public:
    virtual ~ISAXContentHandler_() = default;
    virtual void StartDocument() = 0;
    virtual void EndDocument() = 0;
    virtual void StartElement(const QString& _uri, const QString& _lname, const QString& _qname,
                              const IVBSAXAttributes* _attribs) = 0;
    virtual void EndElement(const QString& _uri, const QString& _lname, const QString& _qname) = 0;
    virtual void Characters(const QString& _chars) = 0;
    virtual void IgnorableWhitespace(const QString& _chars) = 0;
    virtual void StartPrefixMapping(const QString& _prefix, const QString& _uri) = 0;
    virtual void EndPrefixMapping(const QString& _prefix) = 0;
    virtual void ProcessingInstruction(const QString& _target, const QString& _data) = 0;
    virtual void SkippedEntity(const QString& _name) = 0;
};

class ISAXContentHandler : public ISAXContentHandler_
{
public:
    virtual void PutDocumentLocator(ISAXLocator_* _locator) = 0;
};

class IVBSAXContentHandler : public ISAXContentHandler
{
public:
    virtual ISAXLocator_* DocumentLocator() const = 0;
};

class ISAXErrorHandler_ : public IVBSAXContentHandler
{
public:
    virtual void Error(const ISAXLocator_* _locator, const QString& _message, int _code) = 0;
    virtual void FatalError(const ISAXLocator_* _locator, const QString& _message, int _code) = 0;
    virtual void IgnorableWarning(const ISAXLocator_* _locator, const QString& _message,
                                  int _code) = 0;
};

/// Error codes the scanner reports.
enum : int
{
    GIS_SAX_ERR_UNEXPECTED_CHAR = 0xF100,
    GIS_SAX_ERR_XMLDECL_POSITION = 0xF101,
    GIS_SAX_ERR_DOCTYPE_POSITION = 0xF102,
    GIS_SAX_ERR_END_TAG_MISMATCH = 0xF103,
    GIS_SAX_ERR_CHAR_REFERENCE = 0xF105,
    /// The input ended with elements open, inside markup or inside a comment.
    GIS_SAX_ERR_UNEXPECTED_END = 0xF106,
    /// Elements nested deeper than TGIS_SAXContentHandler::MaxDepth.
    GIS_SAX_ERR_TOO_DEEP = 0xF107,
    /// The declared encoding is not one any converter knows.
    GIS_SAX_ERR_UNKNOWN_ENCODING = 0xF108,
    /// The bytes are not text in the detected or declared encoding.
    GIS_SAX_ERR_UNDECODABLE = 0xF109,
    /// A character XML 1.0 does not allow (NUL, other C0 controls, a lone surrogate, U+FFFE/FFFF).
    GIS_SAX_ERR_FORBIDDEN_CHAR = 0xF10A,
    /// The input holds no root element (a document load only).
    GIS_SAX_ERR_NO_ROOT = 0xF10B,
    /// A start tag names one attribute twice.
    GIS_SAX_ERR_DUPLICATE_ATTRIBUTE = 0xF10C,
    /// A second element at the top level (a document load only).
    GIS_SAX_ERR_SECOND_ROOT = 0xF10D,
    /// An element, attribute or instruction name that is not an XML name.
    GIS_SAX_ERR_INVALID_NAME = 0xF10E,
    /// An XML declaration whose version cannot be written back (a document load only).
    GIS_SAX_ERR_BAD_DECLARATION = 0xF10F,
    /// Content that can only stand inside the root element (a document load only).
    GIS_SAX_ERR_OUTSIDE_ROOT = 0xF110,
    /// A processing instruction whose data holds "?>" (a document load only).
    GIS_SAX_ERR_BAD_INSTRUCTION = 0xF111,
};

/// The SAX parser and, at once, the base content handler: the scanner calls the
/// virtual events of this object, which do nothing here (FatalError raises).
/// Subclass it and override the events you need.
class TGIS_SAXContentHandler : public ISAXErrorHandler_
{
public:
    /// Deepest element nesting a parse accepts; one more level is a fatal error.
    static constexpr int MaxDepth = 10000;

    TGIS_SAXContentHandler();
    ~TGIS_SAXContentHandler() override;
    TGIS_SAXContentHandler(const TGIS_SAXContentHandler&) = delete;
    TGIS_SAXContentHandler& operator=(const TGIS_SAXContentHandler&) = delete;

    /// Parses a file (opened for reading; others may read it too). A file that
    /// cannot be opened raises the stream's error unchanged.
    void LoadFromFile(const QString& _path);
    /// Parses from the stream's position to its end. The stream must be seekable:
    /// the encoding pre-pass reads its beginning first. Parse errors raise
    /// EGIS_Exception "Error parsing XML (line %d, column %d) with the message: ...".
    void LoadFromStream(core::TStream& _stream);

    /// TAB and LF become blanks, other characters below 32 are removed.
    static QString RemoveWhitesFast(const QString& _str);
    /// The five XML special characters written as entity references.
    static QString EscapeText(const QString& _str);

    // ISAXContentHandler_: all do nothing.
    void StartDocument() override {}
    void EndDocument() override {}
    void StartElement(const QString& _uri, const QString& _lname, const QString& _qname,
                      const IVBSAXAttributes* _attribs) override;
    void EndElement(const QString& _uri, const QString& _lname, const QString& _qname) override;
    void Characters(const QString& _chars) override;
    void IgnorableWhitespace(const QString& _chars) override;
    void StartPrefixMapping(const QString& _prefix, const QString& _uri) override;
    void EndPrefixMapping(const QString& _prefix) override;
    void ProcessingInstruction(const QString& _target, const QString& _data) override;
    void SkippedEntity(const QString& _name) override;
    void PutDocumentLocator(ISAXLocator_* _locator) override;
    ISAXLocator_* DocumentLocator() const override;
    void Error(const ISAXLocator_* _locator, const QString& _message, int _code) override;
    /// Raises EGIS_Exception(_message, sPath, line).
    void FatalError(const ISAXLocator_* _locator, const QString& _message, int _code) override;
    void IgnorableWarning(const ISAXLocator_* _locator, const QString& _message,
                          int _code) override;

    virtual void _XMLDecl(const QString& _ver, const QString& _enc, const QString& _stndl);
    virtual void _DocType(const QString& _data);
    virtual void _Content(const QString& _chars);
    virtual void _Comment(const QString& _chars);
    virtual void _CDATA(const QString& _chars);

    int Line() const { return iLine; }
    int Column() const { return iColumn; }
    /// Code page chosen for input without byte-order mark by the last parse (0 for
    /// an encoding known by its name only).
    int CodePage() const { return iCodePage; }
    const QString& Path() const { return sPath; }

protected:
    std::unique_ptr<gis::detail::T_saxLocator> FLocator;
    std::unique_ptr<gis::detail::T_saxReader> oReader;
    int iCodePage = 65001;
    int iLine = 0;
    int iColumn = 0;
    QString sPath;
    bool bBreak = false;
    bool bEncoding = true;
    bool bReadLineOnly = false;
    bool bPreserveWhiteSpace = false;

private:
    template <typename Sink>
    friend struct gis::detail::T_saxScanner;
    /// Scans what oReader reads, handing the events to this handler. A handler
    /// that takes elements and texts by a sink of its own scans with that sink.
    virtual void RunScanner();
};

namespace gis::detail {

/// Pre-pass that reads only the beginning of the input to learn the declared encoding.
class T_saxDeclReader : public TGIS_SAXContentHandler
{
public:
    T_saxDeclReader();
    void _XMLDecl(const QString& _ver, const QString& _enc, const QString& _stndl) override;
    void StartElement(const QString& _uri, const QString& _lname, const QString& _qname,
                      const IVBSAXAttributes* _attribs) override;
    void Error(const ISAXLocator_* _locator, const QString& _message, int _code) override;
    void FatalError(const ISAXLocator_* _locator, const QString& _message, int _code) override;

    int Encoding = 65001;
    /// The name as declared; empty when the input has no declaration.
    QString EncodingName;
};

/// Whether UTF-8 is decoded with the wider vector steps the processor has
/// (chosen at start); false keeps to the steps every x86-64 has, for tests of
/// that road. Returns the setting before. Not for use while a parse runs.
bool AllowWideDecode(bool _allow);

/// Code page of a declared encoding name (ignoring case; an empty name is UTF-8);
/// 0 for a name no code page has (it may still be one iconv knows).
int EncodingNameToCodePage(const QString& _name);

/// Decoded text from a stream, by blocks or by lines, with byte-order-mark
/// detection on the first block and stateful decoding across blocks. Reading
/// stops before a character XML forbids and where the bytes cannot be decoded;
/// Problem() then tells why.
class T_saxReader
{
public:
    explicit T_saxReader(core::TStream& _stream, int _blockSize = 65536);

    /// The byte-order mark's code page, 0 without a mark; then the one set.
    int CodePage() const { return iCodePage; }
    /// Under UTF-8, bytes that are not UTF-8 are read as Windows-1252 from the
    /// first bad sequence on, so that no byte is lost.
    void SetCodePage(int _cp);
    /// Decodes by an encoding name (code pages and iconv names); a name nothing
    /// knows becomes the reader's problem.
    void SetEncodingName(const QString& _name);

    /// The next piece of text with its line ends; empty at the end.
    QString ReadBuffer();
    /// Hands back a piece read before, whose room the next read may use.
    void Recycle(QString&& _text);
    /// The next line without CR/LF, at most _max characters (a longer line comes
    /// in pieces); empty at the end and for an empty line. _ended tells whether
    /// a line break ended it.
    QString ReadLine(qsizetype _max, bool* _ended = nullptr);

    bool Eof() const { return bEof && iPos >= sPending.size(); }
    /// Why reading ended before the input's end; empty when it did not.
    const QString& Problem() const { return sProblem; }
    int ProblemCode() const { return iProblemCode; }

private:
    QByteArray ReadBytes();
    QString Decode();
    QString DecodeUtf8(const char* _data, qsizetype _size, bool _final);
    void Check(QString& _text, bool _final);
    void SetProblem(const QString& _message, int _code);

    core::TStream& oStream;
    int iBlockSize;
    int iCodePage = 0;
    QString sEncodingName;
    QByteArray oFirst;
    bool bFirstPending = false;
    bool bEof = false;
    bool bFinished = false;
    bool bSkipLf = false;
    std::optional<core::TextDecoder> oDecoder;
    QString sPending;
    qsizetype iPos = 0;
    char16_t cHigh = 0;     ///< a high surrogate held back for the next block
    QByteArray oCarry;      ///< bytes of a UTF-8 character cut by a block's end
    QByteArray oSpareBytes; ///< room of the last block of bytes
    /// The content of a plain memory stream, held so that its blocks are read
    /// where they lie (null for other streams).
    QByteArray oWhole;
    bool bInMemory = false;
    QString sSpare;         ///< room of a piece of text handed back
    bool bSwitched = false; ///< UTF-8 input met a bad byte: read on as Windows-1252
    QString sProblem;
    int iProblemCode = 0;
};

} // namespace gis::detail

// ---------------------------------------------------------------------------
// Writer

/// Writes XML text from SAX-style calls: UTF-8 without byte-order mark, CR LF
/// line breaks, indented or compact. It refuses (EGIS_Exception, nothing written
/// for that call) what would not read back as well-formed XML: invalid names,
/// characters XML 1.0 forbids, "--" in comments, "?>" in instructions; "]]>" in
/// CDATA is split over two sections.
class TGIS_SAXWriter
{
public:
    /// Seeks _strm to its start; the stream is not owned.
    explicit TGIS_SAXWriter(core::TStream& _strm);
    /// Flushes what is still buffered; errors of that last write are swallowed,
    /// so call Flush first where they matter.
    ~TGIS_SAXWriter();
    TGIS_SAXWriter(const TGIS_SAXWriter&) = delete;
    TGIS_SAXWriter& operator=(const TGIS_SAXWriter&) = delete;

    const QString& IndentString() const { return FIndentStr; }
    void SetIndentString(const QString& _value);
    bool SaveCompact() const { return FCompact; }
    void SetSaveCompact(bool _value) { FCompact = _value; }

    void StartDocument() {}
    void EndDocument() {}
    void StartElement(const QString& _uri, const QString& _lname, const QString& _qname,
                      const IVBSAXAttributes* _attribs);
    /// An attribute as the caller holds it; the texts are not copied.
    struct Attribute
    {
        const QString* QName;
        const QString* Value;
    };
    /// StartElement for attributes held by the caller.
    void StartElement(const QString& _qname, const Attribute* _attrs, qsizetype _count);
    void EndElement(const QString& _uri, const QString& _lname, const QString& _qname);
    void Characters(const QString& _chars);
    void _Content(const QString& _chars) { Characters(_chars); }
    void ProcessingInstruction(const QString& _target, const QString& _data);
    void StartCDATA();
    void EndCDATA();
    void _CDATA(const QString& _chars);
    void _Comment(const QString& _chars);
    /// An encoding label other than UTF-8 is written as "UTF-8": the bytes are UTF-8.
    void _XMLDecl(const QString& _ver, const QString& _enc, const QString& _stndl);
    void _DocType(const QString& _data);

    /// The element started last holds text: everything inside it is written as
    /// it stands, without line breaks or indentation, which a later load would
    /// otherwise take into its text.
    void SetInlineContent();

    // A document writing its own tree takes this road: each name is checked
    // and turned into its markup once, and values come as the document holds
    // them. The checks are those of the calls above, and so are the bytes.

    /// A name with its markup: "<name", " name=\"" and "</name>".
    struct KeptName
    {
        QString text;
        qsizetype at = 0;   ///< where its markup starts in the writer's store
        qsizetype size = 0; ///< bytes of the name
    };
    /// The name the caller knows by _key (which must stand for the same text
    /// as long as the writer lives), checked as the name of a _what; it lives
    /// as long as the writer.
    const KeptName* KeepName(const void* _key, const QString& _name, const char* _what)
    {
        for (size_t at = KeptHash(_key); pKeptSlots && pKeptSlots[at].key;
             at = (at + 1) & iKeptMask)
            if (pKeptSlots[at].key == _key)
                return pKeptSlots[at].name;
        return KeepNewName(_key, _name, _what);
    }
    struct DirectAttr
    {
        const KeptName* name;
        gis::detail::T_xmlChars value;
    };
    void DirectStart(const KeptName* _name, const DirectAttr* _attrs, qsizetype _count);
    /// Closes the element opened last, which DirectStart opened.
    void DirectEnd();
    /// Text inside an element, outside a CDATA section.
    void DirectText(gis::detail::T_xmlChars _text);

    /// Hands the buffered text to the stream.
    void Flush();
    /// Bytes handed to the stream so far (after Flush: everything written).
    qint64 BytesWritten() const { return iWritten; }

private:
    void ClosePending();
    bool Inline() const { return iInlineFrom != 0 && iOpen >= iInlineFrom; }
    void WriteIndent()
    {
        if (FCompact || bInCDATA || Inline())
            return;
        const qsizetype n = std::min(iIndent, gis::detail::MaxIndentLevels) * sIndentUtf8.size();
        if (n <= 0)
            return;
        if (sIndentRun.isEmpty()) [[unlikely]]
            MakeIndentRun();
        char* at = Room(n + gis::detail::kSpareBytes);
        gis::detail::CopyPieces(at, sIndentRun.constData(), n);
        iUsed += n;
    }
    /// The deepest indentation once, and room to copy it in whole pieces.
    void MakeIndentRun();
    void WriteLineBreak()
    {
        if (FCompact || bInCDATA || Inline())
            return;
        char* at = Room(2);
        at[0] = '\r';
        at[1] = '\n';
        iUsed += 2;
    }
    /// Hands a full buffer on, at the end of a call.
    void Emit();
    /// Where the next bytes go, with room for _bytes of them.
    char* Room(qsizetype _bytes)
    {
        return iUsed + _bytes <= oBuffer.size() ? pBuffer + iUsed : Grow(_bytes);
    }
    char* Grow(qsizetype _bytes);
    void Put(QLatin1StringView _ascii)
    {
        // Markup pieces are a few bytes: copied inline, not by a library call.
        char* at = Room(_ascii.size());
        for (qsizetype i = 0; i < _ascii.size(); ++i)
            at[i] = _ascii.data()[i];
        iUsed += _ascii.size();
    }
    void Put(QStringView _text);
    void PutEscaped(QStringView _text);
    size_t KeptHash(const void* _key) const
    {
        return size_t((quintptr(_key) >> 3) * 0x9E3779B97F4A7C15ull >> 32) & iKeptMask;
    }
    const KeptName* KeepNewName(const void* _key, const QString& _name, const char* _what);
    /// Bytes of the store of kept names, which holds kSpareBytes more after
    /// each piece.
    void PutPiece(qsizetype _at, qsizetype _bytes)
    {
        char* to = Room(_bytes + gis::detail::kSpareBytes);
        gis::detail::CopyPieces(to, oKeptBytes.constData() + _at, _bytes);
        iUsed += _bytes;
    }
    /// Escaped characters, refused with _what() when XML does not allow them.
    /// On a refusal, the buffer is cut back to _mark first.
    template <typename What>
    void PutChecked(gis::detail::T_xmlChars _text, What&& _what, qsizetype _mark);
    /// The name of the _i-th open element.
    const QString& OpenName(size_t _i) const
    {
        return oOpenKept[_i] ? oOpenKept[_i]->text : oOpen[_i];
    }
    /// The state after a start tag: the element is open, its start not closed.
    void Opened(const KeptName* _kept);
    /// Writes the end of the innermost element: "/>" when _pending, else its
    /// indentation and _endTag().
    template <typename EndTag>
    void CloseElement(bool _pending, EndTag&& _endTag);
    QString Where() const;

    core::TStream& oStream;
    // UTF-8 goes straight into the buffer: the first iUsed bytes are written.
    QByteArray oBuffer;
    qsizetype iUsed = 0;
    char* pBuffer = nullptr; // oBuffer's bytes, kept from its last resize
    QByteArray sIndentUtf8 = QByteArrayLiteral("  ");
    QByteArray sIndentRun; ///< the deepest indentation and kSpareBytes more; made when needed
    int iIndent = 0;
    bool bEmpty = false;
    bool bTextNode = false;
    bool bInCDATA = false;
    QString FIndentStr = QStringLiteral("  ");
    bool FCompact = false;
    qint64 iWritten = 0;
    // The first iOpen are the open elements, innermost last; later ones keep
    // room. An element of the direct road has its kept name, the others a copy.
    std::vector<QString> oOpen;
    std::vector<const KeptName*> oOpenKept;
    size_t iOpen = 0;
    // Kept names (their addresses never move), found by key in oKeptSlots
    // (open addressing, a power of two of them, at most half used).
    struct KeptSlot
    {
        const void* key = nullptr;
        const KeptName* name = nullptr;
    };
    std::deque<KeptName> oKept;
    std::vector<KeptSlot> oKeptSlots;
    const KeptSlot* pKeptSlots = nullptr; ///< oKeptSlots' first, null while there are none
    size_t iKeptMask = 0;
    QByteArray oKeptBytes; ///< the markup of every kept name, and kSpareBytes more
    // The attributes of the last start tag, when they came as an attribute list.
    std::vector<QString> oAttrTexts;
    std::vector<Attribute> oAttrViews;
    bool bRootDone = false;
    QString sCDataTail;
    size_t iInlineFrom = 0; ///< nesting level from which content is inline; 0 for none
};

namespace gis::detail {

/// Appends the text with the five characters XML reserves as entities.
void AppendEscaped(QString& _out, const QString& _s);
/// Why a text cannot stand in XML 1.0 (a forbidden character or a lone
/// surrogate), or empty text when it can.
QString InvalidXmlChars(const QString& _text);
/// ASCII characters of XML names: bit 0 set for those that may start one, a
/// non-zero entry for those that may follow.
extern const uchar* const XmlNameAscii;
/// IsValidXmlName by the full rules.
bool IsValidXmlNameSlow(const QString& _name);

/// True for a name that reads back as one XML name.
inline bool IsValidXmlName(QStringView _name)
{
    // Most names are ASCII: one table look-up per character, inline.
    const char16_t* d = _name.utf16();
    const qsizetype n = _name.size();
    if (n > 0 && d[0] < 0x80 && (XmlNameAscii[d[0]] & 1)) {
        qsizetype i = 1;
        while (i < n && d[i] < 0x80 && XmlNameAscii[d[i]])
            ++i;
        if (i == n)
            return true;
    }
    return IsValidXmlNameSlow(_name.toString());
}

inline bool IsValidXmlName(const QString& _name)
{
    return IsValidXmlName(QStringView(_name));
}

// ---- what a save refuses: the rules both save forms apply ------------------

/// Ends a save that would not read back: "Cannot write XML: " _what ".".
[[noreturn]] void RefuseXml(const QString& _what);

/// Ends a save at a text that holds what XML does not allow; _what() names it.
template <typename What>
[[noreturn]] void RefuseXmlChars(const QString& _text, What&& _what)
{
    RefuseXml(_what() + QStringLiteral(" holds ") + InvalidXmlChars(_text) +
              QStringLiteral(", which XML does not allow"));
}

/// Refuses a text that holds what XML does not allow; _what() names it (made
/// only for a refusal).
template <typename What>
void CheckXmlChars(const QString& _text, What&& _what)
{
    if (!InvalidXmlChars(_text).isEmpty())
        RefuseXmlChars(_text, _what);
}

/// Refuses a name that would not read back as one; _what: "element", ...
void CheckXmlName(const QString& _name, QLatin1StringView _what);
/// An attribute named in a refusal: the attribute "x" of <a>.
QString XmlAttrWhat(const QString& _attr, const QString& _element);
/// Where a refused part stands: "in <a>" inside the element _element, "at the
/// top level" for none (empty _element).
QString XmlWhere(const QString& _element);
/// A text named in a refusal; _where: "in <a>", ...
QString XmlTextWhat(const QString& _where);
/// Ends a save at a start tag that holds an attribute twice.
[[noreturn]] void RefuseXmlTwice(const QString& _element, const QString& _attr);
/// Ends a save at an element after the root element.
[[noreturn]] void RefuseXmlSecondRoot(const QString& _element);
/// Ends a save at a document type declaration outside the prolog; _where
/// tells where it stands.
[[noreturn]] void RefuseXmlDocType(const QString& _where);

/// Refuses a start tag of the element _name whose attributes _k and _i share a
/// name (_same(_k, _i)); _nameAt(i) gives the i-th one's.
template <typename Same, typename NameAt>
void CheckXmlAttrsOnce(const QString& _name, qsizetype _count, Same&& _same, NameAt&& _nameAt)
{
    for (qsizetype i = 1; i < _count; ++i)
        for (qsizetype k = 0; k < i; ++k)
            if (_same(k, i))
                RefuseXmlTwice(_name, _nameAt(i));
}

/// Refuses a start tag: its name, and each attribute's name, its characters
/// and a name an earlier one has. _nameAt(i) and _valueAt(i) give the i-th
/// attribute's name and value.
template <typename NameAt, typename ValueAt>
void CheckXmlStartTag(const QString& _name, qsizetype _count, NameAt&& _nameAt, ValueAt&& _valueAt)
{
    CheckXmlName(_name, QLatin1StringView("element"));
    for (qsizetype i = 0; i < _count; ++i) {
        const QString& qn = _nameAt(i);
        CheckXmlName(qn, QLatin1StringView("attribute"));
        CheckXmlChars(_valueAt(i), [&] { return XmlAttrWhat(qn, _name); });
    }
    CheckXmlAttrsOnce(
        _name, _count, [&](qsizetype _k, qsizetype _i) { return _nameAt(_k) == _nameAt(_i); },
        _nameAt);
}
/// Refuses text outside the root element that is not blank.
void CheckXmlTopText(QStringView _text);
/// Refuses a value of the XML declaration that would not read back.
void CheckXmlDeclValue(const QString& _value);

/// Refuses a comment; _where() tells where it stands ("in <a>").
template <typename Where>
void CheckXmlComment(const QString& _text, Where&& _where)
{
    auto what = [&] { return QStringLiteral("the comment ") + _where(); };
    CheckXmlChars(_text, what);
    // A plain search: the library's costs more than a short comment's check.
    if (std::u16string_view(reinterpret_cast<const char16_t*>(_text.utf16()), size_t(_text.size()))
            .find(u"--") != std::u16string_view::npos)
        RefuseXml(what() + QStringLiteral(" contains \"--\""));
}

/// Refuses a processing instruction.
template <typename Where>
void CheckXmlInstruction(const QString& _target, const QString& _data, Where&& _where)
{
    CheckXmlName(_target, QLatin1StringView("processing instruction"));
    const QString what = QStringLiteral("the processing instruction \"") + _target +
                         QStringLiteral("\" ") + _where();
    CheckXmlChars(_data, [&] { return what; });
    if (_data.contains(QLatin1String("?>")))
        RefuseXml(what + QStringLiteral(" contains \"?>\""));
    if (core::SameText(_target, QStringLiteral("xml")))
        RefuseXml(what + QStringLiteral(" uses the reserved target"));
}

/// Refuses a document type declaration; _inProlog: it stands before the root
/// element's start, else _where() tells where.
template <typename Where>
void CheckXmlDocType(const QString& _data, bool _inProlog, Where&& _where)
{
    if (!_inProlog)
        RefuseXmlDocType(_where());
    CheckXmlChars(_data, [] { return QStringLiteral("the document type declaration"); });
}

/// Refuses a CDATA section; _topLevel: it would stand outside the root element.
template <typename Where>
void CheckXmlCData(const QString& _text, bool _topLevel, Where&& _where)
{
    if (_topLevel)
        RefuseXml(QStringLiteral("a CDATA section outside the root element"));
    CheckXmlChars(_text, [&] { return QStringLiteral("the CDATA section ") + _where(); });
}

/// "]]>" split over two CDATA sections: the content between the outer markers.
QString SplitCDataEnd(const QString& _text);

/// Text for EGIS_Exception's template: its "%" signs doubled, so a message that
/// is already complete goes through unchanged.
QString Literal(QString _text);
/// UTF-8 of a text appended to a byte buffer; lone surrogates (refused before
/// writing) would become U+FFFD.
void AppendUtf8(QByteArray& _out, QStringView _s);
/// The UTF-8 of a text written at _out, which has room for 3 bytes a unit;
/// the end of what was written.
char* PutUtf8(char* _out, QStringView _s);
/// The UTF-8 of a text with the five characters XML reserves as entities,
/// checked as InvalidXmlChars checks in the same pass: null, with something
/// written, when the text holds what XML does not allow. Room for 6 bytes a
/// unit; nothing is read or written past either.
char* PutCheckedEscapedUtf8(char* _out, QStringView _s);
/// The same for latin-1 bytes.
char* PutCheckedEscapedLatin1(char* _out, const uchar* _s, qsizetype _n);
/// The one of the two above that suits the characters.
inline char* PutCheckedEscaped(char* _out, T_xmlChars _s)
{
    return _s.wide ? PutCheckedEscapedUtf8(_out, QStringView(_s.Utf16(), _s.size))
                   : PutCheckedEscapedLatin1(_out, _s.Latin1(), _s.size);
}

inline bool IsBlank(char16_t _c)
{
    return _c == u' ' || _c == u'\t' || _c == u'\n' || _c == u'\r';
}

inline bool IsQuote(char16_t _c)
{
    return _c == u'"' || _c == u'\'';
}

/// Bounds of the text without the characters of code 32 or below at both ends.
inline void TrimBounds(QStringView _s, qsizetype& _b, qsizetype& _e)
{
    const char16_t* d = _s.utf16();
    _b = 0;
    _e = _s.size();
    while (_b < _e && d[_b] <= 32)
        ++_b;
    while (_e > _b && d[_e - 1] <= 32)
        --_e;
}

} // namespace gis::detail
