// Preloaded into a server under test (LD_PRELOAD): counts the bytes of the
// heap blocks the process holds, and their peak, in a file that the test maps
// too (FPC_HEAP_COUNTER_FILE names it). Blocks libc takes for itself without
// the public functions and frees through them are not seen when taken, so the
// count drifts by a few of those: read it as a difference over a short span.
// Without the variable the library only forwards.

#include "support/HeapCounterLayout.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
}

namespace {

using support::HeapCounterLayout;

std::atomic<HeapCounterLayout*> gCounter{nullptr};
std::atomic<bool> gLooked{false};

HeapCounterLayout* Counter()
{
    if (HeapCounterLayout* counter = gCounter.load(std::memory_order_acquire))
        return counter;
    if (gLooked.exchange(true))
        return gCounter.load(std::memory_order_acquire);
    const char* path = std::getenv("FPC_HEAP_COUNTER_FILE");
    if (path == nullptr)
        return nullptr;
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    void* map =
        ::mmap(nullptr, sizeof(HeapCounterLayout), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        return nullptr;
    gCounter.store(static_cast<HeapCounterLayout*>(map), std::memory_order_release);
    return static_cast<HeapCounterLayout*>(map);
}

long long Counted(void* pointer)
{
    if (pointer == nullptr)
        return 0;
    return static_cast<long long>(malloc_usable_size(pointer));
}

void Add(long long bytes)
{
    if (bytes == 0)
        return;
    HeapCounterLayout* counter = Counter();
    if (counter == nullptr)
        return;
    const long long live = counter->live.fetch_add(bytes) + bytes;
    long long peak = counter->peak.load();
    while (live > peak && !counter->peak.compare_exchange_weak(peak, live)) {
    }
}

} // namespace

extern "C" {

void* malloc(size_t size)
{
    void* pointer = __libc_malloc(size);
    Add(Counted(pointer));
    return pointer;
}

void* calloc(size_t count, size_t size)
{
    void* pointer = __libc_calloc(count, size);
    Add(Counted(pointer));
    return pointer;
}

void* realloc(void* pointer, size_t size)
{
    const long long before = Counted(pointer);
    void* moved = __libc_realloc(pointer, size);
    if (moved == nullptr && size != 0)
        return nullptr; // the old block stays
    Add(Counted(moved) - before);
    return moved;
}

void free(void* pointer)
{
    Add(-Counted(pointer));
    __libc_free(pointer);
}

void* memalign(size_t alignment, size_t size)
{
    void* pointer = __libc_memalign(alignment, size);
    Add(Counted(pointer));
    return pointer;
}

void* aligned_alloc(size_t alignment, size_t size)
{
    return memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size)
{
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* pointer = memalign(alignment, size);
    if (pointer == nullptr)
        return ENOMEM;
    *result = pointer;
    return 0;
}

void* valloc(size_t size)
{
    return memalign(static_cast<size_t>(::sysconf(_SC_PAGESIZE)), size);
}

} // extern "C"
