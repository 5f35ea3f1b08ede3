/*
 * Tests the process-wide keep of large memory. TLargeBlocks holds given blocks and one QByteArray
 * room for later takes, and both count against one byte bound. TLargePageRoom maps memory on large
 * pages, and TPagesAhead asks the system to fill the pages of a range ahead of a writer. Each
 * TLargeBlocks test starts and ends with Drop, because the keep is shared state that would
 * otherwise carry over between tests. Page presence is measured with mincore on fresh anonymous
 * mappings. Checks that need the kernel to fill pages on request are skipped where it cannot.
 */
#include "core/LargeBlocks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using core::TLargeBlocks;
using core::TLargePageRoom;

namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;

// A block as a user made it; its pages are never touched.
TLargeBlocks::Block Fresh(std::size_t _size)
{
    // The array is default-initialized, so its bytes are left unset rather than zeroed; the Block
    // owns the new[] array.
    return TLargeBlocks::Block(new std::byte[_size]);
}

// A large byte array whose room is its own.
QByteArray Room(qsizetype _bytes)
{
    // reserve sets the capacity that the keep later counts. The one appended byte gives the array
    // a size of 1, so it is not empty.
    QByteArray b;
    b.reserve(_bytes);
    b.append('x');
    return b;
}

} // namespace

TEST(LargeBlocks, AGivenBlockServesTheNextTakeOfItsSizeOnly)
{
    TLargeBlocks::Drop();
    TLargeBlocks::Block b = Fresh(3 * kMiB);
    const std::byte* at = b.get();
    // Give takes ownership of the block together with its stated size, and KeptBytes counts that
    // size.
    TLargeBlocks::Give(std::move(b), 3 * kMiB);
    EXPECT_EQ(TLargeBlocks::KeptBytes(), 3 * kMiB);
    // A take of a different size does not hand out the kept block, so the count stays at 3 MiB.
    TLargeBlocks::Block other = TLargeBlocks::Take(2 * kMiB);
    EXPECT_NE(other.get(), at);
    EXPECT_EQ(TLargeBlocks::KeptBytes(), 3 * kMiB);
    // The size matches exactly, so the same pointer comes back and the keep is empty again.
    TLargeBlocks::Block again = TLargeBlocks::Take(3 * kMiB);
    EXPECT_EQ(again.get(), at);
    EXPECT_EQ(TLargeBlocks::KeptBytes(), 0u);
    TLargeBlocks::Drop();
}

TEST(LargeBlocks, BlocksAndTheRoomShareOneBound)
{
    TLargeBlocks::Drop();
    const std::size_t block = 16 * kMiB;
    // This fills the bound with kMostKept / 16 MiB - 1 blocks. When kMostKept is a multiple of 16
    // MiB, that leaves exactly one block's worth free.
    const std::size_t blocks = TLargeBlocks::kMostKept / block - 1;
    for (std::size_t i = 0; i < blocks; ++i)
        TLargeBlocks::Give(Fresh(block), block);
    ASSERT_EQ(TLargeBlocks::KeptBytes(), blocks * block);
    // A room larger than what is left of the bound is not kept ...
    QByteArray large = Room(qsizetype(block) + qsizetype(kMiB));
    // The room's capacity of at least 17 MiB is more than the 16 MiB left, so it is not kept. The
    // count is unchanged and TakeRoom returns a null array.
    TLargeBlocks::KeepRoom(large);
    EXPECT_EQ(TLargeBlocks::KeptBytes(), blocks * block);
    EXPECT_TRUE(TLargeBlocks::TakeRoom(qsizetype(block)).isNull());
    // ... one that fits is, and counts until it is taken again.
    QByteArray fits = Room(qsizetype(block) - qsizetype(kMiB));
    // The allocation may exceed the reserved 15 MiB, so the expected count uses the actual
    // capacity.
    const std::size_t cap = std::size_t(fits.capacity());
    const char* at = fits.constData();
    TLargeBlocks::KeepRoom(fits);
    EXPECT_EQ(TLargeBlocks::KeptBytes(), blocks * block + cap);
    // Then no block fits beside it.
    TLargeBlocks::Give(Fresh(block), block);
    EXPECT_EQ(TLargeBlocks::KeptBytes(), blocks * block + cap);
    // A take smaller than the room's capacity returns the kept room itself. The data pointer is
    // the same, but the array is now empty and no longer counted.
    const QByteArray taken = TLargeBlocks::TakeRoom(qsizetype(block) / 2);
    EXPECT_EQ(taken.constData(), at);
    EXPECT_TRUE(taken.isEmpty());
    EXPECT_EQ(TLargeBlocks::KeptBytes(), blocks * block);
    TLargeBlocks::Drop();
    EXPECT_EQ(TLargeBlocks::KeptBytes(), 0u);
}

