// The thread object the transfer engine runs on: created suspended and started
// later, a priority, a terminated flag, free-on-terminate, a termination callback
// on the UI thread while the thread waits, and synchronize.
//
// Every TSpThread is created suspended: its run is the derived class's Execute,
// which does not exist while this base is being built, so no constructor here can
// start it. The owner calls Start once the object is whole.
#pragma once

#include "SpClasses.h"
#include "SpMainThread.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

enum TSpThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

class TSpThread : public TObject {
public:
  TSpThread();
  // Only for threads without FreeOnTerminate: waits for the run to end. A derived
  // class whose Execute uses its own members calls Terminate and WaitFor in its
  // destructor, since here those members are gone already.
  ~TSpThread() override;

  void Start();
  // Sets the terminated flag, then calls TerminatedSet.
  void Terminate();
  bool Terminated() const { return FTerminated.load(); }
  TSpThreadPriority Priority() const { return FPriority; }
  void SetPriority(TSpThreadPriority Value);
  // Waits until the run and its termination callback have ended (no-op when not
  // started or on the thread itself). On the UI thread it serves the thread's
  // synchronize calls meanwhile. Not for FreeOnTerminate threads.
  void WaitFor();

  // Delete the object after the run function and OnTerminate have returned.
  bool FreeOnTerminate = false;
  // Runs on the UI thread, the thread waiting for it, after Execute has returned.
  TNotifyEvent OnTerminate;

  // Runs Method on the UI thread and waits for it. False when it could not run
  // (the loop has ended, the channel was cancelled).
  bool Synchronize(const std::function<void()>& Method);
  // The channel of this thread's synchronize calls and its termination callback.
  // Finished when the thread's run is over (the object may be gone then), so the
  // UI thread can wait for the end with ServiceUntilFinished without a deadlock.
  std::shared_ptr<TSpHandOff> HandOff() const { return FHandOff; }
  // What escaped Execute, if anything; read it in OnTerminate.
  std::exception_ptr FatalException() const { return FFatalException; }

protected:
  virtual void Execute() = 0;
  // Termination hook: fires OnTerminate through Synchronize.
  virtual void DoTerminate();
  // Terminated-flag hook: runs after Terminate has set the flag (on the caller's thread).
  virtual void TerminatedSet() {}

private:
  void ThreadMain();
  std::atomic<bool> FTerminated{false};
  TSpThreadPriority FPriority = tpNormal;
  std::shared_ptr<TSpHandOff> FHandOff;
  std::thread FThread;
  std::atomic<bool> FStarted{false};
  std::exception_ptr FFatalException;
  // Orders SetPriority against the running thread publishing its system id.
  std::mutex FPriorityLock;
  long FOsThreadId = 0; // 0 until the thread runs
};
