// CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection, no final XOR), one
// table lookup per byte.
#pragma once

#include <array>
#include <cstdint>

namespace SpCrc32Detail {
constexpr std::array<uint16_t, 256> MakeCrc16Table() {
  std::array<uint16_t, 256> Table{};
  for (unsigned I = 0; I < 256; ++I) {
    unsigned Crc = I << 8;
    for (int Bit = 0; Bit < 8; ++Bit)
      Crc = (Crc & 0x8000) ? ((Crc << 1) ^ 0x1021) : (Crc << 1);
    Table[I] = static_cast<uint16_t>(Crc & 0xFFFF);
  }
  return Table;
}
} // namespace SpCrc32Detail

inline constexpr std::array<uint16_t, 256> Crc16Table = SpCrc32Detail::MakeCrc16Table();

// The CRC after one more data byte.
constexpr uint16_t UpdateCrc16(uint8_t Data, uint16_t Crc) {
  return static_cast<uint16_t>(Crc16Table[((Crc >> 8) ^ Data) & 0xFF] ^ (Crc << 8));
}

static_assert(Crc16Table[1] == 0x1021 && Crc16Table[7] == 0x70E7 && Crc16Table[255] == 0x1EF0);
