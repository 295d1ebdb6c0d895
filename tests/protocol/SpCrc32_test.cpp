/*
 * Checks the table-driven CRC-16 against known values, selected table entries and the separate
 * bitwise implementation, so an error in the table or in the update step shows up as a
 * disagreement.
 */
#include "SpCrc32.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
// Carries the running CRC from byte to byte, starting at 0 as BitwiseCrc16 does; otherwise the two
// could not be compared.
uint16_t TableCrc(const uint8_t* Data, size_t Count) {
  uint16_t Crc = 0;
  for (size_t I = 0; I < Count; ++I)
    Crc = UpdateCrc16(Data[I], Crc);
  return Crc;
}
} // namespace

TEST(SpCrc32, CheckValueOfTheNineDigits) {
  const char* Text = "123456789";
  EXPECT_EQ(TableCrc(reinterpret_cast<const uint8_t*>(Text), std::strlen(Text)), 0x31C3);
}

TEST(SpCrc32, ZeroBlockHasZeroCrc) {
  const uint8_t Zeros[128] = {};
  EXPECT_EQ(TableCrc(Zeros, sizeof Zeros), 0x0000);
}

TEST(SpCrc32, TableEntries) {
  const uint16_t First[] = {0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50A5, 0x60C6, 0x70E7};
  for (int I = 0; I < 8; ++I)
    EXPECT_EQ(Crc16Table[I], First[I]) << "entry " << I;
  EXPECT_EQ(Crc16Table[255], 0x1EF0);
  static_assert(Crc16Table[255] == 0x1EF0, "the table is a compile-time constant");
}

TEST(SpCrc32, AgreesWithBitwiseCrcOnEveryTableIndex) {
  for (int I = 0; I < 256; ++I) {
    const uint8_t Two[2] = {static_cast<uint8_t>(I), static_cast<uint8_t>(255 - I)};
    EXPECT_EQ(TableCrc(Two, 2), BitwiseCrc16(Two, 2)) << I;
  }
  const TBytes Data = PatternBytes(4000, 7);
  EXPECT_EQ(TableCrc(Data.data(), Data.size()), BitwiseCrc16(Data.data(), Data.size()));
}
