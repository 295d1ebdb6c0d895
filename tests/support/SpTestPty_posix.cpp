/*
 * Opens a pseudo-terminal pair and works its master side: writes are retried until all bytes are
 * out, reads run against a deadline. ReadByte and Drain both go through Read, so its loop does the
 * waiting for all three. A closed end is marked by -1, which makes a second close do nothing.
 */
#include "SpTestPty.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

TSpTestPty::TSpTestPty(TLineMode Mode) {
  char Name[256];
  termios Raw{};
  cfmakeraw(&Raw);
  cfsetspeed(&Raw, B115200);
  if (::openpty(&FMaster, &FSlave, Name, Mode == lmRaw ? &Raw : nullptr, nullptr) != 0)
    throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
  ::fcntl(FMaster, F_SETFD, FD_CLOEXEC);
  ::fcntl(FSlave, F_SETFD, FD_CLOEXEC);
  FSlavePath = Name;
}

TSpTestPty::~TSpTestPty() {
  CloseMaster();
  CloseSlave();
}

void TSpTestPty::SetMasterNonBlocking() {
  ::fcntl(FMaster, F_SETFL, ::fcntl(FMaster, F_GETFL) | O_NONBLOCK);
}

void TSpTestPty::CloseSlave() {
  if (FSlave >= 0)
    ::close(FSlave);
  FSlave = -1;
}

void TSpTestPty::CloseMaster() {
  if (FMaster >= 0)
    ::close(FMaster);
  FMaster = -1;
}

void TSpTestPty::Write(const TBytes& Data) {
  if (FMaster < 0)
    return;
  size_t Done = 0;
  while (Done < Data.size()) {
    const ssize_t N = ::write(FMaster, Data.data() + Done, Data.size() - Done);
    if (N < 0) {
      if (errno == EINTR)
        continue;
      if (errno == EAGAIN) {
        // A non-blocking master whose line is full: wait up to 100 ms for room, then try the rest
        // again.
        pollfd P{FMaster, POLLOUT, 0};
        ::poll(&P, 1, 100);
        continue;
      }
      throw std::runtime_error(std::string("pty write: ") + std::strerror(errno));
    }
    Done += static_cast<size_t>(N);
  }
}

TBytes TSpTestPty::Read(size_t Count, int TimeoutMs) {
  using TClock = std::chrono::steady_clock;
  // Fixed once, so bytes that trickle in don't extend the wait; each poll gets the time still
  // left.
  const auto Deadline = TClock::now() + std::chrono::milliseconds(TimeoutMs);
  TBytes Result;
  uint8_t Buf[4096];
  while (Result.size() < Count) {
    const auto Left =
        std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
    if (Left <= 0)
      break;
    pollfd P{FMaster, POLLIN, 0};
    if (::poll(&P, 1, static_cast<int>(Left)) <= 0)
      continue;
    // Bytes beyond Count stay in the line for the next call: with Count 5000 and 4096 in hand,
    // this asks for 904.
    const size_t Want = std::min(sizeof Buf, Count - Result.size());
    const ssize_t N = ::read(FMaster, Buf, Want);
    if (N > 0)
      Result.insert(Result.end(), Buf, Buf + N);
  }
  return Result;
}

int TSpTestPty::ReadByte(int TimeoutMs) {
  const TBytes B = Read(1, TimeoutMs);
  return B.empty() ? -1 : B[0];
}

TBytes TSpTestPty::Drain(int QuietMs, int FirstMs) {
  TBytes Result;
  if (FirstMs > QuietMs) {
    const int First = ReadByte(FirstMs);
    if (First < 0)
      return Result;
    Result.push_back(static_cast<uint8_t>(First));
  }
  for (;;) {
    // A round ends at 4096 bytes or after QuietMs, and an empty one ends the loop. A short answer
    // thus takes two rounds, 300 ms by default.
    TBytes B = Read(4096, QuietMs);
    if (B.empty())
      return Result;
    Result.insert(Result.end(), B.begin(), B.end());
  }
}

int OpenRawTerminal(const std::string& Path, int Flags) {
  const int Fd = ::open(Path.c_str(), O_RDWR | O_NOCTTY | Flags);
  // On failure no terminal call follows, so errno is still the one open set.
  if (Fd >= 0) {
    termios Mode{};
    ::tcgetattr(Fd, &Mode);
    cfmakeraw(&Mode);
    ::tcsetattr(Fd, TCSANOW, &Mode);
  }
  return Fd;
}
