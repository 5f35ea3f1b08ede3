// The builder: grows a document's tree from the parser's events, keeps its
// values in shared blocks and shares one record of each name.

#include "GisXmlDocPrivate.h"
#include "GisXmlSaxScanner.h"

#include <algorithm>
#include <cstring>

using namespace gis::detail;

namespace {

// A comment may not hold "--": other programs write such comments (rules of
// dashes), so they load with a blank between the dashes rather than fail.
bool HasDoubleDash(QStringView _text)
{
    // Of two units side by side one stands at an odd index.
    const char16_t* d = _text.utf16();
    const qsizetype n = _text.size();
    for (qsizetype i = 1; i < n; i += 2)
        if (d[i] == u'-' && (d[i - 1] == u'-' || (i + 1 < n && d[i + 1] == u'-')))
            return true;
    return false;
}

QString WritableComment(const QString& _text)
{
    QString out;
    out.reserve(_text.size() + 8);
    for (const QChar c : _text) {
        if (c == u'-' && !out.isEmpty() && out.back() == u'-')
            out.append(u' ');
        out.append(c);
    }
    return out;
}

// Names of the nodes that have none of their own, for the whole process.
const T_xmlNames* FixedNames(const QString& _qname)
{
    return MakeNames(QString(), _qname).take(); // never freed
}

const T_xmlNames* TextNames()
{
    static const T_xmlNames* const names = FixedNames(kText);
    return names;
}

// The scanner's sink for a load: elements and texts straight into the tree.
class T_domSink
{
public:
    explicit T_domSink(T_domContentHandler& _b) : b(_b) {}

    void Text(QStringView _text) { b.Text(_text); }
    [[gnu::always_inline]] void Start(const T_saxStack& _stack, size_t, const QString& _qname,
                                      QStringView _prefix, QStringView, const T_saxTagAttr* _attrs,
                                      size_t _n, bool _empty)
    {
        b.Start(_stack.UriOf(_prefix), _qname, _attrs, _n, _stack);
        if (_empty)
            b.End();
    }
    void EndInnermost(const T_saxStack&, size_t) { b.End(); }
    void EndRenamed(const T_saxStack&, QStringView, QStringView, QStringView) { b.End(); }

private:
    T_domContentHandler& b;
};

} // namespace

// ---- content handler --------------------------------------------------------

T_domContentHandler::T_domContentHandler(TGIS_XMLDocument* _doc)
    : oDoc(_doc), oNode(nullptr), pTextNames(TextNames())
{
    bPreserveWhiteSpace = _doc->ParseOptions().testFlag(poPreserveWhiteSpace);
}

void T_domContentHandler::StartDocument()
{
    bStarted = true;
    bRoot = false;
    oDoc->Reset();
    oNode = oDoc->FNode.get();
}

// A load makes every node and list here: they are made in place in the pool,
// without the calls and the second writes of the general roads.
TGIS_XMLNode* T_domContentHandler::NewChild(T_xmlPool& _pool, const T_xmlNames* _names,
                                            TNodeType _type)
{
    TGIS_XMLNode* parent = oNode;
    TGIS_XMLNodeList* list = parent->pNodes.get();
    if (!list) {
        if (parent->bPooled)
            list = ::new (_pool.Allocate(sizeof(TGIS_XMLNodeList))) TGIS_XMLNodeList(parent, true);
        else
            list = parent->NewList();
        parent->pNodes.reset(list);
    }
    T_xmlNodeSlots& kids = list->oNodes;
    auto* node = ::new (_pool.Allocate(sizeof(TGIS_XMLNode)))
        TGIS_XMLNode(TGIS_XMLNode::T_pooled{}, oDoc, parent, _names, _type, list, int(kids.size()));
    kids.push_new(node, list->bPooled ? list : nullptr);
    oDoc->FModified = true;
    return node;
}

