#include "SpCommBuffer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {
std::vector<uint8_t> Bytes(int From, int Count) {
  std::vector<uint8_t> V(static_cast<size_t>(Count));
  for (int I = 0; I < Count; ++I)
    V[static_cast<size_t>(I)] = static_cast<uint8_t>(From + I);
  return V;
}
} // namespace

TEST(TSpCommBuffer, FirstInFirstOutAcrossTheWrap) {
  TSpCommBuffer Buf(8);
  EXPECT_EQ(Buf.Capacity(), 8);
  auto In = Bytes(1, 6);
  Buf.Write(In.data(), 6);
  std::vector<uint8_t> Out(8);
  Buf.Read(Out.data(), 5);
  EXPECT_EQ(std::vector<uint8_t>(Out.begin(), Out.begin() + 5), Bytes(1, 5));
  // Head at 5, one byte held: the next six bytes wrap round the end.
  auto More = Bytes(7, 7);
  Buf.Write(More.data(), 7);
  EXPECT_EQ(Buf.Size(), 8);
  Buf.Read(Out.data(), 8);
  EXPECT_EQ(Out, Bytes(6, 8));
  EXPECT_EQ(Buf.Size(), 0);
}

TEST(TSpCommBuffer, PeekLeavesBytesInPlace) {
  TSpCommBuffer Buf(4);
  auto In = Bytes(10, 3);
  Buf.Write(In.data(), 3);
  uint8_t First = 0;
  Buf.Peek(&First, 1);
  EXPECT_EQ(First, 10);
  EXPECT_EQ(Buf.Size(), 3);
  std::vector<uint8_t> Out(3);
  Buf.Read(Out.data(), 1);
  auto Wrap = Bytes(13, 2);
  Buf.Write(Wrap.data(), 2); // wraps
  Buf.Peek(Out.data(), 3);
  EXPECT_EQ(Out, Bytes(11, 3));
  EXPECT_EQ(Buf.Size(), 4);
}

TEST(TSpCommBuffer, ClearEmptiesAndRestartsCleanly) {
  TSpCommBuffer Buf(4);
  auto In = Bytes(1, 3);
  Buf.Write(In.data(), 3);
  Buf.Clear();
  EXPECT_EQ(Buf.Size(), 0);
  auto Full = Bytes(20, 4);
  Buf.Write(Full.data(), 4);
  std::vector<uint8_t> Out(4);
  Buf.Read(Out.data(), 4);
  EXPECT_EQ(Out, Full);
}

TEST(TSpCommBuffer, RefusesToOverwriteOrOverread) {
  TSpCommBuffer Buf(4);
  auto In = Bytes(1, 5);
  EXPECT_THROW(Buf.Write(In.data(), 5), std::length_error);
  EXPECT_EQ(Buf.Size(), 0);
  Buf.Write(In.data(), 2);
  std::vector<uint8_t> Out(3);
  EXPECT_THROW(Buf.Read(Out.data(), 3), std::out_of_range);
  EXPECT_EQ(Buf.Size(), 2);
}
