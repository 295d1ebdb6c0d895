/*
 * Follows a worker thread through its life: created suspended, started, terminated and destroyed.
 * TLambdaThread runs a test's lambda as the thread's body and makes its hooks visible through
 * events and flags. Synchronize and OnTerminate pass through the thread's hand-off channel to the
 * loop thread, where messages, ServiceUntilFinished or the thread's destructor run them. With
 * FreeOnTerminate the object deletes itself, so a test must take the shared channel while the
 * object surely exists and afterwards use only that channel and its own events.
 */
#include "SpThread.h"

#include "SpEventLoop.h"
#include "SpSync.h"
#include "TestSupport.h"
#include "ThreadPriority.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

// A thread whose run is a test's lambda.
class TLambdaThread : public TSpThread {
public:
  explicit TLambdaThread(std::function<void(TLambdaThread&)> Body,
                         TSpWaitEvent* Destroyed = nullptr)
      : FBody(std::move(Body)), FDestroyed(Destroyed) {}
  // The run has to end here and not in the base destructor: Execute uses FBody and
  // TerminateSignal, which are destroyed before the base destructor begins.
  ~TLambdaThread() override {
    Terminate();
    WaitFor();
    // Signaled after the wait, so whoever sees the event knows that the body no longer runs.
    if (FDestroyed)
      FDestroyed->SetEvent();
  }
  using TSpThread::Terminated;
  bool Sync(const std::function<void()>& Method) { return Synchronize(Method); }

  TSpWaitEvent TerminateSignal;           // set by TerminatedSet
  std::atomic<bool> TerminateDone{false}; // DoTerminate has returned

protected:
  void Execute() override { FBody(*this); }
  void DoTerminate() override {
    // The base method delivers OnTerminate and waits for it, so the flag stays false for as long
    // as the handler runs.
    TSpThread::DoTerminate();
    TerminateDone = true;
  }
  void TerminatedSet() override { TerminateSignal.SetEvent(); }

private:
  std::function<void(TLambdaThread&)> FBody;
  TSpWaitEvent* FDestroyed;
};

} // namespace

TEST(TSpThread, CreatedSuspendedRunsOnlyAfterStart) {
  TSpWaitEvent Ran;
  {
    TLambdaThread Thread([&](TLambdaThread&) { Ran.SetEvent(); });
    EXPECT_EQ(Ran.WaitFor(50), wrTimeout);
    Thread.Start();
    EXPECT_EQ(Ran.WaitFor(5000), wrSignaled);
  } // joins
}

TEST(TSpThread, TerminateSetsTheFlagAndCallsTheHook) {
  TLambdaThread Thread([](TLambdaThread& Self) {
    // The flag decides and the event only shortens the wait, so a wait that times out just goes
    // round again.
    while (!Self.Terminated())
      Self.TerminateSignal.WaitFor(5000);
  });
  Thread.Start();
  EXPECT_FALSE(Thread.Terminated());
  Thread.Terminate();
  EXPECT_TRUE(Thread.Terminated());
  // Still signaled although the body may have waited on it, because the event is manual-reset.
  EXPECT_EQ(Thread.TerminateSignal.WaitFor(0), wrSignaled);
}

TEST(TSpThread, OnTerminateRunsOnTheLoopThreadWhileTheThreadWaits) {
  TSpEventLoop Loop;
  TSpWaitEvent Destroyed;
  auto* Thread = new TLambdaThread([](TLambdaThread&) {}, &Destroyed);
  Thread->FreeOnTerminate = true;
  std::thread::id RanOn;
  bool ThreadWasWaiting = false;
  TObject* Sender = nullptr;
  Thread->OnTerminate = [&](TObject* S) {
    RanOn = std::this_thread::get_id();
    Sender = S;
    // The thread is still inside DoTerminate while the handler runs, which also means that the
    // object cannot have been deleted yet.
    ThreadWasWaiting = !Thread->TerminateDone;
  };
  auto Channel = Thread->HandOff();
  Thread->Start();
  ASSERT_TRUE(Loop.RunUntil([&] { return Sender != nullptr; }, 5000));
  EXPECT_EQ(RanOn, std::this_thread::get_id());
  EXPECT_EQ(Sender, Thread);
  EXPECT_TRUE(ThreadWasWaiting);
  EXPECT_EQ(Destroyed.WaitFor(5000), wrSignaled);
  Channel->ServiceUntilFinished(); // returns: the run is over
}