void T_domContentHandler::StartRoot(QStringView _qname)
{
    if (bRoot)
        FatalError(FLocator.get(),
                   QStringLiteral("Only one root element is allowed; <") + _qname.toString() +
                       QStringLiteral("> follows it."),
                   GIS_SAX_ERR_SECOND_ROOT);
    bRoot = true;
}

TGIS_XMLNode* T_domContentHandler::StartNew(const QString& _uri, QStringView _qname)
{
    if (oNode == oDoc->FNode.get()) [[unlikely]]
        StartRoot(_qname);
    T_xmlPool& pool = oDoc->Pool();
    TGIS_XMLNode* node = NewChild(pool, Intern(pool, _uri, _qname), ntElement);
    oNode = node;
    return node;
}

void T_domContentHandler::RunScanner()
{
    T_domSink sink(*this);
    T_saxScanner<T_domSink> scanner(*this, *oReader, bReadLineOnly, sink);
    scanner.Scan();
}

void T_domContentHandler::Start(const QString& _uri, QStringView _qname, const T_saxTagAttr* _attrs,
                                std::size_t _count, const T_saxStack& _stack)
{
    TGIS_XMLNode* node = StartNew(_uri, _qname);
    if (_count == 0)
        return;
    T_xmlPool& pool = oDoc->Pool();
    T_xmlPackedAttr* items = NewPacked(node, int(_count));
    T_xmlPackedAttrs* block = node->uAttrs.pPacked;
    // No prefix has a URI while none is declared: every attribute's is the empty one.
    const bool noUris = _stack.oNSStack.empty();
    for (std::size_t i = 0; i < _count; ++i) {
        const T_saxTagAttr& src = _attrs[i];
        const QString& uri = noUris ? kNoText : _stack.ResolvePrefixRef(src.prefix);
        // The tag's own name was met in this pool just now.
        auto* a = new (items + i) T_xmlPackedAttr{Intern<true>(pool, uri, src.qname), {}};
        ++block->iCount;
        a->oValue.SetNewViewIn(src.value, pool);
    }
}

void T_domContentHandler::Text(QStringView _text)
{
    T_xmlPool& pool = oDoc->Pool();
    NewChild(pool, pTextNames, ntText)->FValue.SetNewViewIn(_text, pool);
}

T_xmlPackedAttr* T_domContentHandler::NewPacked(TGIS_XMLNode* _node, int _n)
{
    T_xmlPool& pool = oDoc->Pool();
    const std::size_t size = sizeof(T_xmlPackedAttrs) + std::size_t(_n) * sizeof(T_xmlPackedAttr);
    const bool heap = size > T_xmlPool::kMaxObject;
    auto* block =
        static_cast<T_xmlPackedAttrs*>(heap ? ::operator new(size) : pool.AllocateRaw(size));
    block->iCount = 0;
    block->bHeap = heap;
    // Counted as they are made, so that a failure frees what was made.
    _node->Pack(block);
    return block->Items();
}

void T_domContentHandler::EndDocument()
{
    if (!bRoot)
        FatalError(FLocator.get(), QStringLiteral("The document has no root element."),
                   GIS_SAX_ERR_NO_ROOT);
}

void T_domContentHandler::Error(const ISAXLocator_* _locator, const QString& _message, int _code)
{
    // A declaration inside the tree could not be written back.
    if (_code == GIS_SAX_ERR_DOCTYPE_POSITION)
        FatalError(_locator, _message, _code);
}

void T_domContentHandler::StartPrefixMapping(const QString& _prefix, const QString& _uri)
{
    oNode->DeclareNamespace(_prefix, _uri);
}

void T_domContentHandler::ProcessingInstruction(const QString& _target, const QString& _data)
{
    // "?>" inside quotes does not end an instruction here, but it would in
    // the saved file.
    if (_data.contains(QLatin1String("?>")))
        FatalError(FLocator.get(),
                   gis::detail::Literal(QStringLiteral("The processing instruction \"") + _target +
                                        QStringLiteral("\" holds \"?>\" in its data.")),
                   GIS_SAX_ERR_BAD_INSTRUCTION);
    oNode->AppendNode(QString(), _target, _target, ntProcessingInstr, _data);
}

