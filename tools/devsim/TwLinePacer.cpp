/*
 * Fixes each byte's due time when it is pushed, and the queue's readers work from that stored
 * time. FLineFree carries over between pushes and never moves back. Due times therefore never fall
 * along the queue, so its front is the next byte out.
 */
#include "TwLinePacer.h"

#include <algorithm>

TTwLinePacer::TTwLinePacer(int Baud, int DelayMs) {
  if (Baud > 0) {
    // Widened before multiplying, since 10^10 does not fit an int; 115200 baud gives 86805 ns.
    FByteTime = std::chrono::duration_cast<TClock::duration>(
        std::chrono::nanoseconds(static_cast<int64_t>(10) * 1000000000 / Baud));
  }
  FDelay = std::chrono::milliseconds(std::max(DelayMs, 0));
}

void TTwLinePacer::Push(const uint8_t* Data, size_t Count, TClock::time_point Now) {
  for (size_t i = 0; i < Count; ++i) {
    // A byte starts when both it is there and the wire is free, and is complete
    // one byte time later.
    TClock::time_point Start = std::max(Now, FLineFree);
    FLineFree = Start + FByteTime;
    // The delay stays out of FLineFree, so it shifts bytes without spacing them out.
    FQueue.push_back({Data[i], FLineFree + FDelay});
  }
}

std::string TTwLinePacer::TakeDue(TClock::time_point Now) {
  std::string Out;
  while (!FQueue.empty() && FQueue.front().Due <= Now) {
    Out += static_cast<char>(FQueue.front().Value);
    FQueue.pop_front();
  }
  return Out;
}

TTwLinePacer::TClock::time_point TTwLinePacer::NextDue() const {
  return FQueue.empty() ? TClock::time_point::max() : FQueue.front().Due;
}

TTwLinePacer::TClock::time_point TTwLinePacer::DueWithin(size_t Left) const {
  if (FQueue.empty())
    return TClock::time_point::max();
  if (FQueue.size() <= Left)
    return TClock::time_point::min();
  // With 5 bytes queued and Left 2 this is index 2: once that byte is out, two remain.
  return FQueue[FQueue.size() - Left - 1].Due;
}

timespec TTwLinePacer::WaitTime(TClock::time_point Deadline, TClock::time_point Now) {
  const auto Left = std::chrono::duration_cast<std::chrono::nanoseconds>(Deadline - Now).count();
  timespec Wait{};
  if (Left > 0) {
    Wait.tv_sec = static_cast<time_t>(Left / 1000000000);
    Wait.tv_nsec = static_cast<long>(Left % 1000000000);
  }
  return Wait;
}
