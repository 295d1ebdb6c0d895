// A program started as a child process with its output captured line by line,
// for the end-to-end tests and the benchmarks that drive the tools as a user
// would. Every wait has a deadline; the child is killed (by its pid) when the
// object goes while it still runs.
#pragma once

#include "SpWakePoll.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class TTwChildProcess {
public:
  using TClock = std::chrono::steady_clock;

  struct TLine {
    std::string Text;
    TClock::time_point At; // when it arrived here
  };

  // Starts Argv[0] (a path) with the environment of this process, changed by
  // Env (a value of nullopt removes the variable). Throws std::runtime_error.
  TTwChildProcess(const std::vector<std::string>& Argv,
                  const std::map<std::string, std::optional<std::string>>& Env = {});
  ~TTwChildProcess();
  TTwChildProcess(const TTwChildProcess&) = delete;
  TTwChildProcess& operator=(const TTwChildProcess&) = delete;

  int Pid() const { return FPid; }

  // The first line of standard output (from index From on) for which Match holds;
  // nullopt when none came within TimeoutMs.
  std::optional<TLine> WaitForLine(const std::function<bool(const std::string&)>& Match,
                                   int TimeoutMs, size_t From = 0);
  // A line that begins with Prefix.
  std::optional<TLine> WaitForPrefix(const std::string& Prefix, int TimeoutMs);
  // The first line of standard error for which Match holds, as WaitForLine.
  std::optional<TLine> WaitForErrLine(const std::function<bool(const std::string&)>& Match,
                                      int TimeoutMs);
  std::vector<TLine> OutLines() const;
  std::vector<TLine> ErrLines() const;
  std::string ErrText() const;

  // The exit status (0..255, or 128 + signal); nullopt when still running at the
  // deadline. After the exit it also waits (within the deadline) for the rest of
  // the output, unless another process still holds the pipes.
  std::optional<int> WaitExit(int TimeoutMs);
  // Sends Signal to the child if it still runs.
  void Signal(int Signal);

private:
  void ReadOutput();
  // Lines is FOut or FErr, read under FLock.
  std::optional<TLine> WaitIn(const std::vector<TLine>& Lines,
                              const std::function<bool(const std::string&)>& Match, int TimeoutMs,
                              size_t From);

  int FPid = -1;
  int FOutFd = -1;
  int FErrFd = -1;
  TSpWakeUp FStop; // ends the reader
  std::thread FReader;
  std::thread FWaiter;

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<TLine> FOut, FErr;
  std::string FOutPartial, FErrPartial;
  std::optional<int> FStatus;
  bool FOutputClosed = false;
};
