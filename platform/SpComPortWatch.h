// Tells when the machine's list of serial ports may have changed, so that the
// window's rescan can leave the list's sources alone while nothing did.
// Linux: inotify on the port map's folders (the comN link folder, the device
// folder, the folders the links point into). Windows: the change notification
// of the registry's SERIALCOMM key.
//
// Threads: the watch waits on a thread of its own, and OnChange runs there.
// TakeChange, Watching and the destructor belong to the thread that made it.
#pragma once

#include <functional>
#include <memory>

struct TSpComPortSources;

class TSpComPortWatch {
public:
  // OnChange runs on the watch's thread after each change it notices (also
  // after one that leaves the list as it was); it must not block.
  explicit TSpComPortWatch(std::function<void()> OnChange = nullptr);
  // Linux: the map on the given sources (SpComPortMap.h), for the tests.
  TSpComPortWatch(const TSpComPortSources& Sources, std::function<void()> OnChange);
  // Stops the watch's thread; OnChange does not run after it returned.
  ~TSpComPortWatch();
  TSpComPortWatch(const TSpComPortWatch&) = delete;
  TSpComPortWatch& operator=(const TSpComPortWatch&) = delete;

  // True once after each change since the last call, and the first time; always
  // true while the watch cannot see the sources (then every rescan reads them).
  // Read the sources after it, not before: a change meanwhile marks the next.
  bool TakeChange();
  // Whether the watch sees the sources.
  bool Watching() const;
  // Watching, and nothing changed since the last TakeChange: a rescan now would
  // find the list as it was.
  bool Quiet() const;

  struct TState;

private:
  std::shared_ptr<TState> FState;
};
