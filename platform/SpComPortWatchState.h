// What the watch shares between its owner and its thread, whatever the system
// watches with; SpComPortWatch_linux.cpp and SpComPortWatch_win32.cpp derive
// their state from it.
#pragma once

#include "SpComPortWatch.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

struct TSpComPortWatch::TState {
  virtual ~TState() = default;

  // The watch's thread: waits for changes until Stop.
  virtual void Run() = 0;
  // Any thread: ends Run.
  virtual void Stop() = 0;

  // Self is the state's own pointer, which the thread keeps.
  void StartWatching(const std::shared_ptr<TState>& Self);
  void Noticed();
  // Blind from here on: every rescan reads the sources, as without a watch.
  void GiveUp();

  std::function<void()> OnChange;
  std::thread Thread;
  std::atomic<bool> Changed{true};
  std::atomic<bool> Watching{false};
};
