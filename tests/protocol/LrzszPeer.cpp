/*
 * Starts an external program with one end of a socket pair as its standard input and output, and
 * copies bytes between the other end and the serial line on a relay thread. Either direction can
 * pass through a tamper function before it is written. A stop pipe ends the thread: its byte is
 * never read, so it stays readable for both the relay's poll and a write that is waiting. The exit
 * status is collected by Wait, or the destructor kills and reaps the program.
 */
#include "LrzszPeer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// False when StopFd turned readable first: a line nobody reads any more must not
// keep the relay from stopping.
bool WriteAll(int Fd, const char* Buf, size_t Count, int StopFd) {
  // A write may take only part of the buffer, so Buf and Count move on by what was accepted until
  // nothing is left.
  while (Count > 0) {
    const ssize_t N = ::write(Fd, Buf, Count);
    if (N < 0) {
      if (errno == EINTR)
        continue;
      // The line is full. Wait for room or for the stop pipe, then try the write again; the 100 ms
      // limit only bounds one wait, not the whole write.
      if (errno == EAGAIN) {
        struct pollfd P[2] = {{Fd, POLLOUT, 0}, {StopFd, POLLIN, 0}};
        ::poll(P, 2, 100);
        if (P[1].revents)
          return false;
        continue;
      }
      return false;
    }
    Buf += N;
    Count -= static_cast<size_t>(N);
  }
  return true;
}
} // namespace

TLrzszPeer::TLrzszPeer(int LineFd, const std::vector<std::string>& Argv, const std::string& Folder,
                       const std::string& LogPath)
    : TLrzszPeer(LineFd, Argv, Folder, LogPath, {}) {}

TLrzszPeer::TLrzszPeer(int LineFd, const std::vector<std::string>& Argv, const std::string& Folder,
                       const std::string& LogPath, TTamper ToProgram, TTamper FromProgram)
    : FLine(LineFd), FLineFlags(::fcntl(LineFd, F_GETFL)), FToProgram(std::move(ToProgram)),
      FFromProgram(std::move(FromProgram)) {
  // Writes to the line wait in poll, where a stop request reaches them.
  ::fcntl(LineFd, F_SETFL, FLineFlags | O_NONBLOCK);
  int Pair[2];
  // Close-on-exec keeps the parent's socket end and the stop pipe out of the program. The copies
  // dup2 makes on 0, 1 and 2 do not inherit that flag and survive the exec.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair) != 0 ||
      ::pipe2(FStopPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("socketpair/pipe failed");
  FSocket = Pair[0];
  // Built before the fork, because allocating in the child would not be async-signal-safe. The
  // pointers refer to Argv's own strings and are needed only until execv.
  std::vector<char*> Args;
  for (const auto& A : Argv)
    Args.push_back(const_cast<char*>(A.c_str()));
  Args.push_back(nullptr);
  const int Log = ::open(LogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  FPid = ::fork();
  if (FPid == 0) {
    // Only async-signal-safe calls until exec.
    ::dup2(Pair[1], 0);
    ::dup2(Pair[1], 1);
    if (Log >= 0)
      ::dup2(Log, 2);
    if (::chdir(Folder.c_str()) != 0)
      ::_exit(126);
    ::execv(Args[0], Args.data());
    ::_exit(127);
  }
  ::close(Pair[1]);
  if (Log >= 0)
    ::close(Log);
  if (FPid < 0)
    throw std::runtime_error("fork failed");
  // Started last, when the socket, the stop pipe and the tamper functions it uses are all in
  // place.
  FRelay = std::thread([this] { Relay(); });
}

TLrzszPeer::~TLrzszPeer() {
  if (!FReaped && FPid > 0) {
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
  }
  // The descriptors may be closed only after the join, since the relay still polls and reads them
  // until it sees this byte.
  const char Stop = 1;
  (void)!::write(FStopPipe[1], &Stop, 1);
  if (FRelay.joinable())
    FRelay.join();
  ::fcntl(FLine, F_SETFL, FLineFlags);
  ::close(FSocket);
  ::close(FStopPipe[0]);
  ::close(FStopPipe[1]);
}

// Tamper may lengthen or shorten the bytes, as the size is taken again afterwards. The result of
// WriteAll is not needed: after a stop, the next poll in Relay sees the same pipe and returns.
void TLrzszPeer::Pass(const TTamper& Tamper, const char* Buf, ssize_t Count, int To) {
  if (!Tamper) {
    WriteAll(To, Buf, static_cast<size_t>(Count), FStopPipe[0]);
    return;
  }
  std::string Bytes(Buf, static_cast<size_t>(Count));
  Tamper(Bytes);
  WriteAll(To, Bytes.data(), Bytes.size(), FStopPipe[0]);
}

void TLrzszPeer::Relay() {
  char Buf[16384];
  bool SocketOpen = true;
  for (;;) {
    struct pollfd P[3] = {{FLine, POLLIN, 0},
                          {FSocket, static_cast<short>(SocketOpen ? POLLIN : 0), 0},
                          {FStopPipe[0], POLLIN, 0}};
    if (::poll(P, 3, -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    if (P[2].revents)
      return;
    if (P[0].revents & POLLIN) {
      const ssize_t N = ::read(FLine, Buf, sizeof Buf);
      // Once the program has gone, bytes from the line are read and dropped, so the sender on the
      // other side does not block on a full pty.
      if (N > 0 && SocketOpen)
        Pass(FToProgram, Buf, N, FSocket);
    }
    // A hang-up can arrive with output still buffered, so reading continues until read returns 0
    // and the program's last bytes still reach the line.
    if (SocketOpen && (P[1].revents & (POLLIN | POLLHUP))) {
      const ssize_t N = ::read(FSocket, Buf, sizeof Buf);
      if (N > 0)
        Pass(FFromProgram, Buf, N, FLine);
      else
        SocketOpen = false; // the program has gone; keep draining the line
    }
  }
}

// The status is kept because a process can be reaped only once. The check comes before the
// deadline, so a TimeoutMs of 0 still notices a program that has ended. A status of 126 means
// chdir failed, 127 that execv did.
int TLrzszPeer::Wait(int TimeoutMs) {
  if (FReaped)
    return FStatus;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    int Status = 0;
    const int R = ::waitpid(FPid, &Status, WNOHANG);
    if (R == FPid) {
      FReaped = true;
      FStatus = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
      return FStatus;
    }
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          Deadline - std::chrono::steady_clock::now())
                          .count();
    if (Left <= 0)
      return -1;
    // The process descriptor turns readable when the program ends.
    const int PidFd = static_cast<int>(::syscall(SYS_pidfd_open, FPid, 0));
    if (PidFd < 0)
      return -1;
    struct pollfd P {
      PidFd, POLLIN, 0
    };
    ::poll(&P, 1, static_cast<int>(Left));
    ::close(PidFd);
  }
}

// Each folder is tried with the plain name and then with an "l" in front: "rb" looks for
// /usr/bin/rb, then /usr/bin/lrb, before the next folder.
std::string FindLrzsz(const std::string& Name) {
  for (const char* Dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
    for (const std::string& Candidate : {Name, "l" + Name}) {
      const std::string Path = Dir + Candidate;
      if (::access(Path.c_str(), X_OK) == 0)
        return Path;
    }
  }
  return {};
}
