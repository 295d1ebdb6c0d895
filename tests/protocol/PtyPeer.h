// The far end of a serial line for the engine's tests: the master side of a
// pseudo-terminal pair, read and written with deadlines.
#pragma once

#include "TestData.h"

#include <string>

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
  // The far end goes away (a peer killed, a cable pulled): the port sees its
  // line lost. Reads and writes after it do nothing.
  void CloseMaster();

private:
  int FMaster = -1;
  int FSlave = -1; // kept open so the master never sees a hang-up between opens
  std::string FSlavePath;
};
