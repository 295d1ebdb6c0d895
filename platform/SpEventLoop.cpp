#include "SpEventLoop.h"

#include "SpClasses.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <queue>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using TClock = TSpEventLoop::TClock;

// Ids are unique across loops, so a timer that outlived its loop cannot stop
// another loop's timer by an id that was reused.
std::atomic<TSpMainThread::TTimerId> GNextTimerId{0};

struct TTimerEntry {
  TClock::duration Interval;
  TClock::time_point Due;
  uint64_t Seq; // matches the one heap entry that is current for this timer
  std::function<void()> OnTick;
};

struct THeapEntry {
  TClock::time_point Due;
  TSpMainThread::TTimerId Id;
  uint64_t Seq;
  bool operator>(const THeapEntry& Other) const { return Due > Other.Due; }
};

} // namespace

struct TSpEventLoop::TImpl {
  std::thread::id Owner = std::this_thread::get_id();
  std::mutex Lock;
  std::condition_variable Wake;
  std::deque<std::function<void()>> Posted;
  std::unordered_map<TTimerId, TTimerEntry> Timers;
  std::priority_queue<THeapEntry, std::vector<THeapEntry>, std::greater<>> Heap;
  uint64_t NextSeq = 0;
  bool QuitRequested = false;
  bool LastWasPosted = false;
  bool Ended = false;

  // Drops heap entries of stopped or rescheduled timers. Lock held.
  void PruneHeap() {
    while (!Heap.empty()) {
      const THeapEntry& Top = Heap.top();
      auto It = Timers.find(Top.Id);
      if (It != Timers.end() && It->second.Seq == Top.Seq)
        return;
      Heap.pop();
    }
  }

  void Schedule(TTimerId Id, TTimerEntry& Timer) {
    Timer.Seq = ++NextSeq;
    Heap.push({Timer.Due, Id, Timer.Seq});
  }

  // Takes one posted call (when AllowPosted) or one tick due by Now. Posted
  // calls and due ticks take turns, so a stream of posts cannot starve the
  // timers (the transfer watchdog runs on one). Lock held.
  std::function<void()> Take(TClock::time_point Now, bool AllowPosted, bool* WasPosted = nullptr) {
    PruneHeap();
    const bool TimerDue = !Heap.empty() && Heap.top().Due <= Now;
    const bool PostedReady = AllowPosted && !Posted.empty();
    if (PostedReady && !(TimerDue && LastWasPosted)) {
      std::function<void()> Call = std::move(Posted.front());
      Posted.pop_front();
      LastWasPosted = true;
      if (WasPosted)
        *WasPosted = true;
      return Call;
    }
    LastWasPosted = false;
    if (!TimerDue)
      return {};
    const TTimerId Id = Heap.top().Id;
    Heap.pop();
    TTimerEntry& Timer = Timers.at(Id);
    // The next period counts from the due time; a late loop does not get a burst
    // of ticks to catch up.
    Timer.Due += Timer.Interval;
    if (Timer.Due <= Now)
      Timer.Due = Now + Timer.Interval;
    Schedule(Id, Timer);
    return Timer.OnTick;
  }

  // Runs messages until Done, Quit or Deadline; waits on the condition between them.
  bool Loop(const std::function<bool()>& Done, const TClock::time_point* Deadline) {
    std::unique_lock Guard(Lock);
    for (;;) {
      if (QuitRequested) {
        QuitRequested = false;
        Guard.unlock();
        return Done();
      }
      std::function<void()> Call = Take(TClock::now(), true);
      if (Call) {
        Guard.unlock();
        CallEventHandler(Call);
        Call = nullptr;
        if (Done())
          return true;
        Guard.lock();
        continue;
      }
      if (Deadline && TClock::now() >= *Deadline) {
        Guard.unlock();
        return Done();
      }
      PruneHeap();
      TClock::time_point WakeAt = TClock::time_point::max();
      if (!Heap.empty())
        WakeAt = Heap.top().Due;
      if (Deadline && *Deadline < WakeAt)
        WakeAt = *Deadline;
      if (WakeAt == TClock::time_point::max())
        Wake.wait(Guard);
      else
        Wake.wait_until(Guard, WakeAt);
      Guard.unlock();
      if (Done())
        return true;
      Guard.lock();
    }
  }
};

TSpEventLoop::TSpEventLoop() : FImpl(std::make_unique<TImpl>()) {
  SetMainThread(this);
}

TSpEventLoop::~TSpEventLoop() {
  std::deque<std::function<void()>> Dropped;
  {
    std::lock_guard Guard(FImpl->Lock);
    FImpl->Ended = true;
    Dropped.swap(FImpl->Posted);
  }
  NotifyMainThreadEnded();
  if (MainThread() == this)
    SetMainThread(nullptr);
  Dropped.clear(); // their captures end while FImpl still exists
}

bool TSpEventLoop::Post(std::function<void()> Call) {
  {
    std::lock_guard Guard(FImpl->Lock);
    if (FImpl->Ended)
      return false;
    FImpl->Posted.push_back(std::move(Call));
  }
  FImpl->Wake.notify_one();
  return true;
}

bool TSpEventLoop::IsCurrentThread() const {
  return std::this_thread::get_id() == FImpl->Owner;
}

void TSpEventLoop::ProcessMessages() {
  // Only what is pending now: a call that posts another, or a timer shorter than
  // the work, cannot keep this from returning.
  const TClock::time_point Now = TClock::now();
  size_t PostedLeft;
  {
    std::lock_guard Guard(FImpl->Lock);
    PostedLeft = FImpl->Posted.size();
  }
  for (;;) {
    std::function<void()> Call;
    {
      std::lock_guard Guard(FImpl->Lock);
      bool WasPosted = false;
      Call = FImpl->Take(Now, PostedLeft > 0, &WasPosted);
      if (WasPosted)
        --PostedLeft;
    }
    if (!Call)
      return;
    CallEventHandler(Call);
  }
}

TSpMainThread::TTimerId TSpEventLoop::StartTimer(int IntervalMs, std::function<void()> OnTick) {
  const TTimerId Id = ++GNextTimerId;
  {
    std::lock_guard Guard(FImpl->Lock);
    TTimerEntry& Timer = FImpl->Timers[Id];
    Timer.Interval = std::chrono::milliseconds(IntervalMs > 0 ? IntervalMs : 1);
    Timer.Due = TClock::now() + Timer.Interval;
    Timer.OnTick = std::move(OnTick);
    FImpl->Schedule(Id, Timer);
  }
  FImpl->Wake.notify_one(); // the loop may sleep towards a later deadline
  return Id;
}

void TSpEventLoop::StopTimer(TTimerId Id) {
  std::function<void()> Dropped;
  std::lock_guard Guard(FImpl->Lock);
  auto It = FImpl->Timers.find(Id);
  if (It == FImpl->Timers.end())
    return;
  Dropped = std::move(It->second.OnTick);
  FImpl->Timers.erase(It);
}

void TSpEventLoop::Run() {
  FImpl->Loop([] { return false; }, nullptr);
}

void TSpEventLoop::Quit() {
  {
    std::lock_guard Guard(FImpl->Lock);
    FImpl->QuitRequested = true;
  }
  FImpl->Wake.notify_all();
}

bool TSpEventLoop::RunUntil(const std::function<bool()>& Done, int TimeoutMs) {
  if (Done())
    return true;
  const TClock::time_point Deadline = TClock::now() + std::chrono::milliseconds(TimeoutMs);
  return FImpl->Loop(Done, &Deadline);
}
