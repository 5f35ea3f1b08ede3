#pragma once

// The scanner: the markup machine and the tokenizer of tags. It is one
// template over the sink it hands elements and texts to, as views into what
// it read; every other event goes to the handler. A sink has:
//   Text(QStringView _text)                       text inside an element
//   Start(const T_saxStack& _stack, size_t _depth, const QString& _qname,
//         QStringView _prefix, QStringView _local,
//         const T_saxTagAttr* _attrs, size_t _n, bool _empty)
//                                                 a start tag; _qname lies in
//                                                 the stack's next room, and
//                                                 _empty ends it at once
//   EndInnermost(const T_saxStack& _stack, size_t _depth)
//                                                 an end tag that repeats the
//                                                 start tag's name; the name
//                                                 stays in its room
//   EndRenamed(const T_saxStack& _stack, QStringView _qname,
//              QStringView _prefix, QStringView _local)
//                                                 one that spells it otherwise
// Each is called with the locator set, the stack as after the tag. Views are
// valid during the call only.

#include "GisXmlSax.h"
#include "GisXmlSaxKernels.h"
#include "GisXmlSaxUnits.h"
#include "core/Text.h"

namespace gis::detail {

/// One attribute of a tag as the scanner found it: views into the block or
/// into the token list, valid until the tag completes.
struct T_saxTagAttr
{
    QStringView qname, prefix, local, value;
    bool checked = false; ///< known to be a valid name
};

namespace scan {

// Characters that can change a state of the tag machines; others are appended
// to the current token whatever the state.
struct CharTable
{
    bool tag[128] = {};
    bool value[128] = {};
    bool content[128] = {};
    bool comment[128] = {};
    bool cdata[128] = {};
    bool entity[128] = {};
    constexpr CharTable()
    {
        for (char16_t c : kTagStops)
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
inline constexpr CharTable kChars;

inline bool Special(const bool* _table, char16_t _c)
{
    return _c < 128 && _table[_c];
}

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

inline bool IsXmlChar(int _c)
{
    return _c == 0x9 || _c == 0xA || _c == 0xD || (_c >= 0x20 && _c <= 0xD7FF) ||
           (_c >= 0xE000 && _c <= 0xFFFD) || (_c >= 0x10000 && _c <= 0x10FFFF);
}

inline const QString kMsgUnexpected = QStringLiteral("Unexpected character.");
inline const QString kMsgXmlDecl =
    QStringLiteral("XML declaration must appear before the root element.");
inline const QString kMsgDocType =
    QStringLiteral("Document type declaration must appear before the root element.");
inline const QString kMsgEndTag =
    QStringLiteral("End tag </%s> does not match the last start tag <%s>.");
inline const QString kMsgCharRef = QStringLiteral("Wrong character entity reference.");
inline const QString kMsgUnexpectedEnd = QStringLiteral("Unexpected end of input.");
inline const QString kMsgTooDeep = QStringLiteral("Elements are nested too deeply.");

// Longest piece of a line the pre-pass takes at once.
inline constexpr qsizetype kMaxLinePiece = 4096;

} // namespace scan

template <typename Sink>
struct T_saxScanner
{
    using MS = scan::MS;
    using TS = scan::TS;
    using TagAttr = T_saxTagAttr;

    T_saxScanner(TGIS_SAXContentHandler& _h, T_saxReader& _reader, bool _lineMode, Sink& _sink)
        : h(_h), sink(_sink), reader(_reader), lineMode(_lineMode)
    {
        stack.oSAX = &h;
    }

    TGIS_SAXContentHandler& h;
    Sink& sink;
    T_saxReader& reader;
    const bool lineMode;

    MS ms = MS::Content;
    MS quotedReturn = MS::StartTag;
    char16_t quoteChar = u'"';
    int matchIdx = 0;
    TS ts = TS::Name;
    TS entityReturn = TS::DQValue;
    bool hasPrefix = false;

    T_saxUnits sContent;
    T_saxUnits sEntity;
    T_saxUnits sToken;
    T_saxUnits sPrefix;
    T_saxUnits sRaw;
    QString sComment; // the comment handed to the handler last
    T_saxTokens tokens;
    T_saxStack stack;
    T_saxNamespaceMap nss;

    // Room for the attributes of one tag, kept from tag to tag: a tag fills
    // the first entries and grows the room when it has more. It starts with
    // kFirstRoom entries and never shrinks: most tags need not ask its size.
    static constexpr size_t kFirstRoom = 8;
    std::vector<TagAttr> tagAttrs = std::vector<TagAttr>(kFirstRoom);

    QString block;
    const char16_t* p = nullptr;
    const char16_t* end = nullptr;

    int line = 1;
    int col = 1;
    bool lastCR = false;
    bool stop = false; // fatal error sent
    // Text that ended at a "<" of the current block, not yet copied: most text
    // is then never collected at all. Blanks alone that end there, never
    // handed on, are not even kept: with nothing kept nor collected, the
    // "<" has no text to complete.
    QStringView vContent;

