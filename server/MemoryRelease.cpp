/*
 * Small frees return at once; with glibc, large ones trim the heap.
 */
#include "MemoryRelease.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace server {

void ReleaseFreedMemory(qint64 freedBytes)
{
    if (freedBytes < kReleaseFreedBytes)
        return;
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace server
