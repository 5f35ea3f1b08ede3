#pragma once

// The reuse of large blocks of memory for the whole process, the pages of
// fresh ones asked for at once or on a thread ahead of their writer, and
// rooms of their own in large pages: every call to madvise is here. Fresh
// memory costs a page fault per page at its first touch, which on some
// machines is dearer than writing it (a 24 MB save: 44 ms of page faults
// beside 18 ms of writing), and the allocator hands blocks that large back
// to the system at once, so that each new user would touch fresh pages again.

#include <QByteArray>
#include <cstddef>
#include <memory>
#include <thread>

namespace core {

/// Asks for the whole pages in [_from, _from + _count), about to be written,
/// in one call rather than a fault each at first touch (Linux 5.14 on;
/// elsewhere, and when refused, they fault as before).
void PrepareForWriting(void* _from, std::size_t _count);

/// Asks for the pages of [_from, _from + _count) on a thread of its own, a
/// piece at a time from the front, while their writer starts there too: the
/// writer then finds most of its pages in place instead of faulting each at
/// its first touch. It never writes the memory, so the writer's bytes are
/// safe whatever the two threads' order; the memory must outlive it. Where
/// the system refuses, or no thread can be started, the pages fault as before.
class TPagesAhead
{
public:
    /// The bytes asked for in one call: a stop waits for at most one of them.
    static constexpr std::size_t kPiece = std::size_t(1) << 20;

    TPagesAhead(void* _from, std::size_t _count);
    /// Stops after the piece under way.
    ~TPagesAhead() = default;
    TPagesAhead(TPagesAhead&&) = default;
    TPagesAhead& operator=(TPagesAhead&&) = default;

    /// Returns once every page has been asked for.
    void Finish();

private:
    std::jthread tAsker;
};

/// Room of its own for a large buffer: a mapping on large-page boundaries,
/// with large pages asked for (a hint), given back whole when it goes. Where
/// faults are dear, a large buffer's 4 KiB faults cost more than filling it.
class TLargePageRoom
{
public:
    static constexpr std::size_t kLargePage = std::size_t(2) << 20;

    TLargePageRoom() = default;
    /// Room for at least _bytes, in whole large pages; empty (null data) when
    /// the system maps none.
    explicit TLargePageRoom(std::size_t _bytes);
    ~TLargePageRoom() { Reset(); }
    TLargePageRoom(TLargePageRoom&& _other) noexcept;
    TLargePageRoom& operator=(TLargePageRoom&& _other) noexcept;

    char* Data() const { return pData; }
    std::size_t Size() const { return iSize; }
    /// Gives the room back.
    void Reset() noexcept;

private:
    char* pData = nullptr;
    std::size_t iSize = 0;
};

/// The blocks kept between their users. Safe to use from any thread.
class TLargeBlocks
{
public:
    using Block = std::unique_ptr<std::byte[]>;
    /// Bytes kept at most, of blocks and room together.
    static constexpr std::size_t kMostKept = std::size_t(128) << 20;

    /// A kept block of _size bytes, or a new one whose pages are asked for.
    static Block Take(std::size_t _size);
    /// Keeps a block of _size bytes for the next Take of that size, or frees
    /// it when kMostKept are kept.
    static void Give(Block _block, std::size_t _size);

    /// Rooms of byte arrays (of large memory streams) from kLeastRoom to
    /// kMostRoom bytes; the largest one given is kept.
    static constexpr qsizetype kLeastRoom = qsizetype(1) << 20;
    static constexpr qsizetype kMostRoom = qsizetype(64) << 20;
    /// A room is taken for at most this many times less than it holds, so
    /// that a small user does not sit on a large room.
    static constexpr qsizetype kMostOver = 16;

    /// An empty array with room for at least _bytes; null when none is kept
    /// that fits.
    static QByteArray TakeRoom(qsizetype _bytes);
    /// Keeps the array's room (emptying it) when it is large and its own,
    /// larger than the one kept, and within kMostKept.
    static void KeepRoom(QByteArray& _bytes);
    /// Bytes of the blocks and the room kept now.
    static std::size_t KeptBytes();
    /// Lets go of every block and room kept.
    static void Drop();
};

} // namespace core
