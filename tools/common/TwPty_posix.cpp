/*
 * Opens the master, unlocks and names its slave, then keeps a raw-mode descriptor of the slave
 * until destruction. A failed step closes what was opened before it throws, as the destructor will
 * not run.
 */
#include "TwPty.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

TTwPty::TTwPty() {
  FMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (FMaster < 0 || grantpt(FMaster) != 0 || unlockpt(FMaster) != 0) {
    // The reason is read before close can overwrite errno.
    std::string Reason = std::strerror(errno);
    if (FMaster >= 0) {
      close(FMaster);
    }
    throw std::runtime_error("cannot open a pseudo-terminal: " + Reason);
  }
  char Name[128];
  if (ptsname_r(FMaster, Name, sizeof Name) != 0) {
    close(FMaster);
    throw std::runtime_error("cannot name the pseudo-terminal");
  }
  FSlavePath = Name;
  // O_NOCTTY keeps the slave from becoming this process's controlling terminal.
  FSlaveKeeper = open(Name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  termios Mode{};
  if (FSlaveKeeper < 0 || tcgetattr(FSlaveKeeper, &Mode) != 0) {
    std::string Reason = std::strerror(errno);
    if (FSlaveKeeper >= 0) {
      close(FSlaveKeeper);
    }
    close(FMaster);
    throw std::runtime_error("cannot open " + FSlavePath + ": " + Reason);
  }
  cfmakeraw(&Mode);
  cfsetspeed(&Mode, B115200);
  tcsetattr(FSlaveKeeper, TCSANOW, &Mode);
}

TTwPty::~TTwPty() {
  close(FSlaveKeeper);
  close(FMaster);
}
