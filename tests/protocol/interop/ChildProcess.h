// A program run by a test, its standard output and error collected.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TChildProcess {
public:
  explicit TChildProcess(const std::vector<std::string>& Argv);
  // Kills the program if it still runs.
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // Waits until Text has appeared on standard error; false on time-out.
  bool WaitForError(const std::string& Text, int TimeoutMs);
  // The exit status, -1 on time-out or death by a signal. Output is complete after it.
  int Wait(int TimeoutMs);
  void Signal(int Number);
  std::string Output();
  std::string Error();

private:
  void Collect(int Fd, std::string& Into);
  int FPid = -1;
  int FStatus = -1;
  bool FReaped = false;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::string FOut, FErr;
  std::thread FOutReader, FErrReader;
};

std::string LastLine(const std::string& Text);