void T_domContentHandler::FatalError(const ISAXLocator_*, const QString& _message, int)
{
    oDoc->Reset();
    oNode = oDoc->FNode.get();
    throw EXMLDocError(_message);
}

void T_domContentHandler::_XMLDecl(const QString& _ver, const QString& _enc, const QString& _stndl)
{
    // The version is written back as it stands: it must be one.
    const bool valid = !_ver.isEmpty() && std::all_of(_ver.begin(), _ver.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
               c == u'.' || c == u'_' || c == u':' || c == u'-';
    });
    if (!valid)
        FatalError(FLocator.get(),
                   gis::detail::Literal(QStringLiteral("\"") + _ver +
                                        QStringLiteral("\" is not a valid XML version.")),
                   GIS_SAX_ERR_BAD_DECLARATION);
    oDoc->FVersion = _ver;
    oDoc->FEncoding = _enc;
    oDoc->FStandalone = _stndl;
}

void T_domContentHandler::_DocType(const QString& _data)
{
    if (bRoot)
        FatalError(FLocator.get(),
                   QStringLiteral("Document type declaration must appear before the root element."),
                   GIS_SAX_ERR_DOCTYPE_POSITION);
    static const T_xmlNames* const names = FixedNames(QStringLiteral("#doctype"));
    Append(names, ntDocType, _data);
}

void T_domContentHandler::_Comment(const QString& _chars)
{
    static const T_xmlNames* const names = FixedNames(kCommentName);
    if (HasDoubleDash(_chars))
        Append(names, ntComment, WritableComment(_chars));
    else
        Append(names, ntComment, _chars);
}

void T_domContentHandler::_CDATA(const QString& _chars)
{
    // Its text can stand nowhere else, and dropping it would lose it.
    if (oNode == oDoc->FNode.get())
        FatalError(FLocator.get(),
                   QStringLiteral("A CDATA section must be inside the root element."),
                   GIS_SAX_ERR_OUTSIDE_ROOT);
    static const T_xmlNames* const names = FixedNames(kCDataName);
    Append(names, ntCData, _chars);
}

void T_domContentHandler::Append(const T_xmlNames* _names, TNodeType _type, const QString& _value)
{
    T_xmlPool& pool = oDoc->Pool();
    TGIS_XMLNode* node = NewChild(pool, _names, _type);
    // A null text leaves the new value null; any other is there, if empty.
    if (!_value.isNull())
        node->FValue.SetNewViewIn(_value, pool);
}

// A name met with another namespace replaces the record kept for it.
const T_xmlNames* T_domContentHandler::InternSlow(T_xmlPool& _pool, const QString& _uri,
                                                  QStringView _qname, quint32 _at)
{
    if (iNamesPool != oDoc->iPools) {
        std::fill(std::begin(oRecent), std::end(oRecent), T_recent{});
        oNames.clear();
        iNamesPool = oDoc->iPools;
        return Intern(_pool, _uri, _qname);
    }
    // The first way when it is free, else the second.
    T_recent& slot = oRecent[_at].names ? oRecent[_at ^ 1] : oRecent[_at];
    auto remember = [&slot](const T_xmlNames* _names) {
        // The units of the record's own texts, which live as long as it.
        slot = T_recent{QStringView(_names->QName).utf16(), QStringView(_names->URI).utf16(),
                        _names, quint32(_names->QName.size()), quint32(_names->URI.size())};
        return _names;
    };
    SetText(sLookup, _qname);
    auto it = oNames.find(sLookup);
    if (it != oNames.end() && SameText(QStringView((*it)->URI), _uri))
        return remember(*it);
    QExplicitlySharedDataPointer<const T_xmlNames> names =
        MakeNames(_uri, QString(_qname.constData(), _qname.size()));
    const T_xmlNames* raw = names.data();
    _pool.Keep(std::move(names));
    if (it != oNames.end())
        *it = raw;
    else
        oNames.insert(raw->QName, raw);
    return remember(raw);
}