TEST(TSpThread, FreeOnTerminateDeletesItselfAndFinishesItsChannel) {
  TSpEventLoop Loop;
  TSpWaitEvent Destroyed;
  auto* Thread = new TLambdaThread([](TLambdaThread&) {}, &Destroyed);
  Thread->FreeOnTerminate = true;
  auto Channel = Thread->HandOff();
  Thread->Start();
  Channel->ServiceUntilFinished();
  // The zero timeout checks the order: when the channel reports the end, the destructor must
  // already have run.
  EXPECT_EQ(Destroyed.WaitFor(0), wrSignaled);
  EXPECT_FALSE(Channel->Run([] {})) << "finished";
}

TEST(TSpThread, SynchronizeRunsOnTheLoopThreadAndErrorsReachTheThread) {
  TSpEventLoop Loop;
  std::thread::id RanOn;
  std::atomic<bool> SyncResult{false}, Done{false};
  std::exception_ptr Fatal;
  TLambdaThread Thread([&](TLambdaThread& Self) {
    SyncResult = Self.Sync([&] { RanOn = std::this_thread::get_id(); });
    // The error comes back to the thread out of Sync, leaves the body and is kept as the fatal
    // exception. OnTerminate is still called after it.
    Self.Sync([] { throw std::runtime_error("handler error"); });
  });
  Thread.OnTerminate = [&](TObject*) {
    Fatal = Thread.FatalException();
    Done = true;
  };
  Thread.Start();
  ASSERT_TRUE(Loop.RunUntil([&] { return Done.load(); }, 5000));
  EXPECT_TRUE(SyncResult);
  EXPECT_EQ(RanOn, std::this_thread::get_id());
  ASSERT_TRUE(Fatal);
  EXPECT_THROW(std::rethrow_exception(Fatal), std::runtime_error);
}

TEST(TSpThread, SynchronizeAfterTheLoopEndedReturnsFalseWithoutHanging) {
  TSpWaitEvent Destroyed;
  // Starts at -1 to tell a body that never ran from a Sync that returned false, which gives 0.
  std::atomic<int> Result{-1};
  std::atomic<bool> TerminateRan{false};
  auto* Thread = new TLambdaThread([&](TLambdaThread& Self) { Result = Self.Sync([] {}) ? 1 : 0; },
                                   &Destroyed);
  Thread->FreeOnTerminate = true;
  Thread->OnTerminate = [&](TObject*) { TerminateRan = true; };
  auto Channel = Thread->HandOff();
  { TSpEventLoop Loop; } // the loop ends before the thread even starts
  ASSERT_TRUE(MainThreadEnded());
  Thread->Start();
  EXPECT_EQ(Destroyed.WaitFor(5000), wrSignaled);
  Channel->ServiceUntilFinished();
  EXPECT_EQ(Result, 0);
  // With the loop gone there is no thread to run the handler on, so it is dropped and the thread
  // still ends.
  EXPECT_FALSE(TerminateRan);
}

TEST(TSpThread, LoopEndingWhileTheThreadWaitsReleasesIt) {
  TSpWaitEvent Destroyed, Waiting;
  std::atomic<int> Result{-1};
  auto Loop = std::make_unique<TSpEventLoop>();
  auto* Thread = new TLambdaThread(
      [&](TLambdaThread& Self) {
        // The loop may end just before Sync or while it waits. No messages are processed in
        // between, so the result is false either way.
        Waiting.SetEvent();
        Result = Self.Sync([] {}) ? 1 : 0;
      },
      &Destroyed);
  Thread->FreeOnTerminate = true;
  // Even an empty handler gives the ending thread a second hand-off to the ended loop, which must
  // not block it either.
  Thread->OnTerminate = [](TObject*) {};
  auto Channel = Thread->HandOff();
  Thread->Start();
  ASSERT_EQ(Waiting.WaitFor(5000), wrSignaled);
  Loop.reset(); // the window closed during the run
  EXPECT_EQ(Destroyed.WaitFor(5000), wrSignaled);
  Channel->ServiceUntilFinished();
  EXPECT_EQ(Result, 0);
}

