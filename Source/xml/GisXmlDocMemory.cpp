// Where the nodes and lists live: the pool of a load or the heap.

#include "GisXmlDocPrivate.h"
#include "core/LargeBlocks.h"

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
