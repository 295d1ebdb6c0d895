// Test data and files for the engine's tests, the same on every system.
#pragma once

#include "TestPattern.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The control bytes as the tests' peers write and expect them: spelled out here,
// not taken from the engine's header, so that a wrong value there shows.
inline constexpr uint8_t kSOH = 0x01, kSTX = 0x02, kEOT = 0x04, kACK = 0x06, kNAK = 0x15,
                         kCAN = 0x18;
// CRC-16/XMODEM computed bit by bit, independent of the engine's table.
uint16_t BitwiseCrc16(const uint8_t* Data, size_t Count);
// A frame as the block layer must send it: start byte, number, complement, the
// Length data bytes (zero-padded), CRC-16 high/low or the 8-bit sum.
TBytes ExpectedFrame(int Number, const TBytes& Data, size_t Length, bool Checksum);

std::string MakeTempDir();
void RemoveTree(const std::string& Path);
void WriteFile(const std::string& Path, const TBytes& Data);
TBytes ReadFile(const std::string& Path);
bool PathExists(const std::string& Path);
std::string ToText(const TBytes& Data);