TEST(TSpThread, OwnerTerminatesAndServesUntilTheRunIsOver) {
  // A component's destructor: terminate the worker, then serve its pending
  // synchronize calls until it has gone, without the message queue.
  TSpEventLoop Loop;
  TSpWaitEvent Destroyed, Running;
  std::atomic<int> Syncs{0};
  auto* Thread = new TLambdaThread(
      [&](TLambdaThread& Self) {
        Running.SetEvent();
        // Each pass hands over a call and then waits up to 5 ms; the terminate signal cuts that
        // wait short.
        while (!Self.Terminated()) {
          Self.Sync([&] { ++Syncs; });
          Self.TerminateSignal.WaitFor(5);
        }
      },
      &Destroyed);
  Thread->FreeOnTerminate = true;
  bool TerminateRan = false;
  Thread->OnTerminate = [&](TObject*) { TerminateRan = true; };
  Thread->Start();
  ASSERT_EQ(Running.WaitFor(5000), wrSignaled);
  // The pointer is still good here, as the body runs until Terminate is called. After that call
  // the thread may delete itself at any moment.
  auto Channel = Thread->HandOff();
  Thread->Terminate();
  // Runs a pending Sync and then OnTerminate on this thread. Without it the worker would stay
  // blocked, since no messages are processed here.
  Channel->ServiceUntilFinished();
  EXPECT_EQ(Destroyed.WaitFor(0), wrSignaled);
  EXPECT_TRUE(TerminateRan);
  Loop.RunUntil([] { return false; }, 20); // queued service calls on the gone channel
}

TEST(TSpThread, DestroyedOnTheLoopThreadWhileItsTerminationWaits) {
  TSpEventLoop Loop;
  bool TerminateRan = false;
  TSpWaitEvent Ended;
  {
    // Signals at the end of the body. As no messages are processed, OnTerminate is left pending
    // for the destructor to serve on this thread.
    TLambdaThread Thread([&](TLambdaThread&) { Ended.SetEvent(); });
    Thread.OnTerminate = [&](TObject*) { TerminateRan = true; };
    Thread.Start();
    ASSERT_EQ(Ended.WaitFor(5000), wrSignaled);
    // The thread now waits for OnTerminate; the destructor must serve it.
  }
  EXPECT_TRUE(TerminateRan);
}

TEST(TSpThread, NeverStartedIsDestroyedCleanly) {
  std::shared_ptr<TSpHandOff> Channel;
  {
    TLambdaThread Thread([](TLambdaThread&) {});
    Channel = Thread.HandOff();
  }
  // Would wait without end if destroying a thread that never ran left its channel open.
  Channel->ServiceUntilFinished(); // finished by the destructor
  SUCCEED();
}

TEST(TSpThread, PriorityReachesTheSystemThread) {
  std::atomic<int> Seen{-100};
  {
    // Asks the system from inside the thread, so it sees the priority in force and not just the
    // stored property.
    TLambdaThread Thread([&](TLambdaThread&) { Seen = CurrentOsThreadPriority(); });
    Thread.SetPriority(tpLower); // lowering is always permitted
    EXPECT_EQ(Thread.Priority(), tpLower);
    Thread.Start();
  } // joined
  EXPECT_EQ(Seen, OsThreadPriorityOf(tpLower));
}

TEST(TSpThread, RaisingThePriorityIsNeverFatal) {
  std::atomic<bool> Ran{false};
  {
    TLambdaThread Thread([&](TLambdaThread&) { Ran = true; });
    Thread.SetPriority(tpTimeCritical); // refused without privileges
    Thread.Start();
    // The body may be running or already over by now; the call must do no harm in either case.
    Thread.SetPriority(tpHigher); // while it may run
  }
  EXPECT_TRUE(Ran);
}
