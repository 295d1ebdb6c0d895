/*
 * Computes SHA-256 over data that arrives in pieces of whatever size. Update gathers bytes in
 * FBlock and passes each full block of 64 to Compress, which mixes it into FState. Final adds the
 * padding and the length, writes out the state and resets the object. Between calls FBlockUsed
 * stays below 64, which Final relies on for its first padding byte.
 */
#include "TwSha256.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// N must be 1 to 31: a shift by 32 bits is undefined.
constexpr uint32_t Rotr(uint32_t X, int N) {
  return (X >> N) | (X << (32 - N));
}

} // namespace

void TTwSha256::Reset() {
  FState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  FBlockUsed = 0;
  FLength = 0;
}

void TTwSha256::Compress(const uint8_t* Block) {
  uint32_t W[64];
  for (int t = 0; t < 16; ++t) {
    // Words are read with the high byte first on any machine: 61 62 63 80 becomes 0x61626380.
    W[t] = uint32_t(Block[4 * t]) << 24 | uint32_t(Block[4 * t + 1]) << 16 |
           uint32_t(Block[4 * t + 2]) << 8 | uint32_t(Block[4 * t + 3]);
  }
  for (int t = 16; t < 64; ++t) {
    uint32_t S0 = Rotr(W[t - 15], 7) ^ Rotr(W[t - 15], 18) ^ (W[t - 15] >> 3);
    uint32_t S1 = Rotr(W[t - 2], 17) ^ Rotr(W[t - 2], 19) ^ (W[t - 2] >> 10);
    W[t] = W[t - 16] + S0 + W[t - 7] + S1;
  }
  // The rounds work on copies, because the old state is added back at the end.
  uint32_t A = FState[0], B = FState[1], C = FState[2], D = FState[3];
  uint32_t E = FState[4], F = FState[5], G = FState[6], H = FState[7];
  for (int t = 0; t < 64; ++t) {
    uint32_t S1 = Rotr(E, 6) ^ Rotr(E, 11) ^ Rotr(E, 25);
    uint32_t Ch = (E & F) ^ (~E & G);
    uint32_t T1 = H + S1 + Ch + K[t] + W[t];
    uint32_t S0 = Rotr(A, 2) ^ Rotr(A, 13) ^ Rotr(A, 22);
    uint32_t Maj = (A & B) ^ (A & C) ^ (B & C);
    uint32_t T2 = S0 + Maj;
    // The order matters: each variable takes its neighbour's value before that neighbour is
    // overwritten.
    H = G;
    G = F;
    F = E;
    E = D + T1;
    D = C;
    C = B;
    B = A;
    A = T1 + T2;
  }
  FState[0] += A;
  FState[1] += B;
  FState[2] += C;
  FState[3] += D;
  FState[4] += E;
  FState[5] += F;
  FState[6] += G;
  FState[7] += H;
}

void TTwSha256::Update(const void* Data, size_t Count) {
  auto* P = static_cast<const uint8_t*>(Data);
  FLength += Count;
  while (Count > 0) {
    // With an empty block, 100 bytes compress once and leave 36 waiting.
    size_t Take = std::min(Count, FBlock.size() - FBlockUsed);
    std::memcpy(FBlock.data() + FBlockUsed, P, Take);
    FBlockUsed += Take;
    P += Take;
    Count -= Take;
    if (FBlockUsed == FBlock.size()) {
      Compress(FBlock.data());
      FBlockUsed = 0;
    }
  }
}

TTwSha256::TDigest TTwSha256::Final() {
  // Padding goes straight into FBlock, so the length counts message bytes only.
  uint64_t Bits = FLength * 8;
  FBlock[FBlockUsed++] = 0x80;
  // The last 8 bytes of the final block hold the length. A message of 55 bytes fills 56 with its
  // 0x80 and fits; one of 56 reaches 57 and needs a further block.
  if (FBlockUsed > 56) {
    std::memset(FBlock.data() + FBlockUsed, 0, FBlock.size() - FBlockUsed);
    Compress(FBlock.data());
    FBlockUsed = 0;
  }
  std::memset(FBlock.data() + FBlockUsed, 0, 56 - FBlockUsed);
  for (int i = 0; i < 8; ++i) {
    // High byte first: a message of 3 bytes is 24 bits, so only the last byte is set, to 0x18.
    FBlock[56 + i] = uint8_t(Bits >> (56 - 8 * i));
  }
  Compress(FBlock.data());
  TDigest Digest;
  for (int i = 0; i < 8; ++i) {
    Digest[4 * i] = uint8_t(FState[i] >> 24);
    Digest[4 * i + 1] = uint8_t(FState[i] >> 16);
    Digest[4 * i + 2] = uint8_t(FState[i] >> 8);
    Digest[4 * i + 3] = uint8_t(FState[i]);
  }
  Reset();
  return Digest;
}

std::string TTwSha256::ToHex(const TDigest& Digest) {
  static const char Hex[] = "0123456789abcdef";
  std::string Text;
  for (uint8_t B : Digest) {
    Text += Hex[B >> 4];
    Text += Hex[B & 15];
  }
  return Text;
}

std::string TTwSha256::HexOf(const void* Data, size_t Count) {
  TTwSha256 Hash;
  Hash.Update(Data, Count);
  return ToHex(Hash.Final());
}

// An empty file still gives a digest, so an empty result always means that opening or reading
// failed.
std::string TTwSha256::HexOfFile(const std::string& Path) {
  std::unique_ptr<FILE, int (*)(FILE*)> File(std::fopen(Path.c_str(), "rb"), &std::fclose);
  if (!File) {
    return "";
  }
  TTwSha256 Hash;
  char Buf[65536];
  size_t Got;
  while ((Got = std::fread(Buf, 1, sizeof Buf, File.get())) > 0) {
    Hash.Update(Buf, Got);
  }
  // fread returns 0 at the end and on an error alike; this check keeps a partly read file from
  // getting a digest.
  if (std::ferror(File.get())) {
    return "";
  }
  return ToHex(Hash.Final());
}
