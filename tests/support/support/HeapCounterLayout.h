#pragma once

// The counters that the heap counter library keeps in a file mapped by the
// process it counts and by the test that reads them.

#include <atomic>

namespace support {

struct HeapCounterLayout
{
    std::atomic<long long> live{0}; // bytes of heap blocks held now (as the allocator sizes them)
    std::atomic<long long> peak{0}; // the most held since the last reset

    static_assert(std::atomic<long long>::is_always_lock_free);
};

} // namespace support
