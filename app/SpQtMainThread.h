// The user-interface thread of the window: our loop interface on the Qt event loop.
// Posted calls become queued invocations on the Qt main thread (they wake the loop
// from any thread), "let pending messages run" is Qt's event processing, and timer
// ticks come from precise Qt timers.
#pragma once

#include "SpMainThread.h"

#include <memory>
#include <mutex>

class QObject;
class TSpQtTimerHost;

class TSpQtMainThread : public TSpMainThread {
public:
  // Needs the QApplication; binds to its thread and installs itself as MainThread().
  TSpQtMainThread();
  // Ends the loop for the hand-offs (NotifyMainThreadEnded) and uninstalls itself.
  ~TSpQtMainThread() override;
  TSpQtMainThread(const TSpQtMainThread&) = delete;
  TSpQtMainThread& operator=(const TSpQtMainThread&) = delete;

  bool Post(std::function<void()> Call) override;
  bool IsCurrentThread() const override;
  void ProcessMessages() override;
  TTimerId StartTimer(int IntervalMs, std::function<void()> OnTick) override;
  void StopTimer(TTimerId Id) override;

private:
  void End();

  std::mutex FLock; // guards FEnded against Posts from other threads
  bool FEnded = false;
  std::unique_ptr<TSpQtTimerHost> FHost;
};
