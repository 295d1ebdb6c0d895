// The far end of a serial line for the tests: a pseudo-terminal pair whose
// master side the test holds, read and written with deadlines; the code under
// test opens the slave by its path. POSIX only.
#pragma once

#include "TestPattern.h"

#include <string>

class TSpTestPty {
public:
  enum TLineMode {
    lmRaw,          // raw at 115200, as a peer program expects its line
    lmSystemDefault // as openpty leaves it (cooked), so a test sees what a port sets itself
  };
  // Throws std::runtime_error when no pseudo-terminal can be had.
  explicit TSpTestPty(TLineMode Mode = lmRaw);
  ~TSpTestPty();
  TSpTestPty(const TSpTestPty&) = delete;
  TSpTestPty& operator=(const TSpTestPty&) = delete;

  const std::string& SlavePath() const { return FSlavePath; }
  int MasterFd() const { return FMaster; }
  // This side's descriptor of the slave: while it is open the master never sees
  // a hang-up between two users of the line; -1 after CloseSlave.
  int SlaveFd() const { return FSlave; }

  // Reads and writes on the master do not block (they wait with deadlines here).
  void SetMasterNonBlocking();
  // The line's users alone hold the slave now: when the last of them closes it,
  // the master sees the hang-up.
  void CloseSlave();
  // The far end goes away (a peer killed, a cable pulled): the slave's users
  // see their line lost. Reads and writes after it do nothing.
  void CloseMaster();

  void Write(const TBytes& Data);
  void Write(uint8_t Byte) { Write(TBytes{Byte}); }
  // Exactly Count bytes, or fewer when TimeoutMs passes first.
  TBytes Read(size_t Count, int TimeoutMs = 5000);
  // The next byte, -1 on time-out.
  int ReadByte(int TimeoutMs = 5000);
  // Whatever arrives until the line has been quiet for QuietMs. The first byte
  // may take up to FirstMs when that is longer: for an answer that the code under
  // test still has to get to (a busy machine can take longer than QuietMs).
  TBytes Drain(int QuietMs = 150, int FirstMs = 0);

private:
  int FMaster = -1;
  int FSlave = -1;
  std::string FSlavePath;
};

// Opens a terminal another program made (such as one end of twr52-faultline) by
// its path, for reading and writing, not as the controlling terminal, and makes it
// raw. Flags are added to the open (O_NONBLOCK, O_CLOEXEC). Returns the
// descriptor, or -1 with errno set when it cannot be opened.
int OpenRawTerminal(const std::string& Path, int Flags);
