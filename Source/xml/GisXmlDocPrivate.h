#pragma once

// What the files of the document model share and no user of it needs: the
// names of nameless nodes, the pool of a load's nodes, the namespace
// declarations kept aside and the builder that a load runs.

#include "GisXmlDoc.h"
#include "GisXmlDocKernels.h"

#include <QHash>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace gis::detail {

struct T_saxTagAttr;

inline const QString kText = QStringLiteral("#text");
inline const QString kCDataName = QStringLiteral("#cdata-section");
inline const QString kCommentName = QStringLiteral("#comment");

using NodePtr = std::unique_ptr<TGIS_XMLNode>;

/// The names of a node from its namespace URI and qualified name.
QExplicitlySharedDataPointer<const T_xmlNames> MakeNames(const QString& _uri,
                                                         const QString& _qname);

/// The index a key that is no name stands for (Null/Unassigned 0); false for
/// one that names no index.
bool KeyIndex(const core::Variant& _iname, int& _index);

/// The declared encoding of saved text: the text is UTF-8, so any other label
/// is replaced.
QString SavedEncoding(const QString& _enc);

/// Few nodes declare namespaces (mostly a root): their declarations are kept
/// here, for the whole process, rather than behind a pointer in every node.
struct T_prefixMaps
{
    std::mutex lock;
    std::unordered_map<const TGIS_XMLNode*, std::unique_ptr<T_xmlPrefixMap>> maps;
};

T_prefixMaps& PrefixMaps();

} // namespace gis::detail

/// Room for the nodes (and their lists) of one load, handed out front to back:
/// they then lie in document order and cost no allocation each. The pool counts
/// what lives in it and goes with the last of it once its document has let it
/// go, so a node moved to another document or kept below a free node stays valid.
class T_xmlPool
{
public:
    static constexpr std::size_t kAlign = alignof(void*);

    ~T_xmlPool();

    void* Allocate(std::size_t _size)
    {
        _size = (_size + kAlign - 1) & ~(kAlign - 1);
        GIS_ASSERT(_size <= kPage - kAlign);
        // Nodes and lists are far smaller than a page; none crosses one, so
        // the word at the start of its page names its pool.
        if (std::size_t(pEnd - pNext) < _size) [[unlikely]]
            NextPage();
        void* mem = pNext;
        pNext += _size;
        ++iLive;
        return mem;
    }
    /// Room that lives as long as the pool and is not counted as an object of
    /// its own (the values and attributes of its nodes).
    void* AllocateRaw(std::size_t _size)
    {
        void* mem = Allocate(_size);
        --iLive;
        return mem;
    }
    /// Largest size Allocate takes.
    static constexpr std::size_t kMaxObject = 4096 - 2 * alignof(void*);
    /// The pool of an object that Allocate gave.
    static T_xmlPool* Of(const void* _obj)
    {
        const auto page = reinterpret_cast<std::uintptr_t>(_obj) & ~std::uintptr_t(kPage - 1);
        return *reinterpret_cast<T_xmlPool* const*>(page);
    }
    /// An object Allocate gave is gone.
    void Release()
    {
        GIS_ASSERT(iLive > 0);
        if (--iLive == 0 && !bHeld)
            delete this;
    }
    /// Keeps the names its nodes bear for as long as it lives.
    void Keep(QExplicitlySharedDataPointer<const T_xmlNames> _names)
    {
        oNames.push_back(std::move(_names));
    }
    /// Its document lets it go (once).
    void Drop()
    {
        GIS_ASSERT(bHeld);
        bHeld = false;
        if (iLive == 0)
            delete this;
    }

private:
    using Block = std::unique_ptr<std::byte[]>;
    static constexpr std::size_t kPage = 4096;
    // Usable bytes of a block; it is allocated a page larger to start on one.
    static constexpr std::size_t kBlock = (std::size_t(256) << 10) - kPage;

