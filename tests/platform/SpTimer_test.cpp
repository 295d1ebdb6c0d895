#include "SpTimer.h"

#include "SpEventLoop.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace {

// Records when each tick came, in ms since Start.
struct TTickLog {
  TClock::time_point Start = TClock::now();
  std::vector<double> Ticks;
  void Attach(TSpTimer& Timer) {
    Timer.OnTimer = [this](TObject*) { Ticks.push_back(MsSince(Start)); };
  }
};

void Idle(TSpEventLoop& Loop, int Ms) {
  Loop.RunUntil([] { return false; }, Ms);
}

// Timer was set up while no loop ran: on a new loop, armed for 30 ms, it ticks
// a whole period after the arming.
void ExpectTickOnceArmedOnANewLoop(TSpTimer& Timer) {
  TSpEventLoop Loop;
  TTickLog Log;
  Log.Attach(Timer);
  Timer.SetInterval(30);
  Timer.SetEnabled(true);
  ASSERT_TRUE(Loop.RunUntil([&] { return !Log.Ticks.empty(); }, 3000));
  EXPECT_GE(Log.Ticks.front(), 28);
}

} // namespace

// At 120 ms into a 200 ms period something is done to the timer; the first tick
// shows whether the period ran on, restarted, or the timer stopped.
struct TRuleCase {
  const char* Name;
  std::function<void(TSpTimer&)> At120;
  double FirstTickMin, FirstTickMax; // ms since the start; Max < 0: no tick expected
};

