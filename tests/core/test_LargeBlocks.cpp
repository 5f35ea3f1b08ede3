#include "core/LargeBlocks.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>

using core::TLargeBlocks;
using core::TLargePageRoom;

namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;

// A block as a user made it; its pages are never touched.
TLargeBlocks::Block Fresh(std::size_t _size)
{
    return TLargeBlocks::Block(new std::byte[_size]);
}

// A large byte array whose room is its own.
QByteArray Room(qsizetype _bytes)
{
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
    TLargeBlocks::Give(std::move(b), 3 * kMiB);
    EXPECT_EQ(TLargeBlocks::KeptBytes(), 3 * kMiB);
    TLargeBlocks::Block other = TLargeBlocks::Take(2 * kMiB);
    EXPECT_NE(other.get(), at);
    EXPECT_EQ(TLargeBlocks::KeptBytes(), 3 * kMiB);
    TLargeBlocks::Block again = TLargeBlocks::Take(3 * kMiB);
    EXPECT_EQ(again.get(), at);
    EXPECT_EQ(TLargeBlocks::KeptBytes(), 0u);
    TLargeBlocks::Drop();
}

TEST(LargeBlocks, BlocksAndTheRoomShareOneBound)
{
    TLargeBlocks::Drop();
    const std::size_t block = 16 * kMiB;
    const std::size_t blocks = TLargeBlocks::kMostKept / block - 1;
    for (std::size_t i = 0; i < blocks; ++i)
        TLargeBlocks::Give(Fresh(block), block);
    ASSERT_EQ(TLargeBlocks::KeptBytes(), blocks * block);
    // A room larger than what is left of the bound is not kept ...
    QByteArray large = Room(qsizetype(block) + qsizetype(kMiB));
    TLargeBlocks::KeepRoom(large);
    EXPECT_EQ(TLargeBlocks::KeptBytes(), blocks * block);
    EXPECT_TRUE(TLargeBlocks::TakeRoom(qsizetype(block)).isNull());
    // ... one that fits is, and counts until it is taken again.
    QByteArray fits = Room(qsizetype(block) - qsizetype(kMiB));
    const std::size_t cap = std::size_t(fits.capacity());
    const char* at = fits.constData();
    TLargeBlocks::KeepRoom(fits);
    EXPECT_EQ(TLargeBlocks::KeptBytes(), blocks * block + cap);
    // Then no block fits beside it.
    TLargeBlocks::Give(Fresh(block), block);
    EXPECT_EQ(TLargeBlocks::KeptBytes(), blocks * block + cap);
    const QByteArray taken = TLargeBlocks::TakeRoom(qsizetype(block) / 2);
    EXPECT_EQ(taken.constData(), at);
    EXPECT_TRUE(taken.isEmpty());
    EXPECT_EQ(TLargeBlocks::KeptBytes(), blocks * block);
    TLargeBlocks::Drop();
    EXPECT_EQ(TLargeBlocks::KeptBytes(), 0u);
}

TEST(LargePageRoom, LiesOnLargePagesAndHoldsWhatIsWritten)
{
    TLargePageRoom room(5 * kMiB + 3);
    if (!room.Data())
        GTEST_SKIP() << "no mapping of large pages here";
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(room.Data()) % TLargePageRoom::kLargePage, 0u);
    EXPECT_EQ(room.Size(), 3 * TLargePageRoom::kLargePage);
    std::memset(room.Data(), 0x5A, room.Size());
    EXPECT_EQ(room.Data()[room.Size() - 1], 0x5A);
    TLargePageRoom moved = std::move(room);
    EXPECT_EQ(room.Data(), nullptr);
    EXPECT_EQ(room.Size(), 0u);
    EXPECT_EQ(moved.Data()[0], 0x5A);
    moved.Reset();
    EXPECT_EQ(moved.Data(), nullptr);
    EXPECT_EQ(TLargePageRoom(0).Data(), nullptr);
}
