#include "SpTimer.h"

TSpTimer::TSpTimer(TComponent* AOwner) : TComponent(AOwner) {
  UpdateTimer();
}

TSpTimer::~TSpTimer() {
  StopRunning();
}

void TSpTimer::SetInterval(int Value) {
  if (Value == FInterval) {
    // Same value: a running period runs on, a held timer stays held. Only a
    // timer that has no period yet (no loop when it was armed) starts now.
    if (!Running() && !FHeld)
      UpdateTimer();
    return;
  }
  FInterval = Value;
  UpdateTimer();
}

void TSpTimer::SetEnabled(bool Value) {
  if (Value == FEnabled) {
    if (!Running() && !FHeld)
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
  FHeld = false;
  TSpMainThread* Loop = MainThread();
  if (!FEnabled || FInterval <= 0 || !Loop)
    return;
  FTimerGeneration = MainThreadGeneration();
  FTimerId = Loop->StartTimer(FInterval, [this] {
    FPeriodStart = std::chrono::steady_clock::now();
    Tick();
  });
  FTimerLoop = Loop;
  FRunning = true;
  FPeriodStart = std::chrono::steady_clock::now();
}

void TSpTimer::Hold() {
  if (!Running())
    return;
  StopRunning();
  FHeld = true;
}

void TSpTimer::Resume() {
  if (!FHeld)
    return;
  FHeld = false;
  TSpMainThread* Loop = MainThread();
  if (!FEnabled || FInterval <= 0 || !Loop)
    return;
  const long long Elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - FPeriodStart)
                                .count();
  const int Due = FInterval - static_cast<int>(Elapsed % FInterval);
  FTimerGeneration = MainThreadGeneration();
  // The rest of the period, then the timer's own interval again from that tick.
  FTimerId = Loop->StartTimer(Due, [this] {
    UpdateTimer();
    Tick();
  });
  FTimerLoop = Loop;
  FRunning = true;
}

void TSpTimer::Tick() {
  // A copy: the handler may replace OnTimer or destroy the timer.
  TNotifyEvent Handler = OnTimer;
  if (Handler)
    CallEventHandler([&] { Handler(this); });
}
