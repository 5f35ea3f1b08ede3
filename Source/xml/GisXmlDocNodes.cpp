// The nodes of the model: names, values, attributes, children and namespaces.

#include "GisXmlDocPrivate.h"

using namespace gis::detail;

namespace gis::detail {

// Splits at the first colon: "gml:Point" gives prefix "gml" and local name "Point", and "a:b:c"
// gives "a" and "b:c". With no colon the prefix stays empty.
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

} // namespace gis::detail

namespace {

// An empty list for reading the lists a node does not have.
const TGIS_XMLNodeList& EmptyList()
{
    // Ownerless, and shared by every childless node; it is read only through KidsView.
    static const TGIS_XMLNodeList empty(nullptr);
    return empty;
}

} // namespace

// Every name comes from _qname; the unnamed local-name argument is not read. take() passes the new
// record's reference to oNames, which the destructor of a heap node releases.
TGIS_XMLNode::TGIS_XMLNode(TGIS_XMLDocument* _doc, TGIS_XMLNode* _prnt, const QString& _uri,
                           const QString&, const QString& _qname, TNodeType _type,
                           const QString& _value)
    : FDocument(_doc), FParent(_prnt), oNames(MakeNames(_uri, _qname).take()), FType(_type)
{
    FValue.Set(_value);
}

TGIS_XMLNode::TGIS_XMLNode(TGIS_XMLDocument* _doc, TGIS_XMLNode* _prnt,
                           QExplicitlySharedDataPointer<const T_xmlNames> _names, TNodeType _type,
                           const QString& _value)
    : FDocument(_doc), FParent(_prnt), oNames(_names.take()), FType(_type)
{
    FValue.Set(_value);
}

// A pooled node's list goes in the same pool and a heap node's on the heap; the flag tells the
// list's destroying delete which it is.
TGIS_XMLNodeList* TGIS_XMLNode::NewList() const
{
    T_xmlPool* pool = bPooled ? T_xmlPool::Of(this) : nullptr;
    return new (pool) TGIS_XMLNodeList(const_cast<TGIS_XMLNode*>(this), pool != nullptr);
}

// reset frees any list already there together with its nodes, so this is for nodes that have none.
TGIS_XMLNodeList& TGIS_XMLNode::MakeKids() const
{
    pNodes.reset(NewList());
    return *pNodes;
}

const TGIS_XMLNodeList& TGIS_XMLNode::KidsView() const
{
    return pNodes ? *pNodes : EmptyList();
}

// at() throws for a node without an entry; DeclareNamespace sets the flag together with the entry
// under the lock. The map is used after the lock is dropped and lives until FreeParts erases the
// entry.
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

void TGIS_XMLNode::SetModified() const
{
    if (FDocument)
        FDocument->FModified = true;
}

// Non-elements and missing names give an empty Variant, where GetAttributeNS gives an empty
// string.
core::Variant TGIS_XMLNode::fget_Attribute(const QString& _name) const
{
    if (FType != ntElement)
        return core::Variant();
    const int i = FindAttr(_name);
    return i >= 0 ? core::Variant(AttrValue(i).Get()) : core::Variant();
}