    void Sync()
    {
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
        Sync();
        stop = true;
        h.FatalError(h.FLocator.get(), _msg, _code);
    }

    void Err(const QString& _msg, int _code)
    {
        Sync();
        h.Error(h.FLocator.get(), _msg, _code);
    }

    // ---- entities ----------------------------------------------------------

    // The text of a reference named _name, appended to _out.
    void Resolve(QStringView _name, T_saxUnits& _out)
    {
        // The five as they are written nearly always, before any other spelling.
        if (_name.size() >= 2 && _name.size() <= 4) {
            if (const char16_t c = Predefined(_name.utf16(), _name.size())) {
                _out.Append(c);
                return;
            }
            static constexpr std::pair<const char16_t*, char16_t> kOthers[] = {
                {u"quot", u'"'}, {u"amp", u'&'}, {u"apos", u'\''}, {u"lt", u'<'}, {u"gt", u'>'}};
            for (const auto& [name, c] : kOthers)
                if (SameName(_name, name)) {
                    _out.Append(c);
                    return;
                }
        }
        if (_name.startsWith(u'#')) {
            int v = 0;
            if (core::TryStrToInt(_name.mid(1).toString(), v) && scan::IsXmlChar(v)) {
                if (v <= 0xFFFF) {
                    _out.Append(char16_t(v));
                } else {
                    const char32_t c = char32_t(v);
                    _out.Append(QStringView(QString::fromUcs4(&c, 1)));
                }
                return;
            }
            // A character XML forbids (NUL, a surrogate, ...) cannot be kept.
            Err(scan::kMsgCharRef, GIS_SAX_ERR_CHAR_REFERENCE);
        }
        _out.Append(u'$');
        _out.Append(_name);
        _out.Append(u';');
    }

    // ---- tokenizer ---------------------------------------------------------

    // Every name is three tokens: the qualified name, the prefix, the local name.
    void CompleteName()
    {
        if (hasPrefix) {
            tokens.AddJoined(sPrefix.View(), u':', sToken.View());
            tokens.Add(sPrefix.View());
            tokens.Add(sToken.View());
        } else {
            // The local name is the whole name: the same units.
            const int qname = tokens.Count();
            tokens.Add(sToken.View());
            tokens.AddEmpty();
            tokens.AddAgain(qname);
        }
        sToken.Clear();
        sPrefix.Clear();
        hasPrefix = false;
    }

    void AddTokenValue()
    {
        tokens.Add(sToken.View());
        sToken.Clear();
    }

    // The name so far is the prefix; the local name follows.
    void StartLocal()
    {
        sPrefix.swap(sToken);
        sToken.Clear();
        hasPrefix = true;
    }

    void Tok(char16_t _c)
    {
        switch (ts) {
        case TS::Name:
            if (IsBlank(_c)) {
                CompleteName();
                ts = TS::Between;
            } else if (_c == u':') {
                StartLocal();
                ts = TS::NameLocal;
            } else {
                sToken.Append(_c);
            }
            break;
        case TS::NameLocal:
            if (IsBlank(_c)) {
                CompleteName();
                ts = TS::Between;
            } else {
                sToken.Append(_c);
            }
            break;
        case TS::Between:
            if (IsBlank(_c))
                break;
            if (_c == u'[') {
                ts = TS::Bracketed;
            } else {
                sToken.Append(_c);
                ts = TS::AttrName;
            }
            break;
        case TS::AttrName:
            if (IsBlank(_c)) {
                CompleteName();
                tokens.AddEmpty();
                ts = TS::Between;
            } else if (_c == u':') {
                StartLocal();
                ts = TS::AttrLocal;
            } else if (_c == u'=') {
                if (sToken.Size() == 5 && SameName(sToken.View(), u"xmlns")) {
                    // The default namespace's declaration: its own prefix, no local name.
                    const int qname = tokens.Count();
                    tokens.Add(sToken.View());
                    tokens.AddAgain(qname);
                    tokens.AddEmpty();
                    sToken.Clear();
                } else {
                    CompleteName();
                }
                ts = TS::BeforeValue;
            } else {
                sToken.Append(_c);
            }
            break;
        case TS::AttrLocal:
            if (IsBlank(_c)) {
                CompleteName();
                tokens.AddEmpty();
                ts = TS::Between;
            } else if (_c == u'=') {
                CompleteName();
                ts = TS::BeforeValue;
            } else {
                sToken.Append(_c);
            }
            break;
        case TS::BeforeValue:
            if (IsBlank(_c)) {
                tokens.AddEmpty();
                ts = TS::Between;
            } else if (_c == u'"') {
                ts = TS::DQValue;
            } else if (_c == u'\'') {
                ts = TS::SQValue;
            } else {
                sToken.Append(_c);
                ts = TS::UnquotedValue;
            }
            break;
        case TS::UnquotedValue:
            if (IsBlank(_c)) {
                AddTokenValue();
                ts = TS::Between;
            } else if (_c == u'&') {
                entityReturn = ts;
                sEntity.Clear();
                ts = TS::EntityInValue;
            } else {
                sToken.Append(_c);
            }
            break;
        case TS::DQValue:
        case TS::SQValue:
            if ((_c == u'"' && ts == TS::DQValue) || (_c == u'\'' && ts == TS::SQValue)) {
                AddTokenValue();
                ts = TS::AfterValue;
            } else if (_c == u'&') {
                entityReturn = ts;
                sEntity.Clear();
                ts = TS::EntityInValue;
            } else {
                sToken.Append(_c);
            }
            break;
        case TS::EntityInValue:
            if (_c == u';') {
                Resolve(sEntity.View(), sToken);
                ts = entityReturn;
            } else {
                sEntity.Append(_c);
            }
            break;
        case TS::AfterValue:
            if (IsBlank(_c)) {
                ts = TS::Between;
            } else {
                // A next attribute written without a blank before it.
                sToken.Append(_c);
                ts = TS::AttrName;
            }
            break;
        case TS::Bracketed:
            if (_c == u']') {
                tokens.AddEmpty();
                tokens.AddEmpty();
                tokens.AddEmpty();
                AddTokenValue();
                ts = TS::AfterValue;
            } else {
                sToken.Append(_c);
            }
            break;
        }
    }

