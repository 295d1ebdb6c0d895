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
