/*
 * Forks a child that is held on a pipe until three software counters are attached to it, then lets
 * it exec. Wait reaps the child and stores its exit status and rusage. Cpu reads the counters,
 * using the stored rusage for CPU time and switches where a counter gives no value, so that
 * fallback means something only after Wait has reaped the child. Wait and the destructor share
 * FReaped, which decides who still has to collect the process.
 */
#include "YModemBenchProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/perf_event.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// A refused counter comes back as -1, which ReadCounter passes on as "no value", so the run goes
// on without it. The zeroed attributes leave the counter enabled from the moment it opens.
int OpenCounter(int Pid, uint64_t Config) {
  perf_event_attr Attr;
  std::memset(&Attr, 0, sizeof Attr);
  Attr.type = PERF_TYPE_SOFTWARE;
  Attr.size = sizeof Attr;
  Attr.config = Config;
  Attr.inherit = 1; // every thread the program starts counts too
  return static_cast<int>(::syscall(SYS_perf_event_open, &Attr, Pid, -1, -1, PERF_FLAG_FD_CLOEXEC));
}

double ReadCounter(int Fd) {
  uint64_t Value = 0;
  if (Fd < 0 || ::read(Fd, &Value, sizeof Value) != sizeof Value)
    return -1;
  return static_cast<double>(Value);
}
} // namespace

TYModemBenchProcess::TYModemBenchProcess(const std::vector<std::string>& Argv,
                                         const std::string& Folder, int Io,
                                         const std::string& LogPath) {
  std::vector<char*> Args;
  for (const auto& A : Argv)
    Args.push_back(const_cast<char*>(A.c_str()));
  // execv needs the closing null pointer. The array is built before the fork because allocating
  // memory in the child is not async-signal-safe.
  Args.push_back(nullptr);
  const int Log = ::open(LogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int Null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  // The child waits for the counters before it execs, so they see all of it.
  int Go[2];
  if (Log < 0 || Null < 0 || ::pipe2(Go, O_CLOEXEC) != 0) {
    if (Log >= 0)
      ::close(Log);
    if (Null >= 0)
      ::close(Null);
    throw std::runtime_error("cannot open " + LogPath + " or /dev/null");
  }
  FPid = ::fork();
  if (FPid == 0) {
    // Only async-signal-safe calls until exec.
    char Byte;
    ::close(Go[1]);
    // No byte is ever sent: read returns 0 once the parent closes its write end. The child closed
    // its own copy first, or it would wait for itself.
    while (::read(Go[0], &Byte, 1) < 0 && errno == EINTR) {
    }
    const int In = Io >= 0 ? Io : Null;
    ::dup2(In, 0);
    ::dup2(In, 1);
    ::dup2(Log, 2);
    // A failed chdir or exec reaches the caller of Wait as an ordinary exit status, 126 or 127.
    if (::chdir(Folder.c_str()) != 0)
      ::_exit(126);
    ::execv(Args[0], Args.data());
    ::_exit(127);
  }
  ::close(Go[0]);
  ::close(Log);
  ::close(Null);
  if (FPid < 0) {
    ::close(Go[1]);
    throw std::runtime_error("fork failed");
  }
  const uint64_t Configs[3] = {PERF_COUNT_SW_TASK_CLOCK, PERF_COUNT_SW_CONTEXT_SWITCHES,
                               PERF_COUNT_SW_CPU_MIGRATIONS};
  for (int I = 0; I < 3; ++I)
    FCounters[I] = OpenCounter(FPid, Configs[I]);
  ::close(Go[1]); // the child's read ends: it execs
}

TYModemBenchProcess::~TYModemBenchProcess() {
  // Once reaped, the pid may belong to another process, so it must not be signalled.
  if (!FReaped && FPid > 0) {
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
  }
  for (int Fd : FCounters)
    if (Fd >= 0)
      ::close(Fd);
}

std::optional<int> TYModemBenchProcess::Wait(int TimeoutMs) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  const int PidFd = static_cast<int>(::syscall(SYS_pidfd_open, FPid, 0));
  // After the child is reaped, a further call skips the loop and returns the stored status.
  while (!FReaped) {
    int Status = 0;
    struct rusage Usage;
    // Tried before the deadline is checked, so a program that has already ended is reaped even
    // with a timeout of 0.
    const int R = ::wait4(FPid, &Status, WNOHANG, &Usage);
    if (R == FPid) {
      FReaped = true;
      if (WIFEXITED(Status))
        FStatus = WEXITSTATUS(Status);
      // 1 s and 500000 us of user and system time together give 1000 + 500 = 1500 ms.
      FRusageMs = (Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) * 1e3 +
                  (Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e3;
      FRusageSwitches = static_cast<double>(Usage.ru_nvcsw + Usage.ru_nivcsw);
      break;
    }
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          Deadline - std::chrono::steady_clock::now())
                          .count();
    if (Left <= 0 || PidFd < 0)
      break;
    // The process descriptor turns readable when the program ends.
    struct pollfd P {
      PidFd, POLLIN, 0
    };
    ::poll(&P, 1, static_cast<int>(Left));
  }
  if (PidFd >= 0)
    ::close(PidFd);
  return FStatus;
}

TYModemCpu TYModemBenchProcess::Cpu() const {
  TYModemCpu Cpu;
  const double TaskNs = ReadCounter(FCounters[0]);
  const double Switches = ReadCounter(FCounters[1]);
  // 2500000 ns gives 2.5 ms. Each figure falls back on its own; migrations have no rusage
  // counterpart and stay -1.
  Cpu.TaskMs = TaskNs >= 0 ? TaskNs / 1e6 : FRusageMs;
  Cpu.ContextSwitches = Switches >= 0 ? Switches : FRusageSwitches;
  Cpu.Migrations = ReadCounter(FCounters[2]);
  return Cpu;
}
