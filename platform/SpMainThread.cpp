#include "SpMainThread.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>
#include <utility>

namespace {

std::atomic<TSpMainThread*> GMainThread{nullptr};
std::atomic<bool> GEnded{false};
// Counts the ends of loops, so a waiter notices an end even when a new loop
// has been installed meanwhile.
std::atomic<unsigned> GEndCount{0};
std::atomic<unsigned> GGeneration{0};
// Held shared while another thread uses the installed loop, exclusively while
// the loop is installed, removed or ended: a loop that has announced its end
// is no longer touched by any other thread, so it may be destroyed.
std::shared_mutex GLoopLock;

// What the end of the loop needs of a channel: its lock and its wake-up.
struct TSpHandOffSignal {
  std::mutex Lock;
  std::condition_variable Changed;
};

} // namespace

// One channel's state. Shared with the calls posted to the loop, so a call that
// runs after the TSpHandOff has gone finds a valid, empty channel.
struct TSpHandOff::TState : TSpHandOffSignal {
  TState();
  ~TState();
  TState(const TState&) = delete;
  TState& operator=(const TState&) = delete;

  bool Service();

  const std::function<void()>* Pending = nullptr; // the waiting caller's call
  bool Running = false;                           // the UI thread is inside Pending
  bool Done = false;                              // Pending has run
  std::exception_ptr Error;                       // what Pending raised
  bool Finished = false;
  bool Cancelled = false;
};

namespace {

// Every live channel, so the end of the loop can release all of their waiters.
std::mutex GRegistryLock;
std::unordered_set<TSpHandOffSignal*>& Registry() {
  // Never destroyed: channels in static objects may outlive every other static.
  static auto* Set = new std::unordered_set<TSpHandOffSignal*>;
  return *Set;
}

} // namespace

TSpMainThread* MainThread() {
  return GMainThread.load();
}

void SetMainThread(TSpMainThread* Thread) {
  std::unique_lock LoopLock(GLoopLock);
  GMainThread.store(Thread);
  GGeneration.fetch_add(1);
  if (Thread)
    GEnded.store(false);
}

void NotifyMainThreadEnded() {
  std::unique_lock LoopLock(GLoopLock);
  std::lock_guard Lock(GRegistryLock);
  GEnded.store(true);
  GEndCount.fetch_add(1);
  for (TSpHandOffSignal* State : Registry()) {
    // Taking the channel's lock orders the flag before the waiter's next test.
    std::lock_guard StateLock(State->Lock);
    State->Changed.notify_all();
  }
}

bool MainThreadEnded() {
  return GEnded.load();
}

unsigned MainThreadGeneration() {
  return GGeneration.load();
}

TSpHandOff::TState::TState() {
  std::lock_guard Lock(GRegistryLock);
  Registry().insert(this);
}

TSpHandOff::TState::~TState() {
  std::lock_guard Lock(GRegistryLock);
  Registry().erase(this);
}

bool TSpHandOff::TState::Service() {
  const std::function<void()>* Call;
  {
    std::lock_guard Guard(Lock);
    if (!Pending || Running || Done)
      return false;
    Call = Pending;
    Running = true;
  }
  std::exception_ptr Raised;
  try {
    (*Call)();
  } catch (...) {
    Raised = std::current_exception();
  }
  {
    std::lock_guard Guard(Lock);
    Running = false;
    Done = true;
    Error = Raised;
  }
  Changed.notify_all();
  return true;
}

TSpHandOff::TSpHandOff() : FState(std::make_shared<TState>()) {}

TSpHandOff::~TSpHandOff() {
  Cancel();
}

bool TSpHandOff::Run(const std::function<void()>& Call) {
  // Held for the whole wait: the channel's owner may destroy it meanwhile.
  const std::shared_ptr<TState> Keep = FState;
  TState& S = *Keep;
  const unsigned EndCount = GEndCount.load();
  {
    std::lock_guard Guard(S.Lock);
    if (S.Finished || S.Cancelled)
      return false;
  }
  bool Posted;
  {
    std::shared_lock LoopLock(GLoopLock);
    TSpMainThread* Loop = MainThread();
    if (MainThreadEnded() || !Loop)
      return false;
    if (Loop->IsCurrentThread()) {
      LoopLock.unlock();
      Call();
      return true;
    }
    {
      std::lock_guard Guard(S.Lock);
      if (S.Finished || S.Cancelled)
        return false;
      S.Pending = &Call;
      S.Running = false;
      S.Done = false;
      S.Error = nullptr;
    }
    S.Changed.notify_all(); // a ServiceUntilFinished on the UI thread takes it now
    Posted = Loop->Post([State = Keep] { State->Service(); });
  }

  std::unique_lock Guard(S.Lock);
  S.Changed.wait(Guard, [&] {
    if (S.Done)
      return true;
    if (S.Running)
      return false; // the call refers to this frame: wait until it has returned
    return !Posted || S.Cancelled || S.Finished || GEndCount.load() != EndCount;
  });
  S.Pending = nullptr;
  if (!S.Done)
    return false;
  S.Done = false;
  if (std::exception_ptr Raised = std::exchange(S.Error, nullptr)) {
    Guard.unlock();
    std::rethrow_exception(Raised);
  }
  return true;
}

bool TSpHandOff::Service() {
  return FState->Service();
}

void TSpHandOff::Finish() {
  {
    std::lock_guard Guard(FState->Lock);
    FState->Finished = true;
  }
  FState->Changed.notify_all();
}

void TSpHandOff::ServiceUntilFinished() {
  TState& S = *FState;
  for (;;) {
    {
      std::unique_lock Guard(S.Lock);
      S.Changed.wait(Guard, [&] { return S.Finished || (S.Pending && !S.Running && !S.Done); });
      if (S.Finished && !(S.Pending && !S.Running && !S.Done))
        return;
    }
    S.Service();
  }
}

void TSpHandOff::Cancel() {
  {
    std::lock_guard Guard(FState->Lock);
    FState->Cancelled = true;
  }
  FState->Changed.notify_all();
}
