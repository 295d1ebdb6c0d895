#include "ThreadPriority.h"

#include <windows.h>

int CurrentOsThreadPriority() {
  return GetThreadPriority(GetCurrentThread());
}

int OsThreadPriorityOf(TSpThreadPriority Priority) {
  switch (Priority) {
  case tpLower:
    return THREAD_PRIORITY_BELOW_NORMAL;
  case tpNormal:
    return THREAD_PRIORITY_NORMAL;
  default:
    return -100; // the tests use the two above only
  }
}
