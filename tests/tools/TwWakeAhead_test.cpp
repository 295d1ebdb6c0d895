#include "TwWakeAhead.h"

#include <gtest/gtest.h>

using namespace std::chrono;

namespace {

using TClock = TTwWakeAhead::TClock;
const TClock::time_point T0 = TClock::time_point() + hours(1);

// Waits that each end Late after what they were asked for, every deadline Period
// after the one before: the first wait for each, then the rest if it ended early.
// Returns how late the last deadline was met.
TClock::duration RunWaits(TTwWakeAhead& Ahead, int Count, microseconds Late,
                          TClock::time_point& Deadline, milliseconds Period = milliseconds(11)) {
  TClock::duration LastLate{};
  for (int I = 0; I < Count; ++I) {
    Deadline += Period;
    TClock::time_point Now = Ahead.WakeAt(Deadline) + Late;
    Ahead.Woke(Now);
    if (Now < Deadline)
      Now = Ahead.WakeAt(Deadline) + Late;
    LastLate = Now - Deadline;
  }
  return LastLate;
}

TEST(TwWakeAhead, WithoutLatenessWaitsForTheDeadlineItself) {
  TTwWakeAhead Ahead;
  TClock::time_point Deadline = T0;
  EXPECT_EQ(Ahead.WakeAt(T0), T0);
  EXPECT_EQ(RunWaits(Ahead, 20, microseconds(0), Deadline), TClock::duration::zero());
  EXPECT_EQ(Ahead.Margin(), TClock::duration::zero());
}

// Waits that end 120 us late: the first wait for a deadline learns to end 120 us
// ahead of it, and a second one waits for the rest.
TEST(TwWakeAhead, LearnsHowLateLongWaitsEnd) {
  TTwWakeAhead Ahead;
  TClock::time_point Deadline = T0;
  EXPECT_EQ(RunWaits(Ahead, 1, microseconds(120), Deadline), microseconds(120));
  RunWaits(Ahead, 60, microseconds(120), Deadline);
  EXPECT_NEAR(duration_cast<microseconds>(Ahead.Margin()).count(), 120, 2);

  // Once the first wait has ended early, the same deadline is waited for exactly.
  Deadline += milliseconds(11);
  const TClock::time_point First = Ahead.WakeAt(Deadline);
  EXPECT_LT(First, Deadline);
  Ahead.Woke(First + microseconds(100));
  EXPECT_EQ(Ahead.WakeAt(Deadline), Deadline);
  // That second wait teaches nothing: it is short.
  const TClock::duration Margin = Ahead.Margin();
  Ahead.Woke(Deadline + microseconds(20));
  EXPECT_EQ(Ahead.Margin(), Margin);
  // A new deadline is waited for ahead again.
  EXPECT_EQ(Ahead.WakeAt(Deadline + milliseconds(11)), Deadline + milliseconds(11) - Margin);
}

TEST(TwWakeAhead, OneStallMovesTheMarginLittle) {
  TTwWakeAhead Ahead;
  TClock::time_point Deadline = T0;
  RunWaits(Ahead, 60, microseconds(100), Deadline);
  const TClock::duration Before = Ahead.Margin();
  RunWaits(Ahead, 1, microseconds(20000), Deadline);
  EXPECT_LE(Ahead.Margin() - Before, TTwWakeAhead::LatenessCap / 8);
  // And it comes back as the waits end on time again.
  RunWaits(Ahead, 60, microseconds(100), Deadline);
  EXPECT_NEAR(duration_cast<microseconds>(Ahead.Margin()).count(), 100, 3);
}

// A wait woken by an event before its time is not a time-out: asked again for the
// same deadline, the first wait still ends ahead of it.
TEST(TwWakeAhead, AWaitCutShortByAnEventStaysTheFirst) {
  TTwWakeAhead Ahead;
  TClock::time_point Deadline = T0;
  RunWaits(Ahead, 60, microseconds(100), Deadline);
  Deadline += milliseconds(11);
  const TClock::time_point First = Ahead.WakeAt(Deadline);
  EXPECT_EQ(Ahead.WakeAt(Deadline), First);
}

} // namespace
