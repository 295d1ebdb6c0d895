/*
 * Runs a program with its standard output and error on two pipes, each emptied by its own thread,
 * so a full pipe can't stall the program. The readers append under one lock and wake whoever waits
 * for a text. The process is reaped once, by Wait or else by the destructor, and the readers end
 * when their pipe does.
 */
#include "ChildProcess.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

TChildProcess::TChildProcess(const std::vector<std::string>& Argv) {
  int Out[2], Err[2];
  // Close-on-exec keeps these four ends out of the program; dup2 clears the flag on its copies 1
  // and 2.
  if (::pipe2(Out, O_CLOEXEC) != 0 || ::pipe2(Err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::vector<char*> Args;
  for (const auto& A : Argv)
    Args.push_back(const_cast<char*>(A.c_str()));
  Args.push_back(nullptr);
  FPid = ::fork();
  if (FPid == 0) {
    ::dup2(Out[1], 1);
    ::dup2(Err[1], 2);
    ::execv(Args[0], Args.data());
    ::_exit(127);
  }
  ::close(Out[1]);
  ::close(Err[1]);
  if (FPid < 0)
    throw std::runtime_error("fork failed");
  FOutReader = std::thread([this, Fd = Out[0]] { Collect(Fd, FOut); });
  FErrReader = std::thread([this, Fd = Err[0]] { Collect(Fd, FErr); });
}

TChildProcess::~TChildProcess() {
  if (!FReaped && FPid > 0) {
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
  }
  if (FOutReader.joinable())
    FOutReader.join();
  if (FErrReader.joinable())
    FErrReader.join();
}

void TChildProcess::Collect(int Fd, std::string& Into) {
  char Buf[4096];
  for (;;) {
    const ssize_t N = ::read(Fd, Buf, sizeof Buf);
    if (N <= 0)
      break;
    std::lock_guard<std::mutex> Guard(FLock);
    Into.append(Buf, static_cast<size_t>(N));
    FChanged.notify_all();
  }
  ::close(Fd);
}

bool TChildProcess::WaitForError(const std::string& Text, int TimeoutMs) {
  std::unique_lock<std::mutex> Guard(FLock);
  return FChanged.wait_for(Guard, std::chrono::milliseconds(TimeoutMs),
                           [&] { return FErr.find(Text) != std::string::npos; });
}

int TChildProcess::Wait(int TimeoutMs) {
  if (!FReaped) {
    // A pidfd turns readable when the process ends, so poll can wait for that with a time limit.
    // Without one, the WNOHANG call below checks just once.
    const int PidFd = static_cast<int>(::syscall(SYS_pidfd_open, FPid, 0));
    if (PidFd >= 0) {
      struct pollfd P {
        PidFd, POLLIN, 0
      };
      ::poll(&P, 1, TimeoutMs);
      ::close(PidFd);
    }
    int Status = 0;
    if (::waitpid(FPid, &Status, WNOHANG) != FPid)
      return -1;
    // The process id may be reused from here on; this flag stops Signal and the destructor from
    // using it.
    FReaped = true;
    FStatus = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    // Joining waits for end of file on both pipes, which makes the collected texts complete.
    FOutReader.join();
    FErrReader.join();
  }
  return FStatus;
}

void TChildProcess::Signal(int Number) {
  if (!FReaped && FPid > 0)
    ::kill(FPid, Number);
}

std::string TChildProcess::Output() {
  std::lock_guard<std::mutex> Guard(FLock);
  return FOut;
}

std::string TChildProcess::Error() {
  std::lock_guard<std::mutex> Guard(FLock);
  return FErr;
}

std::string LastLine(const std::string& Text) {
  std::string T = Text;
  while (!T.empty() && (T.back() == '\n' || T.back() == '\r'))
    T.pop_back();
  const auto Pos = T.find_last_of("\n\r");
  return Pos == std::string::npos ? T : T.substr(Pos + 1);
}
