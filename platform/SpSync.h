// Locks and events in the shape the component pack offers them.
#pragma once

#include <condition_variable>
#include <mutex>

class TSpCriticalSection {
public:
  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  // For std::lock_guard and friends.
  void lock() { Enter(); }
  void unlock() { Leave(); }

private:
  std::mutex FMutex;
};

enum class TSpEventWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };
using enum TSpEventWaitResult;

class TSpEvent {
public:
  TSpEvent(bool ManualReset, bool InitialState);
  virtual ~TSpEvent();
  TSpEvent(const TSpEvent&) = delete;
  TSpEvent& operator=(const TSpEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  // Waits up to Timeout ms (negative: without limit). An auto-reset event is
  // cleared by the wait that sees it set.
  TSpEventWaitResult WaitFor(int Timeout);

private:
  std::mutex FMutex;
  std::condition_variable FCondition;
  bool FManualReset;
  bool FSignaled;
};

// Manual-reset event, created clear.
class TSpWaitEvent : public TSpEvent {
public:
  TSpWaitEvent() : TSpEvent(true, false) {}
};
