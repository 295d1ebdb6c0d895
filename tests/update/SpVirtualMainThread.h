// A UI thread whose clock the test moves: timer periods count in virtual
// milliseconds, so a sequence of steps seconds long runs in the time its work
// takes, and every tick comes exactly at its due time.
//
// Other threads (a port's event thread, a transfer's worker) still run in real
// time and post to this loop as to any other. While they work, the clock must not
// move, or what they report would land at a virtual time that depends on the
// machine's speed: before each move the loop runs posted calls until Quiet()
// holds (the test says when the other threads have nothing left to do until the
// next tick, for example a transfer waiting on a device that never answers).
#pragma once

#include "SpMainThread.h"

#include <cstdint>
#include <functional>
#include <memory>

class TSpVirtualMainThread : public TSpMainThread {
public:
  // Binds the loop to the calling thread, clock at 0, and installs it as MainThread().
  TSpVirtualMainThread();
  // NotifyMainThreadEnded, uninstalls it.
  ~TSpVirtualMainThread() override;

  bool Post(std::function<void()> Call) override;
  bool IsCurrentThread() const override;
  // The posted calls waiting now and the ticks due at the present virtual time.
  void ProcessMessages() override;
  TTimerId StartTimer(int IntervalMs, std::function<void()> OnTick) override;
  void StopTimer(TTimerId Id) override;

  // Virtual milliseconds since the loop was made.
  int64_t Now() const;

  // Holds when the other threads are idle until the next tick; unset: always.
  std::function<bool()> Quiet;
  // Longest real wait for Quiet before a move; past it the move stops (false).
  int SettleTimeoutMs = 30000;

  // Runs posted calls as they come, without moving the clock, until Done holds
  // (true) or RealTimeoutMs of real time have passed (false).
  bool Settle(const std::function<bool()>& Done, int RealTimeoutMs);
  // Moves the clock forward tick by tick, each at its due time, settling before
  // each move, until Done holds after a tick or a posted call (true) or Ms
  // virtual milliseconds have passed (Done() then). The clock stands where Done
  // first held.
  bool AdvanceUntil(const std::function<bool()>& Done, int64_t Ms);
  // AdvanceUntil with nothing to wait for: the clock ends Ms later.
  void Advance(int64_t Ms);

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
