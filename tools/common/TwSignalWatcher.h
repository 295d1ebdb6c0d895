// Turns SIGINT, SIGTERM and SIGHUP into a call, so a tool can end its loop and clean up
// (the simulator removes its port link). Construct it before any other thread
// starts: on Linux the signals are blocked in the constructing thread and in every
// thread started after it, and taken by the watcher's own thread. On Windows the
// console's Ctrl+C and Ctrl+Break come as SIGINT, closing the console, logging off
// and shutting down as SIGTERM (one watcher at a time).
#pragma once

#include <functional>
#include <memory>

class TTwSignalWatcher {
public:
  // OnSignal runs on the watcher's thread with the signal's number.
  explicit TTwSignalWatcher(std::function<void(int Signal)> OnSignal);
  ~TTwSignalWatcher();
  TTwSignalWatcher(const TTwSignalWatcher&) = delete;
  TTwSignalWatcher& operator=(const TTwSignalWatcher&) = delete;

  struct TImpl; // the system's side: TwSignalWatcher_<os>.cpp

private:
  std::unique_ptr<TImpl> FImpl;
};
