// The headless UI-thread loop of tools, tests and the simulator.
#pragma once

#include "SpMainThread.h"

#include <chrono>
#include <functional>
#include <memory>

class TSpEventLoop : public TSpMainThread {
public:
  // The clock of timer periods and RunUntil deadlines.
  using TClock = std::chrono::steady_clock;

  // Binds the loop to the calling thread and installs it as MainThread().
  TSpEventLoop();
  // Ends the loop: NotifyMainThreadEnded, uninstalls it.
  ~TSpEventLoop() override;
  // Installed by address as the process's UI thread: one object, never a copy.
  TSpEventLoop(const TSpEventLoop&) = delete;
  TSpEventLoop& operator=(const TSpEventLoop&) = delete;

  bool Post(std::function<void()> Call) override;
  bool IsCurrentThread() const override;
  void ProcessMessages() override;
  TTimerId StartTimer(int IntervalMs, std::function<void()> OnTick) override;
  void StopTimer(TTimerId Id) override;

  // Runs until Quit (from any thread or a handler).
  void Run();
  void Quit();
  // Runs messages until Done() holds or TimeoutMs have passed; returns Done().
  // Done is tested after every message and at every wake-up. For tests and tools.
  bool RunUntil(const std::function<bool()>& Done, int TimeoutMs);

private:
  struct TImpl;
  const std::unique_ptr<TImpl> FImpl;
};
