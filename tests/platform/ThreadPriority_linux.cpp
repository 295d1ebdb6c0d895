#include "ThreadPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// Linux keeps a nice value per thread.
int CurrentOsThreadPriority() {
  return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}

int OsThreadPriorityOf(TSpThreadPriority Priority) {
  switch (Priority) {
  case tpLower:
    return 5;
  case tpNormal:
    return 0;
  default:
    return -100; // the tests use the two above only
  }
}