    /// Moves on to a fresh page (taking a block when this one is used up).
    void NextPage();
    static Block TakeBlock();
    static void GiveBlock(Block _b);
    static std::byte* PageAfter(std::byte* _p)
    {
        const auto at = reinterpret_cast<std::uintptr_t>(_p);
        return _p + ((kPage - at % kPage) % kPage);
    }

    std::vector<Block> oBlocks;
    std::vector<QExplicitlySharedDataPointer<const T_xmlNames>> oNames;
    std::byte* pNext = nullptr;
    std::byte* pEnd = nullptr;      // of the page in use
    std::byte* pBlockEnd = nullptr; // of the block in use
    std::size_t iLive = 0;
    bool bHeld = true;
};

[[gnu::always_inline]] inline void T_xmlValue::FillNewIn(QStringView _s, T_xmlPool& _pool)
{
    // Narrowed on the guess that it fits latin-1 (most values do); a value
    // that does not gets a record of UTF-16 after all.
    const qsizetype n = _s.size();
    auto* head = static_cast<quint32*>(_pool.AllocateRaw(RecordSize(n, false)));
    if (!gis::detail::NarrowFits(reinterpret_cast<uchar*>(head + 1), _s.utf16(), n)) [[unlikely]] {
        FillWideIn(_s, _pool);
        return;
    }
    *head = quint32(n) << 1;
    iBits = reinterpret_cast<quintptr>(head);
}

[[gnu::always_inline]] inline void T_xmlValue::SetNewViewIn(QStringView _s, T_xmlPool& _pool)
{
    if (_s.isEmpty() || _s.size() > kPooledMax) [[unlikely]]
        SetViewIn(_s, _pool);
    else
        FillNewIn(_s, _pool);
}

/// Grows a document's tree from the parser's events: elements and texts come
/// by the scanner's sink (as views into what it read), the rest as events.
class T_domContentHandler : public TGIS_SAXContentHandler
{
public:
    explicit T_domContentHandler(TGIS_XMLDocument* _doc);

    void StartDocument() override;
    void EndDocument() override;
    void Error(const ISAXLocator_* _locator, const QString& _message, int _code) override;
    void StartPrefixMapping(const QString& _prefix, const QString& _uri) override;
    void ProcessingInstruction(const QString& _target, const QString& _data) override;
    void FatalError(const ISAXLocator_*, const QString& _message, int) override;
    void _XMLDecl(const QString& _ver, const QString& _enc, const QString& _stndl) override;
    void _DocType(const QString& _data) override;
    void _Comment(const QString& _chars) override;
    void _CDATA(const QString& _chars) override;

    /// An element with its attributes, whose URIs _stack knows, made the current node.
    void Start(const QString& _uri, QStringView _qname, const gis::detail::T_saxTagAttr* _attrs,
               std::size_t _count, const gis::detail::T_saxStack& _stack);
    /// The current node's parent becomes the current node.
    void End()
    {
        if (oNode->FParent)
            oNode = oNode->FParent;
    }
    /// A text node in the current node.
    void Text(QStringView _text);

    TGIS_XMLDocument* oDoc;
    TGIS_XMLNode* oNode;
    bool bStarted = false;
    bool bRoot = false;

private:
    using NamesPtr = QExplicitlySharedDataPointer<const T_xmlNames>;

    void RunScanner() override;

