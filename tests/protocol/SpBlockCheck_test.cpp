// The check bytes behind a block, as the sender frames them and the receiver
// verifies them: value, length and byte order in both modes.
#include "SpBlockCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// One block with the check bytes expected behind it: two in CRC mode, high byte first, or one in
// checksum mode.
struct TCheckCase {
  const char* Name;
  std::vector<uint8_t> Data;
  bool Checksum;
  std::vector<uint8_t> Expected; // as the line carries it
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TCheckCase; failures then show the case's name.
void PrintTo(const TCheckCase& C, std::ostream* Os) {
  *Os << C.Name;
}

std::vector<uint8_t> Text(const std::string& S) {
  return {S.begin(), S.end()};
}

const TCheckCase CheckCases[] = {
    {.Name = "CrcOfTheNineDigitsHighByteFirst",
     .Data = Text("123456789"),
     .Checksum = false,
     .Expected = {0x31, 0xC3}},
    {.Name = "CrcOfAZeroBlock",
     .Data = std::vector<uint8_t>(128, 0),
     .Checksum = false,
     .Expected = {0x00, 0x00}},
    {.Name = "SumOfTheNineDigits",
     .Data = Text("123456789"),
     .Checksum = true,
     .Expected = {0xDD}}, // 477 modulo 256
    {.Name = "SumWrapsModulo256",
     .Data = std::vector<uint8_t>(128, 0xFF),
     .Checksum = true,
     .Expected = {0x80}}, // 128 * 255 = 0x7F80
};

class BlockCheck : public ::testing::TestWithParam<TCheckCase> {};
} // namespace

TEST_P(BlockCheck, WritesTheBytesTheLineCarriesAndAcceptsThem) {
  const TCheckCase& Case = GetParam();
  const int Length = static_cast<int>(Case.Data.size());
  // Filled with a value no case expects, so a check byte left unwritten shows up as a mismatch.
  uint8_t Check[2] = {0xAA, 0xAA};
  const int Count = SpBlockCheck(Case.Data.data(), Length, Case.Checksum, Check);
  // ASSERT, because Count decides how much of the two-byte Check is read next.
  ASSERT_EQ(Count, SpBlockCheckLength(Case.Checksum));
  EXPECT_EQ(std::vector<uint8_t>(Check, Check + Count), Case.Expected);
  EXPECT_TRUE(SpBlockCheckMatches(Case.Data.data(), Length, Case.Checksum, Case.Expected.data()));
}

TEST_P(BlockCheck, RejectsAChangedByteOfDataOrCheck) {
  const TCheckCase& Case = GetParam();
  const int Length = static_cast<int>(Case.Data.size());
  std::vector<uint8_t> Data = Case.Data;
  // Flips one bit in the middle. For the nine digits that turns '5' into '4', so the sum drops
  // from 477 to 476 and its low byte from 0xDD to 0xDC.
  Data[Length / 2] ^= 0x01;
  EXPECT_FALSE(SpBlockCheckMatches(Data.data(), Length, Case.Checksum, Case.Expected.data()));
  for (size_t I = 0; I < Case.Expected.size(); ++I) {
    std::vector<uint8_t> Received = Case.Expected;
    // Starts from a fresh copy each time, so exactly one check byte is wrong and each is shown to
    // be compared.
    Received[I] ^= 0x80;
    EXPECT_FALSE(SpBlockCheckMatches(Case.Data.data(), Length, Case.Checksum, Received.data()))
        << "check byte " << I;
  }
}

TEST(BlockCheckOrder, ACrcWithItsBytesSwappedDoesNotMatch) {
  const std::vector<uint8_t> Data = Text("123456789");
  const uint8_t Swapped[2] = {0xC3, 0x31};
  EXPECT_FALSE(SpBlockCheckMatches(Data.data(), 9, false, Swapped));
}

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, BlockCheck, ::testing::ValuesIn(CheckCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });
