/*
 * Kills the process with SIGKILL when the environment variable, read once, names this point.
 */
#include "Failpoints.h"

#include <QByteArray>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace server {

void Failpoint(const char* name)
{
    static const QByteArray armed = qgetenv("FPC_SERVER_FAILPOINT");
    if (!armed.isEmpty() && armed == name)
        std::raise(SIGKILL);
}

} // namespace server
