// Helpers shared by the platform tests.
#pragma once

#include "SpEventLoop.h"

#include <chrono>

using TClock = TSpEventLoop::TClock;

inline double MsSince(TClock::time_point Start) {
  return std::chrono::duration<double, std::milli>(TClock::now() - Start).count();
}
