// Linked into a test binary, fills every block the allocator frees (and every
// new one) with a pattern, so that a read of freed memory, even inside a
// library no sanitizer sees into, reads garbage and fails at once instead of
// reading what the block held before.

#include <malloc.h>

namespace {

[[maybe_unused]] const bool kFilled = mallopt(M_PERTURB, 0xA5) == 1;

} // namespace
