// Where the nodes and lists live: the pool of a load or the heap.

#include "GisXmlDocPrivate.h"
#include "core/LargeBlocks.h"

using namespace gis::detail;

// ---- pool -------------------------------------------------------------------

T_xmlPool::~T_xmlPool()
{
    for (auto& b : oBlocks)
        GiveBlock(std::move(b));
}

// Blocks of pools that are gone wait for the next load: fresh memory costs a
// page fault per page on first touch, and that dominated loading.
T_xmlPool::Block T_xmlPool::TakeBlock()
{
    return core::TLargeBlocks::Take(kBlock + kPage);
}

void T_xmlPool::NextPage()
{
    if (pEnd == pBlockEnd) {
        oBlocks.push_back(TakeBlock());
        pEnd = PageAfter(oBlocks.back().get());
        pBlockEnd = pEnd + kBlock;
    }
    *reinterpret_cast<T_xmlPool**>(pEnd) = this;
    pNext = pEnd + kAlign;
    pEnd += kPage;
}

void T_xmlPool::GiveBlock(Block _b)
{
    core::TLargeBlocks::Give(std::move(_b), kBlock + kPage);
}

// ---- nodes and lists --------------------------------------------------------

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

// The destructors are here, beside the deletes, so that a teardown's work
// per node inlines into one loop.

TGIS_XMLNode::~TGIS_XMLNode()
{
    if (!bPooled && !oNames->ref.deref())
        delete oNames;
    // Most nodes of a teardown own nothing more by now.
    if (bPacked || bDeclares || pNodes || uAttrs.pList) [[unlikely]]
        FreeParts();
}

void TGIS_XMLNode::FreeParts() noexcept
{
    DropPacked(); // after it, uAttrs is null or the list
    if (pNodes || uAttrs.pList)
        FreeLists(std::move(pNodes), ListPtr(std::exchange(uAttrs.pList, nullptr)));
    if (bDeclares) {
        T_prefixMaps& m = PrefixMaps();
        std::lock_guard guard(m.lock);
        m.maps.erase(this);
    }
}

void TGIS_XMLNode::FreeLists(ListPtr _kids, ListPtr _attrs) noexcept
{
    // A list at a time, depth first: each node's lists are taken from it
    // before it is deleted, so that its destructor finds none and no
    // destructor runs inside another (a document may nest a million deep).
    // In document order, the order of the pool's pages: read backwards, the
    // same teardown took twice as long.
    struct T_frame
    {
        ListPtr list;
        std::size_t next; // its slot to be read next
    };
    std::vector<T_frame> frames;
    auto push = [&frames](ListPtr& _list) {
        if (_list && !_list->oNodes.empty())
            frames.push_back(T_frame{std::move(_list), 0});
    };
    push(_attrs);
    push(_kids);
    while (!frames.empty()) {
        T_frame& f = frames.back();
        T_xmlNodeSlots& held = f.list->oNodes;
        NodePtr& slot = held[f.next++];
        const bool last = f.next == held.size();
        ListPtr kids, attrs;
        if (TGIS_XMLNode* dead = slot.get()) {
            kids = std::move(dead->pNodes);
            if (!dead->bPacked)
                attrs.reset(std::exchange(dead->uAttrs.pList, nullptr));
            slot.reset();
        }
        // A list goes with its last node, before that node's lists are read:
        // a chain of single children takes no more frames than one.
        if (last)
            frames.pop_back();
        push(attrs);
        push(kids);
    }
}

T_xmlNodeSlots::~T_xmlNodeSlots()
{
    if (iCap > 1) {
        for (NodePtr& n : *this)
            n.reset();
        FreeMany();
    } else {
        oOne.~NodePtr();
    }
}

// The slots free the nodes, and each node its subtree.
TGIS_XMLNodeList::~TGIS_XMLNodeList() = default;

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