TEST(LargePageRoom, LiesOnLargePagesAndHoldsWhatIsWritten)
{
    // The size is rounded up to whole large pages. The expected three pages mean that 5 MiB plus 3
    // bytes spills into a third page.
    TLargePageRoom room(5 * kMiB + 3);
    // A null Data means the room could not be mapped, so the test is skipped instead of failed.
    if (!room.Data())
        GTEST_SKIP() << "no mapping of large pages here";
    // The start of the room is aligned to a whole large page.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(room.Data()) % TLargePageRoom::kLargePage, 0u);
    EXPECT_EQ(room.Size(), 3 * TLargePageRoom::kLargePage);
    std::memset(room.Data(), 0x5A, room.Size());
    EXPECT_EQ(room.Data()[room.Size() - 1], 0x5A);
    // A move hands over the mapping. The source is left null with size 0, and the written bytes
    // are read through the target.
    TLargePageRoom moved = std::move(room);
    EXPECT_EQ(room.Data(), nullptr);
    EXPECT_EQ(room.Size(), 0u);
    EXPECT_EQ(moved.Data()[0], 0x5A);
    // After Reset the room has no data, and a room asked for zero bytes has none from the start.
    moved.Reset();
    EXPECT_EQ(moved.Data(), nullptr);
    EXPECT_EQ(TLargePageRoom(0).Data(), nullptr);
}

namespace {

// Fresh anonymous memory, none of its pages there yet.
struct FreshMapping
{
    // The length passed to mmap, which is used again for munmap and mincore.
    std::size_t size;
    // On failure this holds MAP_FAILED rather than null, so callers compare against MAP_FAILED.
    std::byte* data;

    // Private anonymous memory reads as zero and has no resident page until it is first touched or
    // filled.
    explicit FreshMapping(std::size_t _size)
        : size(_size), data(static_cast<std::byte*>(mmap(nullptr, _size, PROT_READ | PROT_WRITE,
                                                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)))
    {
    }
    ~FreshMapping()
    {
        if (data != MAP_FAILED)
            munmap(data, size);
    }

    // Counts resident pages. The vector has one byte per page, rounded up, and mincore sets the
    // low bit of each resident one; a failed call counts as no pages.
    std::size_t PagesThere() const
    {
        const auto page = std::size_t(sysconf(_SC_PAGESIZE));
        std::vector<unsigned char> there((size + page - 1) / page);
        if (mincore(data, size, there.data()) != 0)
            return 0;
        return std::size_t(std::count_if(there.begin(), there.end(),
                                         [](unsigned char _c) { return (_c & 1) != 0; }));
    }
};

#ifndef MADV_POPULATE_WRITE
// This is defined only where the system headers lack it, so the probe still compiles; the kernel
// then decides whether madvise accepts it.
#define MADV_POPULATE_WRITE 23
#endif

// Whether this kernel fills pages on request (Linux 5.14 on).
bool SystemAsksForPages()
{
    // A one-page probe. madvise returns 0 only if the kernel takes this advice, and the destructor
    // unmaps the probe on return.
    const FreshMapping probe(std::size_t(sysconf(_SC_PAGESIZE)));
    return probe.data != MAP_FAILED && madvise(probe.data, probe.size, MADV_POPULATE_WRITE) == 0;
}

} // namespace

TEST(PagesAhead, AWriterBesideItKeepsItsBytesAndFindsEveryPageThere)
{
    const auto page = std::size_t(sysconf(_SC_PAGESIZE));
    // Five pieces plus three pages, so the range does not end on a piece boundary.
    FreshMapping memory(5 * core::TPagesAhead::kPiece + 3 * page);
    ASSERT_NE(memory.data, MAP_FAILED);
    ASSERT_EQ(memory.PagesThere(), 0u);
    // Half the range plus 5 bytes ends partway into a page, so the bytes written and the pages
    // filled ahead meet inside one page.
    const std::size_t written = memory.size / 2 + 5; // ends inside a page
    {
        // The writer runs while ahead is alive and Finish is called inside the scope. The bytes
        // are checked after ahead has been destroyed.
        core::TPagesAhead ahead(memory.data, memory.size);
        for (std::size_t i = 0; i < written; ++i)
            memory.data[i] = std::byte(i * 7 + 1);
        ahead.Finish();
    }
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < written; ++i)
        wrong += memory.data[i] != std::byte(i * 7 + 1);
    EXPECT_EQ(wrong, 0u);
    // The pages no one wrote are there too, and still hold nothing.
    if (!SystemAsksForPages())
        GTEST_SKIP() << "the system does not fill pages on request";
    // Every page of the mapping is resident, even those past written, yet they read as zero.
    // Filling pages ahead makes them present but writes no data.
    EXPECT_EQ(memory.PagesThere(), memory.size / page);
    std::size_t nonZero = 0;
    for (std::size_t i = written; i < memory.size; ++i)
        nonZero += memory.data[i] != std::byte(0);
    EXPECT_EQ(nonZero, 0u);
}

TEST(PagesAhead, AsksForTheWholePagesOfItsRangeOnly)
{
    const auto page = std::size_t(sysconf(_SC_PAGESIZE));
    FreshMapping memory(16 * page);
    ASSERT_NE(memory.data, MAP_FAILED);
    // From inside the second page to inside the twelfth: pages 3 to 11 are whole.
    core::TPagesAhead ahead(memory.data + page + 1, 11 * page - 2);
    ahead.Finish();
    if (!SystemAsksForPages())
        GTEST_SKIP() << "the system does not fill pages on request";
    EXPECT_EQ(memory.PagesThere(), 9u);
    std::vector<unsigned char> each(16);
    // Per-page residency: pages at index 1 and 11 are touched by the range only in part and must
    // not be filled.
    ASSERT_EQ(mincore(memory.data, memory.size, each.data()), 0);
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_EQ(each[i] & 1, i >= 2 && i < 11 ? 1 : 0) << "page " << i;
}
