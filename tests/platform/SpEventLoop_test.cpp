/*
 * Checks the headless loop that serves as the main thread: posted calls, timers, waiting and
 * shutdown. A loop installs itself as the process-wide main thread when constructed and uninstalls
 * when destroyed, so each test keeps its own in a local scope. Calls and ticks are queued first
 * and run only while the test drives the loop through RunUntil, Run or ProcessMessages. Time
 * checks pair a tight lower bound with a generous upper one, so a busy machine doesn't fail them.
 */
#include "SpEventLoop.h"

#include "SpClasses.h"
#include "SpSync.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

TEST(TSpEventLoop, InstallsItselfAndUninstallsAtTheEnd) {
  {
    TSpEventLoop Loop;
    EXPECT_EQ(MainThread(), &Loop);
    EXPECT_FALSE(MainThreadEnded());
    EXPECT_TRUE(Loop.IsCurrentThread());
    // Starts as true, so the false seen later must have been written by the other thread.
    bool Other = true;
    std::thread([&] { Other = Loop.IsCurrentThread(); }).join();
    EXPECT_FALSE(Other);
  }
  EXPECT_EQ(MainThread(), nullptr);
  EXPECT_TRUE(MainThreadEnded());
}

TEST(TSpEventLoop, PostFromAnotherThreadWakesTheLoop) {
  TSpEventLoop Loop;
  std::atomic<bool> Ran{false};
  std::thread::id RanOn;
  std::thread Poster([&] {
    Loop.Post([&] {
      RanOn = std::this_thread::get_id();
      Ran = true;
    });
  });
  const auto Start = TClock::now();
  // The limit is 5000 ms but the test demands less than 2000: a post that failed to wake the
  // sleeping loop would be noticed only at the deadline.
  EXPECT_TRUE(Loop.RunUntil([&] { return Ran.load(); }, 5000));
  Poster.join();
  EXPECT_EQ(RanOn, std::this_thread::get_id());
  EXPECT_LT(MsSince(Start), 2000);
}

