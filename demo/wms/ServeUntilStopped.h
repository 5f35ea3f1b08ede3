#pragma once

// The demo programs' way of keeping a peer up: until SIGINT or SIGTERM, or
// until their standard input ends (the caller that started them went away).

#include "PeerProcess.h"

#include <string>

namespace wmsdemo {

/// Prints _ready as a line on standard output once a signal no longer ends
/// the process at once (a caller may signal as soon as it reads the line),
/// waits for one of those, then stops _server.
void ServeUntilStopped(PeerProcess& _server, const std::string& _ready);

} // namespace wmsdemo
