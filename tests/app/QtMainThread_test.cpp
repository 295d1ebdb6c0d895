// The Qt adapter of the user-interface thread: posted calls from other threads,
// synchronize through a hand-off, timer ticks, and the end of the loop.
#include "SpMainThread.h"
#include "SpQtMainThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point T) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - T).count();
}

// The exit code tells which call ended the loop: 0 comes from the posted call, 1 from the
// deadline.
TEST(QtMainThread, PostFromAnotherThreadWakesTheLoopAndRunsOnTheMainThread) {
  TSpMainThread* Loop = MainThread();
  ASSERT_NE(Loop, nullptr);
  EXPECT_TRUE(Loop->IsCurrentThread());
  QEventLoop Waiting;
  QTimer::singleShot(3000, &Waiting, [&] { Waiting.exit(1); }); // a deadline only
  std::atomic<bool> RanOnMain{false};
  const auto Start = Clock::now();
  std::thread Poster([&] {
    // Gives the main thread time to block in exec, so that the post has to wake it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(Loop->IsCurrentThread());
    EXPECT_TRUE(Loop->Post([&] {
      RanOnMain = QThread::currentThread() == QCoreApplication::instance()->thread();
      Waiting.exit(0);
    }));
  });
  EXPECT_EQ(Waiting.exec(), 0);
  // The thread uses locals of this test by reference, so it must end before they do.
  Poster.join();
  EXPECT_TRUE(RanOnMain);
  EXPECT_LT(MsSince(Start), 1000);
}

TEST(QtMainThread, ProcessMessagesRunsPendingPostsInOrder) {
  std::vector<int> Order;
  for (int i = 0; i < 5; ++i)
    MainThread()->Post([&Order, i] { Order.push_back(i); });
  MainThread()->ProcessMessages();
  EXPECT_EQ(Order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(QtMainThread, HandOffRunsTheCallOnTheMainThreadAndWaits) {
  TSpHandOff HandOff;
  // Atomic because the main thread polls it while the worker runs. The two plain flags are read
  // only after the join.
  std::atomic<bool> Done{false};
  bool Result = false;
  bool OnMain = false;
  std::thread Worker([&] {
    Result = HandOff.Run([&] { OnMain = MainThread()->IsCurrentThread(); });
    Done = true;
  });
  // Waiting here keeps the event loop running, which the hand-off needs. A join at this point
  // would block both threads, each waiting for the other.
  EXPECT_TRUE(QTest::qWaitFor([&] { return Done.load(); }, 3000));
  Worker.join();
  EXPECT_TRUE(Result);
  EXPECT_TRUE(OnMain);
}

TEST(QtMainThread, TimerTicksAtItsIntervalUntilStoppedFromItsOwnTick) {
  int Ticks = 0;
  TSpMainThread::TTimerId Id = 0;
  const auto Start = Clock::now();
  // Id is captured by reference, since the tick needs the value that StartTimer returns only after
  // the callback is made.
  Id = MainThread()->StartTimer(50, [&] {
    if (++Ticks == 4)
      MainThread()->StopTimer(Id);
  });
  ASSERT_NE(Id, 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Ticks == 4; }, 2000));
  const long long Ms = MsSince(Start);
  // Four ticks of 50 ms make 200, less 10 for timer rounding.
  EXPECT_GE(Ms, 190);
  EXPECT_LE(Ms, 600);
  QTest::qWait(200); // stopped: no further tick may come in this window
  EXPECT_EQ(Ticks, 4);
}

TEST(QtMainThread, EndOfTheLoopReleasesWaitingHandOffs) {
  TSpMainThread* Saved = MainThread();
  {
    // Its constructor makes it the main thread, and its destructor marks that thread as ended.
    TSpQtMainThread Local;
    EXPECT_EQ(MainThread(), &Local);
  }
  // Ended: a synchronize fails at once instead of waiting for a loop that is gone.
  TSpHandOff HandOff;
  bool Result = true;
  bool Ran = false;
  const auto Start = Clock::now();
  std::thread Worker([&] { Result = HandOff.Run([&] { Ran = true; }); });
  // No loop runs during this join, so it returns only because Run fails without waiting.
  Worker.join();
  EXPECT_FALSE(Result);
  EXPECT_FALSE(Ran);
  EXPECT_LT(MsSince(Start), 1000);
  // Puts the shared main thread back and clears the ended mark, which the tests that follow depend
  // on.
  SetMainThread(Saved);
  EXPECT_FALSE(MainThreadEnded());
}

} // namespace
