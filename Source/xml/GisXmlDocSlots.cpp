// The nodes of a list: one in place, more in an array of their own.

#include "GisXmlDocPrivate.h"

#include <algorithm>
#include <limits>
#include <memory>

using namespace gis::detail;

void T_xmlNodeSlots::Grow(std::size_t _n, const void* _pooled)
{
    // From the one slot in place straight to four: a list that outgrows one
    // mostly holds a few.
    const std::size_t cap = std::max<std::size_t>(_n, iCap == 1 ? 4 : std::size_t(iCap) * 2);
    if (cap > (std::numeric_limits<quint32>::max() >> 1))
        throw std::bad_alloc();
    // A loaded list's small array takes its pool's room: no allocation of its
    // own, and none to free (an array it outgrows stays unused in the pool).
    const bool inPool = _pooled && cap * sizeof(NodePtr) <= T_xmlPool::kMaxObject;
    NodePtr* old = begin();
    const std::size_t n = iSize;
    NodePtr* many = nullptr;
    if (inPool) {
        many = static_cast<NodePtr*>(T_xmlPool::Of(_pooled)->AllocateRaw(cap * sizeof(NodePtr)));
        for (std::size_t i = 0; i < n; ++i)
            new (many + i) NodePtr(old[i].release());
        for (std::size_t i = n; i < cap; ++i)
            new (many + i) NodePtr();
    } else {
        many = new NodePtr[cap];
        for (std::size_t i = 0; i < n; ++i)
            many[i].reset(old[i].release());
    }
    // What is left holds nothing.
    if (iCap > 1)
        FreeMany();
    else
        oOne.~NodePtr();
    pMany = many;
    iCap = quint32(cap);
    bManyInPool = inPool;
}

void T_xmlNodeSlots::GrowNew(const void* _pooled)
{
    const std::size_t n = iSize;
    const std::size_t cap = n == 1 ? 4 : n * 2;
    // A loaded list whose nodes lie in place or in its pool takes a larger
    // array there; any other goes the general road.
    if (!_pooled || cap * sizeof(NodePtr) > T_xmlPool::kMaxObject || (iCap > 1 && !bManyInPool)) {
        Grow(n + 1, _pooled);
        return;
    }
    auto* many = static_cast<NodePtr*>(T_xmlPool::Of(_pooled)->AllocateRaw(cap * sizeof(NodePtr)));
    // The nodes move to the new slots, and the old ones hold nothing: the
    // one in place gives way to the array's address, an old array stays
    // unused in the pool. The new half is emptied beside the move, in place
    // of a call.
    NodePtr* old = begin();
    for (std::size_t i = 0; i < n; ++i) {
        new (many + i) NodePtr(old[i].release());
        new (many + n + i) NodePtr();
    }
    if (n == 1) { // one to four
        new (many + 2) NodePtr();
        new (many + 3) NodePtr();
        oOne.~NodePtr();
    }
    pMany = many;
    iCap = quint32(cap);
    bManyInPool = 1;
}

void T_xmlNodeSlots::FreeMany()
{
    // Its slots hold nothing by now; an array in a pool goes with the pool.
    if (!bManyInPool)
        delete[] pMany;
}

void T_xmlNodeSlots::reserve(std::size_t _n)
{
    if (_n > iCap)
        Grow(_n);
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

void T_xmlNodeSlots::ClearMany()
{
    for (NodePtr& n : *this)
        n.reset();
    iSize = 0;
    FreeMany();
    new (&oOne) NodePtr();
    iCap = 1;
    bManyInPool = 0;
}
