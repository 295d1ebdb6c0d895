// Turns SIGINT and SIGTERM into a call, so a tool can end its loop and clean up
// (the simulator removes its port link). Construct it before any other thread
// starts: the signals are blocked in the constructing thread and in every thread
// started after it, and taken by the watcher's own thread.
#pragma once

#include <functional>
#include <thread>

class TTwSignalWatcher {
public:
  // OnSignal runs on the watcher's thread with the signal's number.
  explicit TTwSignalWatcher(std::function<void(int Signal)> OnSignal);
  ~TTwSignalWatcher();
  TTwSignalWatcher(const TTwSignalWatcher&) = delete;
  TTwSignalWatcher& operator=(const TTwSignalWatcher&) = delete;

private:
  std::function<void(int)> FOnSignal;
  int FSignalFd = -1;
  int FStopFd = -1;
  std::thread FThread;
};
