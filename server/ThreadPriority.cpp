#include "ThreadPriority.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace server {

namespace {

// Weight 110 against 1024 at nice 0: about a tenth of a processor when
// it competes, all of it when nothing else runs.
constexpr int kLowNice = 10;

} // namespace

void LowerThisThreadPriority()
{
#if defined(__linux__)
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    // On Linux a thread is its own task: this lowers only the calling thread.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), kLowNice);
#endif
}

} // namespace server
