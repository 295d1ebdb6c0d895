// A block's check as it travels behind the block's data: the 8-bit sum in one
// byte, or CRC-16/XMODEM in two, high byte first. The sender frames its blocks
// with it and the receiver verifies them with it, so the two sides cannot
// disagree on the value or its byte order.
#pragma once

#include <cstdint>

// How many check bytes follow a block's data.
constexpr int SpBlockCheckLength(bool Checksum) {
  return Checksum ? 1 : 2;
}

// Writes the check of Data's first Length bytes into Check as the line carries
// it (the 8-bit sum with Checksum, else the CRC); returns how many bytes it wrote.
int SpBlockCheck(const uint8_t* Data, int Length, bool Checksum, uint8_t* Check);

// Whether the check bytes received behind a block belong to its data.
bool SpBlockCheckMatches(const uint8_t* Data, int Length, bool Checksum, const uint8_t* Received);
