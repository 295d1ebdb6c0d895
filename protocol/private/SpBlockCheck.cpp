/*
 * Computes a block's check, and verifies a received one by computing it afresh.
 */
#include "SpBlockCheck.h"

#include "SpCrc32.h"

#include <cstring>

int SpBlockCheck(const uint8_t* Data, int Length, bool Checksum, uint8_t* Check) {
  if (Checksum) {
    // The sum wraps at 256: 0xFF and 0x02 give 0x01.
    uint8_t Sum = 0;
    for (int I = 0; I < Length; ++I)
      Sum = static_cast<uint8_t>(Sum + Data[I]);
    Check[0] = Sum;
    return 1;
  }
  uint16_t Crc = 0;
  for (int I = 0; I < Length; ++I)
    Crc = UpdateCrc16(Data[I], Crc);
  Check[0] = static_cast<uint8_t>(Crc >> 8);
  Check[1] = static_cast<uint8_t>(Crc & 0xFF);
  return 2;
}

bool SpBlockCheckMatches(const uint8_t* Data, int Length, bool Checksum, const uint8_t* Received) {
  // Room for the longer check; with Checksum only the first byte is set and compared.
  uint8_t Expected[2];
  const int Count = SpBlockCheck(Data, Length, Checksum, Expected);
  return std::memcmp(Expected, Received, static_cast<size_t>(Count)) == 0;
}
