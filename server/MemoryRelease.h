#pragma once

#include <QtGlobal>

namespace server {

// Blocks freed at or above this size are handed back to the system at once.
constexpr qint64 kReleaseFreedBytes = 4 * 1024 * 1024;

// The allocator keeps freed blocks for reuse, scattered over its arenas:
// after readers of big images the server would hold the peak of the answers
// it once built. Called after a block of `freedBytes` has gone; small blocks
// cost nothing.
void ReleaseFreedMemory(qint64 freedBytes);

} // namespace server
