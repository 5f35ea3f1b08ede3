/*
 * Implements page pre-faulting with madvise, a thread that asks for pages ahead of their writer,
 * mappings aligned to large pages, and one process-wide cache of freed blocks and a byte-array
 * room. PrepareForWriting and TPagesAhead both reduce a range to its whole pages first. On systems
 * other than Linux, the asking and the large-page mappings do nothing. Take and Give pair blocks
 * by exact size, while TakeRoom and KeepRoom swap a single QByteArray in and out. All cache calls
 * share one mutex and one byte total, which both kinds count against kMostKept.
 */
#include "core/LargeBlocks.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <system_error>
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

namespace {

// The whole pages in [_from, _from + _count).
struct WholePages
{
    std::uintptr_t begin = 0, end = 0;

    WholePages(void* _from, std::size_t _count)
    {
#if defined(__linux__)
        // begin rounds up and end rounds down, so only pages lying wholly inside the range are
        // touched. With 4096-byte pages, from 0x1010 and count 0x3000 give begin 0x2000 and end
        // 0x4000, which is two pages. With count 100, end would be 0x1000, and the max lifts it to
        // begin, giving an empty range.
        const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
        const auto from = reinterpret_cast<std::uintptr_t>(_from);
        begin = (from + page - 1) & ~(page - 1);
        end = std::max(begin, (from + _count) & ~(page - 1));
#else
        static_cast<void>(_from);
        static_cast<void>(_count);
#endif
    }
};

// Asks for the pages in [_begin, _end), whole pages; false when the system
// does not know how (older kernels, other systems).
bool AskForPages(std::uintptr_t _begin, std::uintptr_t _end)
{
#if defined(__linux__)
    if (_end <= _begin)
        return true;
    // EINVAL (advice unknown to the kernel) and ENOSYS give false, so callers stop asking. Any
    // other failure still gives true, so the asking goes on with the next range.
    return madvise(reinterpret_cast<void*>(_begin), _end - _begin, MADV_POPULATE_WRITE) == 0 ||
           (errno != EINVAL && errno != ENOSYS);
#else
    static_cast<void>(_begin);
    static_cast<void>(_end);
    return false;
#endif
}

} // namespace

void PrepareForWriting(void* _from, std::size_t _count)
{
    const WholePages pages(_from, _count);
    // The result is ignored: refused pages just fault on first touch.
    AskForPages(pages.begin, pages.end);
}

TPagesAhead::TPagesAhead(void* _from, std::size_t _count)
{
    const WholePages pages(_from, _count);
    if (pages.end == pages.begin)
        return;
    try {
        // The thread holds its own copy of the bounds. std::jthread's destructor requests a stop
        // and joins, and stop is checked before each piece. For example, 3.5 MiB of pages is asked
        // for as 1, 1, 1 and 0.5 MiB. The first refusal ends the thread, since the rest would be
        // refused alike.
        tAsker = std::jthread([pages](std::stop_token _stop) {
            for (std::uintptr_t at = pages.begin; at < pages.end && !_stop.stop_requested();) {
                const std::uintptr_t next = at + std::min<std::uintptr_t>(kPiece, pages.end - at);
                if (!AskForPages(at, next))
                    return;
                at = next;
            }
        });
    } catch (const std::system_error&) {
        // No thread: the writer faults its pages itself.
    }
}

void TPagesAhead::Finish()
{
    // joinable() is false when no thread was started, or it was already joined or moved from. No
    // stop is requested here, so this waits for every piece.
    if (tAsker.joinable())
        tAsker.join();
}

TLargePageRoom::TLargePageRoom(std::size_t _bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // The upper bound keeps the rounding and the extra large page from overflowing size_t.
    if (_bytes == 0 || _bytes > std::size_t(-1) / 2)
        return;
    // Mapped one large page more than needed, the start moved to a large
    // page's boundary and the rest given back.
    const std::size_t need = (_bytes + kLargePage - 1) / kLargePage * kLargePage;
    // For example, 5 MiB rounds to need 6 MiB and a span of 8 MiB. mmap only guarantees ordinary
    // page alignment. With base 0x7f0000100000, start is 0x7f0000200000, so 1 MiB is unmapped in
    // front and 1 MiB past start + need. A base already aligned loses 2 MiB at the tail only.
    const std::size_t span = need + kLargePage;
    void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return;
    const auto base = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t start = (base + kLargePage - 1) & ~std::uintptr_t(kLargePage - 1);
    if (start > base)
        munmap(p, start - base);
    const std::uintptr_t end = base + span;
    if (end > start + need)
        munmap(reinterpret_cast<void*>(start + need), end - (start + need));
    pData = reinterpret_cast<char*>(start);
    iSize = need;
    // A refusal leaves ordinary pages; the room is still usable.
    madvise(pData, iSize, MADV_HUGEPAGE); // a hint only
#else
    static_cast<void>(_bytes);
#endif
}

