#include "TwWakeAhead.h"

#include <algorithm>

TTwWakeAhead::TClock::time_point TTwWakeAhead::WakeAt(TClock::time_point Deadline) {
  if (Deadline != FDeadline) {
    FDeadline = Deadline;
    FWokeEarly = false;
  }
  FTarget = FWokeEarly ? Deadline : Deadline - FMargin;
  return FTarget;
}

void TTwWakeAhead::Woke(TClock::time_point Now) {
  if (FDeadline == TClock::time_point::max() || FWokeEarly)
    return; // the rest after an early end: a short wait, late by less
  FWokeEarly = true;
  // How late the first, long wait ended: what the next one should allow for.
  // An eighth of each new value, so one odd wake-up moves it little.
  const TClock::duration Late =
      std::clamp<TClock::duration>(Now - FTarget, TClock::duration::zero(), LatenessCap);
  FMargin += (Late - FMargin) / 8;
}
