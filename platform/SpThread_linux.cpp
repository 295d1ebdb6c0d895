#include "SpThread_os.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Threads of the normal scheduling class differ by their nice value, which
// Linux keeps per thread.
int NiceOf(TSpThreadPriority Priority) {
  switch (Priority) {
  case tpIdle:
    return 19;
  case tpLowest:
    return 10;
  case tpLower:
    return 5;
  case tpNormal:
    return 0;
  case tpHigher:
    return -5;
  case tpHighest:
    return -10;
  case tpTimeCritical:
    return -20;
  }
  return 0;
}

} // namespace

long SpCurrentOsThreadId() {
  return static_cast<long>(::syscall(SYS_gettid));
}

void SpSetOsThreadPriority(long OsThreadId, TSpThreadPriority Priority) {
  // EACCES/EPERM without CAP_SYS_NICE: the thread keeps its priority.
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(OsThreadId), NiceOf(Priority));
}
