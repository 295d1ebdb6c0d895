#include "SpTimer.h"

TSpTimer::TSpTimer(TComponent* AOwner) : TComponent(AOwner) {
  UpdateTimer();
}

TSpTimer::~TSpTimer() {
  StopRunning();
}

void TSpTimer::SetInterval(int Value) {
  if (Value == FInterval) {
    // Same value: a running period runs on. Only a timer that has no period
    // yet (no loop when it was armed) starts now.
    if (!Running())
      UpdateTimer();
    return;
  }
  FInterval = Value;
  UpdateTimer();
}

void TSpTimer::SetEnabled(bool Value) {
  if (Value == FEnabled) {
    if (!Running())
      UpdateTimer();
    return;
  }
  FEnabled = Value;
  UpdateTimer();
}

bool TSpTimer::Running() const {
  // A loop that has ended took its timers with it.
  return FRunning && FTimerLoop == MainThread() && FTimerGeneration == MainThreadGeneration();
}

void TSpTimer::StopRunning() {
  if (Running())
    FTimerLoop->StopTimer(FTimerId);
  FRunning = false;
  FTimerId = 0;
  FTimerLoop = nullptr;
}

void TSpTimer::UpdateTimer() {
  StopRunning();
  TSpMainThread* Loop = MainThread();
  if (!FEnabled || FInterval <= 0 || !Loop)
    return;
  FTimerGeneration = MainThreadGeneration();
  FTimerId = Loop->StartTimer(FInterval, [this] { Tick(); });
  FTimerLoop = Loop;
  FRunning = true;
}

void TSpTimer::Tick() {
  // A copy: the handler may replace OnTimer or destroy the timer.
  TNotifyEvent Handler = OnTimer;
  if (Handler)
    CallEventHandler([&] { Handler(this); });
}
