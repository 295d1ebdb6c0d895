// Who has the simulator's line open. The program under test opens the line's
// pseudo-terminal slave by its path and closes it when it is done; the simulator
// keeps a descriptor of its own, so the master never hangs up. The kernel's file
// notifications (inotify) tell every open and close of the path instead.
#pragma once

#include <functional>
#include <string>
#include <thread>

class TTwLineUsers {
public:
  // Watches Path from now on; opens made earlier are not counted. Throws
  // std::runtime_error when it cannot.
  explicit TTwLineUsers(const std::string& Path);
  ~TTwLineUsers();
  TTwLineUsers(const TTwLineUsers&) = delete;
  TTwLineUsers& operator=(const TTwLineUsers&) = delete;

  // The last user has closed the line. On the watcher's thread; assign before Start.
  std::function<void()> OnAllClosed;

  void Start();
  void Stop();

private:
  void Run();

  int FNotify = -1;
  int FStop = -1;
  int FUsers = 0; // watcher's thread only
  std::thread FThread;
};