void PrintTo(const TRuleCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class TSpTimerRules : public testing::TestWithParam<TRuleCase> {};

TEST_P(TSpTimerRules, FirstTick) {
  const TRuleCase& Case = GetParam();
  TSpEventLoop Loop;
  TSpTimer Timer;
  Timer.SetEnabled(false);
  TTickLog Log;
  Log.Attach(Timer);
  Timer.SetInterval(200);
  Timer.SetEnabled(true);
  Idle(Loop, 120);
  ASSERT_TRUE(Log.Ticks.empty());
  Case.At120(Timer);
  if (Case.FirstTickMax < 0) {
    Idle(Loop, 400);
    EXPECT_TRUE(Log.Ticks.empty()) << Log.Ticks.front();
    return;
  }
  ASSERT_TRUE(Loop.RunUntil([&] { return !Log.Ticks.empty(); }, 3000));
  EXPECT_GE(Log.Ticks.front(), Case.FirstTickMin);
  EXPECT_LT(Log.Ticks.front(), Case.FirstTickMax);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TSpTimerRules,
    testing::Values(
        TRuleCase{"NothingDone", [](TSpTimer&) {}, 195, 310},
        TRuleCase{"SameIntervalDoesNotRestart", [](TSpTimer& T) { T.SetInterval(200); }, 195, 310},
        TRuleCase{"SameEnabledDoesNotRestart", [](TSpTimer& T) { T.SetEnabled(true); }, 195, 310},
        TRuleCase{"ArmingWithSameValuesDoesNotRestart",
                  [](TSpTimer& T) {
                    T.SetInterval(200);
                    T.SetEnabled(true);
                  },
                  195, 310},
        TRuleCase{"ChangedIntervalRestarts", [](TSpTimer& T) { T.SetInterval(250); }, 365, 600},
        TRuleCase{"ReArmingStartsAFullPeriod",
                  [](TSpTimer& T) {
                    T.SetEnabled(false);
                    T.SetInterval(200);
                    T.SetEnabled(true);
                  },
                  315, 600},
        TRuleCase{"DisableStops", [](TSpTimer& T) { T.SetEnabled(false); }, 0, -1},
        TRuleCase{"IntervalZeroStops", [](TSpTimer& T) { T.SetInterval(0); }, 0, -1}),
    [](const testing::TestParamInfo<TRuleCase>& Info) { return std::string(Info.param.Name); });

TEST(TSpTimer, EnabledTimerTicksEachInterval) {
  TSpEventLoop Loop;
  TSpTimer Timer;
  TTickLog Log;
  Log.Attach(Timer);
  Timer.SetInterval(40);
  ASSERT_TRUE(Loop.RunUntil([&] { return Log.Ticks.size() == 4; }, 3000));
  EXPECT_GE(Log.Ticks[0], 38);
  EXPECT_GE(Log.Ticks[3], 155);
  EXPECT_LT(Log.Ticks[3], 1500);
}

TEST(TSpTimer, StepMachineInTagWithSingleShotTicks) {
  // The window's pattern: each handler disables its timer, advances Tag, and
  // re-arms it for the next step; Tag 0 is idle.
  TSpEventLoop Loop;
  TSpTimer Timer;
  Timer.SetEnabled(false);
  std::vector<int> Steps;
  Timer.OnTimer = [&](TObject* Sender) {
    auto* T = static_cast<TSpTimer*>(Sender);
    T->SetEnabled(false);
    Steps.push_back(T->Tag);
    T->Tag = T->Tag < 3 ? T->Tag + 1 : 0;
    if (T->Tag != 0) {
      T->SetInterval(20 * T->Tag);
      T->SetEnabled(true);
    }
  };
  Timer.Tag = 1;
  Timer.SetInterval(20);
  Timer.SetEnabled(true);
  ASSERT_TRUE(Loop.RunUntil([&] { return Timer.Tag == 0; }, 3000));
  EXPECT_EQ(Steps, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(Timer.Enabled());
  Idle(Loop, 100);
  EXPECT_EQ(Steps.size(), 3u);
}

TEST(TSpTimer, HandlerErrorGoesToTheApplicationHandlerAndTheTimerGoesOn) {
  TSpEventLoop Loop;
  int Errors = 0;
  SetApplicationExceptionHandler([&](std::exception_ptr) { ++Errors; });
  TSpTimer Timer;
  int Ticks = 0;
  Timer.OnTimer = [&](TObject*) {
    ++Ticks;
    throw std::runtime_error("tick failed");
  };
  Timer.SetInterval(15);
  const bool Three = Loop.RunUntil([&] { return Ticks == 3; }, 3000);
  SetApplicationExceptionHandler(nullptr);
  ASSERT_TRUE(Three);
  EXPECT_EQ(Errors, 3);
  EXPECT_TRUE(Timer.Enabled());
}

TEST(TSpTimer, CreatedBeforeTheLoopWorksOnceEnabled) {
  TSpTimer Timer; // enabled, but no loop to run it yet
  Timer.SetEnabled(false);
  ExpectTickOnceArmedOnANewLoop(Timer);
}

TEST(TSpTimer, EnabledBeforeTheLoopStartsWhenArmedWithTheSameValues) {
  TSpTimer Timer;
  Timer.SetInterval(30); // enabled, no loop: nothing runs
  ExpectTickOnceArmedOnANewLoop(Timer);
}

TEST(TSpTimer, OutlivesItsLoopAndRunsOnTheNextOne) {
  TSpTimer Timer;
  TTickLog Log;
  Log.Attach(Timer);
  {
    TSpEventLoop First;
    Timer.SetInterval(20);
    ASSERT_TRUE(First.RunUntil([&] { return !Log.Ticks.empty(); }, 3000));
  }
  Log.Ticks.clear();
  TSpEventLoop Second; // may well sit at the address of the first
  TSpTimer Other;
  TTickLog OtherLog;
  OtherLog.Attach(Other);
  Other.SetInterval(20);
  Timer.SetEnabled(false); // must not stop Other's timer by a stale id
  Timer.SetEnabled(true);
  ASSERT_TRUE(
      Second.RunUntil([&] { return Log.Ticks.size() >= 2 && OtherLog.Ticks.size() >= 2; }, 3000));
}

TEST(TSpTimer, DestroyedInsideItsOwnHandler) {
  TSpEventLoop Loop;
  auto* Timer = new TSpTimer;
  bool Gone = false;
  Timer->OnTimer = [&](TObject* Sender) {
    delete static_cast<TSpTimer*>(Sender);
    Gone = true;
  };
  Timer->SetInterval(10);
  ASSERT_TRUE(Loop.RunUntil([&] { return Gone; }, 3000));
  Idle(Loop, 40);
}

TEST(TSpTimer, HeldTicksComeBackOnResumeInTheirRhythm) {
  TSpEventLoop Loop;
  TSpTimer Timer;
  Timer.SetEnabled(false);
  TTickLog Log;
  Log.Attach(Timer);
  Timer.SetInterval(200);
  Timer.SetEnabled(true);
  Timer.Hold();
  EXPECT_TRUE(Timer.Held());
  // Arming again with the values it has keeps it held.
  Timer.SetInterval(200);
  Timer.SetEnabled(true);
  Idle(Loop, 500); // an observation window: no tick may come in it
  EXPECT_TRUE(Log.Ticks.empty()) << Log.Ticks.front();
  EXPECT_TRUE(Timer.Enabled());
  EXPECT_EQ(Timer.Interval(), 200);

  // Resumed 500 ms after the start (mid-way through the third period): the
  // next tick comes at that period's end, 600 ms, then every 200 ms.
  const double ResumedAt = MsSince(Log.Start);
  Timer.Resume();
  EXPECT_FALSE(Timer.Held());
  ASSERT_TRUE(Loop.RunUntil([&] { return Log.Ticks.size() == 2; }, 3000));
  const double Period = 200;
  const double Due = (static_cast<int>(ResumedAt / Period) + 1) * Period;
  EXPECT_GE(Log.Ticks[0], Due - 5);
  EXPECT_LT(Log.Ticks[0], ResumedAt + Period + 100);
  EXPECT_GE(Log.Ticks[1] - Log.Ticks[0], Period - 5);

  // Another interval ends the hold, as it restarts the period.
  Timer.Hold();
  Log.Ticks.clear();
  Timer.SetInterval(50);
  EXPECT_FALSE(Timer.Held());
  ASSERT_TRUE(Loop.RunUntil([&] { return !Log.Ticks.empty(); }, 3000));
  // Resume on a timer that is not held changes nothing.
  Timer.SetEnabled(false);
  Timer.Resume();
  Log.Ticks.clear();
  Idle(Loop, 150);
  EXPECT_TRUE(Log.Ticks.empty());
}
