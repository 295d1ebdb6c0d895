// One direction of a simulated serial line: bytes pushed at some moment come out
// when a UART at the given rate would have finished them (8N1: 10 bits a byte),
// plus a fixed delay. A rate of 0 passes bytes on at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <time.h>

class TTwLinePacer {
public:
  using TClock = std::chrono::steady_clock;

  TTwLinePacer(int Baud = 0, int DelayMs = 0);

  // The time one byte occupies the line; zero when unpaced.
  TClock::duration ByteTime() const { return FByteTime; }

  void Push(const uint8_t* Data, size_t Count, TClock::time_point Now);
  void Push(const std::string& Data, TClock::time_point Now) {
    Push(reinterpret_cast<const uint8_t*>(Data.data()), Data.size(), Now);
  }
  // The bytes that are due at Now, in order.
  std::string TakeDue(TClock::time_point Now);
  // When the next byte is due; time_point::max() when nothing waits.
  TClock::time_point NextDue() const;
  // When at most Left bytes still wait: at once (time_point::min()) when no more
  // wait now, time_point::max() when nothing waits at all.
  TClock::time_point DueWithin(size_t Left) const;
  // When the last byte pushed has left the wire (has been heard at the far end,
  // before the fixed delay); in the past while the line is idle.
  TClock::time_point LineFree() const { return FLineFree; }
  size_t Pending() const { return FQueue.size(); }
  void Clear() { FQueue.clear(); }

  // The wait from Now until Deadline for ppoll, to the nanosecond: zero when it
  // has passed. No rounding up to a coarser step: that would add its step to
  // every turnaround of the simulated line.
  static timespec WaitTime(TClock::time_point Deadline, TClock::time_point Now);

private:
  struct TByte {
    uint8_t Value;
    TClock::time_point Due;
  };
  TClock::duration FByteTime{};
  TClock::duration FDelay{};
  TClock::time_point FLineFree{}; // when the last pushed byte has left the wire
  std::deque<TByte> FQueue;
};
