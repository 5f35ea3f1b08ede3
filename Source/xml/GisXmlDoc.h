#pragma once

// The XML document model: documents, nodes and node lists behind the abstract
// types IXMLDocument, IXMLNode and IXMLNodeList. Documents load through the SAX
// parser and save through the SAX writer (stream and file forms) or as XML text.
//
// Ownership: a document owns its document node, a node its child list,
// attribute list and prefix map, a list its nodes. Pointers handed out never
// own. A node made by CreateNode/CreateElement belongs to its document until it
// is placed in a list (and is freed with the document when it never is). A node
// that is already placed moves when it is added or inserted elsewhere.

#include "GisXmlSax.h"
#include "core/Exceptions.h"
#include "core/Streams.h"
#include "core/StringList.h"
#include "core/Variant.h"

#include <QFlags>
#include <QSharedData>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

class IXMLDocument;
class IXMLNodeList;
class IXMLNodeCollection;
class TGIS_XMLDocument;
class TGIS_XMLNode;
class TGIS_XMLNodeList;
class T_domContentHandler;
class T_xmlPool;

/// Node kinds; the ordinal is the DOM node type number.
enum TNodeType : int
{
    ntReserved = 0,
    ntElement = 1,
    ntAttribute = 2,
    ntText = 3,
    ntCData = 4,
    ntEntityRef = 5,
    ntEntity = 6,
    ntProcessingInstr = 7,
    ntComment = 8,
    ntDocument = 9,
    ntDocType = 10,
    ntDocFragment = 11,
    ntNotation = 12,
};

enum TParseOption : int
{
    poResolveExternals = 0x1,
    poValidateOnParse = 0x2,
    poPreserveWhiteSpace = 0x4,
    poAsyncLoad = 0x8,
};
Q_DECLARE_FLAGS(TParseOptions, TParseOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TParseOptions)

enum TXMLDocOption : int
{
    doNodeAutoCreate = 0x1,
    doNodeAutoIndent = 0x2,
    doAttrNull = 0x4,
    doAutoPrefix = 0x8,
    doNamespaceDecl = 0x10,
    doAutoSave = 0x20,
};
Q_DECLARE_FLAGS(TXMLDocOptions, TXMLDocOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TXMLDocOptions)

enum TXMLEncodingType : int
{
    xetUnknown,
    xetUCS_4BE,
    xetUCS_4LE,
    xetUCS_4Order2134,
    xetUCS_4Order3412,
    xetUTF_16BE,
    xetUTF_16LE,
    xetUTF_8,
    xetUCS_4Like,
    xetUTF_16BELike,
    xetUTF_16LELike,
    xetUTF_8Like,
    xetEBCDICLike,
};

/// The exception of the document builder; it carries a message only. Loading
/// hands it on wrapped in EGIS_Exception.
class EXMLDocError : public core::Exception
{
public:
    explicit EXMLDocError(QString _message) : core::Exception(std::move(_message)) {}
};

// ---------------------------------------------------------------------------
// Abstract types

/// A node of a document tree. Name lookups are exact and case-sensitive and
/// accept a node whose qualified name or local name equals the name.
class IXMLNode
{
public:
    virtual ~IXMLNode() = default;

    /// Value of the first attribute matching _name; Unassigned when none or not an element.
    virtual core::Variant fget_Attribute(const QString& _name) const = 0;
    /// Sets (or appends) the attribute; elements only.
    virtual void fset_Attribute(const QString& _name, const core::Variant& _value) = 0;
    virtual IXMLNodeList* AttributeNodes() const = 0;
    virtual IXMLNodeList* ChildNodes() const = 0;
    virtual core::Variant fget_ChildValue(const core::Variant& _iname) const = 0;
    virtual void fset_ChildValue(const core::Variant& _iname, const core::Variant& _value) = 0;
    /// Always null.
    virtual IXMLNodeCollection* Collection() const = 0;
    virtual bool HasChildNodes() const = 0;
    /// Exactly one child, of kind ntText or ntCData.
    virtual bool IsTextElement() const = 0;
    virtual QString LocalName() const = 0;
    virtual QString NamespaceURI() const = 0;
    virtual QString NodeName() const = 0;
    virtual TNodeType NodeType() const = 0;
    virtual core::Variant NodeValue() const = 0;
    virtual void SetNodeValue(const core::Variant& _value) = 0;
    virtual IXMLDocument* OwnerDocument() const = 0;
    virtual IXMLNode* ParentNode() const = 0;
    virtual QString Prefix() const = 0;
    virtual bool ReadOnly() const = 0;
    virtual void SetReadOnly(bool _value) = 0;
    virtual QString Text() const = 0;
    virtual void SetText(const QString& _value) = 0;
    /// The node and its subtree as XML text.
    virtual QString XML() const = 0;
    /// _index -1 appends; 0..Count-1 inserts there; anything else adds nothing (null).
    virtual IXMLNode* AddChild(const QString& _name, int _index = -1) = 0;
    virtual IXMLNode* AddChild(const QString& _name, const QString& _uri, bool _prfx = false,
                               int _index = -1) = 0;
    /// Copies nothing; always null.
    virtual IXMLNode* CloneNode(bool _deep) const = 0;
    virtual void DeclareNamespace(const QString& _prfx, const QString& _uri) = 0;
    virtual QString FindNamespaceURI(const QString& _prfx) const = 0;
    virtual IXMLNode* FindNamespaceDecl(const QString& _uri) const = 0;
    virtual core::Variant GetAttributeNS(const QString& _name, const QString& _uri) const = 0;
    virtual bool HasAttribute(const QString& _name) const = 0;
    virtual bool HasAttribute(const QString& _name, const QString& _uri) const = 0;
    virtual IXMLNode* NextSibling() const = 0;
    virtual void Normalize() = 0;
    virtual IXMLNode* PreviousSibling() const = 0;
    virtual void Resync() = 0;
    virtual void SetAttributeNS(const QString& _name, const QString& _uri,
                                const core::Variant& _value) = 0;
    virtual void TransformNode(IXMLNode* _node, QString& _out) = 0;
    virtual void TransformNode(IXMLNode* _node, IXMLDocument* _out) = 0;

