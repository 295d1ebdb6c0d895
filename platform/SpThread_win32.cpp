/*
 * Reports the calling thread's id and sets a thread's priority by such an id, opening a handle
 * just for that one call; a thread that cannot be opened keeps its priority.
 */
#include "SpThread_os.h"

#include <windows.h>

namespace {

int Win32PriorityOf(TSpThreadPriority Priority) {
  switch (Priority) {
  case tpIdle:
    return THREAD_PRIORITY_IDLE;
  case tpLowest:
    return THREAD_PRIORITY_LOWEST;
  case tpLower:
    return THREAD_PRIORITY_BELOW_NORMAL;
  case tpNormal:
    return THREAD_PRIORITY_NORMAL;
  case tpHigher:
    return THREAD_PRIORITY_ABOVE_NORMAL;
  case tpHighest:
    return THREAD_PRIORITY_HIGHEST;
  case tpTimeCritical:
    return THREAD_PRIORITY_TIME_CRITICAL;
  }
  // Reached only by a value outside the enumerators, which then counts as normal.
  return THREAD_PRIORITY_NORMAL;
}

} // namespace

long SpCurrentOsThreadId() {
  return static_cast<long>(::GetCurrentThreadId());
}

void SpSetOsThreadPriority(long OsThreadId, TSpThreadPriority Priority) {
  HANDLE Thread = ::OpenThread(THREAD_SET_INFORMATION, FALSE, static_cast<DWORD>(OsThreadId));
  if (!Thread)
    return;
  ::SetThreadPriority(Thread, Win32PriorityOf(Priority));
  ::CloseHandle(Thread);
}
