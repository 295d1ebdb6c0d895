#include "TwLinePacer.h"

#include <gtest/gtest.h>

using namespace std::chrono;

namespace {

TEST(TwLinePacer, UnpacedPassesAtOnce) {
  TTwLinePacer Pacer;
  auto T0 = TTwLinePacer::TClock::now();
  Pacer.Push(std::string("abc"), T0);
  EXPECT_EQ(Pacer.NextDue(), T0);
  EXPECT_EQ(Pacer.TakeDue(T0), "abc");
  EXPECT_EQ(Pacer.NextDue(), TTwLinePacer::TClock::time_point::max());
}

// 115200 bit/s at 10 bits a byte: 86.8 us a byte, back to back while the wire is
// busy, and a fresh start after it has been idle.
TEST(TwLinePacer, PacesTenBitsAByte) {
  TTwLinePacer Pacer(115200);
  EXPECT_EQ(duration_cast<nanoseconds>(Pacer.ByteTime()).count(), 86805);
  auto T0 = TTwLinePacer::TClock::now();
  std::string Block(1029, 'x');
  Pacer.Push(Block, T0);
  EXPECT_EQ(Pacer.TakeDue(T0), "");
  EXPECT_EQ(Pacer.TakeDue(T0 + microseconds(870)).size(), 10u);
  auto End = T0 + Pacer.ByteTime() * 1029;
  EXPECT_EQ(Pacer.TakeDue(End - nanoseconds(1)).size(), 1018u);
  EXPECT_EQ(Pacer.TakeDue(End).size(), 1u);

  // Idle since: the next byte takes one byte time from its own push.
  auto Later = End + seconds(1);
  Pacer.Push(std::string("y"), Later);
  EXPECT_EQ(Pacer.NextDue(), Later + Pacer.ByteTime());
}

TEST(TwLinePacer, DelayShiftsWithoutSlowing) {
  TTwLinePacer Pacer(115200, 16);
  auto T0 = TTwLinePacer::TClock::now();
  Pacer.Push(std::string(100, 'z'), T0);
  EXPECT_EQ(Pacer.NextDue(), T0 + milliseconds(16) + Pacer.ByteTime());
  EXPECT_EQ(Pacer.TakeDue(T0 + milliseconds(16) + Pacer.ByteTime() * 100).size(), 100u);
}

} // namespace

namespace {

// The relay sleeps from one byte's deadline to the next: the wait is the exact
// remainder, never a step of a millisecond (a dozen bytes at 115200), and zero
// once the deadline has passed.
TEST(TwLinePacer, WaitsTheExactRemainderToTheNextByte) {
  TTwLinePacer Pacer(115200);
  const auto T0 = TTwLinePacer::TClock::time_point{} + hours(1); // a fake clock
  Pacer.Push(std::string(3, 'x'), T0);
  const auto Byte = Pacer.ByteTime();
  struct TRow {
    TTwLinePacer::TClock::duration Now; // since T0
    size_t Taken;                       // bytes due by then
    long long WaitNs;                   // until the next byte is due
  };
  const TRow Rows[] = {
      {.Now = nanoseconds(0), .Taken = 0, .WaitNs = 86805},
      {.Now = Byte - nanoseconds(1), .Taken = 0, .WaitNs = 1},
      {.Now = Byte, .Taken = 1, .WaitNs = 86805},
      {.Now = Byte + microseconds(10), .Taken = 0, .WaitNs = 76805},
      {.Now = Byte * 3 + microseconds(5), .Taken = 2, .WaitNs = -1},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(duration_cast<nanoseconds>(Row.Now).count());
    const auto Now = T0 + Row.Now;
    EXPECT_EQ(Pacer.TakeDue(Now).size(), Row.Taken);
    if (Row.WaitNs < 0) {
      EXPECT_EQ(Pacer.NextDue(), TTwLinePacer::TClock::time_point::max());
      continue;
    }
    const timespec Wait = TTwLinePacer::WaitTime(Pacer.NextDue(), Now);
    EXPECT_EQ(Wait.tv_sec, 0);
    EXPECT_EQ(Wait.tv_nsec, Row.WaitNs);
  }
}

TEST(TwLinePacer, WaitTimeSplitsSecondsAndStopsAtZero) {
  const auto T0 = TTwLinePacer::TClock::time_point{} + hours(1);
  struct TRow {
    nanoseconds Left;
    time_t Sec;
    long Nsec;
  };
  for (const TRow Row : {TRow{.Left = nanoseconds(-5), .Sec = 0, .Nsec = 0},
                         TRow{.Left = nanoseconds(0), .Sec = 0, .Nsec = 0},
                         TRow{.Left = seconds(2) + nanoseconds(7), .Sec = 2, .Nsec = 7},
                         TRow{.Left = milliseconds(1500), .Sec = 1, .Nsec = 500000000}}) {
    const timespec Wait = TTwLinePacer::WaitTime(T0 + Row.Left, T0);
    EXPECT_EQ(Wait.tv_sec, Row.Sec) << Row.Left.count();
    EXPECT_EQ(Wait.tv_nsec, Row.Nsec) << Row.Left.count();
  }
}

} // namespace

namespace {

// What the relay asks of the line towards the device: when the last byte will
// have been heard (the replies wait for it) and when a held sender may go on
// (at most Left bytes waiting).
TEST(TwLinePacer, LineFreeAndDueWithinFollowTheBytes) {
  TTwLinePacer Pacer(115200);
  const auto T0 = TTwLinePacer::TClock::time_point{} + hours(1);
  const auto Byte = Pacer.ByteTime();
  EXPECT_EQ(Pacer.DueWithin(0), TTwLinePacer::TClock::time_point::max());
  Pacer.Push(std::string(10, 'x'), T0);
  EXPECT_EQ(Pacer.LineFree(), T0 + Byte * 10);
  EXPECT_EQ(Pacer.DueWithin(4), T0 + Byte * 6);
  EXPECT_EQ(Pacer.DueWithin(10), TTwLinePacer::TClock::time_point::min());
  Pacer.TakeDue(T0 + Byte * 6);
  EXPECT_EQ(Pacer.Pending(), 4u);
  // More while the wire is busy: back to back after the last byte.
  Pacer.Push(std::string(2, 'y'), T0 + Byte * 7);
  EXPECT_EQ(Pacer.LineFree(), T0 + Byte * 12);
  EXPECT_EQ(Pacer.DueWithin(1), T0 + Byte * 11);
}

} // namespace
