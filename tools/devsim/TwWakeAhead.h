// When a timed wait of the simulator's line should end, so that it ends at its
// deadline rather than some way after it. A thread that has slept long wakes
// late: on a virtual machine a wait of 11 ms (a 128-byte frame at 115200) ends
// some 120 us after its time, a wait of 100 us only some 20 us after it, and
// every such delay adds to the turnaround the simulated device is measured by.
// So the wait for a deadline ends first ahead of it, by how late such waits have
// lately ended, and the short rest is waited for on its own. The line's bytes
// still never leave before they are due: only the wake-up comes earlier.
#pragma once

#include <chrono>

class TTwWakeAhead {
public:
  using TClock = std::chrono::steady_clock;

  // The largest lateness of one wait that the margin learns from: a stall of
  // the whole machine says nothing about the next wait.
  static constexpr std::chrono::microseconds LatenessCap{500};

  // When the wait for Deadline should end: ahead of it by the margin, or, once
  // it has ended early for this deadline, at the deadline itself.
  TClock::time_point WakeAt(TClock::time_point Deadline);
  // The wait that WakeAt asked for timed out at Now (not woken by an event).
  void Woke(TClock::time_point Now);
  // How far ahead of a deadline its first wait ends now.
  TClock::duration Margin() const { return FMargin; }

private:
  TClock::time_point FDeadline = TClock::time_point::max(); // of the last WakeAt
  TClock::time_point FTarget{};                             // what that WakeAt returned
  bool FWokeEarly = false; // the first wait for FDeadline has ended
  TClock::duration FMargin{};
};
