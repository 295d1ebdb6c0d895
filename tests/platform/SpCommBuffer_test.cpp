/*
 * Checks that the buffer acts as a bounded first-in, first-out byte queue whose calls take all the
 * bytes asked for or throw. The helpers turn its pointer-and-count calls into vectors, so each
 * test compares whole runs.
 */
#include "SpCommBuffer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {
// Consecutive values make a lost, repeated or swapped byte show: Bytes(7, 7) is 7 to 13.
std::vector<uint8_t> Bytes(int From, int Count) {
  std::vector<uint8_t> V(static_cast<size_t>(Count));
  for (int I = 0; I < Count; ++I)
    V[static_cast<size_t>(I)] = static_cast<uint8_t>(From + I);
  return V;
}

void Put(TSpCommBuffer& Buf, const std::vector<uint8_t>& Data) {
  Buf.Write(Data.data(), static_cast<int>(Data.size()));
}

std::vector<uint8_t> Take(TSpCommBuffer& Buf, int Count) {
  std::vector<uint8_t> Out(static_cast<size_t>(Count));
  Buf.Read(Out.data(), Count);
  return Out;
}

std::vector<uint8_t> PeekAt(const TSpCommBuffer& Buf, int Count) {
  std::vector<uint8_t> Out(static_cast<size_t>(Count));
  Buf.Peek(Out.data(), Count);
  return Out;
}
} // namespace

TEST(TSpCommBuffer, FirstInFirstOutAcrossTheWrap) {
  TSpCommBuffer Buf(8);
  EXPECT_EQ(Buf.Capacity(), 8);
  Put(Buf, Bytes(1, 6));
  EXPECT_EQ(Take(Buf, 5), Bytes(1, 5));
  // Head at 5, one byte held: of the next seven bytes, five wrap round the end.
  Put(Buf, Bytes(7, 7));
  EXPECT_EQ(Buf.Size(), 8);
  EXPECT_EQ(Take(Buf, 8), Bytes(6, 8));
  EXPECT_EQ(Buf.Size(), 0);
}

TEST(TSpCommBuffer, PeekLeavesBytesInPlace) {
  TSpCommBuffer Buf(4);
  Put(Buf, Bytes(10, 3));
  EXPECT_EQ(PeekAt(Buf, 1), Bytes(10, 1));
  EXPECT_EQ(Buf.Size(), 3);
  EXPECT_EQ(Take(Buf, 1), Bytes(10, 1));
  Put(Buf, Bytes(13, 2)); // wraps
  // Held are 11 to 14; the peek copies the first three and the size stays 4.
  EXPECT_EQ(PeekAt(Buf, 3), Bytes(11, 3));
  EXPECT_EQ(Buf.Size(), 4);
}

TEST(TSpCommBuffer, ClearEmptiesAndRestartsCleanly) {
  TSpCommBuffer Buf(4);
  Put(Buf, Bytes(1, 3));
  Buf.Clear();
  EXPECT_EQ(Buf.Size(), 0);
  // Four bytes fit only if the three cleared ones no longer take up room.
  Put(Buf, Bytes(20, 4));
  EXPECT_EQ(Take(Buf, 4), Bytes(20, 4));
}

TEST(TSpCommBuffer, RefusesToOverwriteOrOverread) {
  TSpCommBuffer Buf(4);
  EXPECT_THROW(Put(Buf, Bytes(1, 5)), std::length_error);
  // The refused write stored nothing, not even the four bytes that would fit.
  EXPECT_EQ(Buf.Size(), 0);
  Put(Buf, Bytes(1, 2));
  EXPECT_THROW(Take(Buf, 3), std::out_of_range);
  // The failed read consumed neither of the two bytes held.
  EXPECT_EQ(Buf.Size(), 2);
}
