/*
 * Runs posted calls and timer ticks against a clock that moves only when the loop is told to
 * advance, from one due time to the next. Post queues a call and wakes a thread waiting in Settle;
 * StartTimer files a due time, which NextDue finds and Tick runs. AdvanceUntil joins them: it runs
 * what is posted, waits in real time for Quiet, then ticks the earliest timer or, with none due in
 * range, sets the clock to the end. One lock guards queue, timers and clock. It is released before
 * a handler is called, so handlers may post, read the time and start or stop timers.
 */
#include "SpVirtualMainThread.h"

#include "SpClasses.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Unique across loops, as the real loop's: a timer that outlived its loop cannot
// stop another loop's timer.
std::atomic<TSpMainThread::TTimerId> GNextTimerId{1000000};

struct TVirtualTimer {
  int64_t Interval;
  int64_t Due;
  uint64_t Order; // among timers due at the same time, the one armed first ticks first
  std::function<void()> OnTick;
};

} // namespace

struct TSpVirtualMainThread::TImpl {
  std::thread::id Owner = std::this_thread::get_id();
  std::mutex Lock;
  std::condition_variable Wake;
  std::deque<std::function<void()>> Posted;
  bool Ended = false;
  int64_t Now = 0;
  std::map<TTimerId, TVirtualTimer> Timers;
  uint64_t NextOrder = 0;

  // Runs one waiting posted call; false when none waits.
  bool RunOnePosted() {
    std::function<void()> Call;
    {
      std::lock_guard Guard(Lock);
      if (Posted.empty())
        return false;
      Call = std::move(Posted.front());
      Posted.pop_front();
    }
    CallEventHandler(Call);
    return true;
  }

  // Only what waits now: a call that posts another does not keep this going.
  void RunPosted() {
    size_t Waiting;
    {
      std::lock_guard Guard(Lock);
      Waiting = Posted.size();
    }
    // A call may itself run the queue, leaving fewer calls than were counted; RunOnePosted then
    // returns false and ends the loop.
    while (Waiting-- > 0 && RunOnePosted()) {
    }
  }

  // The timer due first by Limit, if any.
  bool NextDue(int64_t Limit, TTimerId& Id) {
    std::lock_guard Guard(Lock);
    const TVirtualTimer* Best = nullptr;
    for (const auto& [TimerId, Timer] : Timers) {
      if (Timer.Due > Limit)
        continue;
      // Timers of 100 and 200 ms started in that order at 0 get orders 1 and 2. The first ticks at
      // 100 and is re-armed with order 3, so at 200 the second one goes first.
      if (!Best || Timer.Due < Best->Due || (Timer.Due == Best->Due && Timer.Order < Best->Order)) {
        Best = &Timer;
        Id = TimerId;
      }
    }
    return Best != nullptr;
  }

  // Runs the tick of Id at its due time; the next period counts from there.
  void Tick(TTimerId Id) {
    std::function<void()> OnTick;
    {
      std::lock_guard Guard(Lock);
      auto It = Timers.find(Id);
      if (It == Timers.end())
        return;
      TVirtualTimer& Timer = It->second;
      if (Timer.Due > Now)
        Now = Timer.Due;
      // Re-armed before the handler runs, so a StopTimer inside the handler also removes the next
      // tick.
      Timer.Due = Now + Timer.Interval;
      Timer.Order = ++NextOrder;
      OnTick = Timer.OnTick; // a copy: the handler may stop the timer
    }
    CallEventHandler(OnTick);
  }

  // Waits in real time. False at the deadline, and also when the loop has ended with nothing
  // queued.
  bool WaitForPost(std::chrono::steady_clock::time_point Deadline) {
    std::unique_lock Guard(Lock);
    return Wake.wait_until(Guard, Deadline, [this] { return !Posted.empty() || Ended; }) &&
           !Posted.empty();
  }
};

TSpVirtualMainThread::TSpVirtualMainThread() : FImpl(std::make_unique<TImpl>()) {
  SetMainThread(this);
}

