#pragma once

namespace server {

// Lowers the calling thread's share of the processors below the other
// threads' (and below the clients on the same machine): a call that chews a
// large frame then runs in what the small calls leave. A thread never gets
// its share back (that would need a privilege), so only threads kept for such
// calls use it; repeated calls cost nothing.
void LowerThisThreadPriority();

} // namespace server