TEST(TSpEventLoop, RunsPostedCallsInOrder) {
  TSpEventLoop Loop;
  std::vector<int> Order;
  for (int I = 0; I < 5; ++I)
    Loop.Post([&, I] { Order.push_back(I); });
  Loop.ProcessMessages();
  EXPECT_EQ(Order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(TSpEventLoop, RunUntilGivesUpAtTheDeadline) {
  TSpEventLoop Loop;
  const auto Start = TClock::now();
  EXPECT_FALSE(Loop.RunUntil([] { return false; }, 80));
  const double Ms = MsSince(Start);
  EXPECT_GE(Ms, 75);
  EXPECT_LT(Ms, 1500);
}

TEST(TSpEventLoop, QuitFromAnotherThreadEndsRun) {
  TSpEventLoop Loop;
  // Quit may come before Run has started or while it waits. Run has to return in both cases, so an
  // early Quit must not be forgotten.
  std::thread Quitter([&] { Loop.Quit(); });
  Loop.Run();
  Quitter.join();
  SUCCEED();
}

TEST(TSpEventLoop, ProcessMessagesRunsOnlyWhatIsPending) {
  TSpEventLoop Loop;
  int Runs = 0;
  // Each run posts the next one. ProcessMessages must leave calls posted during its pass for the
  // next pass, or it would never return here.
  std::function<void()> Again = [&] {
    ++Runs;
    Loop.Post(Again);
  };
  Loop.Post(Again);
  Loop.ProcessMessages();
  EXPECT_EQ(Runs, 1);
  Loop.ProcessMessages();
  EXPECT_EQ(Runs, 2);
}

TEST(TSpEventLoop, TimerTicksEveryIntervalUntilStopped) {
  TSpEventLoop Loop;
  std::vector<double> Ticks;
  const auto Start = TClock::now();
  const auto Id = Loop.StartTimer(30, [&] { Ticks.push_back(MsSince(Start)); });
  ASSERT_TRUE(Loop.RunUntil([&] { return Ticks.size() == 3; }, 3000));
  Loop.StopTimer(Id);
  // Ticks are due at 30, 60 and 90 ms; the bounds 28 and 88 allow 2 ms of rounding.
  EXPECT_GE(Ticks[0], 28);
  EXPECT_GE(Ticks[2], 88);
  EXPECT_LT(Ticks[2], 1500);
  // Runs on for more than two intervals, enough for a timer that was still alive to add a tick.
  Loop.RunUntil([] { return false; }, 80);
  EXPECT_EQ(Ticks.size(), 3u);
}

TEST(TSpEventLoop, StoppingATimerInsideItsTickIsSafe) {
  TSpEventLoop Loop;
  int Ticks = 0;
  // Declared before the callback, which captures it by reference. The assignment is done by the
  // time the loop runs the first tick, so StopTimer gets the real id.
  TSpMainThread::TTimerId Id = 0;
  Id = Loop.StartTimer(5, [&] {
    ++Ticks;
    Loop.StopTimer(Id);
  });
  Loop.RunUntil([] { return false; }, 60);
  EXPECT_EQ(Ticks, 1);
}

TEST(TSpEventLoop, ErrorInAPostedCallGoesToTheHandlerAndTheLoopGoesOn) {
  TSpEventLoop Loop;
  int Errors = 0;
  SetApplicationExceptionHandler([&](std::exception_ptr) { ++Errors; });
  bool After = false;
  Loop.Post([] { throw std::runtime_error("handler failed"); });
  Loop.Post([&] { After = true; });
  EXPECT_TRUE(Loop.RunUntil([&] { return After; }, 2000));
  // The handler is global and refers to the local Errors, so it must be removed before this test
  // returns.
  SetApplicationExceptionHandler(nullptr);
  EXPECT_EQ(Errors, 1);
}

TEST(TSpEventLoop, EndDropsPendingCallsUnrun) {
  auto Token = std::make_shared<int>(0);
  bool Ran = false;
  {
    TSpEventLoop Loop;
    Loop.Post([Token, &Ran] { Ran = true; });
    // One reference is held here and one by the queued call. The count falling to 1 later proves
    // that the call was destroyed, not merely left unrun.
    EXPECT_EQ(Token.use_count(), 2);
  }
  EXPECT_FALSE(Ran);
  EXPECT_EQ(Token.use_count(), 1);
}

TEST(TSpEventLoop, WaitsWithoutSpinning) {
  TSpEventLoop Loop;
  Loop.StartTimer(50, [] {}); // wake-ups at timer deadlines only
  timespec Before{}, After{};
  // This clock counts CPU time of the calling thread only, so sleeping costs nothing. The limit of
  // 60 ms is a fifth of the 300 ms waited.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Before);
  Loop.RunUntil([] { return false; }, 300);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &After);
  const double CpuMs =
      (After.tv_sec - Before.tv_sec) * 1e3 + (After.tv_nsec - Before.tv_nsec) / 1e6;
  EXPECT_LT(CpuMs, 60) << "the loop burnt CPU while idle";
}

TEST(TSpEventLoop, AStreamOfPostsDoesNotStarveTimers) {
  TSpEventLoop Loop;
  int Ticks = 0, Calls = 0;
  // Keeps the queue from ever running empty. A loop that looked at timers only when idle would
  // never tick.
  std::function<void()> Again = [&] {
    ++Calls;
    Loop.Post(Again); // always one call pending
  };
  Loop.Post(Again);
  Loop.StartTimer(10, [&] { ++Ticks; });
  EXPECT_TRUE(Loop.RunUntil([&] { return Ticks >= 3; }, 3000));
  EXPECT_GT(Calls, 3);
}

TEST(TSpEventLoop, ProcessMessagesRunsPendingCallsAndDueTicks) {
  TSpEventLoop Loop;
  int Ticks = 0;
  std::vector<int> Calls;
  Loop.StartTimer(10, [&] { ++Ticks; });
  for (int I = 0; I < 3; ++I)
    Loop.Post([&, I] { Calls.push_back(I); });
  // Nobody signals this event, so the wait is a plain pause with the loop standing still. In 30 ms
  // the 10 ms timer misses several deadlines, yet they give a single tick.
  TSpWaitEvent Due;
  Due.WaitFor(30); // lets the timer fall due while nothing runs
  Loop.ProcessMessages();
  EXPECT_EQ(Calls, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(Ticks, 1) << "one tick per due timer, however late";
}
