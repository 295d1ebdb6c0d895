/*
 * Takes bits 16 to 23 of a seeded linear congruential generator, whose lowest bits repeat soonest.
 */
#include "TestPattern.h"

TBytes PatternBytes(size_t Count, uint32_t Seed) {
  TBytes Result(Count);
  uint32_t X = Seed * 2654435761u + 12345;
  for (auto& B : Result) {
    X = X * 1103515245u + 12345u;
    B = static_cast<uint8_t>(X >> 16);
  }
  return Result;
}
