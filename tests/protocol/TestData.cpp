/*
 * Builds the frames a block sender is expected to emit, and handles the scratch files tests work
 * on. ExpectedFrame pads the data and appends either a byte sum or the result of BitwiseCrc16. The
 * file helpers share no state; failures to create, write or open throw, while cleanup stays
 * silent.
 */
#include "TestData.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

uint16_t BitwiseCrc16(const uint8_t* Data, size_t Count) {
  uint16_t Crc = 0;
  for (size_t I = 0; I < Count; ++I) {
    // Each byte enters at the top, high bit first: a lone 0x01 becomes 0x0100, reaches 0x8000
    // after seven shifts, and the eighth gives 0x1021.
    Crc ^= static_cast<uint16_t>(Data[I] << 8);
    for (int Bit = 0; Bit < 8; ++Bit)
      Crc = (Crc & 0x8000) ? static_cast<uint16_t>((Crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(Crc << 1);
  }
  return Crc;
}

TBytes ExpectedFrame(int Number, const TBytes& Data, size_t Length, bool Checksum) {
  TBytes Block(Length, 0);
  // Data beyond Length is cut off; shorter data keeps the zero fill, which the checksum also
  // covers.
  std::copy(Data.begin(), Data.begin() + std::min(Data.size(), Length), Block.begin());
  TBytes Frame;
  Frame.push_back(Length == 128 ? 0x01 : 0x02);
  Frame.push_back(static_cast<uint8_t>(Number & 0xFF));
  // The number wraps at 256, and both bytes add up to 255: block 257 gives 0x01, 0xFE.
  Frame.push_back(static_cast<uint8_t>(255 - (Number & 0xFF)));
  Frame.insert(Frame.end(), Block.begin(), Block.end());
  if (Checksum) {
    unsigned Sum = 0;
    for (uint8_t B : Block)
      Sum += B;
    Frame.push_back(static_cast<uint8_t>(Sum & 0xFF));
  } else {
    const uint16_t Crc = BitwiseCrc16(Block.data(), Block.size());
    Frame.push_back(static_cast<uint8_t>(Crc >> 8));
    Frame.push_back(static_cast<uint8_t>(Crc & 0xFF));
  }
  return Frame;
}

std::string MakeTempDir() {
  // A new folder of its own: create_directory reports false for an existing one.
  std::random_device Seed;
  std::mt19937_64 Random(Seed());
  for (int Attempt = 0; Attempt < 100; ++Attempt) {
    const auto Path =
        std::filesystem::temp_directory_path() / ("twr52-proto-" + std::to_string(Random()));
    if (std::filesystem::create_directory(Path))
      return Path.string();
  }
  throw std::runtime_error("cannot create a folder in the temporary folder");
}

void RemoveTree(const std::string& Path) {
  std::error_code Ignored;
  // The error_code overload reports failures without throwing, so a missing folder is fine.
  std::filesystem::remove_all(Path, Ignored);
}

void WriteFile(const std::string& Path, const TBytes& Data) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
  if (!Out)
    throw std::runtime_error("cannot write " + Path);
}

TBytes ReadFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In)
    throw std::runtime_error("cannot read " + Path);
  return TBytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

bool PathExists(const std::string& Path) {
  std::error_code Ignored;
  // symlink_status doesn't follow links, so a dangling link still counts as existing.
  return std::filesystem::symlink_status(Path, Ignored).type() !=
         std::filesystem::file_type::not_found;
}

std::string ToText(const TBytes& Data) {
  return std::string(Data.begin(), Data.end());
}
