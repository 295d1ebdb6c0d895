// Who holds a serial device that would not open because it is busy. Linux: the
// process that has the device's lock (/proc/locks: the port component's flock,
// any other program's too), else the one a UUCP lock file (/run/lock/LCK..NAME)
// names, else one that has the device open (its /proc/PID/fd, as far as this user
// may look).
#pragma once

#include <string>

// "twr52flash (PID 4242)"; empty when no holder can be told.
std::string SpPortHolder(const std::string& Device);