    void FinishToken()
    {
        switch (ts) {
        case TS::Name:
        case TS::NameLocal:
            CompleteName();
            break;
        case TS::AttrName:
        case TS::AttrLocal:
            CompleteName();
            tokens.AddEmpty();
            break;
        case TS::BeforeValue:
            tokens.AddEmpty();
            break;
        case TS::UnquotedValue:
        case TS::DQValue:
        case TS::SQValue:
            AddTokenValue();
            break;
        case TS::EntityInValue:
            // The reference never ended: keep what was written.
            tokens.AddJoined(sToken.View(), u'&', sEntity.View());
            break;
        default:
            break;
        }
    }

    void ResetTok()
    {
        tokens.Clear();
        sToken.Clear();
        sPrefix.Clear();
        hasPrefix = false;
        ts = TS::Name;
    }
    // ---- completions -------------------------------------------------------

    void CompleteText()
    {
        QStringView all = sContent.View();
        if (!vContent.isNull()) {
            // Nothing was collected: the text is in the block.
            all = vContent;
            vContent = QStringView();
        }
        if (stack.Count() == 0 || all.isEmpty()) {
            sContent.Clear();
            return;
        }
        qsizetype b, e;
        TrimBounds(all, b, e);
        if (b == e) {
            sContent.Clear();
            return;
        }
        Sync();
        sink.Text(h.bPreserveWhiteSpace ? all : all.mid(b, e - b));
        sContent.Clear();
    }

    // The collected text less its last two units ("--" or "]]"), trimmed.
    QString CollectedLessTwo()
    {
        sContent.Truncate(sContent.Size() >= 2 ? sContent.Size() - 2 : 0);
        qsizetype b, e;
        TrimBounds(sContent.View(), b, e);
        QString text = sContent.View(b, e - b).toString();
        sContent.Clear();
        return text;
    }

    void CompleteComment()
    {
        ms = MS::Content;
        const QString text = CollectedLessTwo();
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
            h.Characters(text);
            h._CDATA(text);
        }
    }

    void CompleteDoctype()
    {
        ms = MS::Content;
        if (stack.Count() > 0)
            Err(scan::kMsgDocType, GIS_SAX_ERR_DOCTYPE_POSITION);
        if (stop)
            return;
        qsizetype b, e;
        TrimBounds(sContent.View(), b, e);
        const QString text = sContent.View(b, e - b).toString();
        sContent.Clear();
        Sync();
        h._DocType(text);
    }

    void CompleteInstr()
    {
        ms = MS::Content;
        FinishToken();
        const QStringView target = tokens.At(0);
        if (SameName(target, u"xml")) {
            if (stack.Count() > 0)
                Err(scan::kMsgXmlDecl, GIS_SAX_ERR_XMLDECL_POSITION);
            QString ver = QStringLiteral("1.0");
            QString enc = QStringLiteral("UTF-8");
            bool standalone = true;
            for (int i = 3; i + 3 < tokens.Count(); i += 4) {
                const QStringView name = tokens.At(i);
                const QStringView value = tokens.At(i + 3);
                if (SameName(name, u"version"))
                    ver = value.toString();
                else if (SameName(name, u"encoding"))
                    enc = value.toString();
                else if (SameName(name, u"standalone"))
                    standalone = SameName(value, u"yes");
            }
            ResetTok();
            sRaw.Clear();
            if (stop)
                return;
            Sync();
            h._XMLDecl(ver, enc, standalone ? QStringLiteral("yes") : QStringLiteral("no"));
            return;
        }
        const QString name = target.toString();
        if (!IsValidXmlName(target)) {
            Fatal(Literal(QLatin1Char('"') + name + QStringLiteral("\" is not a valid XML name.")),
                  GIS_SAX_ERR_INVALID_NAME);
            return;
        }
        // The data is the instruction's text after its target, as written.
        const QStringView raw = sRaw.View();
        qsizetype skip = raw.startsWith(target) ? target.size() : 0;
        while (skip < raw.size() && IsBlank(raw[skip].unicode()))
            ++skip;
        const QString data = raw.mid(skip).toString();
        ResetTok();
        sRaw.Clear();
        Sync();
        h.ProcessingInstruction(name, data);
    }

