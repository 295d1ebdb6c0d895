// A program under test, started for one benchmark run, with the kernel's counters
// of what it cost: task-clock, context switches and CPU migrations of all its
// threads (perf counters opened on it before it execs, inherited by every thread
// it starts), and its rusage as the fallback where perf counters cannot be had.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct TYModemCpu {
  double TaskMs = 0;          // CPU time of every thread
  double ContextSwitches = 0; // voluntary and involuntary
  double Migrations = -1;     // -1 without perf counters
};

class TYModemBenchProcess {
public:
  // Runs Argv (Argv[0] a path) in Folder with standard input and output on Io
  // (-1: /dev/null) and standard error to LogPath. Throws std::runtime_error.
  TYModemBenchProcess(const std::vector<std::string>& Argv, const std::string& Folder, int Io,
                      const std::string& LogPath);
  // Kills the program (by its pid) when it still runs.
  ~TYModemBenchProcess();
  TYModemBenchProcess(const TYModemBenchProcess&) = delete;
  TYModemBenchProcess& operator=(const TYModemBenchProcess&) = delete;

  int Pid() const { return FPid; }
  // The exit status, or nullopt when it had not ended by TimeoutMs or was killed.
  std::optional<int> Wait(int TimeoutMs);
  // What it cost; whole once Wait has returned a status.
  TYModemCpu Cpu() const;

private:
  int FPid = -1;
  bool FReaped = false;
  std::optional<int> FStatus;
  int FCounters[3] = {-1, -1, -1}; // task-clock, context switches, migrations
  double FRusageMs = 0, FRusageSwitches = 0;
};
