/*
 * Provides the far end of a serial line on a pseudo-terminal master, plus the data, frame and file
 * helpers the tests share. Reads work against a deadline and hand back what came in time, while
 * writes keep going until all bytes are accepted. ExpectedFrame builds frames independently of the
 * engine, using the bit-by-bit CRC here, so it can serve both as the expected value and as a
 * peer's output.
 */
#include "PtyPeer.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

TPtyPeer::TPtyPeer() {
  char Name[256];
  struct termios Raw;
  std::memset(&Raw, 0, sizeof Raw);
  // Raw mode turns off echo, line editing and character translation, any of which would alter
  // binary frames.
  cfmakeraw(&Raw);
  cfsetspeed(&Raw, B115200);
  if (::openpty(&FMaster, &FSlave, Name, &Raw, nullptr) != 0)
    throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
  ::fcntl(FMaster, F_SETFD, FD_CLOEXEC);
  ::fcntl(FSlave, F_SETFD, FD_CLOEXEC);
  FSlavePath = Name;
}

TPtyPeer::~TPtyPeer() {
  ::close(FMaster);
  ::close(FSlave);
}

void TPtyPeer::Write(const TBytes& Data) {
  size_t Done = 0;
  while (Done < Data.size()) {
    const ssize_t N = ::write(FMaster, Data.data() + Done, Data.size() - Done);
    if (N < 0) {
      if (errno == EINTR)
        continue;
      if (errno == EAGAIN) {
        // The pty buffer is full: wait for the other side to read. There is no overall deadline,
        // so a side that never reads keeps the call here.
        struct pollfd P {
          FMaster, POLLOUT, 0
        };
        ::poll(&P, 1, 100);
        continue;
      }
      throw std::runtime_error(std::string("pty write: ") + std::strerror(errno));
    }
    Done += static_cast<size_t>(N);
  }
}

TBytes TPtyPeer::Read(size_t Count, int TimeoutMs) {
  using Clock = std::chrono::steady_clock;
  // One deadline covers the whole request, however many pieces the bytes arrive in.
  const auto Deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  TBytes Result;
  uint8_t Buf[4096];
  while (Result.size() < Count) {
    const auto Left =
        std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
    if (Left <= 0)
      break;
    struct pollfd P {
      FMaster, POLLIN, 0
    };
    const int R = ::poll(&P, 1, static_cast<int>(Left));
    // A time-out or an interrupted poll goes back to the deadline check, which decides whether to
    // stop.
    if (R <= 0)
      continue;
    // Never takes more than was asked for, so later bytes stay for the next call: a Count of 5000
    // reads at most 4096, then the remaining 904.
    const size_t Want = std::min(sizeof Buf, Count - Result.size());
    const ssize_t N = ::read(FMaster, Buf, Want);
    if (N > 0)
      Result.insert(Result.end(), Buf, Buf + N);
  }
  return Result;
}

// Bytes are unsigned, so -1 cannot be confused with a received 0xFF.
int TPtyPeer::ReadByte(int TimeoutMs) {
  const TBytes B = Read(1, TimeoutMs);
  return B.empty() ? -1 : B[0];
}

// Ends only when a whole window of QuietMs brings nothing; a line that keeps talking keeps it
// running.
TBytes TPtyPeer::Drain(int QuietMs) {
  TBytes Result;
  for (;;) {
    TBytes B = Read(4096, QuietMs);
    if (B.empty())
      return Result;
    Result.insert(Result.end(), B.begin(), B.end());
  }
}

// The same Seed always gives the same bytes, so a test can rebuild what it sent. The output comes
// from bits 16 to 23 because the low bits of such a generator repeat after short periods.
TBytes PatternBytes(size_t Count, uint32_t Seed) {
  TBytes Result(Count);
  uint32_t X = Seed * 2654435761u + 12345;
  for (auto& B : Result) {
    X = X * 1103515245u + 12345u;
    B = static_cast<uint8_t>(X >> 16);
  }
  return Result;
}

// Most significant bit first, starting from 0. The single byte 0x01 becomes 0x0100, is shifted to
// 0x8000 in seven steps, and the eighth shifts that bit out and leaves 0x1021.
uint16_t BitwiseCrc16(const uint8_t* Data, size_t Count) {
  uint16_t Crc = 0;
  for (size_t I = 0; I < Count; ++I) {
    Crc ^= static_cast<uint16_t>(Data[I] << 8);
    for (int Bit = 0; Bit < 8; ++Bit)
      Crc = (Crc & 0x8000) ? static_cast<uint16_t>((Crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(Crc << 1);
  }
  return Crc;
}

TBytes ExpectedFrame(int Number, const TBytes& Data, size_t Length, bool Checksum) {
  TBytes Block(Length, 0);
  // Data longer than Length is cut, and shorter data leaves the zero padding in place. The check
  // below covers the padding too.
  std::copy(Data.begin(), Data.begin() + std::min(Data.size(), Length), Block.begin());
  TBytes Frame;
  Frame.push_back(Length == 128 ? 0x01 : 0x02);
  Frame.push_back(static_cast<uint8_t>(Number & 0xFF));
  // The number and its complement add up to 255: Number 257 gives 0x01 and 0xFE.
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
  std::string Template = (std::filesystem::temp_directory_path() / "twr52-proto-XXXXXX").string();
  // mkdtemp replaces the X's in place, so Template holds the real name afterwards.
  if (::mkdtemp(Template.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  return Template;
}

void RemoveTree(const std::string& Path) {
  // The error_code overload keeps a failed removal from throwing during a test's clean-up.
  std::error_code Ignored;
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
  // symlink_status does not follow links, so a link whose target is gone still counts as existing.
  return std::filesystem::symlink_status(Path, Ignored).type() !=
         std::filesystem::file_type::not_found;
}

std::string ToText(const TBytes& Data) {
  return std::string(Data.begin(), Data.end());
}
