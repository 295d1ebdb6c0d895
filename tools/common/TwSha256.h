// SHA-256 (FIPS 180-4): the digest the simulator prints for a received image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class TTwSha256 {
public:
  using TDigest = std::array<uint8_t, 32>;

  TTwSha256() { Reset(); }
  void Reset();
  void Update(const void* Data, size_t Count);
  // Pads, returns the digest and leaves the object reset for the next message.
  TDigest Final();

  static std::string ToHex(const TDigest& Digest);
  static std::string HexOf(const void* Data, size_t Count);
  // The digest of a file's contents in lower-case hex; empty when it cannot be read.
  static std::string HexOfFile(const std::string& Path);

private:
  void Compress(const uint8_t* Block);

  std::array<uint32_t, 8> FState{};
  std::array<uint8_t, 64> FBlock{};
  size_t FBlockUsed = 0;
  uint64_t FLength = 0; // bytes hashed so far
};
