// The calling thread's priority as the system keeps it, for the thread tests; one
// file per system.
#pragma once

#include "SpThread.h"

int CurrentOsThreadPriority();
// What the system keeps for a thread given Priority.
int OsThreadPriorityOf(TSpThreadPriority Priority);
