// The far end of a serial line for the engine's tests: the master side of a
// pseudo-terminal pair, read and written with deadlines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using TBytes = std::vector<uint8_t>;

class TPtyPeer {
public:
  // Opens a raw pty pair; the engine's port opens SlavePath().
  TPtyPeer();
  ~TPtyPeer();
  TPtyPeer(const TPtyPeer&) = delete;
  TPtyPeer& operator=(const TPtyPeer&) = delete;

  const std::string& SlavePath() const { return FSlavePath; }
  int MasterFd() const { return FMaster; }
  int SlaveFd() const { return FSlave; }

  void Write(const TBytes& Data);
  void Write(uint8_t Byte) { Write(TBytes{Byte}); }
  // Exactly Count bytes, or fewer when TimeoutMs passes first.
  TBytes Read(size_t Count, int TimeoutMs = 5000);
  // The next byte, -1 on time-out.
  int ReadByte(int TimeoutMs = 5000);
  // Whatever arrives until the line has been quiet for QuietMs.
  TBytes Drain(int QuietMs = 150);

private:
  int FMaster = -1;
  int FSlave = -1; // kept open so the master never sees a hang-up between opens
  std::string FSlavePath;
};

// Test data: Count bytes of a fixed pseudo-random pattern.
TBytes PatternBytes(size_t Count, uint32_t Seed = 1);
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