    // Property forms.
    core::Variant Attributes(const QString& _name) const { return fget_Attribute(_name); }
    void SetAttributes(const QString& _name, const core::Variant& _value)
    {
        fset_Attribute(_name, _value);
    }
    core::Variant ChildValues(const core::Variant& _iname) const { return fget_ChildValue(_iname); }
    void SetChildValues(const core::Variant& _iname, const core::Variant& _value)
    {
        fset_ChildValue(_iname, _value);
    }
};

/// The children or the attributes of a node, in document order.
class IXMLNodeList
{
public:
    virtual ~IXMLNodeList() = default;

    virtual int Count() const = 0;
    /// Text: the first node matching the name, created (as an element of the owner)
    /// when missing. Any other kind: an index (Null/Unassigned 0); null outside.
    virtual IXMLNode* fget_Node(const core::Variant& _iname) = 0;
    virtual int UpdateCount() const = 0;
    /// Appends the node and takes it over; returns its index (-1 when the node
    /// cannot be placed here: null, this list's owner or one of its ancestors).
    virtual int Add(IXMLNode* _node) = 0;
    virtual void BeginUpdate() = 0;
    virtual void Clear() = 0;
    virtual int Delete(int _index) = 0;
    virtual int Delete(const QString& _name) = 0;
    virtual int Delete(const QString& _name, const QString& _uri) = 0;
    virtual void EndUpdate() = 0;
    virtual IXMLNode* First() const = 0;
    virtual IXMLNode* FindNode(const QString& _name) const = 0;
    /// Searches this list, then each member's subtree in turn.
    virtual IXMLNode* FindNode(const QString& _name, const QString& _uri) const = 0;
    virtual IXMLNode* FindNode(const QUuid& _guid) const = 0;
    virtual IXMLNode* FindSibling(IXMLNode* _node, int _delta) const = 0;
    virtual IXMLNode* Get(int _index) const = 0;
    /// By the node's local name, not by identity.
    virtual int IndexOf(IXMLNode* _node) const = 0;
    virtual int IndexOf(const QString& _name) const = 0;
    virtual int IndexOf(const QString& _name, const QString& _uri) const = 0;
    /// 0 <= _index < Count: inserts before that node and takes it over.
    virtual void Insert(int _index, IXMLNode* _node) = 0;
    virtual IXMLNode* Last() const = 0;
    /// Removes and destroys the node itself; its former index, or -1.
    virtual int Remove(IXMLNode* _node) = 0;
    /// Replaces _onode (destroyed) by _nnode at its index, or appends _nnode when
    /// _onode is not here; returns _nnode.
    virtual IXMLNode* ReplaceNode(IXMLNode* _onode, IXMLNode* _nnode) = 0;

    // Property forms.
    IXMLNode* Nodes(const core::Variant& _iname) { return fget_Node(_iname); }
    IXMLNode* operator[](const core::Variant& _iname) { return fget_Node(_iname); }
};

/// A node that is a collection of nodes; nothing implements it.
class IXMLNodeCollection : public IXMLNode
{
public:
    virtual int Count() const = 0;
    virtual IXMLNode* fget_Node(int _index) const = 0;
    virtual void Clear() = 0;
    virtual void Delete(int _index) = 0;
    virtual int Remove(IXMLNode* _node) = 0;
};

/// An XML document: one tree under a document node, the declaration values and
/// the output settings.
class IXMLDocument
{
public:
    virtual ~IXMLDocument() = default;