// An existing attribute is set in place; a missing one is appended with _name as its names and the
// element's URI.
void TGIS_XMLNode::fset_Attribute(const QString& _name, const core::Variant& _value)
{
    if (FType != ntElement)
        return;
    const QString text = _value.AsString();
    if (const int i = FindAttr(_name); i >= 0)
        const_cast<T_xmlValue&>(AttrValue(i)).Set(text);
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

// A string key selects the first child of that name and other keys an index. Unlike the list's
// fget_Node, a missing name adds nothing.
const TGIS_XMLNode* ChildByKey(const TGIS_XMLNodeList& _list, const core::Variant& _iname)
{
    if (_iname.IsString())
        return static_cast<const TGIS_XMLNode*>(_list.FindNode(_iname.AsString()));
    int index = 0;
    if (!KeyIndex(_iname, index))
        return nullptr;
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

// Exactly one child, of text or CDATA: a text beside a comment does not count.
bool TGIS_XMLNode::IsTextElement() const
{
    if (KidCount() != 1)
        return false;
    const TNodeType t = KidsView().At(0)->FType;
    return t == ntText || t == ntCData;
}

// Any text child counts, even among other children; CDATA does not count here.
bool TGIS_XMLNode::HoldsText() const
{
    const int n = KidCount();
    for (int i = 0; i < n; ++i)
        if (KidsView().At(i)->FType == ntText)
            return true;
    return false;
}

namespace {

// The types whose value is their own FValue; the rest take it from children or have none.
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

// <a>5</a> gives "5"; <a>5<b/></a> and the types outside HoldsValue give an empty string.
core::Variant TGIS_XMLNode::NodeValue() const
{
    if (FType == ntElement)
        return IsTextElement() ? KidsView().At(0)->NodeValue() : core::Variant(QString());
    if (HoldsValue(FType))
        return core::Variant(FValue.Get());
    return core::Variant(QString());
}

// Elements go through SetText. Other types outside HoldsValue change nothing, yet the document is
// still marked modified.
void TGIS_XMLNode::SetNodeValue(const core::Variant& _value)
{
    if (FType == ntElement)
        SetText(_value.AsString());
    else if (HoldsValue(FType))
        FValue.Set(_value.AsString());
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
        return FValue.Get();
    return QString();
}

void TGIS_XMLNode::SetText(const QString& _value)
{
    switch (FType) {
    case ntElement:
        // A childless element gets a #text child, and one holding a single text or CDATA child has
        // it set. Any other content, as in <a><b/></a>, is left as it is.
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
        FValue.Set(_value);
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
    // The URI is the nearest declaration of the name's prefix; an unprefixed name looks up the
    // empty prefix.
    const QString uri = FindNamespaceURI(SplitQName(_name).prefix);
    return InsertChildElement(uri, _name, _index);
}

IXMLNode* TGIS_XMLNode::AddChild(const QString& _name, const QString& _uri, bool _prfx, int _index)
{
    if (_index < -1)
        return nullptr;
    QString qname = _name;
    // A fresh prefix is declared on this node and replaces any prefix in _name: "x:pt" with "ns2"
    // gives "ns2:pt". A node without a document uses "ns1".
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
    // Only -1 (append) or an index below the child count makes a node, so on a childless node only
    // -1 does. Otherwise null is returned, yet the document is still marked modified.
    if (_index == -1 || _index < KidCount()) {
        auto n = NodePtr(new TGIS_XMLNode(FDocument, this, _uri, _qname, _qname, ntElement, {}));
        result = n.get();
        if (_index == -1) {
            Kids().AppendOwned(std::move(n));
        } else {
            // Inserted into the slots directly, so later siblings' hints go stale until
            // IndexOfNode's scan corrects them.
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
    // The count lets FindNamespaceURI skip its walk in a document that declared nothing.
    if (FDocument)
        ++FDocument->iNamespaceDecls;
    const QString attr = QStringLiteral("xmlns:") + _prfx;
    // The xmlns attribute is only added if absent, so redeclaring a prefix leaves its first value
    // there.
    if (FindAttr(attr) < 0)
        AppendAttribute(URI(), attr, attr, QStringLiteral("CDATA"), _uri);
}

QString TGIS_XMLNode::FindNamespaceURI(const QString& _prfx) const
{
    if (FDocument && FDocument->iNamespaceDecls == 0)
        return QString();
    // The nearest node, starting with this one, that declares the prefix with a non-empty URI
    // wins.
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
    // Missing attributes and non-elements give an empty string here, not an empty Variant.
    if (FType != ntElement)
        return core::Variant(QString());
    const int i = FindAttrNS(_name, _uri);
    return core::Variant(i >= 0 ? AttrValue(i).Get() : QString());
}

bool TGIS_XMLNode::HasAttribute(const QString& _name) const
{
    return FindAttr(_name) >= 0;
}

bool TGIS_XMLNode::HasAttribute(const QString& _name, const QString& _uri) const
{
    return FindAttrNS(_name, _uri) >= 0;
}

IXMLNode* TGIS_XMLNode::NextSibling() const
{
    if (!FParent)
        return nullptr;
    // A node whose parent's list does not hold it, such as a free node keeping its parent, has no
    // siblings.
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
    // Only an existing attribute is set; a missing one is not made, though the document is still
    // marked modified.
    if (const int i = FindAttrNS(_name, _uri); i >= 0)
        const_cast<T_xmlValue&>(AttrValue(i)).Set(_value.AsString());
    SetModified();
}

void TGIS_XMLNode::TransformNode(IXMLNode*, QString&) {}

void TGIS_XMLNode::TransformNode(IXMLNode*, IXMLDocument*) {}

TGIS_XMLNode* TGIS_XMLNode::AppendNode(const QString& _uri, const QString& _lname,
                                       const QString& _qname, TNodeType _type,
                                       const QString& _value)
{
    // Made on the heap by the plain new, even below a pooled node; the new child's parent is this
    // node.
    auto n = NodePtr(new TGIS_XMLNode(FDocument, this, _uri, _lname, _qname, _type, _value));
    TGIS_XMLNode* raw = n.get();
    Kids().AppendOwned(std::move(n));
    SetModified();
    return raw;
}

int TGIS_XMLNode::AppendAttribute(const QString& _uri, const QString& _lname, const QString& _qname,
                                  const QString&, const QString& _value)
{
    // The type argument is not kept. The result is the new attribute's index, the last in the
    // list.
    auto n = NodePtr(new TGIS_XMLNode(FDocument, this, _uri, _lname, _qname, ntAttribute, _value));
    TGIS_XMLNodeList& list = Attrs();
    list.AppendOwned(std::move(n));
    SetModified();
    return list.Count() - 1;
}
