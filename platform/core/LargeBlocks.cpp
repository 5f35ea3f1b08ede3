#include "core/LargeBlocks.h"

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
// Headers older than Linux 5.14 lack it; kernels older than that refuse it.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
#endif

namespace core {

void PrepareForWriting(void* _from, std::size_t _count)
{
#if defined(__linux__)
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<std::uintptr_t>(_from);
    const std::uintptr_t b = (from + page - 1) & ~(page - 1);
    const std::uintptr_t e = (from + _count) & ~(page - 1);
    if (e > b)
        madvise(reinterpret_cast<void*>(b), e - b, MADV_POPULATE_WRITE);
#else
    static_cast<void>(_from);
    static_cast<void>(_count);
#endif
}

namespace {

struct Kept
{
    std::mutex lock;
    std::vector<std::pair<std::size_t, TLargeBlocks::Block>> blocks;
    std::size_t bytes = 0;
    QByteArray room;
};

Kept& TheKept()
{
    // Never destroyed: users that are statics may give theirs back after.
    static Kept* const kept = new Kept;
    return *kept;
}

} // namespace

TLargeBlocks::Block TLargeBlocks::Take(std::size_t _size)
{
    {
        Kept& k = TheKept();
        std::lock_guard guard(k.lock);
        for (auto it = k.blocks.rbegin(); it != k.blocks.rend(); ++it)
            if (it->first == _size) {
                Block b = std::move(it->second);
                k.blocks.erase(std::next(it).base());
                k.bytes -= _size;
                return b;
            }
    }
    Block b(new std::byte[_size]);
    PrepareForWriting(b.get(), _size);
    return b;
}

void TLargeBlocks::Give(Block _block, std::size_t _size)
{
    Kept& k = TheKept();
    std::lock_guard guard(k.lock);
    if (k.bytes + _size > kMostKept)
        return; // freed on return, after the lock
    k.bytes += _size;
    k.blocks.emplace_back(_size, std::move(_block));
}

QByteArray TLargeBlocks::TakeRoom(qsizetype _bytes)
{
    QByteArray room;
    if (_bytes < kLeastRoom)
        return room;
    Kept& k = TheKept();
    std::lock_guard guard(k.lock);
    const qsizetype cap = k.room.capacity();
    if (cap >= _bytes && cap / kMostOver <= _bytes)
        room.swap(k.room);
    return room;
}

void TLargeBlocks::KeepRoom(QByteArray& _bytes)
{
    const qsizetype cap = _bytes.capacity();
    if (cap < kLeastRoom || cap > kMostRoom || !_bytes.isDetached())
        return;
    _bytes.resize(0); // keeps the room
    QByteArray old;   // freed after the lock
    Kept& k = TheKept();
    std::lock_guard guard(k.lock);
    if (cap <= k.room.capacity())
        return;
    old.swap(k.room);
    k.room.swap(_bytes);
}

void TLargeBlocks::Drop()
{
    std::vector<std::pair<std::size_t, Block>> blocks;
    QByteArray room;
    Kept& k = TheKept();
    std::lock_guard guard(k.lock);
    blocks.swap(k.blocks);
    room.swap(k.room);
    k.bytes = 0;
}

} // namespace core