    virtual bool Active() const = 0;
    virtual void SetActive(bool _value) = 0;
    virtual IXMLNodeList* ChildNodes() const = 0;
    /// The first element child of the document node; null when none.
    virtual IXMLNode* DocumentElement() const = 0;
    virtual void SetDocumentElement(IXMLNode* _node) = 0;
    virtual IXMLNode* Node() const = 0;
    virtual QString Encoding() const = 0;
    virtual void SetEncoding(const QString& _value) = 0;
    virtual QString FileName() const = 0;
    virtual void SetFileName(const QString& _value) = 0;
    virtual bool Modified() const = 0;
    virtual QString NodeIndentStr() const = 0;
    virtual void SetNodeIndentStr(const QString& _value) = 0;
    virtual TXMLDocOptions Options() const = 0;
    virtual void SetOptions(TXMLDocOptions _value) = 0;
    virtual TParseOptions ParseOptions() const = 0;
    virtual void SetParseOptions(TParseOptions _value) = 0;
    virtual QString SchemaRef() const = 0;
    virtual QString StandAlone() const = 0;
    virtual void SetStandAlone(const QString& _value) = 0;
    virtual QString Version() const = 0;
    virtual void SetVersion(const QString& _value) = 0;
    /// When Active: a new line list holding SaveToXML's text (valid until the next
    /// XML read or write). Otherwise the list held, or null.
    virtual core::TStringList* XML() = 0;
    /// Takes the list over and makes the document inactive.
    virtual void SetXML(std::unique_ptr<core::TStringList> _value) = 0;
    virtual IXMLNode* AddChild(const QString& _name) = 0;
    virtual IXMLNode* AddChild(const QString& _name, const QString& _uri) = 0;
    /// A free element (in no list) owned by the document until placed.
    virtual IXMLNode* CreateElement(const QString& _name, const QString& _uri) = 0;
    /// A free node of the kind; null for kinds that cannot be made.
    virtual IXMLNode* CreateNode(const QString& _name, TNodeType _type = ntElement,
                                 const QString& _data = QString()) = 0;
    virtual QString GeneratePrefix(IXMLNode* _node) = 0;
    virtual bool IsEmptyDoc() const = 0;
    virtual void LoadFromFile(const QString& _path) = 0;
    virtual void LoadFromStream(core::TStream& _strm, TXMLEncodingType _enct = xetUnknown) = 0;
    virtual void LoadFromXML(const QString& _xml) = 0;
    virtual void Refresh() = 0;
    virtual void Resync() = 0;
    /// Written to a temporary file renamed over the target, so a failure leaves the
    /// old file as it was.
    virtual void SaveToFile(const QString& _path) = 0;
    /// Writes from the stream's start and cuts it to the written length.
    virtual void SaveToStream(core::TStream& _strm) = 0;
    virtual void SaveToXML(QString& _xml) const = 0;

    // Property forms.
    QString SaveToXML() const
    {
        QString xml;
        SaveToXML(xml);
        return xml;
    }
};

// ---------------------------------------------------------------------------
// Implementations

/// The namespace declarations made on one node, in declaration order.
class T_xmlPrefixMap
{
public:
    struct T_xmlNamespaceDef
    {
        QString Prefix;
        QString URI;
    };

    void Add(const QString& _prfx, const QString& _uri);
    /// URI of the first record of the prefix; empty when none.
    QString FindURI(const QString& _prfx) const;
    bool HasURI(const QString& _uri) const;
    bool IsEmpty() const { return oList.empty(); }

    std::vector<T_xmlNamespaceDef> oList;
};

/// The names of a node (qualified, prefix, local, namespace URI), shared by
/// the nodes that bear the same ones; never changed once made.
struct T_xmlNames : public QSharedData
{
    QString QName;
    QString Prefix;
    QString LName;
    QString URI;
};

/// The value of a node: null, or a record of its characters, in latin-1 when
/// they all fit (most do) and in UTF-16 otherwise, decoded to a QString on
/// access. The record lies on the heap (owned) or, for a loaded node, in the
/// pool of its load, which lives as long as the node.
class T_xmlValue
{
public:
    T_xmlValue() = default;
    ~T_xmlValue() { Free(); }
    T_xmlValue(const T_xmlValue&) = delete;
    T_xmlValue& operator=(const T_xmlValue&) = delete;

