// Who has the simulator's line open. The program under test opens the line's
// pseudo-terminal slave by its path and closes it when it is done; the simulator
// keeps a descriptor of its own, so the master never hangs up. The kernel's file
// notifications (inotify) tell each close of the path instead; then the other
// processes' descriptors tell whether anyone still has the line (Linux /proc).
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <thread>

class TTwLineUsers {
public:
  // Watches Path from now on. Throws std::runtime_error when it cannot.
  explicit TTwLineUsers(const std::string& Path);
  ~TTwLineUsers();
  TTwLineUsers(const TTwLineUsers&) = delete;
  TTwLineUsers& operator=(const TTwLineUsers&) = delete;

  // A user closed the line and no other process has it open. On the watcher's
  // thread; assign before Start.
  std::function<void()> OnAllClosed;

  void Start();
  void Stop();

private:
  void Run();

  int FNotify = -1;
  int FStop = -1;
  dev_t FRdev = 0; // the device the path names
  std::thread FThread;
};
