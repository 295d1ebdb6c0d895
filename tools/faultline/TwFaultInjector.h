// The faults of a bad serial line, for one direction, drawn from a seeded random
// generator: bytes dropped, bits flipped, garbage bytes inserted, bytes doubled,
// a whole short burst (a reply: ACK, NAK, 'C', CAN CAN) lost, and stalls of
// 0.5-3 s. The same seed and the same bytes give the same faults.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

struct TTwFaultRates {
  double Drop = 0;      // per byte
  double Flip = 0;      // per byte: one bit of it inverted
  double Insert = 0;    // per byte: a random byte before it
  double Duplicate = 0; // per byte: sent twice
  double Stall = 0;     // per burst read from the line: hold this direction 0.5-3 s
  double LoseReply = 0; // per burst of at most KReplyBytes bytes: dropped whole
  // The longest burst that counts as a reply.
  static constexpr size_t KReplyBytes = 8;
};

class TTwFaultInjector {
public:
  struct TFault {
    uint64_t Offset;  // of the byte (or the burst's first byte) in this direction
    std::string Text; // "drop 0x41", "flip 0x41->0x43", "stall 1234 ms", ...
  };

  TTwFaultInjector(const TTwFaultRates& Rates, uint64_t Seed);

  // One burst as read from the line: returns what goes on, appends the faults
  // made to Faults, and sets StallMs (0: none) for a stall before it goes on.
  std::string Pass(const std::string& Burst, std::vector<TFault>& Faults, int& StallMs);

private:
  bool Chance(double Rate);

  TTwFaultRates FRates;
  std::mt19937_64 FRandom;
  uint64_t FOffset = 0;
};