    /// Held on the heap; a null text stays null, an empty one empty.
    void Set(const QString& _s);
    /// Held in the pool's room when short (the value must not outlive the pool).
    void SetIn(const QString& _s, T_xmlPool& _pool);
    /// The same for a text that is there (never null), from a view.
    void SetViewIn(QStringView _s, T_xmlPool& _pool);
    /// The same for a value that holds nothing yet (of a node just made);
    /// inline for the builder of a load.
    inline void SetNewViewIn(QStringView _s, T_xmlPool& _pool);
    QString Get() const;
    /// The value in _dst, in the room _dst has when that is enough.
    void CopyTo(QString& _dst) const;
    /// The characters as held (none for a null value).
    gis::detail::T_xmlChars Chars() const;

private:
    void Free()
    {
        if (iBits & 1)
            FreeOwned();
        iBits = 0;
    }
    void FreeOwned();
    static std::size_t RecordSize(qsizetype _n, bool _wide)
    {
        return 4 + std::size_t(_n) * (_wide ? 2 : 1);
    }
    void Fill(void* _rec, QStringView _s, bool _wide, bool _owned);
    /// A short text that is there, in the pool's room (the value holds none).
    void FillIn(QStringView _s, T_xmlPool& _pool);
    inline void FillNewIn(QStringView _s, T_xmlPool& _pool);
    /// The same in UTF-16, for a text that does not fit latin-1.
    void FillWideIn(QStringView _s, T_xmlPool& _pool);

    // Values longer than this go to the heap rather than fill the pool's pages.
    static constexpr qsizetype kPooledMax = 1024;

    quintptr iBits = 0; // the record's address; bit 0 set when it is owned
};

/// One attribute of a loaded element, as it was read.
struct T_xmlPackedAttr
{
    const T_xmlNames* oNames; // kept by the pool, as for the element
    T_xmlValue oValue;
};

/// The attributes of a loaded element side by side in one block, kept so until
/// something asks for them as nodes (most attributes are only ever read).
struct alignas(8) T_xmlPackedAttrs
{
    quint32 iCount;
    bool bHeap; // the block lies on the heap, not in a pool
    T_xmlPackedAttr* Items() { return reinterpret_cast<T_xmlPackedAttr*>(this + 1); }
    const T_xmlPackedAttr* Items() const
    {
        return reinterpret_cast<const T_xmlPackedAttr*>(this + 1);
    }
};

/// The nodes of a list: one is held in place, more in an array of their own,
/// since most lists of a loaded document hold a single node.
class T_xmlNodeSlots
{
public:
    using NodePtr = std::unique_ptr<TGIS_XMLNode>;

    T_xmlNodeSlots() : oOne() {}
    ~T_xmlNodeSlots();
    T_xmlNodeSlots(const T_xmlNodeSlots&) = delete;
    T_xmlNodeSlots& operator=(const T_xmlNodeSlots&) = delete;

    NodePtr* begin() { return iCap > 1 ? pMany : &oOne; }
    const NodePtr* begin() const { return iCap > 1 ? pMany : &oOne; }
    NodePtr* end() { return begin() + iSize; }
    const NodePtr* end() const { return begin() + iSize; }
    std::size_t size() const { return iSize; }
    bool empty() const { return iSize == 0; }
    NodePtr& operator[](std::size_t _i) { return begin()[_i]; }
    const NodePtr& operator[](std::size_t _i) const { return begin()[_i]; }
    const NodePtr& front() const { return begin()[0]; }
    const NodePtr& back() const { return begin()[iSize - 1]; }

    void reserve(std::size_t _n);
    /// _pooled: an object of a load's pool (the owning list) whose pool may
    /// hold a small array; null for the heap.
    void push_back(NodePtr _node, const void* _pooled = nullptr)
    {
        if (iSize == iCap)
            Grow(std::size_t(iSize) + 1, _pooled);
        begin()[iSize++] = std::move(_node);
    }
    /// The same for a node just made, which nothing owns yet.
    void push_new(TGIS_XMLNode* _node, const void* _pooled)
    {
        if (iSize == iCap)
            GrowNew(_pooled);
        // The slots past the size hold nothing: no old node to let go.
        new (begin() + iSize++) NodePtr(_node);
    }
    void insert(std::size_t _at, NodePtr _node);
    /// Closes the gap of the slot at _at (its node is gone with it).
    void erase(std::size_t _at);
    /// Frees every node left and the array.
    void clear()
    {
        if (iCap == 1) {
            oOne.reset();
            iSize = 0;
        } else {
            ClearMany();
        }
    }

private:
    void Grow(std::size_t _n, const void* _pooled = nullptr);
    /// Grow for one more node, the road of a load's lists.
    void GrowNew(const void* _pooled);
    void ClearMany();
    void FreeMany();

    // One slot in place while the capacity is 1, else the array.
    union {
        NodePtr oOne;
        NodePtr* pMany;
    };
    quint32 iSize = 0;
    quint32 iCap : 31 = 1;
    quint32 bManyInPool : 1 = 0; // the array lies in a pool (never freed on its own)
};

