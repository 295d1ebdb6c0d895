/*
 * Damages a burst in one pass: first the faults that concern it whole, then those of each byte. A
 * byte's random values are all drawn before it is known which are needed, so one fault does not
 * shift the draws of the next byte. FRandom and FOffset carry over between calls, so bursts must
 * come in line order.
 */
#include "TwFaultInjector.h"

#include <cstdio>

namespace {
std::string Hex(uint8_t B) {
  char Buf[8];
  std::snprintf(Buf, sizeof Buf, "0x%02x", B);
  return Buf;
}
} // namespace

TTwFaultInjector::TTwFaultInjector(const TTwFaultRates& Rates, uint64_t Seed)
    : FRates(Rates), FRandom(Seed) {}

bool TTwFaultInjector::Chance(double Rate) {
  // Drawn even at rate 0, so that each rate changes only its own faults' places.
  const double Draw = std::uniform_real_distribution<double>(0.0, 1.0)(FRandom);
  return Draw < Rate;
}

std::string TTwFaultInjector::Pass(const std::string& Burst, std::vector<TFault>& Faults,
                                   int& StallMs) {
  StallMs = 0;
  const uint64_t First = FOffset;
  // Counts input bytes, lost and dropped ones included, so logged offsets are places in what was
  // sent, not in what came out.
  FOffset += Burst.size();
  const bool Stall = Chance(FRates.Stall);
  const int StallFor = std::uniform_int_distribution<int>(500, 3000)(FRandom);
  if (Stall) {
    StallMs = StallFor;
    Faults.push_back({First, "stall " + std::to_string(StallFor) + " ms"});
  }
  const bool Lose = Chance(FRates.LoseReply);
  // A stall drawn above still stands in StallMs when the burst is lost.
  if (Lose && !Burst.empty() && Burst.size() <= TTwFaultRates::KReplyBytes) {
    Faults.push_back({First, "lose-reply " + std::to_string(Burst.size()) + " bytes"});
    return "";
  }
  std::string Out;
  Out.reserve(Burst.size() + 4);
  for (size_t I = 0; I < Burst.size(); ++I) {
    const uint64_t Offset = First + I;
    uint8_t B = static_cast<uint8_t>(Burst[I]);
    const bool Drop = Chance(FRates.Drop);
    const bool Flip = Chance(FRates.Flip);
    const bool Insert = Chance(FRates.Insert);
    const bool Duplicate = Chance(FRates.Duplicate);
    const uint8_t Garbage = static_cast<uint8_t>(FRandom() & 0xFF);
    const int Bit = static_cast<int>(FRandom() % 8);
    if (Insert) {
      Out += static_cast<char>(Garbage);
      Faults.push_back({Offset, "insert " + Hex(Garbage)});
    }
    // An inserted byte goes out even when this one is dropped; a drop skips the flip and the
    // doubling.
    if (Drop) {
      Faults.push_back({Offset, "drop " + Hex(B)});
      continue;
    }
    if (Flip) {
      // 0x41 with Bit 1 becomes 0x43, and a duplicate then repeats 0x43.
      const uint8_t Flipped = static_cast<uint8_t>(B ^ (1u << Bit));
      Faults.push_back({Offset, "flip " + Hex(B) + "->" + Hex(Flipped)});
      B = Flipped;
    }
    Out += static_cast<char>(B);
    if (Duplicate) {
      Out += static_cast<char>(B);
      Faults.push_back({Offset, "duplicate " + Hex(B)});
    }
  }
  return Out;
}