    void CompleteStart(bool _empty)
    {
        FinishToken();
        size_t n = 0;
        bool decls = false;
        for (int i = 3; i + 3 < tokens.Count(); i += 4) {
            if (n == tagAttrs.size())
                tagAttrs.resize(n * 2);
            TagAttr& a = tagAttrs[n++];
            a = TagAttr{tokens.At(i), tokens.At(i + 1), tokens.At(i + 2), tokens.At(i + 3)};
            decls = decls || IsXmlnsPrefix(a.prefix);
        }
        EmitStart(tokens.At(0), tokens.At(1), tokens.At(2), _empty, false, n, decls);
        ResetTok();
    }

    static bool IsXmlnsPrefix(QStringView _prefix)
    {
        return _prefix.size() == 5 && SameName(_prefix, u"xmlns");
    }

    // The events of a start tag whose names and first _n attributes (tagAttrs)
    // are known; _decls tells whether an attribute may declare a namespace.
    // The token state is left as it is: the caller resets what it used.
    [[gnu::always_inline]] void EmitStart(QStringView _qname, QStringView _prefix,
                                          QStringView _local, bool _empty, bool _checked, size_t _n,
                                          bool _decls)
    {
        ms = MS::Content;
        if (stack.Count() >= TGIS_SAXContentHandler::MaxDepth) {
            Fatal(scan::kMsgTooDeep, GIS_SAX_ERR_TOO_DEEP);
            return;
        }
        // A valid name with at most one valid attribute has nothing to check.
        const bool known = _checked && (_n == 0 || (_n == 1 && tagAttrs[0].checked));
        if (!known && !CheckNames(_qname, _checked, _n))
            return;
        if (!nss.empty())
            nss.clear();
        const TagAttr* const ta = tagAttrs.data();
        if (_decls && !_empty)
            for (size_t i = 0; i < _n; ++i)
                if (IsXmlnsPrefix(ta[i].prefix))
                    nss.push_back(T_saxNamespaceDef{_qname.toString(), ta[i].local.toString(),
                                                    ta[i].value.toString(), 0});
        // The name goes straight into the element stack's next room, where an
        // end tag that repeats it finds it.
        const size_t depth = size_t(stack.Count());
        QString& qname = stack.NextRoom();
        SetText(qname, _qname);
        Sync();
        sink.Start(stack, depth, qname, _prefix, _local, ta, _n, _empty);
        if (!_empty)
            PushOpened();
    }

    // The element whose name is in the stack's next room becomes the innermost
    // open one; its declarations are reported.
    [[gnu::always_inline]] void PushOpened()
    {
        // Most elements declare nothing.
        if (nss.empty())
            stack.PushNext(std::move(nss));
        else
            PushDeclaring();
    }

