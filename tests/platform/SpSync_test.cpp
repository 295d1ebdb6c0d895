/*
 * Checks the timing and reset behaviour of the events and the mutual exclusion of the critical
 * section. A manual-reset event stays set until ResetEvent, while an auto-reset one is cleared by
 * the wait that sees it. Timeouts are in milliseconds: 0 only tests the state and -1 waits without
 * limit.
 */
#include "SpSync.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

TEST(TSpWaitEvent, CreatedClearAndZeroTimeoutReturnsAtOnce) {
  TSpWaitEvent Event;
  const auto Start = TClock::now();
  EXPECT_EQ(Event.WaitFor(0), wrTimeout);
  EXPECT_LT(MsSince(Start), 50);
  Event.SetEvent();
  EXPECT_EQ(Event.WaitFor(0), wrSignaled);
}

TEST(TSpWaitEvent, TimesOutAfterAboutTheTimeout) {
  TSpWaitEvent Event;
  const auto Start = TClock::now();
  EXPECT_EQ(Event.WaitFor(60), wrTimeout);
  const double Ms = MsSince(Start);
  EXPECT_GE(Ms, 55);
  EXPECT_LT(Ms, 1000);
}

TEST(TSpWaitEvent, ManualResetStaysSetUntilReset) {
  TSpWaitEvent Event;
  Event.SetEvent();
  EXPECT_EQ(Event.WaitFor(0), wrSignaled);
  EXPECT_EQ(Event.WaitFor(10), wrSignaled);
  Event.ResetEvent();
  EXPECT_EQ(Event.WaitFor(0), wrTimeout);
}

TEST(TSpEvent, AutoResetIsClearedByTheWaitThatSeesIt) {
  TSpEvent Event(false, true);
  EXPECT_EQ(Event.WaitFor(0), wrSignaled);
  EXPECT_EQ(Event.WaitFor(0), wrTimeout);
}

TEST(TSpEvent, SetFromAnotherThreadWakesAnUnlimitedWait) {
  for (bool Manual : {true, false}) {
    TSpEvent Event(Manual, false);
    std::thread Setter([&] { Event.SetEvent(); });
    EXPECT_EQ(Event.WaitFor(-1), wrSignaled);
    Setter.join();
    // The wait above has used up the auto-reset signal, while the manual one is still set.
    EXPECT_EQ(Event.WaitFor(0), Manual ? wrSignaled : wrTimeout);
  }
}

TEST(TSpEvent, ManualResetReleasesEveryWaiter) {
  TSpWaitEvent Event;
  std::atomic<int> Released{0};
  // Adds 1 only if the wait was signaled. A thread that arrives after SetEvent passes too, since
  // the event stays set.
  std::thread A([&] { Released += Event.WaitFor(5000) == wrSignaled; });
  std::thread B([&] { Released += Event.WaitFor(5000) == wrSignaled; });
  Event.SetEvent();
  A.join();
  B.join();
  EXPECT_EQ(Released, 2);
}

TEST(TSpCriticalSection, GuardsACounter) {
  TSpCriticalSection Lock;
  int Counter = 0;
  auto Work = [&] {
    for (int I = 0; I < 10000; ++I) {
      Lock.Enter();
      ++Counter;
      Lock.Leave();
    }
  };
  std::thread A(Work), B(Work);
  A.join();
  B.join();
  // Two threads add 10000 each; an update lost between them would leave less than 20000.
  EXPECT_EQ(Counter, 20000);
}
