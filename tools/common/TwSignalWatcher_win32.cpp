// The console's control events as signals. Windows runs the handler on a thread of
// its own for each event; for a closing console, a log-off or a shutdown it ends
// the process as soon as the handler returns, so the handler waits (a little
// under the system's five seconds) until the tool has cleaned up and destroyed
// the watcher.
#include "TwSignalWatcher.h"

#include <csignal>
#include <mutex>
#include <stdexcept>
#include <windows.h>

struct TTwSignalWatcher::TImpl {
  std::function<void(int)> OnSignal;
  HANDLE Destroyed = nullptr; // set when the watcher goes
};

namespace {

std::mutex GLock; // guards GWatcher against a handler running during the destructor
TTwSignalWatcher::TImpl* GWatcher = nullptr;

BOOL WINAPI ConsoleCtrlHandler(DWORD Event) {
  const bool Ending =
      Event == CTRL_CLOSE_EVENT || Event == CTRL_LOGOFF_EVENT || Event == CTRL_SHUTDOWN_EVENT;
  HANDLE Destroyed = nullptr;
  {
    std::lock_guard<std::mutex> Guard(GLock);
    if (!GWatcher)
      return FALSE; // the next handler (the default one ends the process)
    GWatcher->OnSignal(Ending ? SIGTERM : SIGINT);
    if (Ending)
      DuplicateHandle(GetCurrentProcess(), GWatcher->Destroyed, GetCurrentProcess(), &Destroyed, 0,
                      FALSE, DUPLICATE_SAME_ACCESS);
  }
  if (Destroyed) {
    WaitForSingleObject(Destroyed, 4500);
    CloseHandle(Destroyed);
  }
  return TRUE;
}

} // namespace

TTwSignalWatcher::TTwSignalWatcher(std::function<void(int)> OnSignal)
    : FImpl(std::make_unique<TImpl>()) {
  FImpl->OnSignal = std::move(OnSignal);
  FImpl->Destroyed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!FImpl->Destroyed)
    throw std::runtime_error("cannot watch for signals");
  {
    std::lock_guard<std::mutex> Guard(GLock);
    if (GWatcher) {
      CloseHandle(FImpl->Destroyed);
      throw std::runtime_error("cannot watch for signals twice");
    }
    GWatcher = FImpl.get();
  }
  if (!SetConsoleCtrlHandler(ConsoleCtrlHandler, TRUE)) {
    std::lock_guard<std::mutex> Guard(GLock);
    GWatcher = nullptr;
    CloseHandle(FImpl->Destroyed);
    throw std::runtime_error("cannot watch for signals");
  }
}

TTwSignalWatcher::~TTwSignalWatcher() {
  SetConsoleCtrlHandler(ConsoleCtrlHandler, FALSE);
  {
    std::lock_guard<std::mutex> Guard(GLock);
    GWatcher = nullptr;
  }
  SetEvent(FImpl->Destroyed);
  CloseHandle(FImpl->Destroyed);
}