TSpVirtualMainThread::~TSpVirtualMainThread() {
  // Destroyed after the lock is released: what the dropped calls captured may call Post as it
  // goes, which then finds Ended set and returns false.
  std::deque<std::function<void()>> Dropped;
  {
    std::lock_guard Guard(FImpl->Lock);
    FImpl->Ended = true;
    Dropped.swap(FImpl->Posted);
  }
  FImpl->Wake.notify_all();
  NotifyMainThreadEnded();
  // A loop installed since then stays in place.
  if (MainThread() == this)
    SetMainThread(nullptr);
}

bool TSpVirtualMainThread::Post(std::function<void()> Call) {
  {
    std::lock_guard Guard(FImpl->Lock);
    if (FImpl->Ended)
      return false;
    FImpl->Posted.push_back(std::move(Call));
  }
  FImpl->Wake.notify_all();
  return true;
}

bool TSpVirtualMainThread::IsCurrentThread() const {
  return std::this_thread::get_id() == FImpl->Owner;
}

void TSpVirtualMainThread::ProcessMessages() {
  FImpl->RunPosted();
  TTimerId Id;
  // The limit is the present time, so these ticks do not move the clock.
  while (FImpl->NextDue(Now(), Id))
    FImpl->Tick(Id);
}

TSpMainThread::TTimerId TSpVirtualMainThread::StartTimer(int IntervalMs,
                                                         std::function<void()> OnTick) {
  const TTimerId Id = ++GNextTimerId;
  std::lock_guard Guard(FImpl->Lock);
  // With a period of 0 a timer would be due again at the moment it ticked, and the loops over
  // NextDue would never end.
  const int64_t Interval = IntervalMs > 0 ? IntervalMs : 1;
  FImpl->Timers[Id] = {Interval, FImpl->Now + Interval, ++FImpl->NextOrder, std::move(OnTick)};
  return Id;
}

void TSpVirtualMainThread::StopTimer(TTimerId Id) {
  // Declared before Guard and so destroyed after it: the handler's captures are released with the
  // lock free.
  std::function<void()> Dropped;
  std::lock_guard Guard(FImpl->Lock);
  auto It = FImpl->Timers.find(Id);
  if (It == FImpl->Timers.end())
    return;
  Dropped = std::move(It->second.OnTick);
  FImpl->Timers.erase(It);
}

int64_t TSpVirtualMainThread::Now() const {
  std::lock_guard Guard(FImpl->Lock);
  return FImpl->Now;
}

bool TSpVirtualMainThread::Settle(const std::function<bool()>& Done, int RealTimeoutMs) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RealTimeoutMs);
  for (;;) {
    FImpl->RunPosted();
    if (Done())
      return true;
    // Done is asked again only after a posted call or at the deadline, so a condition that changes
    // without a post is noticed late.
    if (!FImpl->WaitForPost(Deadline))
      return Done();
  }
}

bool TSpVirtualMainThread::AdvanceUntil(const std::function<bool()>& Done, int64_t Ms) {
  const int64_t End = Now() + Ms;
  FImpl->RunPosted();
  for (;;) {
    if (Done())
      return true;
    // Giving up on Quiet throws, so the clock does not move while other threads are still at work.
    if (Quiet && !Settle(Quiet, SettleTimeoutMs))
      throw std::runtime_error("the other threads did not settle within " +
                               std::to_string(SettleTimeoutMs) + " ms at virtual time " +
                               std::to_string(Now()) + " ms");
    // Settling ran posted calls, and one of them may have met Done; the clock then stays where it
    // is.
    if (Done())
      return true;
    TTimerId Id;
    if (!FImpl->NextDue(End, Id)) {
      std::lock_guard Guard(FImpl->Lock);
      // Advance(1000) from 0 with a 300 ms timer ticks at 300, 600 and 900, then leaves the clock
      // at 1000.
      FImpl->Now = End;
      return Done();
    }
    FImpl->Tick(Id);
    // Calls posted by the tick run at the tick's own virtual time, before Done is asked.
    FImpl->RunPosted();
  }
}

void TSpVirtualMainThread::Advance(int64_t Ms) {
  AdvanceUntil([] { return false; }, Ms);
}
