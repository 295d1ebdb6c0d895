// A wake-up one thread signals and another waits for beside its own
// descriptors: the stop of a reader thread, the cancel of a blocked write.
// POSIX only (an eventfd on Linux); Windows waits on events instead.
#pragma once

#include <poll.h>
#include <span>

class TSpWakeUp {
public:
  TSpWakeUp() = default;
  ~TSpWakeUp() { Close(); }
  TSpWakeUp(const TSpWakeUp&) = delete;
  TSpWakeUp& operator=(const TSpWakeUp&) = delete;

  // False, with errno saying why, when the system has no descriptor to give.
  bool Open();
  void Close();
  bool IsOpen() const { return FFd >= 0; }
  // From any thread. It stays signalled until a wait takes it; a second signal
  // before then is the same wake-up.
  void Signal();
  int Fd() const { return FFd; }

private:
  int FFd = -1;
};

struct TSpPollResult {
  bool Failed = false; // poll itself failed; errno says why
  bool Woken = false;  // the wake-up was signalled, and is taken back
  int Ready = 0;       // how many of the descriptors have revents
  bool TimedOut() const { return !Failed && !Woken && Ready == 0; }
};

// Waits until one of Fds (at most four) has an event, Wake is signalled or
// TimeoutMs has passed (a negative TimeoutMs waits without a deadline).
// Interrupted waits go on until the same deadline.
TSpPollResult SpPollOrWake(std::span<pollfd> Fds, TSpWakeUp& Wake, int TimeoutMs);
