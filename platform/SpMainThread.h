// "The user-interface thread": the one thread that runs every handler, timer tick
// and hand-over of received bytes. Two implementations: the headless loop
// (SpEventLoop.h) for tools and tests, and the Qt adapter in app/.
#pragma once

#include <functional>
#include <memory>

class TSpMainThread {
public:
  using TTimerId = int;

  virtual ~TSpMainThread() = default;

  // Queues Call to run on the UI thread and wakes the loop; callable from any
  // thread. Returns false (Call dropped) once the loop has ended.
  virtual bool Post(std::function<void()> Call) = 0;
  virtual bool IsCurrentThread() const = 0;
  // Lets the pending messages (posted calls, due timer ticks) run, then returns.
  virtual void ProcessMessages() = 0;
  // Calls OnTick on the UI thread every IntervalMs until StopTimer. The rules of
  // the toolkit timer (same value changes nothing, ...) live in TSpTimer, not here.
  virtual TTimerId StartTimer(int IntervalMs, std::function<void()> OnTick) = 0;
  virtual void StopTimer(TTimerId Id) = 0;
};

// The UI thread of this process; nullptr while none is installed.
TSpMainThread* MainThread();
void SetMainThread(TSpMainThread* Thread);
// Changes with every SetMainThread: tells a loop apart from a later one at the
// same address.
unsigned MainThreadGeneration();
// Called by a loop implementation when it will run no more calls: every waiting
// hand-off is released and later ones fail at once.
void NotifyMainThreadEnded();
bool MainThreadEnded();

// A channel through which one other thread at a time runs a call on the UI thread
// and waits for it ("synchronize"). The UI thread may also service the pending
// call directly, without the message queue: a port's Close does so while it joins
// the port's threads, a component's destructor while its worker ends. Nothing here
// hangs: Cancel, Finish or the end of the loop releases the waiting thread.
class TSpHandOff {
public:
  TSpHandOff();
  ~TSpHandOff();
  TSpHandOff(const TSpHandOff&) = delete;
  TSpHandOff& operator=(const TSpHandOff&) = delete;

  // From any thread: runs Call on the UI thread and waits until it has run. On
  // the UI thread itself: runs it at once. Returns false, Call not run, when the
  // channel was cancelled or finished, or the loop has ended or is missing. An
  // error escaping Call is raised again in the calling thread.
  bool Run(const std::function<void()>& Call);
  // UI thread: runs the pending call now, if there is one. True if one ran.
  bool Service();
  // The calling side is done: wakes ServiceUntilFinished; later Run calls fail.
  void Finish();
  // UI thread: services pending calls until Finish has been called.
  void ServiceUntilFinished();
  // Releases a waiting caller without running its call; later Run calls fail.
  // Final, as Finish is: a channel serves one caller's life (a thread's run, a
  // port's open session) and ends with it.
  void Cancel();

private:
  struct TState;
  std::shared_ptr<TState> FState;
};
