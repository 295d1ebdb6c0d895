// The toolkit's interval timer. Its rules, which the window's step machines rely on:
// - an enabled timer calls OnTimer on the UI thread each time its interval elapses;
// - setting Interval or Enabled to the value it has changes nothing, and does not
//   restart the period;
// - changing the interval of an enabled timer restarts its period; enabling a
//   disabled timer starts a full period;
// - an interval of 0 keeps the timer from ticking.
#pragma once

#include "SpClasses.h"
#include "SpMainThread.h"

#include <chrono>

class TSpTimer : public TComponent {
public:
  explicit TSpTimer(TComponent* AOwner = nullptr);
  ~TSpTimer() override;

  int Interval() const { return FInterval; }
  void SetInterval(int Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);

  // Holds the ticks back while they would find nothing to do, without changing
  // Enabled or Interval: the window's port rescan while nothing in the port
  // list's sources changed. Resume lets the next tick come when the current
  // period would have ended (or the next one's end): the ticks keep their
  // rhythm, and none comes later than it would have. Setting Interval or
  // Enabled to another value ends the hold, as it restarts the period.
  void Hold();
  void Resume();
  bool Held() const { return FHeld; }

  // Runs on the UI thread; an error escaping it goes to the application-wide handler.
  TNotifyEvent OnTimer;

private:
  void UpdateTimer();
  void StopRunning();
  void Tick();
  bool Running() const;
  int FInterval = 1000;
  bool FEnabled = true;
  bool FRunning = false;
  bool FHeld = false;
  std::chrono::steady_clock::time_point FPeriodStart; // of the period running
  TSpMainThread::TTimerId FTimerId = 0;
  TSpMainThread* FTimerLoop = nullptr; // the loop that runs FTimerId
  unsigned FTimerGeneration = 0;       // MainThreadGeneration() when it started
};
