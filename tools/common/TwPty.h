// A pseudo-terminal pair of the simulator: this side holds the master; a program
// opens the slave by its path. A descriptor of the slave stays open here as well,
// set to raw mode, so the line neither echoes nor hangs up between the users.
#pragma once

#include <string>

class TTwPty {
public:
  // Throws std::runtime_error when no pseudo-terminal can be had.
  TTwPty();
  ~TTwPty();
  TTwPty(const TTwPty&) = delete;
  TTwPty& operator=(const TTwPty&) = delete;

  int MasterFd() const { return FMaster; }
  const std::string& SlavePath() const { return FSlavePath; }
  // This side's own descriptor of the slave (raw mode; for flow control).
  int SlaveFd() const { return FSlaveKeeper; }

private:
  int FMaster = -1;
  int FSlaveKeeper = -1;
  std::string FSlavePath;
};