/// The node list of the model.
class TGIS_XMLNodeList final : public IXMLNodeList
{
public:
    explicit TGIS_XMLNodeList(TGIS_XMLNode* _owner, bool _pooled = false)
        : oOwner(_owner), bPooled(_pooled)
    {
    }
    ~TGIS_XMLNodeList() override;
    TGIS_XMLNodeList(const TGIS_XMLNodeList&) = delete;
    TGIS_XMLNodeList& operator=(const TGIS_XMLNodeList&) = delete;

    // Lists of a loaded node come from its pool (see TGIS_XMLNode).
    static void* operator new(std::size_t _size);
    static void* operator new(std::size_t _size, T_xmlPool* _pool);
    static void operator delete(TGIS_XMLNodeList* _list, std::destroying_delete_t) noexcept;
    /// For a constructor that throws.
    static void operator delete(void* _mem) noexcept;
    static void operator delete(void* _mem, T_xmlPool* _pool) noexcept;

    int Count() const override { return int(oNodes.size()); }
    IXMLNode* fget_Node(const core::Variant& _iname) override;
    int UpdateCount() const override { return FUpdateCount; }
    int Add(IXMLNode* _node) override;
    void BeginUpdate() override { ++FUpdateCount; }
    void Clear() override;
    int Delete(int _index) override;
    int Delete(const QString& _name) override;
    int Delete(const QString& _name, const QString& _uri) override;
    void EndUpdate() override;
    IXMLNode* First() const override;
    IXMLNode* FindNode(const QString& _name) const override;
    IXMLNode* FindNode(const QString& _name, const QString& _uri) const override;
    IXMLNode* FindNode(const QUuid& _guid) const override;
    IXMLNode* FindSibling(IXMLNode* _node, int _delta) const override;
    IXMLNode* Get(int _index) const override;
    int IndexOf(IXMLNode* _node) const override;
    int IndexOf(const QString& _name) const override;
    int IndexOf(const QString& _name, const QString& _uri) const override;
    void Insert(int _index, IXMLNode* _node) override;
    IXMLNode* Last() const override;
    int Remove(IXMLNode* _node) override;
    IXMLNode* ReplaceNode(IXMLNode* _onode, IXMLNode* _nnode) override;

    TGIS_XMLNode* Owner() const { return oOwner; }
    /// The node at an index without bounds check (for tree walks).
    TGIS_XMLNode* At(int _index) const { return oNodes[size_t(_index)].get(); }
    /// Identity lookup; -1 when the node is not in this list.
    int IndexOfNode(const TGIS_XMLNode* _node) const;

private:
    friend class TGIS_XMLNode;
    friend class TGIS_XMLDocument;
    friend class T_domContentHandler;
    /// Takes a node out of wherever it is (another list or its document's free
    /// nodes) for placing here; null when it cannot be placed here.
    std::unique_ptr<TGIS_XMLNode> Take(IXMLNode* _node, bool& _wasFree);
    void AppendOwned(std::unique_ptr<TGIS_XMLNode> _node);
    std::unique_ptr<TGIS_XMLNode> Extract(int _index);

    TGIS_XMLNode* oOwner;
    T_xmlNodeSlots oNodes;
    int FUpdateCount = 0;
    bool bPooled = false; // lies in a load's pool, not on the heap
};

/// The node of the model (every kind).
class TGIS_XMLNode final : public IXMLNode
{
public:
    /// Frees the subtree below without recursion, whatever its depth.
    ~TGIS_XMLNode() override;
    TGIS_XMLNode(const TGIS_XMLNode&) = delete;
    TGIS_XMLNode& operator=(const TGIS_XMLNode&) = delete;

    // A loaded document's nodes come from a pool of the document, the others
    // from the heap; a word before each node says which, so that deleting a
    // node (wherever it went since) returns its room to where it came from.
    static void* operator new(std::size_t _size);
    static void* operator new(std::size_t _size, T_xmlPool& _pool);
    static void operator delete(TGIS_XMLNode* _node, std::destroying_delete_t) noexcept;
    /// For a constructor that throws.
    static void operator delete(void* _mem) noexcept;
    static void operator delete(void* _mem, T_xmlPool& _pool) noexcept;