    void Append(const T_xmlNames* _names, TNodeType _type, const QString& _value);
    // The names of every text node, at hand without the check of a static.
    const T_xmlNames* const pTextNames;
    /// A new last child of the open node, in the pool.
    [[gnu::always_inline]] inline TGIS_XMLNode* NewChild(T_xmlPool& _pool, const T_xmlNames* _names,
                                                         TNodeType _type);
    /// The element of a start tag, made the current node.
    [[gnu::always_inline]] inline TGIS_XMLNode* StartNew(const QString& _uri, QStringView _qname);
    /// A start tag in the document node: the root, unless there is one.
    [[gnu::noinline]] void StartRoot(QStringView _qname);
    /// A block for the attributes of a new element, counted as they are made.
    [[gnu::always_inline]] inline T_xmlPackedAttr* NewPacked(TGIS_XMLNode* _node, int _n);
    // Names repeat throughout a document; nodes share one record of each.
    // The records are kept by the pool the nodes lie in: the names met so far
    // are forgotten when the document takes a new pool.
    // A small direct-mapped cache with a cheap hash answers most look-ups
    // inline, before the table is asked; each entry holds the units of its
    // names, so that a hit reads the entry and the units only.
    struct T_recent
    {
        const char16_t* qname = nullptr;
        const char16_t* uri = nullptr;
        const T_xmlNames* names = nullptr;
        quint32 qsize = ~0u; // no name is that long: an empty entry fits none
        quint32 usize = 0;
    };
    /// Current: the names of this pool are known to be the ones kept (a
    /// tag's attributes, after its own name).
    template <bool Current = false>
    [[gnu::always_inline]] const T_xmlNames* Intern(T_xmlPool& _pool, const QString& _uri,
                                                    QStringView _qname)
    {
        const char16_t* d = _qname.utf16();
        const quint32 n = quint32(_qname.size());
        // Names of a document often share their first units (a prefix), so
        // those are left out.
        const quint32 h = n == 0 ? 0 : n * 31u + d[n / 2] * 131u + d[n - 1] * 1031u;
        // Two ways: two names of a document that meet in one slot take both
        // rather than push each other out.
        const quint32 at = (h ^ (h >> 8)) % kRecent;
        const QStringView uri(_uri);
        if (Current || iNamesPool == oDoc->iPools) [[likely]] {
            if (Fits(oRecent[at], _qname, uri))
                return oRecent[at].names;
            if (Fits(oRecent[at ^ 1], _qname, uri))
                return oRecent[at ^ 1].names;
        }
        return InternSlow(_pool, _uri, _qname, at);
    }
    [[gnu::always_inline]] static bool Fits(const T_recent& _e, QStringView _qname,
                                            QStringView _uri)
    {
        const quint32 n = quint32(_qname.size());
        const quint32 un = quint32(_uri.size());
        // Namespace URIs come as copies of one text, so mostly the same.
        return _e.qsize == n && _e.usize == un &&
               gis::detail::SameNameUnits(_e.qname, _qname.utf16(), n) &&
               (_e.uri == _uri.utf16() || gis::detail::SameNameUnits(_e.uri, _uri.utf16(), un));
    }
    const T_xmlNames* InternSlow(T_xmlPool& _pool, const QString& _uri, QStringView _qname,
                                 quint32 _at);
    /// Equal units; namespace URIs come as copies of one text, so mostly the same.
    static bool SameText(QStringView _a, QStringView _b)
    {
        return _a.size() == _b.size() && (_a.data() == _b.data() || gis::detail::SameUnits(_a, _b));
    }

    static constexpr quint32 kRecent = 256;
    T_recent oRecent[kRecent];
    QHash<QString, const T_xmlNames*> oNames;
    QString sLookup;        // the key of a look-up in oNames, in reused room
    quint64 iNamesPool = 0; // the document's count of pools when the names were met
};

template <typename Open, typename Close>
void TGIS_XMLNode::Walk(const TGIS_XMLNode* _top, Open&& _open, Close&& _close)
{
    using Slot = std::unique_ptr<TGIS_XMLNode>;
    struct Frame
    {
        const TGIS_XMLNode* node;
        const Slot* next;
        const Slot* end;
    };
    std::vector<Frame> stack;
    auto push = [&stack](const TGIS_XMLNode* _n) {
        const TGIS_XMLNodeList* kids = _n->pNodes.get();
        stack.push_back(kids ? Frame{_n, kids->oNodes.begin(), kids->oNodes.end()}
                             : Frame{_n, nullptr, nullptr});
    };
    if (_open(_top, 0))
        push(_top);
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next != f.end) {
            const TGIS_XMLNode* child = (f.next++)->get();
            if (_open(child, int(stack.size())))
                push(child);
            continue;
        }
        const TGIS_XMLNode* done = f.node;
        stack.pop_back();
        _close(done, int(stack.size()));
    }
}
