#include "GisXmlDoc.h"

#include "core/CodePage.h"
#include "core/Paths.h"
#include "core/Text.h"

#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>

namespace {

const QString kText = QStringLiteral("#text");
const QString kCDataName = QStringLiteral("#cdata-section");
const QString kCommentName = QStringLiteral("#comment");
const QString kDocumentName = QStringLiteral("#document");
const QString kDocTypeName = QStringLiteral("#doctype");
const QString kCrLf = QStringLiteral("\r\n");

using NodePtr = std::unique_ptr<TGIS_XMLNode>;

QString Literal(QString _text)
{
    return _text.replace(QLatin1Char('%'), QStringLiteral("%%"));
}

[[noreturn]] void Refuse(const QString& _what)
{
    throw EGIS_Exception(Literal(QStringLiteral("Cannot write XML: ") + _what + QLatin1Char('.')),
                         QString(), 0);
}

// The declared encoding of saved text: the text is UTF-8, so any other label is
// replaced.
QString SavedEncoding(const QString& _enc)
{
    return core::SameText(_enc, QStringLiteral("UTF-8")) ? _enc : QStringLiteral("UTF-8");
}

QString AbsolutePath(const QString& _path)
{
    const QFileInfo info(_path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

QExplicitlySharedDataPointer<const T_xmlNames> MakeNames(const QString& _uri, const QString& _qname)
{
    auto* n = new T_xmlNames;
    n->QName = _qname;
    n->URI = _uri;
    const qsizetype colon = _qname.indexOf(u':');
    if (colon < 0) {
        n->LName = _qname;
    } else {
        n->Prefix = _qname.left(colon);
        n->LName = _qname.mid(colon + 1);
    }
    return QExplicitlySharedDataPointer<const T_xmlNames>(n);
}

// A comment may not hold "--": other programs write such comments (rules of
// dashes), so they load with a blank between the dashes rather than fail.
QString WritableComment(const QString& _text)
{
    if (!_text.contains(QLatin1String("--")))
        return _text;
    QString out;
    out.reserve(_text.size() + 8);
    for (const QChar c : _text) {
        if (c == u'-' && !out.isEmpty() && out.back() == u'-')
            out.append(u' ');
        out.append(c);
    }
    return out;
}

} // namespace

// ===========================================================================
// Builder

/// The values of one load side by side in shared blocks: each value is a view
/// into its block and holds a reference to it, so a value costs no allocation
/// of its own and every copy of it stays valid for as long as it lives. A value
/// that changes is copied out first (the block is shared); one left alone in
/// its block may grow over the room of values that are gone.
class T_xmlTextArena
{
public:
    /// _s as a value of the tree; an empty one stays as it is (null or not).
    QString Make(const QString& _s)
    {
        const qsizetype n = _s.size();
        if (n == 0)
            return _s;
        if (n > kLarge)
            return QString(_s.constData(), n);
        if (n + 1 > iFree)
            NewBlock();
        char16_t* at = pNext;
        std::memcpy(at, _s.utf16(), size_t(n) * sizeof(char16_t));
        at[n] = 0; // a string's text ends with a null
        pNext += n + 1;
        iFree -= n + 1;
        oBlock.d_ptr()->ref();
        return QString(QString::DataPointer(oBlock.d_ptr(), at, n));
    }

private:
    // In characters: a block with its header takes 16 KB.
    static constexpr qsizetype kBlock = 8192 - 16;
    static constexpr qsizetype kLarge = 1024;

    void NewBlock()
    {
        auto [header, data] = QTypedArrayData<char16_t>::allocate(kBlock);
        Q_CHECK_PTR(header);
        oBlock = QString::DataPointer(header, data, 0);
        pNext = data;
        iFree = kBlock;
    }

    QString::DataPointer oBlock; // the builder's own reference to its block
    char16_t* pNext = nullptr;
    qsizetype iFree = 0;
};

/// Grows a document's tree from the parser's events.
class T_domContentHandler : public TGIS_SAXContentHandler
{
public:
    explicit T_domContentHandler(TGIS_XMLDocument* _doc) : oDoc(_doc), oNode(nullptr)
    {
        bPreserveWhiteSpace = _doc->ParseOptions().testFlag(poPreserveWhiteSpace);
    }

    void StartDocument() override
    {
        bStarted = true;
        bRoot = false;
        oDoc->Reset();
        oNode = oDoc->FNode.get();
    }

    void StartElement(const QString& _uri, const QString&, const QString& _qname,
                      const IVBSAXAttributes* _attribs) override
    {
        if (oNode == oDoc->FNode.get()) {
            if (bRoot)
                FatalError(FLocator.get(),
                           QStringLiteral("Only one root element is allowed; <") + _qname +
                               QStringLiteral("> follows it."),
                           GIS_SAX_ERR_SECOND_ROOT);
            bRoot = true;
        }
        auto* node = Pooled(new (oDoc->Pool()) TGIS_XMLNode(oDoc, oNode, Intern(_uri, _qname),
                                                            ntElement, QString()));
        oNode->Kids().AppendOwned(std::unique_ptr<TGIS_XMLNode>(node));
        oDoc->FModified = true;
        oNode = node;
        const int n = _attribs ? _attribs->Length() : 0;
        if (n == 0)
            return;
        TGIS_XMLNodeList& attrs = node->Attrs();
        attrs.oNodes.reserve(size_t(n));
        for (int i = 0; i < n; ++i) {
            const QString value = _attribs->GetValue(i);
            // A copy: the parser's buffer stays its own and keeps its room.
            attrs.AppendOwned(std::unique_ptr<TGIS_XMLNode>(Pooled(new (oDoc->Pool()) TGIS_XMLNode(
                oDoc, node, Intern(_attribs->GetURI(i), _attribs->GetQName(i)), ntAttribute,
                value.isEmpty() ? QString(value.constData(), 0) : oText.Make(value)))));
        }
    }

    void EndElement(const QString&, const QString&, const QString&) override
    {
        if (oNode->FParent)
            oNode = oNode->FParent;
    }

    void EndDocument() override
    {
        if (!bRoot)
            FatalError(FLocator.get(), QStringLiteral("The document has no root element."),
                       GIS_SAX_ERR_NO_ROOT);
    }

    void Error(const ISAXLocator_* _locator, const QString& _message, int _code) override
    {
        // A declaration inside the tree could not be written back.
        if (_code == GIS_SAX_ERR_DOCTYPE_POSITION)
            FatalError(_locator, _message, _code);
    }

    void StartPrefixMapping(const QString& _prefix, const QString& _uri) override
    {
        oNode->DeclareNamespace(_prefix, _uri);
    }

    void ProcessingInstruction(const QString& _target, const QString& _data) override
    {
        // "?>" inside quotes does not end an instruction here, but it would in
        // the saved file.
        if (_data.contains(QLatin1String("?>")))
            FatalError(FLocator.get(),
                       gis::detail::Literal(QStringLiteral("The processing instruction \"") +
                                            _target +
                                            QStringLiteral("\" holds \"?>\" in its data.")),
                       GIS_SAX_ERR_BAD_INSTRUCTION);
        oNode->AppendNode(QString(), _target, _target, ntProcessingInstr, _data);
    }

    void FatalError(const ISAXLocator_*, const QString& _message, int) override
    {
        oDoc->Reset();
        oNode = oDoc->FNode.get();
        throw EXMLDocError(_message);
    }

    void _XMLDecl(const QString& _ver, const QString& _enc, const QString& _stndl) override
    {
        // The version is written back as it stands: it must be one.
        const bool valid = !_ver.isEmpty() && std::all_of(_ver.begin(), _ver.end(), [](QChar c) {
            return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') ||
                   (c >= u'A' && c <= u'Z') || c == u'.' || c == u'_' || c == u':' || c == u'-';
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

    void _DocType(const QString& _data) override
    {
        if (bRoot)
            FatalError(
                FLocator.get(),
                QStringLiteral("Document type declaration must appear before the root element."),
                GIS_SAX_ERR_DOCTYPE_POSITION);
        Append(oDocTypeNames, ntDocType, _data);
    }

    void _Content(const QString& _chars) override { Append(oTextNames, ntText, _chars); }

    void _Comment(const QString& _chars) override
    {
        Append(oCommentNames, ntComment, WritableComment(_chars));
    }

    void _CDATA(const QString& _chars) override
    {
        // Its text can stand nowhere else, and dropping it would lose it.
        if (oNode == oDoc->FNode.get())
            FatalError(FLocator.get(),
                       QStringLiteral("A CDATA section must be inside the root element."),
                       GIS_SAX_ERR_OUTSIDE_ROOT);
        Append(oCDataNames, ntCData, _chars);
    }

    TGIS_XMLDocument* oDoc;
    TGIS_XMLNode* oNode;
    bool bStarted = false;
    bool bRoot = false;

private:
    using NamesPtr = QExplicitlySharedDataPointer<const T_xmlNames>;

    static TGIS_XMLNode* Pooled(TGIS_XMLNode* _node)
    {
        _node->bPooled = true;
        return _node;
    }

    void Append(const NamesPtr& _names, TNodeType _type, const QString& _value)
    {
        oNode->Kids().AppendOwned(std::unique_ptr<TGIS_XMLNode>(Pooled(
            new (oDoc->Pool()) TGIS_XMLNode(oDoc, oNode, _names, _type, oText.Make(_value)))));
        oDoc->FModified = true;
    }

    // Names repeat throughout a document; nodes share one record of each. A
    // name met with another namespace replaces the record kept for it.
    // A small direct-mapped cache with a cheap hash answers most lookups before
    // the table is asked.
    NamesPtr Intern(const QString& _uri, const QString& _qname)
    {
        quint32 h = 2166136261u;
        for (const QChar c : _qname)
            h = (h ^ c.unicode()) * 16777619u;
        NamesPtr& slot = oRecent[(h ^ (h >> 16)) % kRecent];
        if (slot && slot->QName == _qname && slot->URI == _uri)
            return slot;
        auto it = oNames.find(_qname);
        if (it != oNames.end() && (*it)->URI == _uri) {
            slot = *it;
            return slot;
        }
        NamesPtr names = MakeNames(_uri, QString(_qname.constData(), _qname.size()));
        if (it != oNames.end())
            *it = names;
        else
            oNames.insert(names->QName, names);
        slot = names;
        return names;
    }

    static constexpr quint32 kRecent = 256;
    T_xmlTextArena oText;
    NamesPtr oRecent[kRecent];
    QHash<QString, NamesPtr> oNames;
    const NamesPtr oTextNames = MakeNames(QString(), kText);
    const NamesPtr oCommentNames = MakeNames(QString(), kCommentName);
    const NamesPtr oCDataNames = MakeNames(QString(), kCDataName);
    const NamesPtr oDocTypeNames = MakeNames(QString(), kDocTypeName);
};

// ===========================================================================
// Prefix map

void T_xmlPrefixMap::Add(const QString& _prfx, const QString& _uri)
{
    oList.push_back(T_xmlNamespaceDef{_prfx, _uri});
}

QString T_xmlPrefixMap::FindURI(const QString& _prfx) const
{
    for (const auto& d : oList)
        if (d.Prefix == _prfx)
            return d.URI;
    return QString();
}

bool T_xmlPrefixMap::HasURI(const QString& _uri) const
{
    for (const auto& d : oList)
        if (d.URI == _uri)
            return true;
    return false;
}

// ===========================================================================
// Node slots

T_xmlNodeSlots::~T_xmlNodeSlots()
{
    clear();
}

void T_xmlNodeSlots::Grow(std::size_t _n)
{
    const std::size_t cap = std::max<std::size_t>(_n, std::size_t(iCap) * 2);
    if (cap > std::numeric_limits<quint32>::max())
        throw std::bad_alloc();
    auto* many = new NodePtr[cap];
    std::move(begin(), end(), many);
    delete[] pMany;
    pMany = many;
    iCap = quint32(cap);
}

void T_xmlNodeSlots::reserve(std::size_t _n)
{
    if (_n > iCap)
        Grow(_n);
}

void T_xmlNodeSlots::push_back(NodePtr _node)
{
    if (iSize == iCap)
        Grow(std::size_t(iSize) + 1);
    begin()[iSize++] = std::move(_node);
}

void T_xmlNodeSlots::insert(std::size_t _at, NodePtr _node)
{
    if (iSize == iCap)
        Grow(std::size_t(iSize) + 1);
    NodePtr* p = begin();
    std::move_backward(p + _at, p + iSize, p + iSize + 1);
    p[_at] = std::move(_node);
    ++iSize;
}

void T_xmlNodeSlots::erase(std::size_t _at)
{
    NodePtr* p = begin();
    std::move(p + _at + 1, p + iSize, p + _at);
    p[--iSize].reset();
}

void T_xmlNodeSlots::clear()
{
    for (NodePtr& n : *this)
        n.reset();
    delete[] std::exchange(pMany, nullptr);
    oOne.reset();
    iSize = 0;
    iCap = 1;
}

// ===========================================================================
// Node list

TGIS_XMLNodeList::TGIS_XMLNodeList(TGIS_XMLNode* _owner) : oOwner(_owner) {}

TGIS_XMLNodeList::~TGIS_XMLNodeList()
{
    if (!oNodes.empty())
        Clear();
}

void TGIS_XMLNodeList::Clear()
{
    // Iterative teardown: every node's lists are emptied into the work list
    // before the node itself is freed.
    std::vector<NodePtr> work;
    work.reserve(oNodes.size());
    for (NodePtr& n : oNodes)
        work.push_back(std::move(n));
    oNodes.clear();
    TGIS_XMLDocument::DestroyNodes(std::move(work));
}

IXMLNode* TGIS_XMLNodeList::fget_Node(const core::Variant& _iname)
{
    if (_iname.IsString()) {
        const QString name = _iname.AsString();
        if (IXMLNode* found = FindNode(name))
            return found;
        if (!oOwner)
            return nullptr;
        return oOwner->AppendNode(oOwner->URI(), name, name, ntElement, QString());
    }
    int index = 0;
    if (!_iname.IsEmpty()) {
        try {
            index = _iname.AsInteger();
        } catch (const core::Exception&) {
            return nullptr;
        }
    }
    return Get(index);
}

std::unique_ptr<TGIS_XMLNode> TGIS_XMLNodeList::Take(IXMLNode* _node, bool& _wasFree)
{
    _wasFree = false;
    auto* n = dynamic_cast<TGIS_XMLNode*>(_node);
    if (!n)
        return nullptr;
    // A node cannot go below itself.
    for (TGIS_XMLNode* a = oOwner; a; a = a->oOwnerList ? a->oOwnerList->oOwner : nullptr)
        if (a == n)
            return nullptr;
    if (n->oOwnerList) {
        TGIS_XMLNodeList* from = n->oOwnerList;
        return from->Extract(from->IndexOfNode(n));
    }
    if (n->FDocument) {
        NodePtr owned = n->FDocument->TakeFree(n);
        if (owned)
            _wasFree = true;
        return owned;
    }
    return nullptr;
}

std::unique_ptr<TGIS_XMLNode> TGIS_XMLNodeList::Extract(int _index)
{
    if (_index < 0 || _index >= Count())
        return nullptr;
    NodePtr n = std::move(oNodes[size_t(_index)]);
    oNodes.erase(size_t(_index));
    n->oOwnerList = nullptr;
    n->iIndexHint = -1;
    return n;
}

void TGIS_XMLNodeList::AppendOwned(std::unique_ptr<TGIS_XMLNode> _node)
{
    _node->oOwnerList = this;
    _node->iIndexHint = Count();
    oNodes.push_back(std::move(_node));
}

int TGIS_XMLNodeList::Add(IXMLNode* _node)
{
    bool wasFree = false;
    NodePtr n = Take(_node, wasFree);
    if (!n)
        return -1;
    if (oOwner && n->FDocument != oOwner->FDocument)
        TGIS_XMLDocument::AdoptTree(n.get(), oOwner->FDocument);
    n->FParent = oOwner;
    TGIS_XMLNode* raw = n.get();
    AppendOwned(std::move(n));
    raw->SetModified();
    return Count() - 1;
}

int TGIS_XMLNodeList::Delete(int _index)
{
    NodePtr n = Extract(_index);
    if (!n)
        return -1;
    std::vector<NodePtr> one;
    one.push_back(std::move(n));
    TGIS_XMLDocument::DestroyNodes(std::move(one));
    return _index;
}

int TGIS_XMLNodeList::Delete(const QString& _name)
{
    const int i = IndexOf(_name);
    return i < 0 ? -1 : Delete(i);
}

int TGIS_XMLNodeList::Delete(const QString& _name, const QString& _uri)
{
    const int i = IndexOf(_name, _uri);
    return i < 0 ? -1 : Delete(i);
}

void TGIS_XMLNodeList::EndUpdate()
{
    if (FUpdateCount > 0)
        --FUpdateCount;
}

IXMLNode* TGIS_XMLNodeList::First() const
{
    return oNodes.empty() ? nullptr : oNodes.front().get();
}

IXMLNode* TGIS_XMLNodeList::Last() const
{
    return oNodes.empty() ? nullptr : oNodes.back().get();
}

IXMLNode* TGIS_XMLNodeList::FindNode(const QString& _name) const
{
    for (const auto& n : oNodes)
        if (n->MatchesName(_name))
            return n.get();
    return nullptr;
}

IXMLNode* TGIS_XMLNodeList::FindNode(const QString& _name, const QString& _uri) const
{
    auto direct = [&](const TGIS_XMLNodeList* _list) -> TGIS_XMLNode* {
        for (const auto& n : _list->oNodes)
            if (n->MatchesNameURI(_name, _uri))
                return n.get();
        return nullptr;
    };
    if (TGIS_XMLNode* found = direct(this))
        return found;
    // Depth-first over the members, each list tested whole before descending;
    // an explicit stack keeps deep trees off the call stack.
    struct Frame
    {
        const TGIS_XMLNodeList* list;
        int next;
    };
    std::vector<Frame> stack{{this, 0}};
    while (!stack.empty()) {
        const size_t top = stack.size() - 1;
        if (stack[top].next >= stack[top].list->Count()) {
            stack.pop_back();
            continue;
        }
        const TGIS_XMLNode* member = stack[top].list->At(stack[top].next++);
        const TGIS_XMLNodeList* children = &member->KidsView();
        if (TGIS_XMLNode* found = direct(children))
            return found;
        if (children->Count() > 0)
            stack.push_back(Frame{children, 0});
    }
    return nullptr;
}

IXMLNode* TGIS_XMLNodeList::FindNode(const QUuid&) const
{
    return nullptr;
}

IXMLNode* TGIS_XMLNodeList::FindSibling(IXMLNode* _node, int _delta) const
{
    const int i = IndexOf(_node);
    if (i < 0)
        return nullptr;
    return Get(i + _delta);
}

IXMLNode* TGIS_XMLNodeList::Get(int _index) const
{
    if (_index < 0 || _index >= Count())
        return nullptr;
    return oNodes[size_t(_index)].get();
}

int TGIS_XMLNodeList::IndexOf(IXMLNode* _node) const
{
    if (!_node)
        return -1;
    return IndexOf(_node->LocalName());
}

int TGIS_XMLNodeList::IndexOf(const QString& _name) const
{
    for (size_t i = 0; i < oNodes.size(); ++i)
        if (oNodes[i]->MatchesName(_name))
            return int(i);
    return -1;
}

int TGIS_XMLNodeList::IndexOf(const QString& _name, const QString& _uri) const
{
    for (size_t i = 0; i < oNodes.size(); ++i)
        if (oNodes[i]->MatchesNameURI(_name, _uri))
            return int(i);
    return -1;
}

int TGIS_XMLNodeList::IndexOfNode(const TGIS_XMLNode* _node) const
{
    if (!_node)
        return -1;
    const int hint = _node->iIndexHint;
    if (hint >= 0 && hint < Count() && oNodes[size_t(hint)].get() == _node)
        return hint;
    for (size_t i = 0; i < oNodes.size(); ++i)
        if (oNodes[i].get() == _node) {
            _node->iIndexHint = int(i);
            return int(i);
        }
    return -1;
}

void TGIS_XMLNodeList::Insert(int _index, IXMLNode* _node)
{
    if (_index < 0 || _index >= Count())
        return;
    auto* target = oNodes[size_t(_index)].get();
    bool wasFree = false;
    NodePtr n = Take(_node, wasFree);
    if (!n)
        return;
    if (oOwner && n->FDocument != oOwner->FDocument)
        TGIS_XMLDocument::AdoptTree(n.get(), oOwner->FDocument);
    // A free node keeps its parent as it is; a node moved from another place
    // must not keep pointing at its old parent.
    if (!wasFree)
        n->FParent = oOwner;
    int at = IndexOfNode(target);
    if (at < 0)
        at = std::min(_index, Count());
    n->oOwnerList = this;
    n->iIndexHint = at;
    oNodes.insert(size_t(at), std::move(n));
}

int TGIS_XMLNodeList::Remove(IXMLNode* _node)
{
    const int i = IndexOfNode(dynamic_cast<TGIS_XMLNode*>(_node));
    return i < 0 ? -1 : Delete(i);
}

IXMLNode* TGIS_XMLNodeList::ReplaceNode(IXMLNode* _onode, IXMLNode* _nnode)
{
    if (!_nnode)
        return nullptr;
    auto* onode = dynamic_cast<TGIS_XMLNode*>(_onode);
    if (_onode == _nnode && IndexOfNode(onode) >= 0)
        return _nnode;
    bool wasFree = false;
    NodePtr n = Take(_nnode, wasFree);
    if (!n)
        return nullptr;
    if (oOwner && n->FDocument != oOwner->FDocument)
        TGIS_XMLDocument::AdoptTree(n.get(), oOwner->FDocument);
    if (!wasFree)
        n->FParent = oOwner;
    TGIS_XMLNode* raw = n.get();
    // The new node is out of its old place already, so removing the old node
    // (even its ancestor) cannot take it along.
    const int at = IndexOfNode(onode);
    if (at >= 0) {
        NodePtr old = std::move(oNodes[size_t(at)]);
        n->oOwnerList = this;
        n->iIndexHint = at;
        oNodes[size_t(at)] = std::move(n);
        old->oOwnerList = nullptr;
        std::vector<NodePtr> one;
        one.push_back(std::move(old));
        TGIS_XMLDocument::DestroyNodes(std::move(one));
    } else {
        AppendOwned(std::move(n));
    }
    return raw;
}

// ===========================================================================
// Node

// ---- node memory ------------------------------------------------------------

/// Room for the nodes (and their lists) of one load, handed out front to back:
/// they then lie in document order and cost no allocation each. The pool counts
/// what lives in it and goes with the last of it once its document has let it
/// go, so a node moved to another document or kept below a free node stays valid.
class T_xmlPool
{
public:
    static constexpr std::size_t kAlign = alignof(void*);

    ~T_xmlPool()
    {
        for (auto& b : oBlocks)
            GiveBlock(std::move(b));
    }

    void* Allocate(std::size_t _size)
    {
        _size = (_size + kAlign - 1) & ~(kAlign - 1);
        Q_ASSERT(_size <= kPage - kAlign);
        // Nodes and lists are far smaller than a page; none crosses one, so
        // the word at the start of its page names its pool.
        if (std::size_t(pEnd - pNext) < _size) {
            if (pEnd == pBlockEnd) {
                oBlocks.push_back(TakeBlock());
                pEnd = PageAfter(oBlocks.back().get());
                pBlockEnd = pEnd + kBlock;
            }
            *reinterpret_cast<T_xmlPool**>(pEnd) = this;
            pNext = pEnd + kAlign;
            pEnd += kPage;
        }
        void* mem = pNext;
        pNext += _size;
        ++iLive;
        return mem;
    }
    /// The pool of an object that Allocate gave.
    static T_xmlPool* Of(const void* _obj)
    {
        const auto page = reinterpret_cast<std::uintptr_t>(_obj) & ~std::uintptr_t(kPage - 1);
        return *reinterpret_cast<T_xmlPool* const*>(page);
    }
    void Release()
    {
        if (--iLive == 0 && !bHeld)
            delete this;
    }
    void Drop()
    {
        bHeld = false;
        if (iLive == 0)
            delete this;
    }

private:
    using Block = std::unique_ptr<std::byte[]>;
    static constexpr std::size_t kPage = 4096;
    // Usable bytes of a block; it is allocated a page larger to start on one.
    static constexpr std::size_t kBlock = (std::size_t(256) << 10) - kPage;
    // Blocks of pools that are gone wait here for the next load, up to 128 MB
    // for the process: fresh memory costs a page fault per page on first touch,
    // and that dominated loading.
    static constexpr std::size_t kMaxCached = 512;
    struct Cache
    {
        std::mutex lock;
        std::vector<Block> blocks;
    };
    static Cache& Blocks()
    {
        // Never destroyed: pools of static documents may go after it would.
        static Cache* cache = new Cache;
        return *cache;
    }
    static Block TakeBlock()
    {
        {
            Cache& c = Blocks();
            std::lock_guard guard(c.lock);
            if (!c.blocks.empty()) {
                Block b = std::move(c.blocks.back());
                c.blocks.pop_back();
                return b;
            }
        }
        return Block(new std::byte[kBlock + kPage]);
    }
    static void GiveBlock(Block _b)
    {
        Cache& c = Blocks();
        std::lock_guard guard(c.lock);
        if (c.blocks.size() < kMaxCached)
            c.blocks.push_back(std::move(_b));
    }

    std::vector<Block> oBlocks;
    static std::byte* PageAfter(std::byte* _p)
    {
        const auto at = reinterpret_cast<std::uintptr_t>(_p);
        return _p + ((kPage - at % kPage) % kPage);
    }

    std::byte* pNext = nullptr;
    std::byte* pEnd = nullptr;      // of the page in use
    std::byte* pBlockEnd = nullptr; // of the block in use
    std::size_t iLive = 0;
    bool bHeld = true;
};

namespace {

// Pooled objects carry a flag instead of a header word: their pool is found
// by the page they lie on.
template <typename T>
void DeleteObject(T* _obj, bool _pooled) noexcept
{
    T_xmlPool* pool = _pooled ? T_xmlPool::Of(_obj) : nullptr;
    _obj->~T();
    if (pool)
        pool->Release();
    else
        ::operator delete(_obj);
}

} // namespace

void* TGIS_XMLNode::operator new(std::size_t _size)
{
    return ::operator new(_size);
}

void* TGIS_XMLNode::operator new(std::size_t _size, T_xmlPool& _pool)
{
    return _pool.Allocate(_size);
}

void TGIS_XMLNode::operator delete(TGIS_XMLNode* _node, std::destroying_delete_t) noexcept
{
    DeleteObject(_node, _node->bPooled);
}

void TGIS_XMLNode::operator delete(void* _mem) noexcept
{
    ::operator delete(_mem);
}

void TGIS_XMLNode::operator delete(void* _mem, T_xmlPool&) noexcept
{
    T_xmlPool::Of(_mem)->Release();
}

void* TGIS_XMLNodeList::operator new(std::size_t _size)
{
    return ::operator new(_size);
}

void* TGIS_XMLNodeList::operator new(std::size_t _size, T_xmlPool* _pool)
{
    return _pool ? _pool->Allocate(_size) : ::operator new(_size);
}

void TGIS_XMLNodeList::operator delete(TGIS_XMLNodeList* _list, std::destroying_delete_t) noexcept
{
    DeleteObject(_list, _list->bPooled);
}

void TGIS_XMLNodeList::operator delete(void* _mem) noexcept
{
    ::operator delete(_mem);
}

void TGIS_XMLNodeList::operator delete(void* _mem, T_xmlPool* _pool) noexcept
{
    if (_pool)
        _pool->Release();
    else
        ::operator delete(_mem);
}

static_assert(alignof(TGIS_XMLNode) <= T_xmlPool::kAlign &&
              alignof(TGIS_XMLNodeList) <= T_xmlPool::kAlign);

namespace {

// An empty list for reading the lists a node does not have.
const TGIS_XMLNodeList& EmptyList()
{
    static const TGIS_XMLNodeList empty(nullptr);
    return empty;
}

} // namespace

TGIS_XMLNode::TGIS_XMLNode(TGIS_XMLDocument* _doc, TGIS_XMLNode* _prnt, const QString& _uri,
                           const QString&, const QString& _qname, TNodeType _type,
                           const QString& _value)
    : FDocument(_doc), FParent(_prnt), oNames(MakeNames(_uri, _qname)), FValue(_value), FType(_type)
{
}

TGIS_XMLNode::TGIS_XMLNode(TGIS_XMLDocument* _doc, TGIS_XMLNode* _prnt,
                           QExplicitlySharedDataPointer<const T_xmlNames> _names, TNodeType _type,
                           const QString& _value)
    : FDocument(_doc), FParent(_prnt), oNames(std::move(_names)), FValue(_value), FType(_type)
{
}

TGIS_XMLNodeList& TGIS_XMLNode::Kids() const
{
    if (!pNodes) {
        T_xmlPool* pool = bPooled ? T_xmlPool::Of(this) : nullptr;
        pNodes.reset(new (pool) TGIS_XMLNodeList(const_cast<TGIS_XMLNode*>(this)));
        pNodes->bPooled = pool != nullptr;
    }
    return *pNodes;
}

const TGIS_XMLNodeList& TGIS_XMLNode::KidsView() const
{
    return pNodes ? *pNodes : EmptyList();
}

TGIS_XMLNodeList& TGIS_XMLNode::Attrs() const
{
    if (!pAttributes) {
        T_xmlPool* pool = bPooled ? T_xmlPool::Of(this) : nullptr;
        pAttributes.reset(new (pool) TGIS_XMLNodeList(const_cast<TGIS_XMLNode*>(this)));
        pAttributes->bPooled = pool != nullptr;
    }
    return *pAttributes;
}

const TGIS_XMLNodeList& TGIS_XMLNode::AttrsView() const
{
    return pAttributes ? *pAttributes : EmptyList();
}

namespace {

// Few nodes declare namespaces (mostly a root): their declarations are kept
// here, for the whole process, rather than behind a pointer in every node.
struct T_prefixMaps
{
    std::mutex lock;
    std::unordered_map<const TGIS_XMLNode*, std::unique_ptr<T_xmlPrefixMap>> maps;
};

T_prefixMaps& PrefixMaps()
{
    // Never destroyed: static documents may go after it would.
    static auto* maps = new T_prefixMaps;
    return *maps;
}

} // namespace

const T_xmlPrefixMap* TGIS_XMLNode::Declared() const
{
    if (!bDeclares)
        return nullptr;
    T_prefixMaps& m = PrefixMaps();
    std::lock_guard guard(m.lock);
    return m.maps.at(this).get();
}

const T_xmlPrefixMap& TGIS_XMLNode::PrefixMap() const
{
    static const T_xmlPrefixMap empty;
    const T_xmlPrefixMap* map = Declared();
    return map ? *map : empty;
}

TGIS_XMLNode::~TGIS_XMLNode()
{
    if (bDeclares) {
        T_prefixMaps& m = PrefixMaps();
        std::lock_guard guard(m.lock);
        m.maps.erase(this);
    }
}

void TGIS_XMLNode::SetModified() const
{
    if (FDocument)
        FDocument->FModified = true;
}

core::Variant TGIS_XMLNode::fget_Attribute(const QString& _name) const
{
    if (FType != ntElement)
        return core::Variant();
    const IXMLNode* a = AttrsView().FindNode(_name);
    return a ? core::Variant(static_cast<const TGIS_XMLNode*>(a)->FValue) : core::Variant();
}

void TGIS_XMLNode::fset_Attribute(const QString& _name, const core::Variant& _value)
{
    if (FType != ntElement)
        return;
    const QString text = _value.AsString();
    if (IXMLNode* a = AttrsView().FindNode(_name))
        static_cast<TGIS_XMLNode*>(a)->FValue = text;
    else
        AppendAttribute(URI(), _name, _name, QStringLiteral("CDATA"), text);
    SetModified();
}

IXMLNodeList* TGIS_XMLNode::AttributeNodes() const
{
    return const_cast<TGIS_XMLNodeList*>(&Attrs());
}

IXMLNodeList* TGIS_XMLNode::ChildNodes() const
{
    return const_cast<TGIS_XMLNodeList*>(&Kids());
}

namespace {

const TGIS_XMLNode* ChildByKey(const TGIS_XMLNodeList& _list, const core::Variant& _iname)
{
    if (_iname.IsString())
        return static_cast<const TGIS_XMLNode*>(_list.FindNode(_iname.AsString()));
    int index = 0;
    if (!_iname.IsEmpty()) {
        try {
            index = _iname.AsInteger();
        } catch (const core::Exception&) {
            return nullptr;
        }
    }
    return static_cast<const TGIS_XMLNode*>(_list.Get(index));
}

} // namespace

core::Variant TGIS_XMLNode::fget_ChildValue(const core::Variant& _iname) const
{
    const TGIS_XMLNode* n = ChildByKey(KidsView(), _iname);
    return n ? n->NodeValue() : core::Variant();
}

void TGIS_XMLNode::fset_ChildValue(const core::Variant& _iname, const core::Variant& _value)
{
    if (const TGIS_XMLNode* n = ChildByKey(KidsView(), _iname))
        const_cast<TGIS_XMLNode*>(n)->SetNodeValue(_value);
}

bool TGIS_XMLNode::IsTextElement() const
{
    if (KidCount() != 1)
        return false;
    const TNodeType t = KidsView().At(0)->FType;
    return t == ntText || t == ntCData;
}

bool TGIS_XMLNode::HoldsText() const
{
    const int n = KidCount();
    for (int i = 0; i < n; ++i)
        if (KidsView().At(i)->FType == ntText)
            return true;
    return false;
}

namespace {

bool HoldsValue(TNodeType _t)
{
    switch (_t) {
    case ntAttribute:
    case ntText:
    case ntCData:
    case ntProcessingInstr:
    case ntComment:
    case ntDocType:
        return true;
    default:
        return false;
    }
}

} // namespace

core::Variant TGIS_XMLNode::NodeValue() const
{
    if (FType == ntElement)
        return IsTextElement() ? KidsView().At(0)->NodeValue() : core::Variant(QString());
    if (HoldsValue(FType))
        return core::Variant(FValue);
    return core::Variant(QString());
}

void TGIS_XMLNode::SetNodeValue(const core::Variant& _value)
{
    if (FType == ntElement)
        SetText(_value.AsString());
    else if (HoldsValue(FType))
        FValue = _value.AsString();
    SetModified();
}

IXMLDocument* TGIS_XMLNode::OwnerDocument() const
{
    return FDocument;
}

IXMLNode* TGIS_XMLNode::ParentNode() const
{
    return FParent;
}

QString TGIS_XMLNode::Text() const
{
    if (FType == ntElement)
        return IsTextElement() ? KidsView().At(0)->Text() : QString();
    if (FType == ntText || FType == ntAttribute || FType == ntCData)
        return FValue;
    return QString();
}

void TGIS_XMLNode::SetText(const QString& _value)
{
    switch (FType) {
    case ntElement:
        if (KidCount() == 0) {
            AppendNode(QString(), kText, kText, ntText, _value);
        } else if (IsTextElement()) {
            KidsView().At(0)->SetText(_value);
            SetModified();
        }
        break;
    case ntText:
    case ntAttribute:
    case ntCData:
        FValue = _value;
        SetModified();
        break;
    default:
        break;
    }
}

QString TGIS_XMLNode::XML() const
{
    return SerializeXML(0);
}

namespace {

struct QNameParts
{
    QString prefix;
    QString local;
};

QNameParts SplitQName(const QString& _qname)
{
    const qsizetype colon = _qname.indexOf(u':');
    if (colon < 0)
        return {QString(), _qname};
    return {_qname.left(colon), _qname.mid(colon + 1)};
}

} // namespace

IXMLNode* TGIS_XMLNode::AddChild(const QString& _name, int _index)
{
    if (_index < -1)
        return nullptr;
    const QString uri = FindNamespaceURI(SplitQName(_name).prefix);
    return InsertChildElement(uri, _name, _index);
}

IXMLNode* TGIS_XMLNode::AddChild(const QString& _name, const QString& _uri, bool _prfx, int _index)
{
    if (_index < -1)
        return nullptr;
    QString qname = _name;
    if (_prfx) {
        const QString local = SplitQName(_name).local;
        const QString prefix = FDocument ? FDocument->GeneratePrefix(this) : QStringLiteral("ns1");
        DeclareNamespace(prefix, _uri);
        qname = prefix + QLatin1Char(':') + local;
    }
    return InsertChildElement(_uri, qname, _index);
}

IXMLNode* TGIS_XMLNode::InsertChildElement(const QString& _uri, const QString& _qname, int _index)
{
    IXMLNode* result = nullptr;
    if (_index == -1 || _index < KidCount()) {
        auto n = NodePtr(new TGIS_XMLNode(FDocument, this, _uri, _qname, _qname, ntElement, {}));
        result = n.get();
        if (_index == -1) {
            Kids().AppendOwned(std::move(n));
        } else {
            n->oOwnerList = &Kids();
            Kids().oNodes.insert(size_t(_index), std::move(n));
        }
    }
    SetModified();
    return result;
}

IXMLNode* TGIS_XMLNode::CloneNode(bool) const
{
    return nullptr;
}

void TGIS_XMLNode::DeclareNamespace(const QString& _prfx, const QString& _uri)
{
    {
        T_prefixMaps& m = PrefixMaps();
        std::lock_guard guard(m.lock);
        auto& map = m.maps[this];
        if (!map)
            map = std::make_unique<T_xmlPrefixMap>();
        bDeclares = true;
        map->Add(_prfx, _uri);
    }
    if (FDocument)
        ++FDocument->iNamespaceDecls;
    const QString attr = QStringLiteral("xmlns:") + _prfx;
    if (!AttrsView().FindNode(attr))
        AppendAttribute(URI(), attr, attr, QStringLiteral("CDATA"), _uri);
}

QString TGIS_XMLNode::FindNamespaceURI(const QString& _prfx) const
{
    if (FDocument && FDocument->iNamespaceDecls == 0)
        return QString();
    for (const TGIS_XMLNode* n = this; n; n = n->FParent) {
        const T_xmlPrefixMap* map = n->Declared();
        if (!map)
            continue;
        const QString uri = map->FindURI(_prfx);
        if (!uri.isEmpty())
            return uri;
    }
    return QString();
}

IXMLNode* TGIS_XMLNode::FindNamespaceDecl(const QString& _uri) const
{
    for (const TGIS_XMLNode* n = this; n; n = n->FParent)
        if (const T_xmlPrefixMap* map = n->Declared(); map && map->HasURI(_uri))
            return const_cast<TGIS_XMLNode*>(n);
    return nullptr;
}

core::Variant TGIS_XMLNode::GetAttributeNS(const QString& _name, const QString& _uri) const
{
    if (FType != ntElement)
        return core::Variant(QString());
    for (const auto& a : AttrsView().oNodes)
        if (a->MatchesNameURI(_name, _uri))
            return core::Variant(a->FValue);
    return core::Variant(QString());
}

bool TGIS_XMLNode::HasAttribute(const QString& _name) const
{
    return AttrsView().FindNode(_name) != nullptr;
}

bool TGIS_XMLNode::HasAttribute(const QString& _name, const QString& _uri) const
{
    for (const auto& a : AttrsView().oNodes)
        if (a->MatchesNameURI(_name, _uri))
            return true;
    return false;
}

IXMLNode* TGIS_XMLNode::NextSibling() const
{
    if (!FParent)
        return nullptr;
    const int i = FParent->KidsView().IndexOfNode(this);
    if (i < 0 || i + 1 >= FParent->KidCount())
        return nullptr;
    return FParent->KidsView().At(i + 1);
}

IXMLNode* TGIS_XMLNode::PreviousSibling() const
{
    if (!FParent)
        return nullptr;
    const int i = FParent->KidsView().IndexOfNode(this);
    if (i <= 0)
        return nullptr;
    return FParent->KidsView().At(i - 1);
}

void TGIS_XMLNode::SetAttributeNS(const QString& _name, const QString& _uri,
                                  const core::Variant& _value)
{
    if (FType != ntElement)
        return;
    for (auto& a : AttrsView().oNodes)
        if (a->MatchesNameURI(_name, _uri)) {
            a->FValue = _value.AsString();
            break;
        }
    SetModified();
}

void TGIS_XMLNode::TransformNode(IXMLNode*, QString&) {}

void TGIS_XMLNode::TransformNode(IXMLNode*, IXMLDocument*) {}

TGIS_XMLNode* TGIS_XMLNode::AppendNode(const QString& _uri, const QString& _lname,
                                       const QString& _qname, TNodeType _type,
                                       const QString& _value)
{
    auto n = NodePtr(new TGIS_XMLNode(FDocument, this, _uri, _lname, _qname, _type, _value));
    TGIS_XMLNode* raw = n.get();
    Kids().AppendOwned(std::move(n));
    SetModified();
    return raw;
}

int TGIS_XMLNode::AppendAttribute(const QString& _uri, const QString& _lname, const QString& _qname,
                                  const QString&, const QString& _value)
{
    auto n = NodePtr(new TGIS_XMLNode(FDocument, this, _uri, _lname, _qname, ntAttribute, _value));
    Attrs().AppendOwned(std::move(n));
    SetModified();
    return AttrsView().Count() - 1;
}

// ---- XML text form ----------------------------------------------------------

namespace {

QString NodeWhere(const TGIS_XMLNode* _node)
{
    const TGIS_XMLNode* p =
        _node->Document() ? static_cast<TGIS_XMLNode*>(_node->ParentNode()) : nullptr;
    if (!p)
        p = _node->OwnerList() ? _node->OwnerList()->Owner() : nullptr;
    if (!p || p->NodeType() != ntElement)
        return QStringLiteral("at the top level");
    return QStringLiteral("in <") + p->NodeName() + QLatin1Char('>');
}

void CheckText(const QString& _text, const QString& _what)
{
    const QString bad = gis::detail::InvalidXmlChars(_text);
    if (!bad.isEmpty())
        Refuse(_what + QStringLiteral(" holds ") + bad +
               QStringLiteral(", which XML does not allow"));
}

void CheckNodeName(const QString& _name, const QString& _what)
{
    if (!gis::detail::IsValidXmlName(_name))
        Refuse(QLatin1Char('"') + _name + QStringLiteral("\" is not a valid ") + _what +
               QStringLiteral(" name"));
}

// What would not read back as well-formed XML; the same rules as the SAX writer.
void CheckNode(const TGIS_XMLNode* _n, bool _topLevel)
{
    switch (_n->NodeType()) {
    case ntElement: {
        CheckNodeName(_n->NodeName(), QStringLiteral("element"));
        const TGIS_XMLNodeList& attrs = _n->AttributeList();
        for (int i = 0; i < attrs.Count(); ++i) {
            const TGIS_XMLNode* a = attrs.At(i);
            CheckNodeName(a->NodeName(), QStringLiteral("attribute"));
            CheckText(a->Value(), QStringLiteral("the attribute \"") + a->NodeName() +
                                      QStringLiteral("\" of <") + _n->NodeName() +
                                      QLatin1Char('>'));
            for (int k = 0; k < i; ++k)
                if (attrs.At(k)->NodeName() == a->NodeName())
                    Refuse(QStringLiteral("<") + _n->NodeName() +
                           QStringLiteral("> has the attribute \"") + a->NodeName() +
                           QStringLiteral("\" twice"));
        }
        break;
    }
    case ntText: {
        CheckText(_n->Value(), QStringLiteral("the text ") + NodeWhere(_n));
        if (_topLevel && !core::Trim(_n->Value()).isEmpty())
            Refuse(QStringLiteral("text outside the root element"));
        break;
    }
    case ntCData:
        if (_topLevel)
            Refuse(QStringLiteral("a CDATA section outside the root element"));
        CheckText(_n->Value(), QStringLiteral("the CDATA section ") + NodeWhere(_n));
        break;
    case ntProcessingInstr: {
        CheckNodeName(_n->NodeName(), QStringLiteral("processing instruction"));
        const QString what = QStringLiteral("the processing instruction \"") + _n->NodeName() +
                             QStringLiteral("\" ") + NodeWhere(_n);
        CheckText(_n->Value(), what);
        if (_n->Value().contains(QLatin1String("?>")))
            Refuse(what + QStringLiteral(" contains \"?>\""));
        if (core::SameText(_n->NodeName(), QStringLiteral("xml")))
            Refuse(what + QStringLiteral(" uses the reserved target"));
        break;
    }
    case ntComment: {
        const QString what = QStringLiteral("the comment ") + NodeWhere(_n);
        CheckText(_n->Value(), what);
        if (_n->Value().contains(QLatin1String("--")))
            Refuse(what + QStringLiteral(" contains \"--\""));
        break;
    }
    case ntDocType:
        if (!_topLevel)
            Refuse(QStringLiteral("a document type declaration ") + NodeWhere(_n));
        CheckText(_n->Value(), QStringLiteral("the document type declaration"));
        break;
    default:
        break;
    }
}

void CheckDocumentChildren(const TGIS_XMLNode* _doc)
{
    bool root = false;
    const TGIS_XMLNodeList& list = _doc->Children();
    for (int i = 0; i < list.Count(); ++i) {
        if (list.At(i)->NodeType() == ntDocType && root)
            Refuse(QStringLiteral("a document type declaration after the root element"));
        if (list.At(i)->NodeType() == ntElement) {
            if (root)
                Refuse(QStringLiteral("a second root element <") + list.At(i)->NodeName() +
                       QLatin1Char('>'));
            root = true;
        }
    }
}

void CheckDeclValue(const QString& _v)
{
    CheckText(_v, QStringLiteral("the XML declaration"));
    if (_v.contains(u'"') || _v.contains(u'?'))
        Refuse(QStringLiteral("the XML declaration value \"") + _v +
               QStringLiteral("\" is not valid"));
}

} // namespace

QString TGIS_XMLNode::SerializeXML(int _depth) const
{
    const QString indentStr = FDocument ? FDocument->NodeIndentStr() : QStringLiteral("  ");
    QString out;
    // Inside an element that holds text nothing is indented or broken into lines.
    bool inl = false;
    auto eol = [&]() {
        if (!inl)
            out.append(kCrLf);
    };
    auto indent = [&](int _d) {
        if (indentStr.isEmpty() || inl)
            return;
        for (int i = 0, n = std::min(_d, gis::detail::MaxIndentLevels); i < n; ++i)
            out.append(indentStr);
    };
    struct Frame
    {
        const TGIS_XMLNode* node;
        int next;
        int depth;  // depth of the node; its children stand at depth + 1
        bool top;   // children are top-level nodes of a document
        bool outer; // the node itself stands inline
    };
    std::vector<Frame> stack;

    // Writes the opening part of a node; returns true when its children follow.
    auto open = [&](const TGIS_XMLNode* _n, int _d, bool _top) -> bool {
        CheckNode(_n, _top);
        switch (_n->FType) {
        case ntElement:
            indent(_d);
            out.append(u'<');
            out.append(_n->QN());
            for (const auto& a : _n->AttrsView().oNodes) {
                out.append(u' ');
                out.append(a->QN());
                out.append(QLatin1String("=\""));
                gis::detail::AppendEscaped(out, a->FValue);
                out.append(u'"');
            }
            if (_n->KidCount() > 0) {
                out.append(u'>');
                if (!_n->IsTextElement() && !_n->HoldsText())
                    eol();
                return true;
            }
            out.append(QLatin1String("/>"));
            eol();
            return false;
        case ntText:
            gis::detail::AppendEscaped(out, _n->FValue);
            return false;
        case ntCData:
            indent(_d);
            out.append(QLatin1String("<![CDATA[ "));
            out.append(gis::detail::SplitCDataEnd(_n->FValue));
            out.append(QLatin1String(" ]]>"));
            eol();
            return false;
        case ntProcessingInstr:
            indent(_d);
            out.append(QLatin1String("<?"));
            out.append(_n->QN());
            out.append(u' ');
            out.append(_n->FValue);
            out.append(QLatin1String("?>"));
            eol();
            return false;
        case ntComment:
            indent(_d);
            out.append(QLatin1String("<!-- "));
            out.append(_n->FValue);
            out.append(QLatin1String(" -->"));
            eol();
            return false;
        case ntDocument: {
            CheckDocumentChildren(_n);
            const TGIS_XMLDocument* doc = _n->FDocument;
            const QString ver = doc ? doc->Version() : QStringLiteral("1.0");
            const QString sa = doc ? doc->StandAlone() : QStringLiteral("yes");
            CheckDeclValue(ver);
            CheckDeclValue(sa);
            out.append(QLatin1String("<?xml version=\""));
            out.append(ver);
            out.append(QLatin1String("\" encoding=\""));
            out.append(SavedEncoding(doc ? doc->Encoding() : QString()));
            out.append(QLatin1String("\" standalone=\""));
            out.append(sa);
            out.append(QLatin1String("\"?>"));
            out.append(kCrLf);
            return _n->KidCount() > 0;
        }
        case ntDocType:
            indent(_d);
            out.append(QLatin1String("<!DOCTYPE "));
            out.append(_n->FValue);
            out.append(u'>');
            out.append(kCrLf);
            return false;
        default:
            return false;
        }
    };

    if (open(this, _depth, false))
        stack.push_back(
            Frame{this, 0, FType == ntDocument ? _depth - 1 : _depth, FType == ntDocument, false});
    if (!stack.empty() && FType == ntElement && HoldsText())
        inl = true;
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next < f.node->KidCount()) {
            const TGIS_XMLNode* child = f.node->KidsView().At(f.next++);
            const int d = f.depth + 1;
            const bool top = f.top;
            const bool outer = inl;
            if (open(child, d, top)) {
                stack.push_back(Frame{child, 0, d, false, outer});
                if (child->HoldsText())
                    inl = true;
            }
            continue;
        }
        const TGIS_XMLNode* n = f.node;
        const int d = f.depth;
        const bool outer = f.outer;
        stack.pop_back();
        if (n->FType == ntElement) {
            if (!n->IsTextElement())
                indent(d);
            out.append(QLatin1String("</"));
            out.append(n->QN());
            out.append(u'>');
            inl = outer;
            eol();
        }
    }
    return out;
}

// ===========================================================================
// Document

TGIS_XMLDocument::TGIS_XMLDocument()
    : FNode(new TGIS_XMLNode(this, nullptr, QString(), kDocumentName, kDocumentName, ntDocument,
                             QString()))
{
}

TGIS_XMLDocument::~TGIS_XMLDocument()
{
    std::vector<NodePtr> all;
    all.push_back(std::move(FNode));
    for (auto& [raw, owned] : oFreeNodes)
        all.push_back(std::move(owned));
    oFreeNodes.clear();
    DestroyNodes(std::move(all));
    DropPool();
}

T_xmlPool& TGIS_XMLDocument::Pool()
{
    if (!pPool)
        pPool = new T_xmlPool;
    return *pPool;
}

void TGIS_XMLDocument::DropPool()
{
    if (pPool)
        std::exchange(pPool, nullptr)->Drop();
}

void TGIS_XMLDocument::DestroyNodes(std::vector<std::unique_ptr<TGIS_XMLNode>>&& _nodes)
{
    std::vector<NodePtr> work = std::move(_nodes);
    while (!work.empty()) {
        NodePtr n = std::move(work.back());
        work.pop_back();
        if (!n)
            continue;
        // Pushed last to first so that nodes go in the order they were made:
        // memory is then freed front to back.
        for (TGIS_XMLNodeList* list : {n->pNodes.get(), n->pAttributes.get()})
            if (list) {
                for (size_t i = list->oNodes.size(); i-- > 0;)
                    work.push_back(std::move(list->oNodes[i]));
                list->oNodes.clear();
            }
    }
}

void TGIS_XMLDocument::AdoptTree(TGIS_XMLNode* _node, TGIS_XMLDocument* _doc)
{
    std::vector<TGIS_XMLNode*> work{_node};
    while (!work.empty()) {
        TGIS_XMLNode* n = work.back();
        work.pop_back();
        n->FDocument = _doc;
        if (_doc)
            if (const T_xmlPrefixMap* map = n->Declared())
                _doc->iNamespaceDecls += qint64(map->oList.size());
        for (auto& c : n->KidsView().oNodes)
            work.push_back(c.get());
        for (auto& c : n->AttrsView().oNodes)
            work.push_back(c.get());
    }
}

TGIS_XMLNode* TGIS_XMLDocument::MakeFree(std::unique_ptr<TGIS_XMLNode> _node)
{
    TGIS_XMLNode* raw = _node.get();
    oFreeNodes.emplace(raw, std::move(_node));
    return raw;
}

std::unique_ptr<TGIS_XMLNode> TGIS_XMLDocument::TakeFree(TGIS_XMLNode* _node)
{
    auto it = oFreeNodes.find(_node);
    if (it == oFreeNodes.end())
        return nullptr;
    NodePtr owned = std::move(it->second);
    oFreeNodes.erase(it);
    return owned;
}

void TGIS_XMLDocument::SetActive(bool _value)
{
    if (_value) {
        if (!FFileName.isEmpty()) {
            LoadFromFile(FFileName);
        } else if (FXML) {
            LoadText(FXML->Text());
            FFileName.clear();
        } else {
            Reset();
        }
    }
    FActive = _value;
}

IXMLNodeList* TGIS_XMLDocument::ChildNodes() const
{
    return &FNode->Kids();
}

IXMLNode* TGIS_XMLDocument::DocumentElement() const
{
    for (const auto& n : FNode->KidsView().oNodes)
        if (n->FType == ntElement)
            return n.get();
    return nullptr;
}

void TGIS_XMLDocument::SetDocumentElement(IXMLNode* _node)
{
    if (!_node)
        return;
    FNode->Kids().ReplaceNode(DocumentElement(), _node);
    FModified = true;
}

IXMLNode* TGIS_XMLDocument::Node() const
{
    return FNode.get();
}

void TGIS_XMLDocument::SetFileName(const QString& _value)
{
    FFileName = _value;
    FActive = false;
}

core::TStringList* TGIS_XMLDocument::XML()
{
    if (FActive) {
        auto list = std::make_unique<core::TStringList>();
        list->SetText(SaveToXML());
        FXML = std::move(list);
    }
    return FXML.get();
}

void TGIS_XMLDocument::SetXML(std::unique_ptr<core::TStringList> _value)
{
    FXML = std::move(_value);
    FActive = false;
}

IXMLNode* TGIS_XMLDocument::AddChild(const QString& _name)
{
    return AddChild(_name, QString());
}

IXMLNode* TGIS_XMLDocument::AddChild(const QString& _name, const QString& _uri)
{
    TGIS_XMLNode* n = FNode->AppendNode(_uri, _name, _name, ntElement, QString());
    FModified = true;
    return n;
}

IXMLNode* TGIS_XMLDocument::CreateElement(const QString& _name, const QString& _uri)
{
    return MakeFree(NodePtr(new TGIS_XMLNode(this, nullptr, _uri, _name, _name, ntElement, {})));
}

IXMLNode* TGIS_XMLDocument::CreateNode(const QString& _name, TNodeType _type, const QString& _data)
{
    switch (_type) {
    case ntElement:
    case ntAttribute:
        return MakeFree(NodePtr(new TGIS_XMLNode(this, nullptr, _data, _name, _name, _type, {})));
    case ntText:
        return MakeFree(NodePtr(new TGIS_XMLNode(this, nullptr, {}, kText, kText, ntText, _name)));
    case ntCData:
        return MakeFree(
            NodePtr(new TGIS_XMLNode(this, nullptr, {}, kCDataName, kCDataName, ntCData, _name)));
    case ntProcessingInstr:
        return MakeFree(
            NodePtr(new TGIS_XMLNode(this, nullptr, {}, _name, _name, ntProcessingInstr, _data)));
    case ntComment:
        return MakeFree(NodePtr(
            new TGIS_XMLNode(this, nullptr, {}, kCommentName, kCommentName, ntComment, _name)));
    default:
        return nullptr;
    }
}

QString TGIS_XMLDocument::GeneratePrefix(IXMLNode* _node)
{
    for (;;) {
        const QString candidate = QStringLiteral("ns") + QString::number(iPrefixGen++);
        if (_node && !_node->FindNamespaceURI(candidate).isEmpty())
            continue;
        return candidate;
    }
}

bool TGIS_XMLDocument::IsEmptyDoc() const
{
    const IXMLNode* root = DocumentElement();
    return root && !root->HasChildNodes();
}

void TGIS_XMLDocument::Reset()
{
    std::vector<NodePtr> old;
    old.push_back(std::move(FNode));
    FNode.reset(new TGIS_XMLNode(this, nullptr, QString(), kDocumentName, kDocumentName, ntDocument,
                                 QString()));
    DestroyNodes(std::move(old));
    DropPool();
    FActive = true;
    FModified = false;
}

void TGIS_XMLDocument::Load(const std::function<void(T_domContentHandler&)>& _run,
                            const QString& _path, bool _fromFile)
{
    const QString ver = FVersion, enc = FEncoding, sa = FStandalone;
    T_domContentHandler handler(this);
    try {
        _run(handler);
    } catch (...) {
        if (handler.bStarted) {
            // The tree is gone or partial: the file it came from must not be
            // overwritten with it by a later save.
            if (_fromFile)
                sFailedLoad = AbsolutePath(_path);
            FVersion = ver;
            FEncoding = enc;
            FStandalone = sa;
            FActive = true;
        }
        throw;
    }
    FActive = true;
    FModified = false;
    FFileName = _fromFile ? _path : QString();
    sFailedLoad.clear();
}

void TGIS_XMLDocument::LoadFromFile(const QString& _path)
{
    Load([&](T_domContentHandler& _h) { _h.LoadFromFile(_path); }, _path, true);
}

void TGIS_XMLDocument::LoadFromStream(core::TStream& _strm, TXMLEncodingType)
{
    Load([&](T_domContentHandler& _h) { _h.LoadFromStream(_strm); }, QString(), false);
}

void TGIS_XMLDocument::LoadText(const QString& _text)
{
    // The byte-order mark makes the parser read the bytes as the UTF-8 they
    // are, whatever encoding the text's declaration names.
    QByteArray bytes = core::BomOf(core::CpUtf8);
    bytes.append(_text.toUtf8());
    core::TMemoryStream stream(std::move(bytes));
    LoadFromStream(stream);
}

void TGIS_XMLDocument::LoadFromXML(const QString& _xml)
{
    LoadText(_xml);
}

void TGIS_XMLDocument::Refresh()
{
    if (!FFileName.isEmpty())
        LoadFromFile(FFileName);
}

void TGIS_XMLDocument::SaveToFile(const QString& _path)
{
    if (!sFailedLoad.isEmpty() && AbsolutePath(_path) == sFailedLoad)
        throw EGIS_Exception(
            QStringLiteral("Cannot save \"%s\": its XML could not be loaded, and saving the "
                           "document now would replace it."),
            _path, 0);
    core::AtomicWriteFile(_path, [&](core::TStream& _s) { SaveToStream(_s); });
}

void TGIS_XMLDocument::SaveToStream(core::TStream& _strm)
{
    TGIS_SAXWriter writer(_strm);
    writer.SetSaveCompact(FCompact);
    writer.SetIndentString(FIndentStr);
    TGIS_SAXAttributes attrs;

    struct Frame
    {
        const TGIS_XMLNode* node;
        int next;
    };
    std::vector<Frame> stack;
    // Writes a node's opening part; true when its children follow.
    auto open = [&](const TGIS_XMLNode* _n) -> bool {
        switch (_n->FType) {
        case ntElement:
            attrs.Clear();
            for (const auto& a : _n->AttrsView().oNodes)
                attrs.AddAttribute(a->URI(), a->LN(), a->QN(), QStringLiteral("CDATA"), a->FValue);
            writer.StartElement(_n->URI(), _n->LN(), _n->QN(), &attrs);
            if (_n->HoldsText())
                writer.SetInlineContent();
            return true;
        case ntText:
            writer._Content(_n->Text());
            return false;
        case ntCData:
            writer._CDATA(_n->FValue);
            return false;
        case ntProcessingInstr:
            writer.ProcessingInstruction(_n->QN(), _n->FValue);
            return false;
        case ntComment:
            writer._Comment(_n->FValue);
            return false;
        case ntDocument:
            writer._XMLDecl(FVersion, SavedEncoding(FEncoding), FStandalone);
            return true;
        case ntDocType:
            writer._DocType(_n->FValue);
            return false;
        default:
            return false;
        }
    };
    if (open(FNode.get()))
        stack.push_back(Frame{FNode.get(), 0});
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next < f.node->KidCount()) {
            const TGIS_XMLNode* child = f.node->KidsView().At(f.next++);
            if (open(child))
                stack.push_back(Frame{child, 0});
            continue;
        }
        const TGIS_XMLNode* n = f.node;
        stack.pop_back();
        if (n->FType == ntElement)
            writer.EndElement(n->URI(), n->LN(), n->QN());
    }
    writer.EndDocument();
    writer.Flush();
    // Cut what an earlier, longer content left behind.
    if (_strm.Size() > writer.BytesWritten())
        _strm.SetSize(writer.BytesWritten());
}

void TGIS_XMLDocument::SaveToXML(QString& _xml) const
{
    _xml = FNode->SerializeXML(0);
}

std::unique_ptr<IXMLDocument> NewXMLDocument()
{
    return std::make_unique<TGIS_XMLDocument>();
}

std::unique_ptr<IXMLDocument> LoadXMLDocument(const QString& _path)
{
    auto doc = std::make_unique<TGIS_XMLDocument>();
    doc->LoadFromFile(_path);
    return doc;
}

std::unique_ptr<IXMLDocument> LoadXMLData(const QString& _xml)
{
    auto doc = std::make_unique<TGIS_XMLDocument>();
    doc->LoadFromXML(_xml);
    return doc;
}
