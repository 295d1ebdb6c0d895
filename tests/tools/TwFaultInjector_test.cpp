// The fault line's injector: each rate makes its own fault and logs it, and the
// same seed gives the same faults on the same bytes.
#include "TwFaultInjector.h"

#include <gtest/gtest.h>

namespace {

// Passes bursts through the injector and checks both the bytes that come out and the faults
// logged. A table of cases feeds one parameterised test: each row brings rates, a burst and its
// own check, and the test body makes an injector, passes the burst once and hands the three
// results to that check. The rates a row sets are 1, so its expectations do not hang on a lucky
// draw. A separate test uses small rates over several bursts, where the draws do matter, to show
// that equal seeds give equal faults.
struct TInjectCase {
  const char* Name;
  TTwFaultRates Rates;
  std::string Burst;
  // Checks on what went on and on the faults logged.
  std::function<void(const std::string& Out, const std::vector<TTwFaultInjector::TFault>& Faults,
                     int StallMs)>
      Check;
};

// GoogleTest finds this by argument lookup and prints the name for a failed case, not a dump of
// the struct's bytes.
void PrintTo(const TInjectCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class TwFaultInjectorTest : public ::testing::TestWithParam<TInjectCase> {};

TEST_P(TwFaultInjectorTest, MakesAndLogsItsFaults) {
  const TInjectCase& C = GetParam();
  TTwFaultInjector Injector(C.Rates, 42);
  std::vector<TTwFaultInjector::TFault> Faults;
  // Starts at a value no case accepts, so the 0 that CleanLine expects must have been written by
  // Pass.
  int StallMs = -1;
  const std::string Out = Injector.Pass(C.Burst, Faults, StallMs);
  C.Check(Out, Faults, StallMs);
}

// One repeated byte, so the log texts are known beforehand: 'b' is 0x62. The length sets it apart
// from the two-byte burst that counts as a reply.
const std::string KBlock(1029, 'b');

bool AllStartWith(const std::vector<TTwFaultInjector::TFault>& Faults, const std::string& Kind) {
  for (const auto& F : Faults) {
    // rfind from position 0 can match only at the start, which makes it a prefix test.
    if (F.Text.rfind(Kind, 0) != 0) {
      return false;
    }
  }
  // An empty list fails, or a case whose faults were never logged would pass.
  return !Faults.empty();
}

// The lambda at the end turns Name into the test's suffix, so names must be unique and made of
// letters and digits, without spaces or dashes.
INSTANTIATE_TEST_SUITE_P(
    Cases, TwFaultInjectorTest,
    ::testing::Values(TInjectCase{.Name = "CleanLine",
                                  .Rates = {},
                                  .Burst = KBlock,
                                  .Check =
                                      [](const std::string& Out, const auto& Faults, int StallMs) {
                                        EXPECT_EQ(Out, KBlock);
                                        EXPECT_TRUE(Faults.empty());
                                        EXPECT_EQ(StallMs, 0);
                                      }},
                      TInjectCase{.Name = "DropEverything",
                                  .Rates = {.Drop = 1},
                                  .Burst = KBlock,
                                  .Check =
                                      [](const std::string& Out, const auto& Faults, int) {
                                        EXPECT_EQ(Out, "");
                                        // One entry for each lost byte, 1029 in all, not one for
                                        // the burst.
                                        EXPECT_EQ(Faults.size(), KBlock.size());
                                        EXPECT_TRUE(AllStartWith(Faults, "drop 0x62"));
                                      }},
                      TInjectCase{.Name = "DuplicateEverything",
                                  .Rates = {.Duplicate = 1},
                                  .Burst = "ab",
                                  .Check =
                                      [](const std::string& Out, const auto& Faults, int) {
                                        // The copy follows its own byte; repeating the whole burst
                                        // would give "abab".
                                        EXPECT_EQ(Out, "aabb");
                                        EXPECT_TRUE(AllStartWith(Faults, "duplicate"));
                                      }},
                      TInjectCase{.Name = "FlipOneBitEach",
                                  .Rates = {.Flip = 1},
                                  .Burst = KBlock,
                                  .Check =
                                      [](const std::string& Out, const auto& Faults, int) {
                                        ASSERT_EQ(Out.size(), KBlock.size());
                                        for (size_t I = 0; I < Out.size(); ++I) {
                                          // The cast comes before the widening to unsigned. Where
                                          // char is signed, a flipped top bit makes the XOR
                                          // 0xFFFFFF80, with 25 bits set; cut to eight bits it is
                                          // 0x80, with one.
                                          const unsigned Diff =
                                              static_cast<uint8_t>(Out[I] ^ KBlock[I]);
                                          EXPECT_EQ(__builtin_popcount(Diff), 1) << I;
                                        }
                                        EXPECT_TRUE(AllStartWith(Faults, "flip 0x62->"));
                                      }},
                      TInjectCase{.Name = "InsertBeforeEach",
                                  .Rates = {.Insert = 1},
                                  .Burst = "abc",
                                  .Check =
                                      [](const std::string& Out, const auto& Faults, int) {
                                        // Must stop here on a wrong size, as the next check
                                        // indexes up to 5.
                                        ASSERT_EQ(Out.size(), 6u);
                                        // Inserted bytes take places 0, 2 and 4, so the burst's
                                        // own are at 1, 3 and 5. The inserted values are left
                                        // open.
                                        EXPECT_EQ(std::string() + Out[1] + Out[3] + Out[5], "abc");
                                        EXPECT_EQ(Faults.size(), 3u);
                                        EXPECT_TRUE(AllStartWith(Faults, "insert"));
                                      }},
                      TInjectCase{.Name = "LoseAShortReply",
                                  .Rates = {.LoseReply = 1},
                                  .Burst = "\x06"
                                           "C",
                                  .Check =
                                      [](const std::string& Out, const auto& Faults, int) {
                                        EXPECT_EQ(Out, "");
                                        // The reply is lost as a unit: one entry with its length,
                                        // unlike the drop case's entry per byte.
                                        ASSERT_EQ(Faults.size(), 1u);
                                        EXPECT_EQ(Faults[0].Text, "lose-reply 2 bytes");
                                      }},
                      TInjectCase{.Name = "KeepALongBurst",
                                  .Rates = {.LoseReply = 1},
                                  .Burst = KBlock,
                                  .Check =
                                      [](const std::string& Out, const auto& Faults, int) {
                                        // Even at rate 1 a long burst stays whole, so data blocks
                                        // are not taken for replies.
                                        EXPECT_EQ(Out, KBlock);
                                        EXPECT_TRUE(Faults.empty());
                                      }},
                      TInjectCase{.Name = "StallBetweenHalfASecondAndThree",
                                  .Rates = {.Stall = 1},
                                  .Burst = "x",
                                  .Check =
                                      [](const std::string& Out, const auto& Faults, int StallMs) {
                                        EXPECT_EQ(Out, "x");
                                        EXPECT_GE(StallMs, 500);
                                        EXPECT_LE(StallMs, 3000);
                                        ASSERT_EQ(Faults.size(), 1u);
                                        // Built from the returned StallMs, so the log and the
                                        // delay handed to the caller must agree.
                                        EXPECT_EQ(Faults[0].Text,
                                                  "stall " + std::to_string(StallMs) + " ms");
                                      }}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(TwFaultInjector, SameSeedSameFaultsAndOffsetsCountOn) {
  // Over 4 bursts of 1029 bytes, 4116 in all, a rate of 0.01 makes about 41 faults of a kind:
  // enough to compare, with most bytes untouched.
  const TTwFaultRates Rates{.Drop = 0.01, .Flip = 0.01, .Insert = 0.01, .Duplicate = 0.01};
  TTwFaultInjector A(Rates, 7), B(Rates, 7), C(Rates, 8);
  std::vector<TTwFaultInjector::TFault> FA, FB, FC;
  int Stall;
  std::string OutA, OutB, OutC;
  for (int I = 0; I < 4; ++I) {
    OutA += A.Pass(KBlock, FA, Stall);
    OutB += B.Pass(KBlock, FB, Stall);
    OutC += C.Pass(KBlock, FC, Stall);
  }
  EXPECT_EQ(OutA, OutB);
  ASSERT_EQ(FA.size(), FB.size());
  // Keeps the loop below from passing on nothing, and FA.back() needs an entry.
  ASSERT_FALSE(FA.empty());
  for (size_t I = 0; I < FA.size(); ++I) {
    EXPECT_EQ(FA[I].Offset, FB[I].Offset);
    EXPECT_EQ(FA[I].Text, FB[I].Text);
  }
  // Both seeds are fixed, so this result is the same on each run.
  EXPECT_NE(OutA, OutC);
  // Places within one burst end at 1028, so a larger offset shows that the count was carried over.
  EXPECT_GT(FA.back().Offset, KBlock.size()); // offsets run on across bursts
}

} // namespace