    core::Variant fget_Attribute(const QString& _name) const override;
    void fset_Attribute(const QString& _name, const core::Variant& _value) override;
    IXMLNodeList* AttributeNodes() const override;
    IXMLNodeList* ChildNodes() const override;
    core::Variant fget_ChildValue(const core::Variant& _iname) const override;
    void fset_ChildValue(const core::Variant& _iname, const core::Variant& _value) override;
    IXMLNodeCollection* Collection() const override { return nullptr; }
    bool HasChildNodes() const override { return KidCount() > 0; }
    bool IsTextElement() const override;
    QString LocalName() const override { return oNames->LName; }
    QString NamespaceURI() const override { return oNames->URI; }
    QString NodeName() const override { return oNames->QName; }
    TNodeType NodeType() const override { return FType; }
    core::Variant NodeValue() const override;
    void SetNodeValue(const core::Variant& _value) override;
    IXMLDocument* OwnerDocument() const override;
    IXMLNode* ParentNode() const override;
    QString Prefix() const override { return oNames->Prefix; }
    bool ReadOnly() const override { return FReadOnly; }
    void SetReadOnly(bool _value) override { FReadOnly = _value; }
    QString Text() const override;
    void SetText(const QString& _value) override;
    QString XML() const override;
    IXMLNode* AddChild(const QString& _name, int _index = -1) override;
    IXMLNode* AddChild(const QString& _name, const QString& _uri, bool _prfx = false,
                       int _index = -1) override;
    IXMLNode* CloneNode(bool _deep) const override;
    void DeclareNamespace(const QString& _prfx, const QString& _uri) override;
    QString FindNamespaceURI(const QString& _prfx) const override;
    IXMLNode* FindNamespaceDecl(const QString& _uri) const override;
    core::Variant GetAttributeNS(const QString& _name, const QString& _uri) const override;
    bool HasAttribute(const QString& _name) const override;
    bool HasAttribute(const QString& _name, const QString& _uri) const override;
    IXMLNode* NextSibling() const override;
    void Normalize() override {}
    IXMLNode* PreviousSibling() const override;
    void Resync() override {}
    void SetAttributeNS(const QString& _name, const QString& _uri,
                        const core::Variant& _value) override;
    void TransformNode(IXMLNode* _node, QString& _out) override;
    void TransformNode(IXMLNode* _node, IXMLDocument* _out) override;

    /// Appends a new child node of the kind; sets Modified.
    TGIS_XMLNode* AppendNode(const QString& _uri, const QString& _lname, const QString& _qname,
                             TNodeType _type, const QString& _value);
    /// Appends a new attribute node (_type, an attribute type text, is not kept);
    /// sets Modified and returns its index.
    int AppendAttribute(const QString& _uri, const QString& _lname, const QString& _qname,
                        const QString& _type, const QString& _value);
    /// The XML text form at a depth.
    QString SerializeXML(int _depth) const;

    /// Raw value text (attribute value, character data, ...).
    QString Value() const { return FValue.Get(); }
    /// The value in _dst, reusing its room (for tree walks).
    void ValueTo(QString& _dst) const { FValue.CopyTo(_dst); }
    TGIS_XMLNodeList& Children() { return Kids(); }
    const TGIS_XMLNodeList& Children() const { return KidsView(); }
    /// True when a child is a text node: the content is then written as it
    /// stands, without line breaks or indentation.
    bool HoldsText() const;
    /// The attributes, as nodes or as read (the same in both forms).
    int AttrCount() const;
    const T_xmlNames& AttrNames(int _i) const;
    const T_xmlValue& AttrValue(int _i) const;
    const T_xmlPrefixMap& PrefixMap() const;
    TGIS_XMLDocument* Document() const { return FDocument; }
    /// The list that holds this node; null for the document node and free nodes.
    TGIS_XMLNodeList* OwnerList() const { return oOwnerList; }

private:
    friend class TGIS_XMLNodeList;
    friend class TGIS_XMLDocument;
    friend class T_domContentHandler;

    /// Prefix and local name are derived from _qname whatever _lname holds.
    TGIS_XMLNode(TGIS_XMLDocument* _doc, TGIS_XMLNode* _prnt, const QString& _uri,
                 const QString& _lname, const QString& _qname, TNodeType _type,
                 const QString& _value);
    /// With names already made (shared between nodes).
    TGIS_XMLNode(TGIS_XMLDocument* _doc, TGIS_XMLNode* _prnt,
                 QExplicitlySharedDataPointer<const T_xmlNames> _names, TNodeType _type,
                 const QString& _value);
    struct T_pooled
    {
    };
    /// A node of a load, in its pool, which keeps its names: the node counts
    /// no reference to them. It is made in place as the _index-th of _list,
    /// each word written once.
    TGIS_XMLNode(T_pooled, TGIS_XMLDocument* _doc, TGIS_XMLNode* _prnt, const T_xmlNames* _names,
                 TNodeType _type, TGIS_XMLNodeList* _list, int _index)
        : FDocument(_doc), FParent(_prnt), oNames(_names), FType(_type), bPooled(true),
          iIndexHint(_index), oOwnerList(_list)
    {
    }
    using ListPtr = std::unique_ptr<TGIS_XMLNodeList>;
    /// What the destructor frees besides the names: attributes, lists and
    /// the namespace declarations.
    [[gnu::noinline]] void FreeParts() noexcept;
    /// Frees the lists of a node in its destructor, with their nodes.
    static void FreeLists(ListPtr _kids, ListPtr _attrs) noexcept;
    void SetModified() const;
    /// Its namespace declarations, or null.
    const T_xmlPrefixMap* Declared() const;
    bool MatchesName(const QString& _name) const
    {
        return oNames->QName == _name || oNames->LName == _name;
    }
    bool MatchesNameURI(const QString& _name, const QString& _uri) const
    {
        return oNames->LName == _name && oNames->URI == _uri;
    }

    /// The element both AddChild forms make: appended for -1, inserted before
    /// an existing index, nothing (null) for an index past the end.
    IXMLNode* InsertChildElement(const QString& _uri, const QString& _qname, int _index);
    /// A list of this node, made in its pool when it has one.
    TGIS_XMLNodeList* NewList() const;
    /// Index of the first attribute matching by name (or by name and URI); -1 when none.
    int FindAttr(const QString& _name) const;
    int FindAttrNS(const QString& _name, const QString& _uri) const;
    /// Frees the attributes as read (after they became nodes, or with the node).
    void DropPacked()
    {
        if (bPacked)
            DropPackedBlock();
    }
    void DropPackedBlock();
    /// The attributes as read: given their names and values, the block made for them.
    void Pack(T_xmlPackedAttrs* _block)
    {
        uAttrs.pPacked = _block;
        bPacked = true;
    }
    /// The child list, made on first need: most nodes never have children.
    TGIS_XMLNodeList& Kids() const { return pNodes ? *pNodes : MakeKids(); }
    TGIS_XMLNodeList& MakeKids() const;
    /// The child list or, when there is none yet, an empty one (read only).
    const TGIS_XMLNodeList& KidsView() const;
    /// Walks the subtree of _top in document order without recursion:
    /// _open(node, level) comes before a node's children, which follow only
    /// when it returns true, and _close(node, level) after them (level 0 is
    /// _top's).
    template <typename Open, typename Close>
    static void Walk(const TGIS_XMLNode* _top, Open&& _open, Close&& _close);
    /// The one walk of both save forms (GisXmlDocSave.h): the subtree of _top,
    /// node by node, to _form.
    template <typename Form>
    static void SaveWalk(const TGIS_XMLNode* _top, int _depth, Form& _form);
    TGIS_XMLNodeList& Attrs() const;
    /// The attribute list, when there is one; null while none was made or
    /// the attributes are held as read.
    TGIS_XMLNodeList* AttrList() const { return bPacked ? nullptr : uAttrs.pList; }
    int KidCount() const { return pNodes ? pNodes->Count() : 0; }
    const QString& QN() const { return oNames->QName; }
    const QString& LN() const { return oNames->LName; }
    const QString& URI() const { return oNames->URI; }

    // Lists and the prefix map are made lazily; a node is mostly its names and value.
    mutable std::unique_ptr<TGIS_XMLNodeList> pNodes;
    // The attribute list (owned) or, for a loaded element, its attributes as read.
    mutable union {
        TGIS_XMLNodeList* pList;
        T_xmlPackedAttrs* pPacked;
    } uAttrs{nullptr};
    TGIS_XMLDocument* FDocument;
    TGIS_XMLNode* FParent;
    const T_xmlNames* oNames; // a reference counted unless the node is pooled
    T_xmlValue FValue;
    // The kind, the flags and the hint share one word: a load writes every
    // node once, so each word saved is memory it need not pass through.
    TNodeType FType : 8;
    bool FReadOnly : 1 = false;
    bool bPooled : 1 = false;         // lies in a load's pool, not on the heap
    bool bDeclares : 1 = false;       // has namespace declarations (kept aside)
    mutable bool bPacked : 1 = false; // uAttrs holds the attributes as read
    // The rest of the word, so that a new node writes it whole, unread.
    quint32 iSpare : 20 = 0;
    /// Where this node last stood in its list (checked before use).
    mutable int iIndexHint = -1;
    TGIS_XMLNodeList* oOwnerList = nullptr;
};

/// The document of the model.
class TGIS_XMLDocument final : public IXMLDocument
{
public:
    TGIS_XMLDocument();
    ~TGIS_XMLDocument() override;
    TGIS_XMLDocument(const TGIS_XMLDocument&) = delete;
    TGIS_XMLDocument& operator=(const TGIS_XMLDocument&) = delete;

