#include "SpThread.h"

#include "SpThread_os.h"

TSpThread::TSpThread() : FHandOff(std::make_shared<TSpHandOff>()) {}

TSpThread::~TSpThread() {
  if (FThread.joinable()) {
    FTerminated.store(true);
    WaitFor();
  } else if (!FStarted.load()) {
    FHandOff->Finish(); // no run will ever finish the channel
  }
}

void TSpThread::WaitFor() {
  if (!FThread.joinable())
    return;
  if (FThread.get_id() == std::this_thread::get_id())
    return;
  // The run may be waiting for the UI thread in a synchronize or in its
  // termination callback: serve it from here rather than deadlock.
  TSpMainThread* Loop = MainThread();
  if (Loop && Loop->IsCurrentThread())
    FHandOff->ServiceUntilFinished();
  FThread.join();
}

void TSpThread::Start() {
  if (FStarted.exchange(true))
    return;
  // The new thread takes this lock first, so FThread is set before it can
  // detach itself.
  std::lock_guard Guard(FPriorityLock);
  try {
    FThread = std::thread([this] { ThreadMain(); });
  } catch (...) {
    FStarted.store(false);
    throw;
  }
}

void TSpThread::Terminate() {
  FTerminated.store(true);
  TerminatedSet();
}

void TSpThread::SetPriority(TSpThreadPriority Value) {
  std::lock_guard Guard(FPriorityLock);
  FPriority = Value;
  if (FOsThreadId != 0)
    SpSetOsThreadPriority(FOsThreadId, Value);
}

bool TSpThread::Synchronize(const std::function<void()>& Method) {
  return FHandOff->Run(Method);
}

void TSpThread::DoTerminate() {
  if (!OnTerminate)
    return;
  Synchronize([this] {
    TNotifyEvent Handler = OnTerminate;
    CallEventHandler([&] { Handler(this); });
  });
}

void TSpThread::ThreadMain() {
  {
    std::lock_guard Guard(FPriorityLock);
    FOsThreadId = SpCurrentOsThreadId();
    if (FPriority != tpNormal)
      SpSetOsThreadPriority(FOsThreadId, FPriority);
  }
  try {
    Execute();
  } catch (...) {
    FFatalException = std::current_exception();
  }
  {
    // The system may hand the id to another thread once this one has ended.
    std::lock_guard Guard(FPriorityLock);
    FOsThreadId = 0;
  }
  try {
    DoTerminate();
  } catch (...) {
    // An error of the termination hook has nowhere to go on this thread.
  }
  // The channel outlives the object: whoever waits in ServiceUntilFinished
  // returns only after the object is gone.
  const std::shared_ptr<TSpHandOff> Channel = FHandOff;
  if (FreeOnTerminate) {
    FThread.detach();
    delete this;
  }
  Channel->Finish();
}