    void PushDeclaring()
    {
        const size_t first = stack.oNSStack.size();
        const bool any = !nss.empty();
        stack.PushNext(std::move(nss));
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

    // Names the writer could not write back, and an attribute named twice, are
    // refused here rather than lost or changed.
    bool CheckNames(QStringView _qname, bool _checked, size_t _n)
    {
        if (!_checked && !IsValidXmlName(_qname)) {
            Fatal(Literal(QLatin1Char('"') + _qname.toString() +
                          QStringLiteral("\" is not a valid XML name.")),
                  GIS_SAX_ERR_INVALID_NAME);
            return false;
        }
        const TagAttr* const ta = tagAttrs.data();
        for (size_t i = 0; i < _n; ++i) {
            const QStringView aq = ta[i].qname;
            if (!ta[i].checked && !IsValidXmlName(aq)) {
                Fatal(Literal(QLatin1Char('"') + aq.toString() +
                              QStringLiteral("\" is not a valid XML name.")),
                      GIS_SAX_ERR_INVALID_NAME);
                return false;
            }
            for (size_t k = 0; k < i; ++k)
                if (SameUnits(ta[k].qname, aq)) {
                    Fatal(Literal(QStringLiteral("Attribute \"") + aq.toString() +
                                  QStringLiteral("\" appears twice in <") + _qname.toString() +
                                  QStringLiteral(">.")),
                          GIS_SAX_ERR_DUPLICATE_ATTRIBUTE);
                    return false;
                }
        }
        return true;
    }

    void CompleteEnd()
    {
        FinishToken();
        EmitEnd(tokens.At(0), tokens.At(1), tokens.At(2));
    }

    void EmitEnd(QStringView _qname, QStringView _prefix, QStringView _local)
    {
        ms = MS::Content;
        const bool open = stack.Count() > 0;
        const bool asStarted = open && SameUnits(_qname, stack.LastInRef());
        if (asStarted || (open && SameName(_qname, stack.LastInRef()))) {
            Sync();
            stack.Pop();
            // The popped name keeps its room until the next start tag.
            if (asStarted)
                sink.EndInnermost(stack, size_t(stack.Count()));
            else
                sink.EndRenamed(stack, _qname, _prefix, _local);
        } else {
            const QString name = _qname.toString();
            Err(core::Format(scan::kMsgEndTag, name, stack.LastIn()), GIS_SAX_ERR_END_TAG_MISMATCH);
            if (!stop)
                stack.ForcePop(name);
        }
        ResetTok();
    }

    // ---- markup step -------------------------------------------------------

    void Markup(char16_t _c)
    {
        switch (ms) {
        case MS::Content:
            if (_c == u'&') {
                sEntity.Clear();
                ms = MS::EntityInContent;
            } else if (_c == u'<') {
                CompleteText();
                ms = MS::AfterLt;
            } else {
                sContent.Append(_c);
            }
            break;
        case MS::EntityInContent:
            if (_c == u';') {
                Resolve(sEntity.View(), sContent);
                ms = MS::Content;
            } else {
                sEntity.Append(_c);
            }
            break;
        case MS::AfterLt:
            if (_c == u'!') {
                ms = MS::AfterLtBang;
            } else if (_c == u'/') {
                ms = MS::EndTag;
            } else if (_c == u'?') {
                sRaw.Clear();
                ms = MS::InstrStart;
            } else if (IsBlank(_c)) {
                Fatal(scan::kMsgUnexpected, GIS_SAX_ERR_UNEXPECTED_CHAR);
            } else {
                Tok(_c);
                ms = MS::TagNameStart;
            }
            break;
        case MS::InstrStart:
            if (_c == u'?') {
                ms = MS::InstrEnd;
            } else {
                sRaw.Append(_c);
                Tok(_c);
                ms = MS::InstrBody;
            }
            break;
        case MS::InstrBody:
            if (IsQuote(_c)) {
                sRaw.Append(_c);
                Tok(_c);
                quoteChar = _c;
                quotedReturn = MS::InstrBody;
                ms = MS::Quoted;
            } else if (_c == u'?') {
                ms = MS::InstrEnd;
            } else {
                sRaw.Append(_c);
                Tok(_c);
            }
            break;
        case MS::InstrEnd:
            if (_c == u'>')
                CompleteInstr();
            else
                Fatal(scan::kMsgUnexpected, GIS_SAX_ERR_UNEXPECTED_CHAR);
            break;
        case MS::TagNameStart:
            if (_c == u'/') {
                ms = MS::EmptyTagEnd;
            } else if (_c == u'>') {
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
                Fatal(scan::kMsgUnexpected, GIS_SAX_ERR_UNEXPECTED_CHAR);
            break;
        case MS::EndTag:
            if (_c == u'>')
                CompleteEnd();
            else
                Tok(_c);
            break;
        case MS::Quoted:
            if (quotedReturn == MS::InstrBody)
                sRaw.Append(_c);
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
                Fatal(scan::kMsgUnexpected, GIS_SAX_ERR_UNEXPECTED_CHAR);
            }
            break;
        case MS::BangDash:
            if (_c == u'-')
                ms = MS::Comment;
            else
                Fatal(scan::kMsgUnexpected, GIS_SAX_ERR_UNEXPECTED_CHAR);
            break;
        case MS::BangCData:
            if (_c != u"CDATA["[matchIdx]) {
                Fatal(scan::kMsgUnexpected, GIS_SAX_ERR_UNEXPECTED_CHAR);
            } else if (++matchIdx == 6) {
                ms = MS::CData;
            }
            break;
        case MS::BangDoctype:
            if (_c != u"OCTYPE"[matchIdx]) {
                Fatal(scan::kMsgUnexpected, GIS_SAX_ERR_UNEXPECTED_CHAR);
            } else if (++matchIdx == 6) {
                ms = MS::Doctype;
            }
            break;
        case MS::Comment:
            sContent.Append(_c);
            if (_c == u'-')
                ms = MS::CommentDash;
            break;
        case MS::CommentDash:
            sContent.Append(_c);
            ms = _c == u'-' ? MS::CommentDashDash : MS::Comment;
            break;
        case MS::CommentDashDash:
            if (_c == u'>') {
                CompleteComment();
            } else {
                sContent.Append(_c);
                ms = MS::Comment;
            }
            break;
        case MS::CData:
            sContent.Append(_c);
            if (_c == u']')
                ms = MS::CDataBr;
            break;
        case MS::CDataBr:
            sContent.Append(_c);
            ms = _c == u']' ? MS::CDataBrBr : MS::CData;
            break;
        case MS::CDataBrBr:
            if (_c == u'>') {
                CompleteCData();
            } else {
                sContent.Append(_c);
                if (_c != u']')
                    ms = MS::CData;
            }
            break;
        case MS::Doctype:
            if (_c == u'>') {
                CompleteDoctype();
            } else {
                sContent.Append(_c);
                if (_c == u'[')
                    ms = MS::InternalSubset;
            }
            break;
        case MS::InternalSubset:
            sContent.Append(_c);
            if (_c == u']')
                ms = MS::Doctype;
            break;
        }
    }

    // ---- main loop ---------------------------------------------------------

    bool NextBlock()
    {
        if (lineMode) {
            // The line break stays a blank between tokens ("<?xml" LF "version=...").
            bool ended = false;
            block = reader.ReadLine(scan::kMaxLinePiece, &ended);
            if (ended && !block.isEmpty())
                block.append(u'\n');
        } else {
            // Nothing points into the old block any more: its room is reused.
            reader.Recycle(std::move(block));
            block = reader.ReadBuffer();
        }
        if (block.isEmpty()) {
            if (!reader.Problem().isEmpty())
                Fatal(Literal(reader.Problem()), reader.ProblemCode());
            return false;
        }
        p = reinterpret_cast<const char16_t*>(block.constData());
        end = p + block.size();
        return true;
    }

    // Appends the run of ordinary characters from p (none of them in _table) to
    // _dst; returns how many were taken.
    qsizetype Run(const bool* _table, T_saxUnits& _dst)
    {
        const char16_t* q = p;
        while (q < end && !scan::Special(_table, *q))
            ++q;
        const qsizetype n = q - p;
        if (n == 0)
            return 0;
        _dst.Append(QStringView(p, n));
        col += int(n);
        lastCR = false;
        p = q;
        return n;
    }

    // A reference in text whose ";" is in the block on the same line, taken as
    // the markup steps take it; false, having taken nothing, for any other.
    bool EntityRun()
    {
        const char16_t* const b = p + 1;
        const char16_t* q = b;
        while (q < end && *q != u';' && *q != u'\n' && *q != u'\r')
            ++q;
        if (q >= end || *q != u';')
            return false;
        col += int(q + 1 - p);
        lastCR = false;
        p = q + 1;
        if (const char16_t c = Predefined(b, q - b)) {
            sContent.Append(c);
            return true;
        }
        Resolve(QStringView(b, q), sContent);
        return true;
    }

    // The character of one of the five references as they are written nearly
    // always (Resolve's first answers), or 0: no text is made for the name.
    static char16_t Predefined(const char16_t* _n, qsizetype _size)
    {
        switch (_size) {
        case 2:
            if (_n[1] == u't')
                return _n[0] == u'l' ? u'<' : _n[0] == u'g' ? u'>' : 0;
            return 0;
        case 3:
            return _n[0] == u'a' && _n[1] == u'm' && _n[2] == u'p' ? u'&' : 0;
        case 4:
            if (_n[0] == u'q' && _n[1] == u'u' && _n[2] == u'o' && _n[3] == u't')
                return u'"';
            return _n[0] == u'a' && _n[1] == u'p' && _n[2] == u'o' && _n[3] == u's' ? u'\'' : 0;
        default:
            return 0;
        }
    }

    // The most common text, a line end and an indentation before a tag, taken
    // as ContentRun takes it with fewer steps; false, having taken nothing, for
    // any other text.
    [[gnu::always_inline]] bool IndentRun()
    {
        const char16_t* q = p;
        if (end - q < 18 || !sContent.Empty())
            return false;
        int ln = line;
        if (*q == u'\r') {
            if (q[1] != u'\n')
                return false;
            q += 2;
            ++ln;
        } else if (*q == u'\n') {
            ++q;
            if (!lastCR)
                ++ln;
        } else {
            return false;
        }
        const char16_t* const lineStart = q;
        q = SkipIndent(q, end);
        if (q >= end || *q != u'<')
            return false;
        line = ln;
        col = 1 + int(q - lineStart);
        lastCR = false;
        p = q;
        return true;
    }

    // Text up to the next "<" or "&", line ends included and counted as Take does.
    bool ContentRun()
    {
        const T_textRun run = ScanText(p, end, col, lastCR);
        const char16_t* const q = run.stop;
        const bool blank = run.blank;
        if (q == p)
            return false;
        if (sContent.Empty() && q < end && *q == u'<') {
            if (!blank)
                vContent = QStringView(p, q - p);
        } else {
            sContent.Append(QStringView(p, q - p));
        }
        line += run.lines;
        col = run.col;
        lastCR = run.cr;
        p = q;
        return true;
    }

    // The tag states where an ordinary character is appended to the token; some
    // of them move on to the state that then keeps appending.
    bool TagRun()
    {
        switch (ts) {
        case TS::EntityInValue:
            return Run(scan::kChars.tag, sEntity) > 0;
        case TS::Between:
        case TS::AfterValue:
            if (Run(scan::kChars.tag, sToken) == 0)
                return false;
            ts = TS::AttrName;
            return true;
        case TS::BeforeValue:
            if (Run(scan::kChars.tag, sToken) == 0)
                return false;
            ts = TS::UnquotedValue;
            return true;
        default:
            return Appendable(ts) && Run(scan::kChars.tag, sToken) > 0;
        }
    }

    // ---- whole tags within the block ------------------------------------------

    // A name with at most one ":" from _q on; its end, or null when there is
    // none or it runs to the block's end. _valid tells whether it is an ASCII
    // XML name, which then needs no check of its own.
    [[gnu::always_inline]] const char16_t* ScanName(const char16_t* _q, const char16_t*& _colon,
                                                    bool& _valid) const
    {
        const T_nameScan n = gis::detail::ScanName(_q, end);
        _colon = n.colon;
        _valid = n.ascii;
        return n.end == _q || n.end >= end ? nullptr : n.end;
    }

    // The same out of line, for the few end tags that do not repeat the
    // innermost element's name: inlined, its steps would cost every end tag.
    [[gnu::noinline]] const char16_t* ScanNameApart(const char16_t* _q, const char16_t*& _colon,
                                                    bool& _valid) const
    {
        return ScanName(_q, _colon, _valid);
    }

    // The common start tag, whole in the block: a name, attributes with quoted
    // values without references, single blanks between them, no line break. It
    // gives the names the tag machines would give; anything else is left to them.
    bool FastStartTag()
    {
        if (!tokens.Empty() || !sToken.Empty() || hasPrefix)
            return false;
        const char16_t* colon = nullptr;
        bool nameValid = false;
        const char16_t* q = ScanName(p, colon, nameValid);
        if (!q)
            return false;
        const char16_t* const nameEnd = q;
        const char16_t* const nameColon = colon;
        TagAttr* ta = tagAttrs.data();
        size_t n = 0;
        bool decls = false;
        bool empty = false;
        for (;;) {
            if (q >= end)
                return false;
            if (*q == u'>') {
                ++q;
                break;
            }
            if (*q == u'/') {
                if (q + 1 >= end || q[1] != u'>')
                    return false;
                q += 2;
                empty = true;
                break;
            }
            if (*q != u' ')
                return false;
            while (q < end && *q == u' ')
                ++q;
            if (q >= end)
                return false;
            if (*q == u'>' || *q == u'/')
                continue;
            const char16_t* const b = q;
            bool valid = false;
            const char16_t* const e = ScanName(q, colon, valid);
            if (!e || *e != u'=' || e + 1 >= end)
                return false;
            q = e + 1;
            const char16_t quote = *q;
            if (quote != u'"' && quote != u'\'')
                return false;
            const char16_t* const vb = ++q;
            // To the quote; anything else it stops at is left to the tag machines.
            q = FindValueStop(q, end, quote);
            if (q >= end || *q != quote)
                return false;
            if (n >= kFirstRoom && n == tagAttrs.size()) {
                tagAttrs.resize(n * 2);
                ta = tagAttrs.data();
            }
            TagAttr& a = ta[n++];
            a.qname = QStringView(b, e);
            a.value = QStringView(vb, q);
            a.checked = valid;
            if (colon) {
                a.prefix = QStringView(b, colon);
                a.local = QStringView(colon + 1, e);
                decls = decls || IsXmlnsPrefix(a.prefix);
            } else if (IsXmlnsIgnoringCase(a.qname)) {
                a.prefix = a.qname;
                a.local = QStringView();
                decls = true;
            } else {
                a.prefix = QStringView();
                a.local = a.qname;
            }
            ++q;
        }
        col += int(q - p);
        lastCR = false;
        const char16_t* const nameBegin = p;
        p = q;
        // The token state was clear before the tag and the tag did not use it.
        const QStringView qname(nameBegin, nameEnd);
        EmitStart(qname, nameColon ? QStringView(nameBegin, nameColon) : QStringView(),
                  nameColon ? QStringView(nameColon + 1, nameEnd) : qname, empty, nameValid, n,
                  decls);
        return true;
    }

    static bool IsXmlnsIgnoringCase(QStringView _name)
    {
        if (_name.size() != 5)
            return false;
        for (int i = 0; i < 5; ++i) {
            char16_t c = _name[i].unicode();
            if (c >= u'A' && c <= u'Z')
                c = char16_t(c + 32);
            if (c != u"xmlns"[i])
                return false;
        }
        return true;
    }

    // "</name>" whole in the block.
    bool FastEndTag()
    {
        if (!tokens.Empty() || !sToken.Empty() || hasPrefix)
            return false;
        // Most end tags repeat the innermost start tag's name, a valid name.
        const QString& top = stack.LastInRef();
        const qsizetype n = top.size();
        if (n > 0 && end - p > n && p[n] == u'>' && SameUnits(QStringView(p, n), top)) {
            col += int(n + 1);
            lastCR = false;
            p += n + 1;
            ms = MS::Content;
            Sync();
            stack.Pop();
            sink.EndInnermost(stack, size_t(stack.Count()));
            return true;
        }
        const char16_t* colon = nullptr;
        bool valid = false;
        const char16_t* const q = ScanNameApart(p, colon, valid);
        if (!q || *q != u'>')
            return false;
        const char16_t* const b = p;
        col += int(q + 1 - p);
        lastCR = false;
        p = q + 1;
        if (colon)
            EmitEnd(QStringView(b, q), QStringView(b, colon), QStringView(colon + 1, q));
        else
            EmitEnd(QStringView(b, q), QStringView(), QStringView(b, q));
        return true;
    }

    // "!-- ... -->" whole in the block, on one line, its first "--" the one
    // that ends it: the comment the markup machine would give, at once.
    bool FastComment()
    {
        if (end - p < 6 || p[1] != u'-' || p[2] != u'-' || !sContent.Empty())
            return false;
        const char16_t* const b = p + 3;
        const char16_t* q = b;
        for (;;) {
            q = FindCommentStop(q, end);
            if (end - q < 3 || *q != u'-')
                return false;
            if (q[1] == u'-')
                break;
            ++q; // a single dash stays text
        }
        if (q[2] != u'>')
            return false;
        qsizetype tb, te;
        TrimBounds(QStringView(b, q), tb, te);
        col += int(q + 3 - p);
        lastCR = false;
        p = q + 3;
        ms = MS::Content;
        if (tb == te)
            return true;
        SetText(sComment, QStringView(b + tb, te - tb));
        Sync();
        h._Comment(sComment);
        return true;
    }

    bool AfterLt()
    {
        if (ts != TS::Name)
            return false;
        if (*p == u'/') {
            ++p;
            ++col;
            lastCR = false;
            ms = MS::EndTag;
            if (p < end)
                FastEndTag();
            return true;
        }
        if (*p == u'!')
            return FastComment();
        if (FastStartTag())
            return true;
        // The tag name: its first character leads to *tag name start*, the
        // next ones to *start tag*.
        const qsizetype n = Run(scan::kChars.tag, sToken);
        if (n == 0)
            return false;
        ms = n >= 2 ? MS::StartTag : MS::TagNameStart;
        return true;
    }

    bool FastPath()
    {
        switch (ms) {
        case MS::Content:
            // Text and whole tags in turn, while the block lasts and nothing
            // else comes up.
            for (bool moved = false; p < end;) {
                if (*p == u'&') {
                    if (!EntityRun())
                        return moved;
                    if (stop || h.bBreak)
                        return true;
                    moved = true;
                    continue;
                }
                if (*p != u'<') {
                    // An indentation ends at a "<": its tag follows at once.
                    const bool indent = IndentRun();
                    if (!indent && !ContentRun())
                        return moved;
                    moved = true;
                    if (!indent)
                        continue;
                }
                // Taken as the markup step takes it, and the tag after it at once.
                ++p;
                ++col;
                lastCR = false;
                ms = MS::AfterLt;
                if (!vContent.isNull() || !sContent.Empty()) {
                    CompleteText();
                    if (stop || h.bBreak)
                        return true;
                }
                if (p == end)
                    return true;
                AfterLt();
                if (stop || h.bBreak || ms != MS::Content)
                    return true;
                moved = true;
            }
            return true;
        case MS::EntityInContent:
            return Run(scan::kChars.entity, sEntity) > 0;
        case MS::Comment:
            return Run(scan::kChars.comment, sContent) > 0;
        case MS::CData:
            return Run(scan::kChars.cdata, sContent) > 0;
        case MS::AfterLt:
            return AfterLt();
        case MS::TagNameStart:
            if (ts != TS::Name || Run(scan::kChars.tag, sToken) == 0)
                return false;
            ms = MS::StartTag;
            return true;
        case MS::StartTag:
            return TagRun();
        case MS::EndTag:
            if (ts == TS::Between || ts == TS::AfterValue || ts == TS::BeforeValue)
                return false;
            if (ts == TS::Name && FastEndTag())
                return true;
            return TagRun();
        case MS::Quoted:
            if (quotedReturn != MS::StartTag)
                return false;
            if (ts == TS::DQValue || ts == TS::SQValue)
                return Run(scan::kChars.value, sToken) > 0;
            return TagRun();
        default:
            return false;
        }
    }

    void Scan()
    {
        h.bBreak = false;
        Sync();
        h.StartDocument();
        if (h.bBreak)
            return;
        for (;;) {
            if (p == end) {
                if (!NextBlock()) {
                    if (stop || h.bBreak)
                        return;
                    break;
                }
            }
            if (FastPath()) {
                // A handler may have ended the parse in an event of the run.
                if (stop || h.bBreak)
                    return;
                continue;
            }
            const char16_t c = *p++;
            Take(c);
            Markup(c);
            if (stop || h.bBreak)
                return;
        }
        if (reader.Eof() &&
            (stack.Count() > 0 || (ms != MS::Content && ms != MS::EntityInContent))) {
            Fatal(scan::kMsgUnexpectedEnd, GIS_SAX_ERR_UNEXPECTED_END);
            return;
        }
        Sync();
        h.EndDocument();
    }
};

} // namespace gis::detail
