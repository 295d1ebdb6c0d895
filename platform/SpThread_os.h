// The operating system's side of TSpThread: one implementation per system.
#pragma once

#include "SpThread.h"

// The calling thread's id as the scheduler knows it (never 0).
long SpCurrentOsThreadId();
// Best effort: a priority the process may not set (raising it needs privileges
// on Linux) is silently left as it is.
void SpSetOsThreadPriority(long OsThreadId, TSpThreadPriority Priority);
