#pragma once

// Crash points for tests of what survives a crash: when the environment
// variable FPC_SERVER_FAILPOINT names a point, the process dies there at once
// (no cleanup, as with kill -9).

namespace server {

void Failpoint(const char* name);

} // namespace server
