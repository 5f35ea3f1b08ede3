#pragma once

// The counters that the heap counter library keeps in a file mapped by the
// process it counts and by the test that reads them.

#include <atomic>

namespace support {

struct HeapCounterLayout
{
    /// Blocks from this size on are counted (bytes the allocator gives).
    static constexpr long long kLargeBlock = 64 * 1024;

    std::atomic<long long> live{0}; // bytes in counted blocks held now
    std::atomic<long long> peak{0}; // the most held since the last reset

    static_assert(std::atomic<long long>::is_always_lock_free);
};

} // namespace support