TLargePageRoom::TLargePageRoom(TLargePageRoom&& _other) noexcept
    : pData(std::exchange(_other.pData, nullptr)), iSize(std::exchange(_other.iSize, 0))
{
}

TLargePageRoom& TLargePageRoom::operator=(TLargePageRoom&& _other) noexcept
{
    if (this != &_other) {
        // The own mapping is released before taking the other's so it is not leaked. The self
        // check keeps a self-move from unmapping the room.
        Reset();
        pData = std::exchange(_other.pData, nullptr);
        iSize = std::exchange(_other.iSize, 0);
    }
    return *this;
}

void TLargePageRoom::Reset() noexcept
{
#if defined(__linux__)
    // Outside Linux the constructor never maps, so there is nothing to unmap.
    if (pData)
        munmap(pData, iSize);
#endif
    pData = nullptr;
    iSize = 0;
}

namespace {

struct Kept
{
    std::mutex lock;
    std::vector<std::pair<std::size_t, TLargeBlocks::Block>> blocks;
    // Invariant: bytes equals the sum of the kept block sizes plus room.capacity(). Every function
    // below adjusts it by exactly what it adds or removes.
    std::size_t bytes = 0; // of the blocks and the room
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
        // Only an exact size matches, and the most recently given block is found first.
        // std::next(it).base() is the forward iterator to the same element. The lock is released
        // before a fresh allocation, which, like a reused block, is not zeroed.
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
    // For example, with 120 MiB kept, giving 16 MiB would make 136 MiB, so the block is not kept.
    if (k.bytes + _size > kMostKept)
        return; // freed on return, after the lock
    k.bytes += _size;
    k.blocks.emplace_back(_size, std::move(_block));
}

QByteArray TLargeBlocks::TakeRoom(qsizetype _bytes)
{
    QByteArray room;
    // Requests under 1 MiB never get the room and receive a null array.
    if (_bytes < kLeastRoom)
        return room;
    Kept& k = TheKept();
    std::lock_guard guard(k.lock);
    const qsizetype cap = k.room.capacity();
    // For example, a kept 32 MiB room is taken for 4 MiB (32 / 16 = 2 ≤ 4) but not for 1.5 MiB.
    // The swap leaves the kept room null.
    if (cap >= _bytes && cap / kMostOver <= _bytes) {
        room.swap(k.room);
        k.bytes -= std::size_t(cap);
    }
    return room;
}

void TLargeBlocks::KeepRoom(QByteArray& _bytes)
{
    const qsizetype cap = _bytes.capacity();
    // A buffer shared with another array is not kept, since emptying and reusing it would reach
    // that array too.
    if (cap < kLeastRoom || cap > kMostRoom || !_bytes.isDetached())
        return;
    // The caller's array is emptied even when the checks below then decline the room.
    _bytes.resize(0); // keeps the room
    QByteArray old;   // freed after the lock
    Kept& k = TheKept();
    std::lock_guard guard(k.lock);
    const auto had = std::size_t(k.room.capacity());
    // Only a larger room replaces the kept one, and the old room's capacity is taken out of the
    // total. For example, 100 MiB kept, including an 8 MiB room, plus an offered 32 MiB gives 124
    // MiB, which is within the limit.
    if (cap <= qsizetype(had) || k.bytes - had + std::size_t(cap) > kMostKept)
        return;
    k.bytes += std::size_t(cap) - had;
    old.swap(k.room);
    k.room.swap(_bytes);
}

std::size_t TLargeBlocks::KeptBytes()
{
    Kept& k = TheKept();
    std::lock_guard guard(k.lock);
    return k.bytes;
}

void TLargeBlocks::Drop()
{
    // The locals are declared before the guard, so they are destroyed after it and the freeing
    // happens outside the lock.
    std::vector<std::pair<std::size_t, Block>> blocks;
    QByteArray room;
    Kept& k = TheKept();
    std::lock_guard guard(k.lock);
    blocks.swap(k.blocks);
    room.swap(k.room);
    k.bytes = 0;
}

} // namespace core
