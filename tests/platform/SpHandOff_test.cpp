/*
 * Hands calls from a worker thread to the thread that owns the event loop and checks who runs
 * them, how often, and what the waiting caller gets back. A caller blocks in Run until the loop's
 * message queue, Service or ServiceUntilFinished executes its call. Cancel, Finish, the end of the
 * loop or the destruction of the channel release it with false instead. Results held in plain
 * variables are read only after the worker has been joined; what both threads touch earlier is
 * atomic or an event.
 */
#include "SpMainThread.h"

#include "SpEventLoop.h"
#include "SpSync.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

TEST(TSpHandOff, RunFromAThreadExecutesOnTheLoopThreadAndWaits) {
  TSpEventLoop Loop;
  TSpHandOff HandOff;
  std::thread::id RanOn;
  std::atomic<bool> Returned{false};
  bool Result = false;
  std::thread Caller([&] {
    Result = HandOff.Run([&] { RanOn = std::this_thread::get_id(); });
    Returned = true;
    Loop.Post([] {}); // wakes RunUntil to test Returned
  });
  // Processing messages here is what executes the call. Until then the worker stays blocked in Run
  // and Returned stays false.
  EXPECT_TRUE(Loop.RunUntil([&] { return Returned.load(); }, 5000));
  Caller.join();
  EXPECT_TRUE(Result);
  EXPECT_EQ(RanOn, std::this_thread::get_id());
}

TEST(TSpHandOff, RunOnTheLoopThreadRunsAtOnce) {
  TSpEventLoop Loop;
  TSpHandOff HandOff;
  bool Ran = false;
  // The loop thread cannot wait for itself to serve the call, so Run executes it directly, without
  // any message being processed.
  EXPECT_TRUE(HandOff.Run([&] { Ran = true; }));
  EXPECT_TRUE(Ran);
}

TEST(TSpHandOff, ServicedDirectlyRunsOnceEvenThoughThePostedCallFollows) {
  TSpEventLoop Loop;
  TSpHandOff HandOff;
  int Runs = 0;
  std::thread Caller([&] {
    // Each Run blocks until its call has been served, so the three calls arrive one after another
    // and Runs goes from 0 to 3.
    for (int I = 0; I < 3; ++I)
      HandOff.Run([&] { ++Runs; });
    // Ends ServiceUntilFinished on the other thread, which would otherwise go on waiting for
    // further calls.
    HandOff.Finish();
  });
  // Not through the message queue: the loop's posted calls stay queued.
  HandOff.ServiceUntilFinished();
  Caller.join();
  EXPECT_EQ(Runs, 3);
  Loop.RunUntil([] { return false; }, 30); // the queued service calls find nothing
  EXPECT_EQ(Runs, 3);
  // Finishing also closes the direct route: on the loop's own thread Run now returns false instead
  // of executing.
  EXPECT_FALSE(HandOff.Run([&] { ++Runs; })) << "finished";
  EXPECT_EQ(Runs, 3);
}

TEST(TSpHandOff, ServiceRunsThePendingCall) {
  TSpEventLoop Loop;
  TSpHandOff HandOff;
  EXPECT_FALSE(HandOff.Service());
  TSpWaitEvent Started;
  std::atomic<int> Runs{0};
  std::thread Caller([&] {
    // Tells only that the worker is about to call Run, not that a call is pending, hence the
    // retries below.
    Started.SetEvent();
    HandOff.Run([&] { ++Runs; });
  });
  ASSERT_EQ(Started.WaitFor(5000), wrSignaled);
  // Service until the call shows up; each try waits briefly on the queue.
  const auto Start = TClock::now();
  while (!HandOff.Service() && MsSince(Start) < 5000)
    Loop.RunUntil([&] { return Runs.load() > 0; }, 5);
  Caller.join();
  // Service or the message handled by RunUntil may take the call; whichever comes first, it runs
  // just once.
  EXPECT_EQ(Runs, 1);
}

TEST(TSpHandOff, ErrorOfTheCallReachesTheCaller) {
  TSpEventLoop Loop;
  TSpHandOff HandOff;
  std::atomic<bool> Caught{false}, Returned{false};
  std::thread Caller([&] {
    try {
      // Thrown on the loop thread, but it comes out of Run on the worker. RunUntil on the loop
      // thread must not see it.
      HandOff.Run([] { throw std::runtime_error("in handler"); });
    } catch (const std::runtime_error&) {
      Caught = true;
    }
    Returned = true;
    Loop.Post([] {}); // wakes RunUntil to test Returned
  });
  EXPECT_TRUE(Loop.RunUntil([&] { return Returned.load(); }, 5000));
  Caller.join();
  EXPECT_TRUE(Caught);
}

