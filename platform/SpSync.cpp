/*
 * An event built from a flag, a mutex and a condition variable: SetEvent raises the flag under the
 * lock, so a waiter about to sleep can't miss it, and WaitFor rechecks it after every wake-up.
 */
#include "SpSync.h"

#include <chrono>

TSpEvent::TSpEvent(bool ManualReset, bool InitialState)
    : FManualReset(ManualReset), FSignaled(InitialState) {}

TSpEvent::~TSpEvent() = default;

void TSpEvent::SetEvent() {
  {
    std::lock_guard Lock(FMutex);
    FSignaled = true;
  }
  // A manual-reset event releases every waiter, an auto-reset one a single waiter.
  if (FManualReset)
    FCondition.notify_all();
  else
    FCondition.notify_one();
}

void TSpEvent::ResetEvent() {
  std::lock_guard Lock(FMutex);
  FSignaled = false;
}

TSpEventWaitResult TSpEvent::WaitFor(int Timeout) {
  std::unique_lock Lock(FMutex);
  const auto IsSet = [this] { return FSignaled; };
  bool Got;
  if (Timeout < 0) {
    FCondition.wait(Lock, IsSet);
    Got = true;
  } else {
    Got = FCondition.wait_for(Lock, std::chrono::milliseconds(Timeout), IsSet);
  }
  if (!Got)
    return wrTimeout;
  // Still under the lock, so one SetEvent lets just one waiter through.
  if (!FManualReset)
    FSignaled = false;
  return wrSignaled;
}