    bool Active() const override { return FActive; }
    void SetActive(bool _value) override;
    IXMLNodeList* ChildNodes() const override;
    IXMLNode* DocumentElement() const override;
    void SetDocumentElement(IXMLNode* _node) override;
    IXMLNode* Node() const override;
    QString Encoding() const override { return FEncoding; }
    void SetEncoding(const QString& _value) override { FEncoding = _value; }
    QString FileName() const override { return FFileName; }
    void SetFileName(const QString& _value) override;
    bool Modified() const override { return FModified; }
    QString NodeIndentStr() const override { return FIndentStr; }
    void SetNodeIndentStr(const QString& _value) override { FIndentStr = _value; }
    /// Always empty: the options have no effect.
    TXMLDocOptions Options() const override { return {}; }
    void SetOptions(TXMLDocOptions) override {}
    TParseOptions ParseOptions() const override { return FParseOptions; }
    void SetParseOptions(TParseOptions _value) override { FParseOptions = _value; }
    QString SchemaRef() const override { return QString(); }
    QString StandAlone() const override { return FStandalone; }
    void SetStandAlone(const QString& _value) override { FStandalone = _value; }
    QString Version() const override { return FVersion; }
    void SetVersion(const QString& _value) override { FVersion = _value; }
    core::TStringList* XML() override;
    void SetXML(std::unique_ptr<core::TStringList> _value) override;
    IXMLNode* AddChild(const QString& _name) override;
    IXMLNode* AddChild(const QString& _name, const QString& _uri) override;
    IXMLNode* CreateElement(const QString& _name, const QString& _uri) override;
    IXMLNode* CreateNode(const QString& _name, TNodeType _type = ntElement,
                         const QString& _data = QString()) override;
    QString GeneratePrefix(IXMLNode* _node) override;
    bool IsEmptyDoc() const override;
    void LoadFromFile(const QString& _path) override;
    void LoadFromStream(core::TStream& _strm, TXMLEncodingType _enct = xetUnknown) override;
    void LoadFromXML(const QString& _xml) override;
    void Refresh() override;
    void Resync() override {}
    /// Refused (EGIS_Exception) for the file whose load failed last, until a load
    /// succeeds: the empty tree left by the failure must not replace it.
    void SaveToFile(const QString& _path) override;
    void SaveToStream(core::TStream& _strm) override;
    void SaveToXML(QString& _xml) const override;
    using IXMLDocument::SaveToXML;

    /// Destroys the tree and makes a new document node; keeps the declaration values,
    /// FileName, the settings, the line list and the prefix counter.
    void Reset();
    bool SaveCompact() const { return FCompact; }
    void SetSaveCompact(bool _value) { FCompact = _value; }
    void SetModified(bool _value) { FModified = _value; }
    TGIS_XMLNode* DocumentNode() const { return FNode.get(); }

private:
    friend class TGIS_XMLNodeList;
    friend class TGIS_XMLNode;
    friend class T_domContentHandler;

    /// Makes a subtree moved in from another document belong to _doc.
    static void AdoptTree(TGIS_XMLNode* _node, TGIS_XMLDocument* _doc);
    TGIS_XMLNode* MakeFree(std::unique_ptr<TGIS_XMLNode> _node);
    std::unique_ptr<TGIS_XMLNode> TakeFree(TGIS_XMLNode* _node);
    /// Runs a parse into this document; _path is the file loaded (empty for
    /// streams and texts).
    void Load(const std::function<void(T_domContentHandler&)>& _run, const QString& _path,
              bool _fromFile);
    /// Parses text that is already decoded (marked as UTF-8, whatever it declares).
    void LoadText(const QString& _text);

    /// The pool of the nodes of the last load; it lives on while any of them does.
    T_xmlPool& Pool() { return pPool ? *pPool : NewPool(); }
    T_xmlPool& NewPool();
    /// Lets the pool go (it is freed with its last node).
    void DropPool();

    T_xmlPool* pPool = nullptr;
    quint64 iPools = 0; // pools made so far
    int iPrefixGen = 1;
    std::unique_ptr<TGIS_XMLNode> FNode;
    bool FActive = true;
    bool FModified = false;
    QString FVersion = QStringLiteral("1.0");
    QString FEncoding = QStringLiteral("UTF-8");
    QString FStandalone = QStringLiteral("yes");
    QString FFileName;
    QString FIndentStr = QStringLiteral("  ");
    std::unique_ptr<core::TStringList> FXML;
    bool FCompact = false;
    TParseOptions FParseOptions;
    /// Nodes made by CreateNode/CreateElement and not yet placed.
    std::unordered_map<TGIS_XMLNode*, std::unique_ptr<TGIS_XMLNode>> oFreeNodes;
    /// Absolute path of the file whose load failed, until a load succeeds.
    QString sFailedLoad;
    /// Namespace declarations ever made on this document's nodes; while there
    /// are none, prefix lookups need not walk up the tree.
    qint64 iNamespaceDecls = 0;
};

/// A new, empty document.
std::unique_ptr<IXMLDocument> NewXMLDocument();
/// A document loaded from a file (EGIS_Exception on parse errors).
std::unique_ptr<IXMLDocument> LoadXMLDocument(const QString& _path);
/// A document loaded from XML text.
std::unique_ptr<IXMLDocument> LoadXMLData(const QString& _xml);