enum class TRelease { Cancel, Finish, LoopEnd };

void PrintTo(TRelease R, std::ostream* Os) {
  *Os << (R == TRelease::Cancel ? "Cancel" : R == TRelease::Finish ? "Finish" : "LoopEnd");
}

class TSpHandOffRelease : public testing::TestWithParam<TRelease> {};

TEST_P(TSpHandOffRelease, ReleasesAWaitingCallerWithoutRunningTheCall) {
  // Held by pointer so that the LoopEnd case can destroy the loop while the caller is still
  // waiting.
  auto Loop = std::make_unique<TSpEventLoop>();
  TSpHandOff HandOff;
  TSpWaitEvent Entered, Released;
  // Both start with the opposite or neutral value: Result can become false only through Run's
  // return.
  std::atomic<bool> Result{true}, Ran{false};
  std::thread Caller([&] {
    Entered.SetEvent();
    Result = HandOff.Run([&] { Ran = true; });
    Released.SetEvent();
  });
  ASSERT_EQ(Entered.WaitFor(5000), wrSignaled);
  // The loop does not process messages, so the call stays pending.
  EXPECT_EQ(Released.WaitFor(30), wrTimeout);
  switch (GetParam()) {
  case TRelease::Cancel:
    HandOff.Cancel();
    break;
  case TRelease::Finish:
    HandOff.Finish();
    break;
  case TRelease::LoopEnd:
    Loop.reset();
    break;
  }
  EXPECT_EQ(Released.WaitFor(5000), wrSignaled);
  Caller.join();
  EXPECT_FALSE(Result);
  if (Loop)
    Loop->RunUntil([] { return false; }, 20); // the queued service call finds nothing
  EXPECT_FALSE(Ran);
}

INSTANTIATE_TEST_SUITE_P(All, TSpHandOffRelease,
                         testing::Values(TRelease::Cancel, TRelease::Finish, TRelease::LoopEnd));

TEST(TSpHandOff, PostedServiceOutlivesTheChannel) {
  TSpEventLoop Loop;
  auto HandOff = std::make_unique<TSpHandOff>();
  TSpWaitEvent Released;
  std::atomic<bool> Ran{false};
  // The worker uses a raw pointer because the unique_ptr itself is reset below while Run is still
  // waiting.
  TSpHandOff* Channel = HandOff.get();
  TSpWaitEvent Entered;
  std::thread Caller([&] {
    Entered.SetEvent();
    Channel->Run([&] { Ran = true; });
    Released.SetEvent();
  });
  ASSERT_EQ(Entered.WaitFor(5000), wrSignaled);
  EXPECT_EQ(Released.WaitFor(20), wrTimeout);
  // Destroying the channel cancels it: the caller returns, the call never runs.
  HandOff.reset();
  EXPECT_EQ(Released.WaitFor(5000), wrSignaled);
  Caller.join();
  // Handles the message that Run queued earlier. Its channel is gone by now, and it must do
  // nothing.
  Loop.RunUntil([] { return false; }, 20);
  EXPECT_FALSE(Ran);
}

TEST(TSpHandOff, RunWithoutALoopFailsAtOnce) {
  ASSERT_EQ(MainThread(), nullptr);
  TSpHandOff HandOff;
  bool Ran = false;
  bool Result = true;
  std::thread([&] { Result = HandOff.Run([&] { Ran = true; }); }).join();
  EXPECT_FALSE(Result);
  EXPECT_FALSE(HandOff.Run([&] { Ran = true; }));
  EXPECT_FALSE(Ran);
}

TEST(TSpHandOff, RunAfterTheLoopEndedFailsAtOnce) {
  TSpEventLoop Loop;
  // The loop object still exists, but once its end is announced Run must refuse rather than wait.
  NotifyMainThreadEnded();
  TSpHandOff HandOff;
  bool Result = true;
  std::thread([&] { Result = HandOff.Run([] {}); }).join();
  EXPECT_FALSE(Result);
}

TEST(TSpHandOff, CancelledChannelFailsForGoodOnEveryThread) {
  TSpEventLoop Loop;
  TSpHandOff HandOff;
  HandOff.Cancel();
  bool Ran = false;
  EXPECT_FALSE(HandOff.Run([&] { Ran = true; })) << "on the UI thread";
  bool FromThread = true;
  std::thread([&] { FromThread = HandOff.Run([&] { Ran = true; }); }).join();
  EXPECT_FALSE(FromThread) << "from another thread, without waiting";
  // Finishing after a cancel must not open the channel again.
  HandOff.Finish();
  EXPECT_FALSE(HandOff.Run([&] { Ran = true; })) << "finished after cancelled";
  EXPECT_FALSE(Ran);
}
